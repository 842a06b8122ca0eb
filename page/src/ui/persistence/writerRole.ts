// Which tab of the Page saves the state. Every tab of the browser mode shares one local storage,
// and the snapshot is the whole state: a second tab writing its own would replace the first
// tab's conversations. So one tab holds the writer role (a Web Lock, let go by the browser when
// that tab closes or crashes); a later tab stays a reader, saves nothing, and takes the role over
// once the first tab is gone, starting again from what it saved.

export type WriterRole = 'writer' | 'reader';

export const WRITER_LOCK = 'quvera.state.writer';

type Locks = Pick<LockManager, 'request'>;

function defaultLocks(): Locks | null {
  return typeof navigator !== 'undefined' && navigator.locks ? navigator.locks : null;
}

/**
 * Claims the writer role without waiting. A browser without Web Locks (the desktop window's
 * engine when too old) has one page only: it writes as before.
 */
export function claimWriterRole(locks: Locks | null = defaultLocks()): Promise<WriterRole> {
  if (!locks) return Promise.resolve('writer');
  return new Promise<WriterRole>((resolve) => {
    locks
      .request(WRITER_LOCK, { ifAvailable: true }, (lock) => {
        if (!lock) {
          resolve('reader');
          return undefined;
        }
        resolve('writer');
        // Held for the life of the page.
        return new Promise<never>(() => {});
      })
      .catch(() => resolve('writer'));
  });
}

/** Calls `then` once the writer role is free (the writing tab has closed). */
export function whenWriterLeaves(then: () => void, locks: Locks | null = defaultLocks()): void {
  if (!locks) return;
  void locks
    .request(WRITER_LOCK, () => {
      then();
      // Kept until the page reloads, so no third tab claims it in between.
      return new Promise<never>(() => {});
    })
    .catch(() => {});
}
