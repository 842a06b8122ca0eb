// The app root: draws the whole window and owns the start-up steps.
import { useEffect, useRef, useState } from 'react';
import { inHost } from '../host/hostBridge';
import { getShell } from '../host/shell';
import { startMcpQuestions, startMcpServers, vendorBaseUrl } from '../engine';
import { Frame } from '../shell/Frame';
import { installShortcuts } from '../shell/shortcuts';
import { BootSkeleton } from './BootSkeleton';
import { FirstRunGate } from './gate/FirstRunGate';
import { Overlays } from './Overlays';
import { applyStoredInspectorWidth, decideGate, previewNewestArtifact, type GateStatus } from './startup';
import { useEngine, useStore } from '../ui/store';
import { useThemeSync } from './theme';
import { manifestCheck, type UpdateInfo } from '../ui/updates';
import { useUpdater } from '../ui/useUpdater';
import { startControlSync } from '../ui/account/controlStore';
import { startRemoteIntake } from '../features/remote/intake';
import { relay } from '../features/remote/relay';
import { startSchedules } from '../features/tasks/scheduleRunner';
import { startTray } from './tray';
import { on } from '../ui/windowEvents';

const TOAST_MS = 2600;

export function App({ gateDecision }: { gateDecision?: Promise<'show' | 'pass'> }) {
  const { state, dispatch, store } = useStore();
  const engine = useEngine();
  const [gate, setGate] = useState<GateStatus>('checking');
  const [banner, setBanner] = useState<UpdateInfo | null>(null);
  const [computerControl, setComputerControl] = useState(false);
  useThemeSync(state.settings.theme, state.settings.accent);
  const updater = useUpdater(gate === 'pass');
  useEffect(() => {
    if (gate === 'pass') startControlSync(() => vendorBaseUrl(store.getState().settings));
  }, [gate, store]);
  // Phone tasks start only once the gate has passed, so queued LAN tasks wait until then.
  useEffect(() => (gate === 'pass' ? startRemoteIntake(store, engine) : undefined), [gate, store, engine]);
  // Schedules too: a run due while the program was closed waits for a model that can answer it.
  useEffect(
    () => (gate === 'pass' ? startSchedules(store, engine, (_s, text, ok) => relay.sendToPhone({ type: 'done', ok, text })) : undefined),
    [gate, store, engine],
  );
  useEffect(() => startTray(store), [store]);
  useEffect(() => startMcpQuestions(store), [store]);
  useEffect(() => {
    if (gate === 'pass') startMcpServers(store.getState().settings);
  }, [gate, store]);

  useEffect(() => {
    applyStoredInspectorWidth();
    const shell = getShell();
    if (inHost && shell) {
      void (async () => {
        const version = await shell.app.version().catch(() => '0.0.0');
        const found = await manifestCheck(vendorBaseUrl(store.getState().settings), version || '0.0.0');
        if (found) setBanner(found);
      })();
    }
    const offShortcuts = installShortcuts(store);
    const offControl = on('quv-computer-control', (d) => setComputerControl(!!(d as { on?: boolean } | null)?.on));
    const offToast = on('quv-toast', (d) => {
      const text = typeof d === 'string' ? d : d == null ? '' : String(d);
      if (!text) return;
      dispatch({ type: 'set_error', message: text });
      // A notice leaves by itself, but never takes an error shown after it along.
      setTimeout(() => {
        if (store.getState().lastError === text) dispatch({ type: 'set_error', message: null });
      }, TOAST_MS);
    });
    // A file dropped anywhere else would make the web view open it in place of the Page.
    const keepPage = (e: DragEvent) => {
      if (e.dataTransfer?.types.includes('Files')) e.preventDefault();
    };
    window.addEventListener('dragover', keepPage);
    window.addEventListener('drop', keepPage);
    return () => {
      window.removeEventListener('dragover', keepPage);
      window.removeEventListener('drop', keepPage);
      offShortcuts();
      offControl();
      offToast();
    };
  }, [dispatch, store]);

  const activeId = state.activeConversationId;
  useEffect(() => {
    let stale = false;
    const now = store.getState();
    const conv = now.conversations.find((c) => c.id === activeId);
    void previewNewestArtifact(conv, dispatch, () => stale, now.taskPreview);
    return () => {
      stale = true;
    };
  }, [activeId, dispatch, store]);

  const decided = useRef(false);
  useEffect(() => {
    if (decided.current) return;
    decided.current = true;
    void (gateDecision ?? decideGate(store.getState().settings)).then(setGate);
  }, [gateDecision, store]);

  // The same frame the static page painted, so the view does not blink while the gate decides.
  if (gate === 'checking') return <BootSkeleton />;
  return (
    <>
      <Frame banner={banner} onCloseBanner={() => setBanner(null)} />
      {gate === 'show' && <FirstRunGate onPass={() => setGate('pass')} />}
      <Overlays computerControl={computerControl} updater={updater} />
    </>
  );
}
