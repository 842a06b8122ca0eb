// Models often paste code without a fence; such a paragraph is shown as a code box.

const LIST_OR_QUOTE = /^\s*(?:[-*•]|\d+[.)]) |^\s*>/;
const KEYWORD =
  /^\s*(?:import|export|from|const|let|var|function|def|class|return|if|for|while|elif|end|public|private|select|insert|update|curl|npm|pip|winget|git|cd|echo)\b/i;

function codeish(line: string): boolean {
  return (
    /[{};]\s*$/.test(line) ||
    /^\s*<\/?[A-Za-z!]/.test(line) ||
    line.includes('=>') ||
    line.includes('::') ||
    KEYWORD.test(line) ||
    /\s=\s/.test(line) ||
    /<[a-z][a-z0-9-]*[ >]/.test(line)
  );
}

export function looksLikeCode(paragraphLines: string[]): boolean {
  const lines = paragraphLines.filter((l) => l.trim() !== '');
  if (lines.length < 3) return false;
  if (lines.some((l) => LIST_OR_QUOTE.test(l))) return false;
  const count = lines.filter(codeish).length;
  return count >= Math.max(3, Math.ceil(0.6 * lines.length));
}
