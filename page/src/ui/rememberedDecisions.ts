// The permission gate's remembered decisions as views show them: kept fresh when a dialog adds
// one or another view revokes one.
import { useEffect, useState } from 'react';
import type { RememberedDecision, RememberedKind } from '../engine';
import { useEngine } from './store';

export const DECISION_WORDS: Readonly<Record<RememberedKind, string>> = {
  always_deny: '始终拒绝',
  always_allow: '始终允许',
  session_allow: '本次允许（至程序退出）',
};

/** "workspace:tool" → its two halves; a Windows workspace path holds a colon of its own. */
export function splitGateKey(key: string): { workspace: string; tool: string } {
  const at = key.lastIndexOf(':');
  return at < 0 ? { workspace: '*', tool: key } : { workspace: key.slice(0, at), tool: key.slice(at + 1) };
}

export function workspaceWords(workspace: string): string {
  return workspace === '*' ? '未设工作区时' : workspace;
}

export function useRememberedDecisions(): { decisions: RememberedDecision[]; revoke: (key: string) => void } {
  const gate = useEngine().gate;
  const [decisions, setDecisions] = useState(() => gate.listRemembered());
  useEffect(() => {
    setDecisions(gate.listRemembered());
    return gate.subscribe(() => setDecisions(gate.listRemembered()));
  }, [gate]);
  return { decisions, revoke: (key) => gate.revoke(key) };
}
