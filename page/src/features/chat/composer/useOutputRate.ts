// Characters per second of the live reply, measured once a second and smoothed.
import { useEffect, useRef, useState } from 'react';

function nextRate(previous: number | null, sample: number): number {
  return previous === null ? sample : Math.round(previous * 0.6 + sample * 0.4);
}

export function useOutputRate(running: boolean, length: number): number | null {
  const [rate, setRate] = useState<number | null>(null);
  const len = useRef(length);
  const start = useRef<{ at: number; length: number } | null>(null);
  len.current = length;

  useEffect(() => {
    if (running && length > 0 && !start.current) start.current = { at: Date.now(), length };
  }, [running, length]);

  useEffect(() => {
    if (!running) {
      start.current = null;
      setRate(null);
      return;
    }
    const t = setInterval(() => {
      const s = start.current;
      if (!s) return;
      const seconds = (Date.now() - s.at) / 1000;
      if (seconds < 1) return;
      setRate((prev) => nextRate(prev, Math.round((len.current - s.length) / seconds)));
    }, 1000);
    return () => clearInterval(t);
  }, [running]);
  return rate;
}
