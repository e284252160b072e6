import type { DaemonStatus } from './bridge';

const labels: Record<string, string> = {
  running: '运行中',
  starting: '启动中',
  stopping: '停止中',
  failed: '异常',
  stopped: '已停止',
};

export function statusLabel(state: string): string {
  return labels[state] ?? '未知';
}

export function statusClass(state: string): 'ok' | 'progress' | 'danger' | 'idle' {
  if (state === 'running') return 'ok';
  if (state === 'starting' || state === 'stopping') return 'progress';
  if (state === 'failed') return 'danger';
  return 'idle';
}

export function unknownStatus(): DaemonStatus {
  return { state: 'unknown', last_health: false, last_error: '' };
}

export type Theme = 'light' | 'dark';
export const THEME_KEY = 'zelvo:theme';

export function storedTheme(value: string | null): Theme {
  return value === 'light' ? 'light' : 'dark';
}
