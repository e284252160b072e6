// A work-log year file as the page shows it: the year title, then one
// collapsible section per month that has days. Anything else (a finance
// document, a file without a year title) is plain Markdown.

export interface WorklogSection {
  key: string; // "2026-05"
  title: string; // "2026年5月"
  markdown: string;
  open: boolean;
  dayKeys: string[]; // "2026-05-07"
}
export interface WorklogView {
  plain: string | null; // the whole text, when it is not shown by months
  head: string;
  sections: WorklogSection[];
}

const YEAR_TITLE = /^#\s+(\d{4})年\s*$/;
const MONTH = /^(?:>\s+|-\s+)##\s+(\d{4})年(\d{1,2})月\s*$/;
const DAY = /^-\s+###\s+(\d{4})年(\d{1,2})月(\d{1,2})日\s+/;
const HEADING_DATE = /^(\d{4})年(\d{1,2})月(\d{1,2})日\s/;

const pad = (n: string | number) => String(n).padStart(2, '0');

export function normalizeText(text: string): string {
  return text.replace(/^\uFEFF/, '').replace(/\r\n/g, '\n');
}

// The day a level-3 heading's text names, as "YYYY-MM-DD", or null.
export function dayKeyOf(headingText: string): string | null {
  const m = HEADING_DATE.exec(headingText.trim() + ' ');
  return m ? `${m[1]}-${pad(m[2])}-${pad(m[3])}` : null;
}

// openMonth: the key of the month that starts open ("2026-12") when this is
// the current year's file; null opens every month.
export function renderWorklog(source: string, openMonth: string | null): WorklogView {
  const text = normalizeText(source);
  const lines = text.split('\n');
  const plain: WorklogView = { plain: text, head: '', sections: [] };
  if (!YEAR_TITLE.test(lines[0].trim())) return plain;
  const head: string[] = [lines[0].trim()];
  const sections: Array<WorklogSection & { lines: string[] }> = [];
  let current: (WorklogSection & { lines: string[] }) | null = null;
  for (const line of lines.slice(1)) {
    const month = MONTH.exec(line.trim());
    if (month) {
      const key = `${month[1]}-${pad(month[2])}`;
      current = {
        key,
        title: `${month[1]}年${Number(month[2])}月`,
        markdown: '',
        open: openMonth === null || openMonth === key,
        dayKeys: [],
        lines: [],
      };
      sections.push(current);
      continue;
    }
    if (!current) {
      if (line.trim()) head.push(line.trim());
      continue;
    }
    const day = DAY.exec(line);
    if (day) {
      current.dayKeys.push(`${day[1]}-${pad(day[2])}-${pad(day[3])}`);
      current.lines.push(line.replace(/^-\s+/, ''));
    } else if (/^\s{4}-/.test(line)) {
      current.lines.push(line.slice(4));
    } else {
      current.lines.push(line);
    }
  }
  const shown = sections.filter((s) => s.dayKeys.length > 0);
  if (!shown.length) return plain;
  return {
    plain: null,
    head: head.join('\n\n'),
    sections: shown.map(({ lines: body, ...s }) => ({ ...s, markdown: body.join('\n').trim() + '\n' })),
  };
}
