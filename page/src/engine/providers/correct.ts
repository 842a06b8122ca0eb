// Sending a request once more when its refusal says what to change (an output limit, the form
// of thinking), so a model's own rules cost one round trip instead of the turn.
import { readRefusal } from './limits';
import type { ProviderError, RequestAdjust, StreamCallbacks, StreamResult } from './types';
import { isProviderError } from './types';

export async function sendCorrected(
  first: RequestAdjust,
  send: (adjust: RequestAdjust, callbacks: StreamCallbacks) => Promise<StreamResult>,
  callbacks: StreamCallbacks,
): Promise<StreamResult> {
  // The first try keeps its failure to itself until it is known not to be corrected.
  const { onError, ...quiet } = callbacks;
  try {
    return await send(first, quiet);
  } catch (e) {
    const error = e as ProviderError;
    const next = isProviderError(e) && error.status === 400 ? readRefusal(error.detail, first) : null;
    if (!next) {
      if (isProviderError(e)) onError?.(error);
      throw e;
    }
    return send(next, callbacks);
  }
}
