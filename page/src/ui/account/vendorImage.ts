// Pictures served by the vendor service, loaded through platformFetch and shown from blob
// addresses: the Page's content policy admits blob pictures from any vendor address, http
// on loopback included, where a direct <img> of that address would be refused.
import { useEffect, useState } from 'react';
import { platformFetch } from '../../host/hostBridge';

const MAX_IMAGE_BYTES = 4 * 1024 * 1024;

export type VendorImage = { state: 'loading' } | { state: 'ok'; src: string } | { state: 'failed' };

export function useVendorImage(url: string | null): VendorImage {
  const [image, setImage] = useState<VendorImage>(url ? { state: 'loading' } : { state: 'failed' });
  useEffect(() => {
    if (!url) {
      setImage({ state: 'failed' });
      return;
    }
    let stale = false;
    let objectUrl: string | null = null;
    setImage({ state: 'loading' });
    void (async () => {
      try {
        const res = await platformFetch(url);
        const type = res.headers.get('content-type') ?? '';
        if (!res.ok || !type.startsWith('image/')) throw new Error(`status ${res.status}`);
        const blob = await res.blob();
        if (blob.size > MAX_IMAGE_BYTES) throw new Error('too large');
        if (stale) return;
        objectUrl = URL.createObjectURL(blob);
        setImage({ state: 'ok', src: objectUrl });
      } catch {
        if (!stale) setImage({ state: 'failed' });
      }
    })();
    return () => {
      stale = true;
      if (objectUrl) URL.revokeObjectURL(objectUrl);
    };
  }, [url]);
  return image;
}
