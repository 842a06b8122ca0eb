// A shell whose Host side holds preview pages in memory, as the real preview server does, with a
// way to refuse them (a page over the size limit).
export function heldPagesHost({ refuse = false } = {}) {
  const held = new Map<string, string>();
  // Folders registered for preview, by the token the Host answered.
  const registered = new Map<string, string>();
  let next = 0;
  const shell = {
    platform: 'linux',
    previewBase: 'preview://localhost/',
    invoke: async (cmd: string, args: { html?: string; id?: string; path?: string; token?: string }) => {
      if (cmd === 'preview_register') {
        const token = `t${++next}`;
        registered.set(token, args.path ?? '');
        return token;
      }
      if (cmd === 'preview_unregister') return registered.delete(args.token ?? '');
      if (cmd === 'preview_page_put') {
        if (refuse) throw '页面过大（17 MB），预览上限 16 MB';
        const id = `p${++next}`;
        held.set(id, args.html ?? '');
        return id;
      }
      if (cmd === 'preview_page_drop') return held.delete(args.id ?? '');
      throw `Command ${cmd} not found`;
    },
    listen: () => () => {},
    onFileDrop: () => () => {},
  };
  return { held, registered, shell };
}
