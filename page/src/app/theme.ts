// Applies the theme and accent to the document; the style sheet keys its palettes on data-theme.
import { useEffect } from 'react';
import type { Settings } from '../engine';

function resolveTheme(theme: Settings['theme'] | string, prefersDark: boolean): 'dark' | 'light' {
  if (theme === 'dark') return 'dark';
  if (theme === 'system' && prefersDark) return 'dark';
  return 'light';
}

function prefersDark(): boolean {
  try {
    return window.matchMedia('(prefers-color-scheme: dark)').matches;
  } catch {
    return false;
  }
}

export function applyTheme(theme: string): void {
  document.documentElement.setAttribute('data-theme', resolveTheme(theme, prefersDark()));
}

export function applyAccent(accent: string): void {
  if (accent) document.documentElement.style.setProperty('--accent', accent);
}

/** Keeps the document in step with the settings and with the system's colour scheme. */
export function useThemeSync(theme: string, accent: string): void {
  useEffect(() => {
    applyTheme(theme);
    let query: MediaQueryList | null = null;
    try {
      query = window.matchMedia('(prefers-color-scheme: dark)');
    } catch {
      return;
    }
    const onChange = () => applyTheme(theme);
    query.addEventListener('change', onChange);
    return () => query?.removeEventListener('change', onChange);
  }, [theme]);
  useEffect(() => applyAccent(accent), [accent]);
}
