// A page that exists only in memory (a code box's source), shown from the preview origin: the
// preview server holds it while the frame shows it. Each new source is held before the frame
// moves to it, and the one it replaces is given back then, so an edited parameter reloads the
// running page without a blank frame in between.
import { useEffect, useRef, useState } from 'react';
import { inHost } from '../../host/hostBridge';
import { holdPage, type HeldPage } from './frameAddress';

/** What the frame loads: a preview address, or (a plain browser, a refused page) the source itself. */
export type FrameSource = { src: string; srcDoc?: undefined } | { src?: undefined; srcDoc: string };

export function useHeldPage(html: string, active: boolean): FrameSource | null {
  const [source, setSource] = useState<FrameSource | null>(null);
  const shown = useRef<HeldPage | null>(null);

  useEffect(() => {
    if (!active) return;
    if (!inHost) {
      setSource({ srcDoc: html });
      return;
    }
    let current = true;
    void holdPage(html).then((held) => {
      if (!current) {
        held?.release();
        return;
      }
      shown.current?.release();
      shown.current = held;
      setSource(held ? { src: held.src } : { srcDoc: html });
    });
    return () => {
      current = false;
    };
  }, [html, active]);

  useEffect(() => {
    if (active) return;
    shown.current?.release();
    shown.current = null;
    setSource(null);
  }, [active]);

  useEffect(() => () => shown.current?.release(), []);
  return active ? source : null;
}
