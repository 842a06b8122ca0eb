// Generated ids: prefix + base-36 time + up to eight base-36 random characters.

export function makeId(prefix: string, now: number = Date.now()): string {
  return prefix + now.toString(36) + Math.random().toString(36).slice(2, 10);
}

export function randomBase36(count: number): string {
  let out = '';
  while (out.length < count) out += Math.random().toString(36).slice(2);
  return out.slice(0, count);
}
