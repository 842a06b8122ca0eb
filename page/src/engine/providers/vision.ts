// Which models take pictures, and a screenshot shaped to what their services accept.
import type { Settings } from '../state/types';
import { OFFICIAL_MODELS } from './catalog';
import type { ChatImage } from './types';

// Families whose public APIs take images with a text request. Most models reached from here are
// text only (DeepSeek, GLM, Kimi and Qwen through their text APIs): they get the screen as text.
const SEEING_FAMILIES =
  /gpt-4o|gpt-4\.1|gpt-5|claude-(3|sonnet|opus|haiku)|gemini|glm-4(\.\d)?v|qwen[\w.-]*-vl|-vl-|\bvl\b|vision|pixtral|llava/i;

export function modelSeesImages(settings: Pick<Settings, 'provider' | 'modelId'>): boolean {
  const provider = settings.provider;
  if (provider && typeof provider.imageInput === 'boolean') return provider.imageInput;
  const id = provider?.modelId || settings.modelId || '';
  if (!provider || provider.kind === 'quvera') return OFFICIAL_MODELS.some((m) => m.id === id && m.capabilities.imageInput);
  return SEEING_FAMILIES.test(id);
}

/** The longest edge the services read at full detail; a larger picture is scaled down to it. */
export const PICTURE_MAX_EDGE = 1568;
/** The smallest per-picture limit of the services (5 MB of base64 text). */
export const PICTURE_MAX_BASE64 = 5 * 1024 * 1024;

/** Width and height from a PNG's header, or null when the bytes are no PNG. */
export function pngSize(bytes: Uint8Array): { width: number; height: number } | null {
  const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (bytes.length < 24 || signature.some((b, i) => bytes[i] !== b)) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return { width: view.getUint32(16), height: view.getUint32(20) };
}

function fromBase64(data: string): Uint8Array<ArrayBuffer> {
  const text = atob(data);
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
  return out;
}

function toBase64(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

type Scaler = (png: Uint8Array<ArrayBuffer>, width: number, height: number) => Promise<Uint8Array | null>;

/** Scales with the web view's own image decoder; null where there is none (tests in Node). */
const canvasScaler: Scaler = async (png, width, height) => {
  if (typeof createImageBitmap !== 'function' || typeof OffscreenCanvas !== 'function') return null;
  const bitmap = await createImageBitmap(new Blob([png], { type: 'image/png' }));
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext('2d');
  if (!context) return null;
  context.drawImage(bitmap, 0, 0, width, height);
  bitmap.close();
  const blob = await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.85 });
  return new Uint8Array(await blob.arrayBuffer());
};

/**
 * A PNG screenshot as the services take it: as it is when it fits, else scaled so its longest
 * edge is PICTURE_MAX_EDGE (a JPEG then); null when it cannot be brought within the limits.
 */
export async function pictureForModel(pngBase64: string, scale: Scaler = canvasScaler): Promise<ChatImage | null> {
  const png = fromBase64(pngBase64);
  const size = pngSize(png);
  if (!size || size.width <= 0 || size.height <= 0) return null;
  const longest = Math.max(size.width, size.height);
  if (longest <= PICTURE_MAX_EDGE && pngBase64.length <= PICTURE_MAX_BASE64) return { mediaType: 'image/png', data: pngBase64 };
  const factor = Math.min(1, PICTURE_MAX_EDGE / longest);
  const scaled = await scale(png, Math.max(1, Math.round(size.width * factor)), Math.max(1, Math.round(size.height * factor))).catch(
    () => null,
  );
  if (!scaled) return null;
  const data = toBase64(scaled);
  return data.length <= PICTURE_MAX_BASE64 ? { mediaType: 'image/jpeg', data } : null;
}
