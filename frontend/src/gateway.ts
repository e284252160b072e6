// The gateway's status as every part of the page sees it, and the start
// and stop actions that the header and the gateway page share.

import { reactive } from 'vue';
import { bridge, errorText, type DaemonStatus } from './bridge';
import { unknownStatus } from './status';

export const gateway = reactive({
  status: unknownStatus() as DaemonStatus,
  starting: false,
  stopping: false,
  actionText: '',
  actionFailed: false,
});

// Counts "daemon:status" events: an answer to a fetch that an event
// overtook is older than what is shown and is dropped.
let events = 0;

export function onStatusEvent(status: DaemonStatus): void {
  events++;
  gateway.status = status;
}

export async function fetchStatus(): Promise<void> {
  const before = events;
  let status: DaemonStatus;
  try {
    status = await bridge().call('GetDaemonStatus');
  } catch (e) {
    status = { state: 'failed', last_error: errorText(e), last_health: false };
  }
  if (events === before) gateway.status = status;
}

export async function runGatewayAction(kind: 'start' | 'stop'): Promise<void> {
  if (gateway.starting || gateway.stopping) return;
  const name = kind === 'start' ? '启动' : '停止';
  if (kind === 'start') gateway.starting = true;
  else gateway.stopping = true;
  let failure: string | null = null;
  try {
    await bridge().call(kind === 'start' ? 'StartDaemon' : 'StopDaemon');
  } catch (e) {
    failure = errorText(e);
  }
  await fetchStatus();
  gateway.starting = false;
  gateway.stopping = false;
  gateway.actionFailed = failure !== null;
  gateway.actionText = failure === null ? `${name}成功` : `${name}失败: ${failure}`;
}
