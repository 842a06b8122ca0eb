// The static start-up frame in index.html is painted before the application's code is
// evaluated: WebKit draws nothing until the page's scripts have run, and evaluating the whole
// application takes longer than showing the frame. So this entry is tiny and loads the rest
// after one frame has been drawn.
import { askGateCredentialsEarly } from './app/earlyCredentials';

// The first-run gate's lookups go to the Host now and answer while the rest loads.
askGateCredentialsEarly((window as unknown as { __quveraBootSettings?: unknown }).__quveraBootSettings ?? null);

let started = false;
function start(): void {
  if (started) return;
  started = true;
  import('./app/start').catch((e: unknown) => {
    console.error('the application failed to load', e);
    document.getElementById('root')?.setAttribute('data-failed', 'true');
  });
}
requestAnimationFrame(() => setTimeout(start, 0));
// A window started hidden (in the tray) draws no frames, and must still run.
setTimeout(start, 200);
