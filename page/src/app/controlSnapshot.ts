// The last control-plane snapshot the Page fetched, as far as the views here need it.
import { CONTROL_LAST_GOOD_KEY, readKey } from './storage';

export interface ControlModel {
  model_id: string;
  name?: string;
  status?: string;
  context_window?: number;
  maintenance_message?: string;
}

export function controlModels(): ControlModel[] {
  try {
    const snap = JSON.parse(readKey(CONTROL_LAST_GOOD_KEY) ?? 'null');
    const models = snap?.models;
    return Array.isArray(models) ? models.filter((m) => m && typeof m.model_id === 'string') : [];
  } catch {
    return [];
  }
}
