// A long Markdown text cut into pieces at blank lines between top-level
// blocks, so that a streamed reply renders only its growing end. The cuts
// depend on the text alone, not on how it arrived.

const FENCE = /^ {0,3}(`{3,}|~{3,})/;

// The first cut at or after start + minChars: just after a blank line that
// lies outside a fenced code block and is followed by an unindented line.
// Returns start when there is none yet.
export function nextCut(source: string, start: number, minChars: number): number {
  let fence = '';
  let i = start;
  while (i < source.length) {
    const nl = source.indexOf('\n', i);
    if (nl < 0) break;
    const line = source.slice(i, nl);
    const m = FENCE.exec(line);
    if (m) {
      if (!fence) fence = m[1];
      else if (m[1][0] === fence[0] && m[1].length >= fence.length && line.trim() === m[1]) fence = '';
    } else if (!fence && line.trim() === '' && nl + 1 - start >= minChars) {
      const next = source.charAt(nl + 1);
      if (next !== '' && next !== ' ' && next !== '\t' && next !== '\n' && next !== '\r') return nl + 1;
    }
    i = nl + 1;
  }
  return start;
}

// Every cut of source, in order.
export function cuts(source: string, minChars: number, from = 0): number[] {
  const out: number[] = [];
  for (let at = from; ; ) {
    const c = nextCut(source, at, minChars);
    if (c === at) return out;
    out.push(c);
    at = c;
  }
}
