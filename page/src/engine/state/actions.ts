// Every action the reducer knows. Field names are part of the interface shared with the views.
import type {
  Artifact,
  AskRequest,
  PermissionRequest,
  SavedModel,
  Settings,
  SpendStop,
  TaskSpending,
  TraceItem,
  UsageCounters,
  ViewName,
} from './types';

export type Action =
  | { type: 'set_view'; view: ViewName | string }
  | { type: 'new_conversation' }
  | { type: 'open_conversation'; id: string }
  | { type: 'delete_conversation'; id: string }
  /** A model-written title (`source: 'model'`) gives way to one the user has chosen. */
  | { type: 'rename_conversation'; id: string; title: string; source?: 'user' | 'model' }
  | { type: 'regenerate_reply'; messageId: string; cid: string }
  /** A conversation of its own for work that starts from outside the chat (a phone, a schedule):
   * listed first but not opened, its title fixed. */
  | { type: 'add_conversation'; id: string; title: string }
  | { type: 'pin_conversation'; id: string; pinned: boolean }
  | { type: 'archive_conversation'; id: string; archived: boolean }
  | { type: 'send_message'; text: string; cid?: string }
  | { type: 'append_assistant_delta'; delta: string; cid?: string }
  | { type: 'append_assistant_reasoning'; delta: string; cid?: string }
  | { type: 'reset_assistant_stream'; cid?: string }
  | { type: 'finish_streaming'; ok: boolean; cid?: string }
  | { type: 'resume_reply'; messageId: string; cid: string }
  | { type: 'truncate_from'; messageId: string; cid?: string }
  | { type: 'add_trace'; item: Omit<TraceItem, 'at'> & { at?: number }; cid?: string }
  | { type: 'update_trace_last'; match: (item: TraceItem) => boolean; label: string; cid?: string }
  | { type: 'message_artifacts'; artifacts: Artifact[]; cid?: string }
  | { type: 'task_spending'; spending: TaskSpending; cid?: string }
  | { type: 'message_spend_stop'; stop: Omit<SpendStop, 'shownLength'>; notice: string; cid?: string }
  | { type: 'task_plan_set'; goal: string; tasks: { id: string; title: string; dependsOn: string[] }[]; cid?: string }
  | { type: 'task_plan_state'; taskId: string; state: string; cid?: string }
  | { type: 'task_preview_set'; title: string; html?: string | null; url?: string | null; text?: string | null; path?: string | null }
  | { type: 'task_preview_clear' }
  | { type: 'upsert_task'; id: string; title: string; state: string; progress?: number; agentRole?: string; cid?: string }
  | { type: 'set_task_state'; id: string; state: string }
  | { type: 'task_delete'; id: string }
  | { type: 'task_archive'; id: string; archived: boolean }
  | { type: 'task_pin'; id: string; pinned: boolean }
  | { type: 'toggle_inspector' }
  | { type: 'set_palette'; open: boolean }
  | { type: 'set_settings'; open: boolean }
  | { type: 'patch_settings'; patch: Partial<Settings> }
  | { type: 'save_model'; model: SavedModel }
  | { type: 'save_model_activate'; model: SavedModel }
  | { type: 'remove_model'; model: SavedModel }
  | {
      type: 'usage_add';
      usage?: Partial<Omit<UsageCounters, 'feeCents' | 'officialTokens'>>;
      model?: string;
      tokens?: number;
      feeCents?: number;
      official?: boolean;
    }
  | { type: 'credits_backend'; points: number }
  | { type: 'permission_request'; req: PermissionRequest | null }
  | { type: 'permission_advance' }
  /** Takes one request down wherever it waits (on screen or queued): it was answered elsewhere. */
  | { type: 'permission_settle'; id: string }
  | { type: 'ask_user'; ask: AskRequest | null }
  | { type: 'set_error'; message: string | null };

export type Dispatch = (action: Action) => void;
