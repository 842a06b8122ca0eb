// The credits chip in the sidebar foot: the points balance (asked once), the plan, a usage bar.
// Credits belong to a vendor account: a user on their own key has none, and sees no chip.
import { useEffect, useState } from 'react';
import { isSignedIn, onAccountChange } from '../../ui/account/account';
import { useStore } from '../../ui/store';
import { emit } from '../../ui/windowEvents';
import { vendorBaseUrl } from '../../engine';
import { fetchPoints } from './vendorUsage';
import { grouped } from '../../ui/numbers';
import './usage.css';

/** Whether a vendor account is signed in; null until the credential store has answered. */
function useSignedIn(): boolean | null {
  const [signedIn, setSignedIn] = useState<boolean | null>(null);
  useEffect(() => {
    let stale = false;
    const check = () =>
      void isSignedIn()
        .catch(() => false)
        .then((v) => !stale && setSignedIn(v));
    check();
    const off = onAccountChange(check);
    return () => {
      stale = true;
      off();
    };
  }, []);
  return signedIn;
}

export function CreditsChip() {
  const signedIn = useSignedIn();
  // "仅本地对话" asks nothing of the vendor, so there is no balance to show either.
  const localOnly = useStore().state.settings.privacy.localOnly;
  return signedIn && !localOnly ? <SignedInCredits /> : null;
}

function SignedInCredits() {
  const { state, dispatch, store } = useStore();
  const c = state.credits;
  useEffect(() => {
    let stale = false;
    void fetchPoints(vendorBaseUrl(store.getState().settings)).then((points) => {
      if (!stale && points !== null) dispatch({ type: 'credits_backend', points });
    });
    return () => {
      stale = true;
    };
  }, [dispatch, store]);
  const known = typeof c.backendPoints === 'number';
  const balance = grouped(known ? c.backendPoints! : c.weekly - c.used);
  const used = c.weekly > 0 ? Math.min(100, Math.max(0, (c.used / c.weekly) * 100)) : 0;
  return (
    <button
      type="button"
      className="credits-chip credits"
      title="积分余额（以后端账户为准） · 点击查看充值套餐"
      onClick={() => {
        dispatch({ type: 'set_settings', open: true });
        emit('quv-open-settings', { page: 'usage' });
      }}
    >
      <span className="credits__row">
        <svg width="13" height="13" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.4" aria-hidden="true">
          <path d="M8 2.5 9.3 6.7 13.5 8 9.3 9.3 8 13.5 6.7 9.3 2.5 8l4.2-1.3z" />
        </svg>
        <b className="credits__balance">{balance}</b>
        <span className="credits__plan">{c.plan}</span>
      </span>
      {!known && (
        <span className="credits__bar">
          <span style={{ width: `${used}%` }} />
        </span>
      )}
    </button>
  );
}
