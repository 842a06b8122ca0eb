// Avatar pictures: the centred square of any picture, drawn at 256 × 256 and encoded as a JPEG
// small enough for the account record.
const AVATAR_SIDE = 256;
const AVATAR_MAX_CHARS = 80 * 1024;

export interface Crop {
  sx: number;
  sy: number;
  side: number;
}

/** The centred square of a width × height picture. */
export function centredSquare(width: number, height: number): Crop {
  const side = Math.min(width, height);
  return { sx: Math.floor((width - side) / 2), sy: Math.floor((height - side) / 2), side };
}

/** Qualities tried in turn: start at 0.3, lower by 0.1 while the text is too long, at most three tries. */
export function encodeWithinLimit(encode: (quality: number) => string, limit = AVATAR_MAX_CHARS): string {
  let quality = 0.3;
  let out = encode(quality);
  for (let tries = 1; tries < 3 && out.length > limit && quality > 0.1 + 1e-9; tries++) {
    quality = Math.round((quality - 0.1) * 10) / 10;
    out = encode(quality);
  }
  return out;
}

export async function compressAvatar(bytes: Uint8Array, mime = 'image/png'): Promise<string> {
  const blob = new Blob([bytes as BlobPart], { type: mime });
  const bitmap = await createImageBitmap(blob);
  const canvas = document.createElement('canvas');
  canvas.width = AVATAR_SIDE;
  canvas.height = AVATAR_SIDE;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('canvas 不可用');
  const { sx, sy, side } = centredSquare(bitmap.width, bitmap.height);
  ctx.drawImage(bitmap, sx, sy, side, side, 0, 0, AVATAR_SIDE, AVATAR_SIDE);
  bitmap.close?.();
  return encodeWithinLimit((q) => canvas.toDataURL('image/jpeg', q));
}

export function mimeOf(path: string): string {
  const ext = path.toLowerCase().split('.').pop();
  if (ext === 'jpg' || ext === 'jpeg') return 'image/jpeg';
  if (ext === 'webp') return 'image/webp';
  return 'image/png';
}

export function base64ToBytes(text: string): Uint8Array {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}
