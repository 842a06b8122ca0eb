// The phone links as QR code images.
import QRCode from 'qrcode';

/** A PNG data URL 460 pixels wide, or null when the text cannot be encoded. */
export async function qrDataUrl(text: string): Promise<string | null> {
  try {
    return await QRCode.toDataURL(text, { width: 460, margin: 2, color: { dark: '#1a1a18', light: '#ffffff' } });
  } catch {
    return null;
  }
}
