// Submitting a plugin package for review.
import { useState } from 'react';
import { fileMeta, getInvoke } from '../../host/hostBridge';
import { getShell } from '../../host/shell';
import { toast } from '../../ui/windowEvents';
import { submitPlugin, type FilePart } from './market';
import { Icon } from '../../ui/icons';

const PACKAGE_EXTENSIONS = [
  'zip', 'vsix', 'tar', 'gz', 'tgz', 'jar', 'wasm', 'js', 'mjs', 'cjs', 'ts', 'py', 'json', 'md',
  'yaml', 'yml', 'toml', 'html', 'css', 'sh', 'ps1', 'bat', 'exe', 'dll',
];

interface Chosen {
  path: string;
  name: string;
  size: number;
}

async function pickOne(title: string, filter: { name: string; extensions: string[] }): Promise<Chosen | null | undefined> {
  const shell = getShell();
  if (!shell) return undefined;
  try {
    const answer = await shell.dialog.open({ multiple: false, title, filters: [filter] });
    const path = Array.isArray(answer) ? answer[0] : answer;
    if (!path) return null;
    const [meta] = await fileMeta([path]).catch(() => []);
    const name = meta?.name || path.split(/[\\/]/).pop() || path;
    return { path, name, size: meta?.size ?? 0 };
  } catch {
    return undefined;
  }
}

function decodeBase64(text: string): Uint8Array {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

async function readBytes(path: string): Promise<Uint8Array> {
  const invoke = await getInvoke();
  if (!invoke) throw new Error('预览环境无文件系统能力');
  return decodeBase64(String(await invoke('read_file_b64', { path })));
}

export function PublishDialog(props: { base: string; token: string; onClose: () => void; onSubmitted: () => void }) {
  const [file, setFile] = useState<Chosen | null>(null);
  const [cover, setCover] = useState<Chosen | null>(null);
  const [title, setTitle] = useState('');
  const [intro, setIntro] = useState('');
  const [error, setError] = useState('');
  const [sending, setSending] = useState(false);

  const choose = async (kind: 'file' | 'cover') => {
    const picked =
      kind === 'file'
        ? await pickOne('选择插件包（主流格式）', { name: '插件包', extensions: PACKAGE_EXTENSIONS })
        : await pickOne('选择封面图', { name: '图片', extensions: ['png', 'jpg', 'jpeg', 'webp'] });
    if (picked === undefined) return toast('当前环境无法打开文件选择器');
    if (!picked) return;
    if (kind === 'file') setFile(picked);
    else setCover(picked);
  };

  const submit = async () => {
    if (!file || !title.trim()) return setError('请选择插件文件并填写标题');
    setSending(true);
    setError('');
    try {
      const pkg: FilePart = { name: file.name, bytes: await readBytes(file.path) };
      const pic: FilePart | null = cover ? { name: cover.name, bytes: await readBytes(cover.path) } : null;
      const result = await submitPlugin(props.base, props.token, { title, intro, file: pkg, cover: pic });
      if (!result.ok) {
        setError(result.message || '提交失败');
        return;
      }
      toast('已提交，官方审核通过后将上架插件市场');
      props.onSubmitted();
    } catch (e) {
      setError(`提交失败：${e instanceof Error ? e.message : String(e)}`);
    } finally {
      setSending(false);
    }
  };

  const kb = (size: number) => (size > 0 ? `${Math.max(1, Math.round(size / 1024))} KB` : '已选择');
  return (
    <div className="overlay" onPointerDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div className="dialog publish" role="dialog" aria-label="发布插件">
        <div className="publish__head">
          <h2>发布插件</h2>
          <button type="button" className="icon-btn" title="关闭" onClick={props.onClose}><Icon.close size={14} /></button>
        </div>
        <p className="publish__note">提交后进入官方审核，过审自动上架市场，并展示你的头像与昵称。</p>
        <div className="publish__row">
          <span>插件文件</span>
          <button type="button" className="btn btn--sm" onClick={() => void choose('file')}>
            {file ? `${file.name}（${kb(file.size)}）` : '选择文件…'}
          </button>
        </div>
        <div className="publish__row">
          <span>封面图</span>
          {cover ? (
            <span className="publish__chip">
              {cover.name}
              <button type="button" title="移除" onClick={() => setCover(null)}><Icon.close size={12} /></button>
            </span>
          ) : (
            <button type="button" className="btn btn--sm" onClick={() => void choose('cover')}>选择封面（可选）…</button>
          )}
        </div>
        <label className="publish__row">
          <span>标题</span>
          <input className="field" name="pluginTitle" maxLength={60} value={title} placeholder="插件名称（必填）" onChange={(e) => setTitle(e.target.value)} />
        </label>
        <label className="publish__row publish__row--top">
          <span>简介</span>
          <textarea
            className="field set-textarea"
            name="pluginIntro"
            rows={3}
            maxLength={500}
            value={intro}
            placeholder="插件功能介绍（将展示在市场卡片）"
            onChange={(e) => setIntro(e.target.value)}
          />
        </label>
        {error && <p className="publish__error">{error}</p>}
        <div className="publish__actions">
          <button type="button" className="btn" onClick={props.onClose}>取消</button>
          <button type="button" className="btn btn--primary" disabled={sending || !file || !title.trim()} onClick={() => void submit()}>
            {sending ? '提交中…' : '提交审核'}
          </button>
        </div>
      </div>
    </div>
  );
}
