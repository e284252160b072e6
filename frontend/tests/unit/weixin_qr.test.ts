import { describe, expect, it } from 'vitest';
import { darkRuns, qrFromLog } from '../../src/weixin_qr';

// Modules (1 = dark) printed as the gateway prints them: light drawn.
function printed(dark: number[][]): string[] {
  const lines: string[] = [];
  for (let y = 0; y < dark.length; y += 2) {
    let line = '';
    for (let x = 0; x < dark[y].length; x++) {
      const top = !dark[y][x];
      const bottom = y + 1 < dark.length && !dark[y + 1][x];
      line += top && bottom ? '█' : top ? '▀' : bottom ? '▄' : ' ';
    }
    lines.push(line);
  }
  return lines;
}

describe('the sign-in QR code from the log', () => {
  // 23 × 23: a light border (the quiet zone) around a checkered inside.
  const grid = Array.from({ length: 23 }, (_, y) =>
    Array.from({ length: 23 }, (_, x) => (x === 0 || y === 0 || x === 22 || y === 22 ? 0 : (x * 7 + y * 3) % 5 < 2 ? 1 : 0)),
  );

  it('reads the modules back exactly, dropping the half line below an odd count', () => {
    const p = qrFromLog(['开始执行: picoclaw auth weixin', ...printed(grid), 'QR Code Link: https://x', 'Waiting for scan...']);
    expect(p).not.toBeNull();
    expect(p!.size).toBe(23);
    expect(p!.dark.map((row) => row.map((d) => (d ? 1 : 0)))).toEqual(grid);
    const dark = grid.flat().filter((d) => d).length;
    expect(darkRuns(p!).reduce((n, [, , w]) => n + w, 0)).toBe(dark);
  });

  it('takes the latest code and ignores lines that only look alike', () => {
    const second = grid.map((row) => row.map((d, x) => (x === 5 ? 1 - d : d)));
    const p = qrFromLog([...printed(grid), 'QR Code expired, new code:', ...printed(second), '████']);
    expect(p!.dark[3].map((d) => (d ? 1 : 0))).toEqual(second[3]);
    expect(qrFromLog(['███', '▀▀▀', 'plain text'])).toBeNull();
  });
});
