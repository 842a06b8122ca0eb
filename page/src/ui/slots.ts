// Pages whose body belongs to the vendor client (account sign-in, updates) are frames: the
// vendor client registers the body here and the frame draws it in its place.
import type { ComponentType } from 'react';

export type SlotId = 'account' | 'about' | 'plans';

const slots = new Map<SlotId, ComponentType>();

export function registerSettingsSlot(id: SlotId, body: ComponentType): void {
  slots.set(id, body);
}

export function settingsSlot(id: SlotId): ComponentType | null {
  return slots.get(id) ?? null;
}
