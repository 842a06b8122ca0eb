// Session ids and keys for the vendor relay, from an alphabet without look-alike characters.
export const RELAY_ALPHABET = 'ABCDEFGHJKMNPQRSTUVWXYZabcdefghjkmnpqrstuvwxyz23456789';

export function randomToken(length: number, fill: (bytes: Uint8Array) => void = (b) => crypto.getRandomValues(b)): string {
  const bytes = new Uint8Array(length);
  fill(bytes);
  let out = '';
  for (const b of bytes) out += RELAY_ALPHABET[b % RELAY_ALPHABET.length];
  return out;
}
