// Covers a tab that is not the one saving the state, so no one works in it and loses the work.
import { useWriterRole } from '../ui/persistence/persistence';

export function SecondTabNotice() {
  const role = useWriterRole();
  if (role !== 'reader') return null;
  return (
    <div className="overlay overlay--notice overlay--second-tab">
      <div className="dialog notice" role="dialog" aria-label="已在其他标签页打开">
        <h2 className="notice__title">Quvera 已在另一个标签页中打开</h2>
        <p className="notice__text">
          同一时间只有一个标签页保存会话与设置，以免互相覆盖。请回到那个标签页继续；关闭它之后，此页会自动接续它保存的内容。
        </p>
      </div>
    </div>
  );
}
