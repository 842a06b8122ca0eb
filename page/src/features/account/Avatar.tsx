// The account avatar: the stored picture, or the built-in one when none is stored or it fails.
import { useEffect, useState } from 'react';
import { useStore } from '../../ui/store';
import { vendorBaseUrl } from '../../engine';
import { avatarAddress, onAvatarChange, storedAvatar } from '../../ui/account/account';
import { useVendorImage } from '../../ui/account/vendorImage';

const DEFAULT_AVATAR =
  'data:image/svg+xml;utf8,' +
  encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><rect width="64" height="64" rx="32" fill="#8a94a6"/>' +
      '<circle cx="32" cy="25" r="11" fill="#fff"/><path d="M12 54c3-11 12-16 20-16s17 5 20 16" fill="#fff"/></svg>',
  );

export function Avatar({ size, title, onClick }: { size: number; title?: string; onClick?: () => void }) {
  const { state } = useStore();
  const base = vendorBaseUrl(state.settings);
  const [stored, setStored] = useState(storedAvatar);
  const [broken, setBroken] = useState(false);
  useEffect(() => onAvatarChange(() => {
    setStored(storedAvatar());
    setBroken(false);
  }), []);
  const address = avatarAddress(base, stored);
  // Pictures on the vendor service come through platformFetch (the content policy refuses a
  // direct http picture); data addresses are drawn as they are.
  const remote = address && /^https?:\/\//i.test(address) ? address : null;
  const fetched = useVendorImage(remote);
  const src = remote ? (fetched.state === 'ok' ? fetched.src : DEFAULT_AVATAR) : !address || broken ? DEFAULT_AVATAR : address;
  const img = (
    <img src={src} width={size} height={size} alt="头像" className="vendor-avatar" style={{ borderRadius: '50%' }}
      onError={() => setBroken(true)} />
  );
  if (!onClick) return img;
  return (
    <button type="button" className="vendor-avatar__btn" title={title} onClick={onClick}>
      {img}
    </button>
  );
}
