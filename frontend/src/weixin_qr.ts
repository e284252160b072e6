// The sign-in QR code as the gateway prints it (two rows of modules per line
// in half blocks, light modules drawn), read back from the log into modules
// so that the page can draw it exactly, whatever the font.

// Light top and bottom module of each character.
const HALVES: Record<string, [boolean, boolean]> = {
  '█': [true, true],
  '▀': [true, false],
  '▄': [false, true],
  ' ': [false, false],
};

export interface QrPicture {
  size: number; // modules per side, the printed quiet zone included
  dark: boolean[][]; // by row, then column
}

function isQrLine(line: string): boolean {
  return line.length >= 21 && /^[█▀▄ ]+$/.test(line) && /[▀▄]/.test(line);
}

// The last picture in the log: a run of at least 11 lines of half blocks of one width.
export function qrFromLog(lines: string[]): QrPicture | null {
  let end = lines.length;
  while (end > 0) {
    while (end > 0 && !isQrLine(lines[end - 1])) end--;
    let start = end;
    while (start > 0 && isQrLine(lines[start - 1]) && lines[start - 1].length === lines[end - 1].length) start--;
    const run = lines.slice(start, end);
    if (run.length >= 11) {
      const rows: boolean[][] = [];
      for (const line of run) {
        const top: boolean[] = [];
        const bottom: boolean[] = [];
        for (const ch of line) {
          const [t, b] = HALVES[ch];
          top.push(!t);
          bottom.push(!b);
        }
        rows.push(top, bottom);
      }
      // An odd count of rows leaves a last half line of nothing but ground.
      if (rows.length > run[0].length && rows[rows.length - 1].every((d) => d)) rows.pop();
      return { size: run[0].length, dark: rows };
    }
    end = start;
  }
  return null;
}

// Dark runs of each row as rectangles: [x, y, width].
export function darkRuns(p: QrPicture): Array<[number, number, number]> {
  const runs: Array<[number, number, number]> = [];
  p.dark.forEach((row, y) => {
    let x = 0;
    while (x < row.length) {
      if (!row[x]) {
        x++;
        continue;
      }
      const from = x;
      while (x < row.length && row[x]) x++;
      runs.push([from, y, x - from]);
    }
  });
  return runs;
}
