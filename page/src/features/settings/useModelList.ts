// The models the endpoint offers, fetched once a key is at hand (or at once for a server on
// this computer), a moment after the last keystroke.
import { useEffect, useState } from 'react';
import { isLocalEndpoint, listModels, type ProviderKind } from '../../engine';

export type ModelList =
  | { state: 'idle' }
  | { state: 'loading' }
  | { state: 'ok'; models: string[] }
  | { state: 'failed'; reason: string };

const SETTLE_MS = 500;

export function useModelList(kind: ProviderKind, endpoint: string, apiKey: string): ModelList {
  const [list, setList] = useState<ModelList>({ state: 'idle' });
  const address = endpoint.trim();
  useEffect(() => {
    if (kind === 'quvera' || !address || (!apiKey && !isLocalEndpoint(address))) {
      setList({ state: 'idle' });
      return;
    }
    const abort = new AbortController();
    const timer = setTimeout(() => {
      setList({ state: 'loading' });
      void listModels({ kind, endpoint: address, apiKey }, abort.signal).then((result) => {
        if (abort.signal.aborted) return;
        setList(result.ok ? { state: 'ok', models: result.models } : { state: 'failed', reason: result.error.message.replace(/^网络错误：/, '') });
      });
    }, SETTLE_MS);
    return () => {
      clearTimeout(timer);
      abort.abort();
    };
  }, [kind, address, apiKey]);
  return list;
}
