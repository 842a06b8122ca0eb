// A reply whose turn failed ends in the engine's "⚠️" line; the view offers a retry on it.

/** The failure line of a reply, or "" when the reply did not fail. */
export function failureLine(text: string): string {
  const lines = text.split('\n');
  for (let i = lines.length - 1; i >= 0; i--) if (lines[i].startsWith('⚠️')) return lines[i];
  return '';
}

export function failedReply(text: string): boolean {
  // Only the end of the reply counts: an answer that quotes a warning mark earlier is no failure.
  const tail = text.trimEnd().split('\n\n').pop() ?? '';
  return tail.startsWith('⚠️');
}

/** The settings step a failure points to: the address when it could not connect, else the key. */
export function settingsStep(line: string): '检查地址' | '去设置' | null {
  if (/网络错误|无法连接|连接中断|timeout|超时|404/i.test(line)) return '检查地址';
  if (/key|认证|登录|模型/i.test(line)) return '去设置';
  return null;
}
