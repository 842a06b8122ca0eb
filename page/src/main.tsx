import { createRoot } from 'react-dom/client';
import { StartupCover } from './app/StartupCover';
import './app/base.css';

createRoot(document.getElementById('root')!).render(<StartupCover />);
