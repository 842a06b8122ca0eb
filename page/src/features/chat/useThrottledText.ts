// While a reply streams its text changes many times a second; re-parsing Markdown on each change
// would stall the page, so the shown text follows at most once per interval (always ending on
// the newest text).
import { useEffect, useRef, useState } from 'react';

const TEXT_THROTTLE_MS = 130;

export function useThrottledText(text: string, interval = TEXT_THROTTLE_MS): string {
  const [shown, setShown] = useState(text);
  const latest = useRef(text);
  const shownAt = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  latest.current = text;

  useEffect(() => {
    if (text === shown) return;
    const wait = shownAt.current + interval - Date.now();
    if (wait <= 0) {
      shownAt.current = Date.now();
      setShown(text);
      return;
    }
    if (timer.current) return;
    timer.current = setTimeout(() => {
      timer.current = null;
      shownAt.current = Date.now();
      setShown(latest.current);
    }, wait);
  }, [text, shown, interval]);

  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  return shown;
}
