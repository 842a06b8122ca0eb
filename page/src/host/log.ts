// The Host's debug log: one line per call, dropped in a plain browser or when the Host refuses it.
import { getInvoke } from './shell';

export function dbg(line: string): void {
  void getInvoke()
    .then((invoke) => invoke?.('dbg_log', { line }))
    .catch(() => {});
}
