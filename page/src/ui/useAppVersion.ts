// The program's version as the Host reports it: the one figure every view that names a version
// shows, so the release notice, About and update messages can never disagree.
import { useEffect, useState } from 'react';
import { getShell } from '../host/shell';

/** Empty until the Host has answered, and without a Host. */
export function useAppVersion(): string {
  const [version, setVersion] = useState('');
  useEffect(() => {
    const shell = getShell();
    if (!shell) return;
    let stale = false;
    shell.app
      .version()
      .then((v) => !stale && setVersion(v || ''))
      .catch(() => {});
    return () => {
      stale = true;
    };
  }, []);
  return version;
}
