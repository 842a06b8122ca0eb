// The start-up frame, styled by the page's own inline style sheet (index.html) so it looks the
// same before and after the scripts run.
import { Logo } from '../ui/icons';

export function BootSkeleton() {
  return (
    <div className="boot" aria-busy="true">
      <div className="boot__bar">Quvera</div>
      <div className="boot__body">
        <div className="boot__side">
          <div className="boot__new">新任务</div>
          <div className="boot__line" style={{ width: '70%' }} />
          <div className="boot__line" style={{ width: '55%' }} />
          <div className="boot__line" style={{ width: '62%' }} />
        </div>
        <div className="boot__main">
          <div className="boot__mark">
            <Logo size={48} />
          </div>
          <div className="boot__composer" />
        </div>
      </div>
    </div>
  );
}
