// Both prompt dialogs wired to the application store; the app root renders this once.
import { useStore } from '../../ui/store';
import { PermissionDialog } from './PermissionDialog';
import { QuestionDialog } from './QuestionDialog';

export function PromptDialogs() {
  const { state, dispatch } = useStore();
  return (
    <>
      <QuestionDialog ask={state.pendingAsk} dispatch={dispatch} />
      <PermissionDialog
        request={state.pendingPermission}
        queue={state.permissionQueue}
        runningConvs={state.runningConvs}
        dispatch={dispatch}
      />
    </>
  );
}
