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
