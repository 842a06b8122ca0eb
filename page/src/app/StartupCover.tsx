// Shown while the Page decides how to start; nothing else is drawn until then.
export function StartupCover() {
  return (
    <div className="startup-cover" role="status" aria-label="正在启动">
      <div className="startup-cover__mark" aria-hidden="true">Q</div>
      <div className="startup-cover__name">Quvera</div>
      <div className="startup-cover__bar" aria-hidden="true">
        <span />
      </div>
    </div>
  );
}
