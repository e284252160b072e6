import { describe, expect, it } from 'vitest';
import { cuts, nextCut } from '../../src/markdown_blocks';

describe('markdown cuts', () => {
  it('cuts after blank lines followed by a new block, never inside a fence or before an indented line', () => {
    const text = 'a\n\nb\n\n```\nx\n\ny\n```\n\n  indented\n\nc\n\nd';
    expect(cuts(text, 1).map((c) => text.slice(c, c + 2))).toEqual(['b\n', '``', 'c\n', 'd']);
    // A fence opened by four backticks is not closed by three.
    const four = '````\n```\n\nz\n````\n\nw';
    expect(cuts(four, 1).map((c) => four.slice(c))).toEqual(['w']);
  });

  it('waits for the line after the blank one and for the minimum size', () => {
    expect(nextCut('abc\n\n', 0, 1)).toBe(0);
    expect(nextCut('abc\n\nd', 0, 10)).toBe(0);
    expect(nextCut('abc\n\nd', 0, 5)).toBe(5);
  });

  it('cuts the same text the same way however it arrived', () => {
    const text = Array.from({ length: 200 }, (_, i) => `段落 ${i} ${'字'.repeat(i % 37)}\n\n- 项\n- 项\n\n`).join('');
    const whole = cuts(text, 256);
    const streamed: number[] = [];
    let at = 0;
    for (let n = 1; n <= text.length; n += 97) {
      const part = text.slice(0, n);
      for (const c of cuts(part, 256, at)) {
        streamed.push(c);
        at = c;
      }
    }
    for (const c of cuts(text, 256, at)) streamed.push(c);
    expect(streamed).toEqual(whole);
  });
});
