// Inline line icons (16 px grid, stroke drawn in the current colour).
import type { ReactNode } from 'react';

function Svg({ children, size = 16 }: { children: ReactNode; size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.4"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

type P = { size?: number };

export const Icon = {
  plus: (p: P) => <Svg {...p}><path d="M8 3.5v9M3.5 8h9" /></Svg>,
  search: (p: P) => <Svg {...p}><circle cx="7.2" cy="7.2" r="4.2" /><path d="m10.3 10.3 3 3" /></Svg>,
  chat: (p: P) => <Svg {...p}><path d="M3 4.5A1.5 1.5 0 0 1 4.5 3h7A1.5 1.5 0 0 1 13 4.5v5a1.5 1.5 0 0 1-1.5 1.5H7l-3 2.2V11h.5A1.5 1.5 0 0 1 3 9.5z" /></Svg>,
  pin: (p: P) => <Svg {...p}><path d="M6 2.5h4M6.8 2.5v3.7L4.5 9h7L9.2 6.2V2.5M8 9v4.5" /></Svg>,
  archive: (p: P) => <Svg {...p}><rect x="2.5" y="3" width="11" height="3" rx="0.8" /><path d="M3.5 6v6a1 1 0 0 0 1 1h7a1 1 0 0 0 1-1V6M6.5 8.5h3" /></Svg>,
  trash: (p: P) => <Svg {...p}><path d="M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.6 8a1 1 0 0 0 1 .9h3.8a1 1 0 0 0 1-.9l.6-8" /></Svg>,
  tasks: (p: P) => <Svg {...p}><path d="M6.5 4h6.5M6.5 8h6.5M6.5 12h6.5" /><path d="m2.8 4 .8.8 1.4-1.6M2.8 8l.8.8L5 7.2M2.8 12l.8.8L5 11.2" /></Svg>,
  folder: (p: P) => <Svg {...p}><path d="M2.5 4.5a1 1 0 0 1 1-1h2.8l1.4 1.5h4.8a1 1 0 0 1 1 1v5.5a1 1 0 0 1-1 1h-9a1 1 0 0 1-1-1z" /></Svg>,
  agents: (p: P) => <Svg {...p}><circle cx="5.5" cy="6" r="2" /><circle cx="11" cy="6.5" r="1.6" /><path d="M2 12.5c.4-2 1.8-3 3.5-3s3.1 1 3.5 3M9.5 10c1.6-.4 3.4.4 4 2.3" /></Svg>,
  plugin: (p: P) => <Svg {...p}><path d="M6 2.5v2M10 2.5v2M4.5 4.5h7v3a3.5 3.5 0 0 1-7 0zM8 11v2.5" /></Svg>,
  remote: (p: P) => <Svg {...p}><rect x="4.5" y="2" width="7" height="12" rx="1.5" /><path d="M7.2 11.8h1.6" /></Svg>,
  settings: (p: P) => <Svg {...p}><circle cx="8" cy="8" r="2" /><path d="M8 2v1.5M8 12.5V14M2 8h1.5M12.5 8H14M3.8 3.8l1 1M11.2 11.2l1 1M3.8 12.2l1-1M11.2 4.8l1-1" /></Svg>,
  panel: (p: P) => <Svg {...p}><rect x="2" y="3" width="12" height="10" rx="1.5" /><path d="M10 3v10" /></Svg>,
  chevronDown: (p: P) => <Svg {...p}><path d="m4.5 6.5 3.5 3.5 3.5-3.5" /></Svg>,
  close: (p: P) => <Svg {...p}><path d="m4.5 4.5 7 7M11.5 4.5l-7 7" /></Svg>,
  warning: (p: P) => <Svg {...p}><path d="M8 2.8 14 13H2z" /><path d="M8 6.5v3M8 11.3v.2" /></Svg>,
  clip: (p: P) => <Svg {...p}><path d="m12.5 7.5-4.8 4.8a2.8 2.8 0 0 1-4-4L9 3a1.9 1.9 0 0 1 2.7 2.7L6.5 10.9a.9.9 0 0 1-1.3-1.3l4.5-4.5" /></Svg>,
  mic: (p: P) => <Svg {...p}><rect x="6" y="2.2" width="4" height="7.3" rx="2" /><path d="M3.8 7.8a4.2 4.2 0 0 0 8.4 0M8 12v2" /></Svg>,
  send: (p: P) => <Svg {...p}><path d="M8 13V3.5M4 7.3 8 3.3l4 4" /></Svg>,
  stop: (p: P) => <Svg {...p}><rect x="4.5" y="4.5" width="7" height="7" rx="1.2" fill="currentColor" stroke="none" /></Svg>,
  copy: (p: P) => <Svg {...p}><rect x="5.5" y="5.5" width="8" height="8" rx="1.5" /><path d="M10.5 5.5V3.8a1.3 1.3 0 0 0-1.3-1.3H3.8a1.3 1.3 0 0 0-1.3 1.3v5.4a1.3 1.3 0 0 0 1.3 1.3h1.7" /></Svg>,
  check: (p: P) => <Svg {...p}><path d="m3.5 8.5 3 3 6-6.5" /></Svg>,
  edit: (p: P) => <Svg {...p}><path d="M10.5 3 13 5.5 6 12.5H3.5V10z" /></Svg>,
  external: (p: P) => <Svg {...p}><path d="M9 3h4v4M13 3 7.5 8.5M11.5 9.5v3a1 1 0 0 1-1 1h-6a1 1 0 0 1-1-1v-6a1 1 0 0 1 1-1h3" /></Svg>,
  spark: (p: P) => <Svg {...p}><path d="M8 2.5 9.3 6.7 13.5 8 9.3 9.3 8 13.5 6.7 9.3 2.5 8l4.2-1.3z" /></Svg>,
  bell: (p: P) => <Svg {...p}><path d="M4 11V7.5a4 4 0 0 1 8 0V11l1 1.2H3zM6.7 13.5a1.4 1.4 0 0 0 2.6 0" /></Svg>,
  save: (p: P) => <Svg {...p}><path d="M8 2.5v7.5M4.8 7 8 10.2 11.2 7M3 12.5h10" /></Svg>,
  eye: (p: P) => <Svg {...p}><path d="M1.8 8S4 3.8 8 3.8 14.2 8 14.2 8 12 12.2 8 12.2 1.8 8 1.8 8z" /><circle cx="8" cy="8" r="1.9" /></Svg>,
  minimize: (p: P) => <Svg {...p}><path d="M3.5 8h9" /></Svg>,
  maximize: (p: P) => <Svg {...p}><rect x="3.5" y="3.5" width="9" height="9" rx="1" /></Svg>,
  restore: (p: P) => <Svg {...p}><rect x="3.5" y="5.5" width="7" height="7" rx="1" /><path d="M5.5 5.5V4.5a1 1 0 0 1 1-1h5a1 1 0 0 1 1 1v5a1 1 0 0 1-1 1h-1" /></Svg>,
  bolt: (p: P) => <Svg {...p}><path d="M9 2 3.8 9H8l-1 5 5.2-7H8z" /></Svg>,
  code: (p: P) => <Svg {...p}><path d="M5.5 4.5 2 8l3.5 3.5M10.5 4.5 14 8l-3.5 3.5" /></Svg>,
};

/** The product mark: a rounded square with a Q cut-out, drawn in the accent colour. */
export function Logo({ size = 18 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
      <rect x="1" y="1" width="22" height="22" rx="7" fill="var(--accent)" />
      <circle cx="11.5" cy="11.5" r="5" fill="none" stroke="#fff" strokeWidth="2.2" />
      <path d="m14.6 14.6 3.4 3.4" stroke="#fff" strokeWidth="2.2" strokeLinecap="round" />
    </svg>
  );
}
