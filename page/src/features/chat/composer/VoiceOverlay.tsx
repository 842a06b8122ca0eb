// Dictation inside the web view: microphone levels, and speech recognition where it exists.
import { useEffect, useRef, useState } from 'react';

const BARS = 28;
const SPEECH_RMS = 12;
const QUIET_END_MS = 2000;
const CLOSE_MS = 300;

type Recognition = {
  lang: string;
  continuous: boolean;
  interimResults: boolean;
  onresult: ((e: { resultIndex: number; results: ArrayLike<{ isFinal: boolean; 0: { transcript: string } }> }) => void) | null;
  onerror: (() => void) | null;
  start(): void;
  stop(): void;
};

function recognitionClass(): (new () => Recognition) | null {
  const w = window as unknown as { SpeechRecognition?: new () => Recognition; webkitSpeechRecognition?: new () => Recognition };
  return w.SpeechRecognition ?? w.webkitSpeechRecognition ?? null;
}

function barHeights(bins: Uint8Array): number[] {
  const out: number[] = [];
  for (let i = 0; i < BARS; i++) {
    const v = bins[2 + Math.floor((i * (bins.length - 4)) / BARS)] ?? 0;
    out.push(Math.max(4, Math.min(64, v * 0.72)));
  }
  return out;
}

export function VoiceOverlay({ onDone }: { onDone: (transcript: string) => void }) {
  const [phase, setPhase] = useState<'asking' | 'listening' | 'failed'>('asking');
  const [error, setError] = useState('');
  const [bars, setBars] = useState<number[]>(() => Array(BARS).fill(4));
  const [closing, setClosing] = useState(false);
  const transcript = useRef('');
  const finished = useRef(false);
  const cleanup = useRef<() => void>(() => {});

  const finish = () => {
    if (finished.current) return;
    finished.current = true;
    cleanup.current();
    setClosing(true);
    setTimeout(() => onDone(transcript.current.trim()), CLOSE_MS);
  };

  useEffect(() => {
    let stream: MediaStream | null = null;
    let ctx: AudioContext | null = null;
    let raf = 0;
    let recognition: Recognition | null = null;
    let stopped = false;
    cleanup.current = () => {
      stopped = true;
      cancelAnimationFrame(raf);
      stream?.getTracks().forEach((t) => t.stop());
      void ctx?.close().catch(() => {});
      try {
        recognition?.stop();
      } catch {
        // already stopped
      }
    };
    (async () => {
      try {
        stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      } catch (e) {
        setError(e instanceof Error && e.message ? e.message : '请检查系统麦克风权限');
        setPhase('failed');
        return;
      }
      if (stopped) {
        stream.getTracks().forEach((t) => t.stop());
        return;
      }
      setPhase('listening');
      ctx = new AudioContext();
      const analyser = ctx.createAnalyser();
      analyser.fftSize = 256;
      analyser.smoothingTimeConstant = 0.75;
      ctx.createMediaStreamSource(stream).connect(analyser);
      const bins = new Uint8Array(analyser.frequencyBinCount);
      let heard = false;
      let quietSince = 0;
      const tick = () => {
        analyser.getByteFrequencyData(bins);
        setBars(barHeights(bins));
        let sum = 0;
        for (const b of bins) sum += b * b;
        const rms = Math.sqrt(sum / bins.length);
        const now = Date.now();
        if (rms > SPEECH_RMS) {
          heard = true;
          quietSince = 0;
        } else if (heard) {
          quietSince ||= now;
          if (now - quietSince >= QUIET_END_MS) {
            finish();
            return;
          }
        }
        raf = requestAnimationFrame(tick);
      };
      raf = requestAnimationFrame(tick);
      const Rec = recognitionClass();
      if (Rec) {
        recognition = new Rec();
        recognition.lang = 'zh-CN';
        recognition.continuous = true;
        recognition.interimResults = true;
        recognition.onresult = (e) => {
          for (let i = e.resultIndex; i < e.results.length; i++) {
            if (e.results[i].isFinal) transcript.current += e.results[i][0].transcript;
          }
        };
        recognition.onerror = () => {};
        try {
          recognition.start();
        } catch {
          recognition = null;
        }
      }
    })();
    return () => cleanup.current();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return (
    <div className={`overlay voice${closing ? ' voice--closing' : ''}`} onPointerDown={(e) => e.target === e.currentTarget && finish()}>
      <div className="dialog voice__box">
        {phase === 'failed' ? (
          <>
            <h3>麦克风不可用</h3>
            <p className="voice__hint">{error}</p>
            <button className="btn" onClick={finish}>关闭</button>
          </>
        ) : (
          <>
            <h3>{phase === 'asking' ? '正在获取麦克风权限…' : '聆听中，请说话'}</h3>
            <div className="voice__bars" aria-hidden="true">
              {bars.map((h, i) => <span key={i} style={{ height: h }} />)}
            </div>
            <p className="voice__hint">停顿 2 秒自动结束 · 点击框外关闭</p>
            <button className="btn btn--primary" onClick={finish}>完成</button>
          </>
        )}
      </div>
    </div>
  );
}
