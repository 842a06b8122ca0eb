// Figures as the interface writes them.

/**
 * `n` rounded, its thousands grouped with commas ("12,345"). Written out rather than through
 * `toLocaleString`: the first locale-aware call loads the locale data, which on the first view
 * cost more than rendering the rest of the sidebar.
 */
export function grouped(n: number): string {
  if (!Number.isFinite(n)) return String(n);
  const r = Math.round(n);
  const digits = String(Math.abs(r)).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  return r < 0 ? `-${digits}` : digits;
}
