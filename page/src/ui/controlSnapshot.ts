// What the views here need from the control plane: the announced models and whether it answers.
import { useControl } from './account/controlStore';

export interface ControlModel {
  model_id: string;
  name?: string;
  status?: string;
  context_window?: number;
  maintenance_message?: string;
}

export function useControlModels(): { models: ControlModel[]; offline: boolean } {
  const control = useControl();
  const models = Array.isArray(control.snap?.models)
    ? (control.snap.models as ControlModel[]).filter((m) => m && typeof m.model_id === 'string')
    : [];
  return { models, offline: control.status === 'offline' };
}
