// Both prompt dialogs wired to the application store; the app root renders this once.
import { useCallback } from 'react';
import { useEngine, useStore } from '../../ui/store';
import { PermissionDialog } from './PermissionDialog';
import { QuestionDialog } from './QuestionDialog';

export function PromptDialogs() {
  const { state, dispatch } = useStore();
  const engine = useEngine();
  const onStop = useCallback((cid: string | undefined) => engine.stopFromControl(dispatch, cid), [engine, dispatch]);
  return (
    <>
      <QuestionDialog ask={state.pendingAsk} dispatch={dispatch} />
      <PermissionDialog
        request={state.pendingPermission}
        queue={state.permissionQueue}
        runningConvs={state.runningConvs}
        dispatch={dispatch}
        onStop={onStop}
      />
    </>
  );
}
