// The general page's update controls as a small state machine, with the
// application's calls and the clock passed in.

import type { AppUpdateInfo } from './bridge';

export type UpdateState = 'idle' | 'checking' | 'available' | 'preparing' | 'prepared' | 'restarting';

export const CHECK_TIMEOUT_MS = 3500;
export const POLL_MS = 700;
export const POLL_LIMIT_MS = 30 * 60 * 1000;

export interface UpdateDeps {
  check(): Promise<AppUpdateInfo>;
  download(version: string): Promise<string>;
  preparedVersion(): Promise<string>;
  // Why the last restart into the prepared update was rolled back, or ''.
  lastFailure?(): Promise<string>;
  shouldAutoCheck(): Promise<boolean>;
  restart(): Promise<unknown>;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  now(): number;
}

export interface UpdateView {
  state: UpdateState;
  current: string;
  latest: string;
  message: string;
  error: string;
}

export function buttonLabel(state: UpdateState): string {
  switch (state) {
    case 'restarting':
      return '正在重启更新...';
    case 'prepared':
      return '重启更新';
    case 'preparing':
      return '准备中...';
    case 'checking':
      return '检查中...';
    case 'available':
      return '下载并更新';
    default:
      return '检查更新';
  }
}

export function buttonDisabled(state: UpdateState): boolean {
  return state === 'checking' || state === 'preparing' || state === 'restarting';
}

function text(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export class UpdateController {
  private checking: Promise<void> | null = null;
  private preparedVersion = '';
  private pollTimer: unknown = null;
  private pollUntil = 0;

  constructor(
    readonly v: UpdateView,
    private readonly deps: UpdateDeps,
  ) {}

  async initialise(): Promise<void> {
    try {
      const prepared = await this.deps.preparedVersion();
      if (prepared) {
        this.onPrepared(prepared);
        const failure = this.deps.lastFailure ? await this.deps.lastFailure() : '';
        if (failure) {
          this.v.message = '';
          this.v.error = `上次更新 ${prepared} 未能完成，已恢复原版本: ${failure}`;
        }
      }
    } catch {
      /* nothing prepared to speak of */
    }
    try {
      if (await this.deps.shouldAutoCheck()) await this.check(false);
    } catch {
      /* a silent check stays silent */
    }
  }

  check(userStarted: boolean): Promise<void> {
    if (this.checking) return this.checking;
    this.checking = this.runCheck(userStarted).finally(() => {
      this.checking = null;
    });
    return this.checking;
  }

  private busy(): boolean {
    return this.v.state === 'prepared' || this.v.state === 'preparing' || this.v.state === 'restarting';
  }

  private async runCheck(userStarted: boolean): Promise<void> {
    const before = this.v.state;
    if (!this.busy()) this.v.state = 'checking';
    if (userStarted) {
      this.v.message = '';
      this.v.error = '';
    }
    let timer: unknown = null;
    try {
      const info = await Promise.race([
        this.deps.check(),
        new Promise<never>((_, reject) => {
          timer = this.deps.setTimer(() => reject(new Error('获取 version.json 超时（3 秒）')), CHECK_TIMEOUT_MS);
        }),
      ]);
      this.v.current = info.current_version || this.v.current;
      this.v.latest = info.latest_version || this.v.current;
      if (this.v.state === 'prepared' && (!info.has_update || info.latest_version !== this.preparedVersion)) {
        this.v.state = 'idle';
      }
      if (!this.busy()) this.v.state = info.has_update ? 'available' : 'idle';
      if (userStarted) {
        if (info.error) this.v.error = '检查更新失败: ' + info.error;
        else if (info.has_update) this.v.message = '发现新版本 ' + this.v.latest;
        else this.v.message = '当前已是最新版本';
      }
    } catch (e) {
      if (this.v.state === 'checking') this.v.state = before === 'available' ? 'available' : 'idle';
      if (userStarted) this.v.error = '检查更新失败: ' + text(e);
    } finally {
      if (timer !== null) this.deps.clearTimer(timer);
    }
  }

  async press(): Promise<void> {
    if (this.v.state === 'prepared') return this.restart();
    if (this.v.state === 'available') return this.download();
    if (!buttonDisabled(this.v.state)) return this.check(true);
  }

  private async restart(): Promise<void> {
    this.v.state = 'restarting';
    this.v.error = '';
    this.v.message = '正在重启更新...';
    try {
      await this.deps.restart();
    } catch (e) {
      this.v.error = '重启更新失败: ' + text(e);
      this.v.state = 'prepared';
    }
  }

  private async download(): Promise<void> {
    const version = this.v.latest;
    this.v.state = 'preparing';
    this.v.error = '';
    this.v.message = '正在准备更新...';
    this.pollUntil = this.deps.now() + POLL_LIMIT_MS;
    this.schedulePoll();
    try {
      const prepared = await this.deps.download(version);
      this.onPrepared(prepared || version);
    } catch (e) {
      if ((this.v.state as UpdateState) !== 'prepared') {
        this.stopPolling();
        this.v.state = 'available';
        this.v.message = '';
        this.v.error = '下载更新失败: ' + text(e);
      }
    }
  }

  private schedulePoll(): void {
    this.pollTimer = this.deps.setTimer(() => void this.poll(), POLL_MS);
  }

  private async poll(): Promise<void> {
    this.pollTimer = null;
    if (this.v.state !== 'preparing' && this.v.state !== 'checking') return;
    if (this.deps.now() > this.pollUntil) return;
    try {
      const prepared = await this.deps.preparedVersion();
      if (prepared) {
        this.onPrepared(prepared);
        return;
      }
    } catch {
      /* asked again at the next tick */
    }
    if (this.v.state === 'preparing' || this.v.state === 'checking') this.schedulePoll();
  }

  private stopPolling(): void {
    if (this.pollTimer !== null) this.deps.clearTimer(this.pollTimer);
    this.pollTimer = null;
  }

  // Also the "app:update-prepared" event.
  onPrepared(version: string): void {
    this.stopPolling();
    this.preparedVersion = version;
    this.v.latest = version;
    this.v.state = 'prepared';
    this.v.error = '';
    this.v.message = '更新已准备完成，请点击“重启更新”';
  }
}
