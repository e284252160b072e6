// The page's only way to the application: one WebSocket to /bridge, one
// promise per call, events to whoever subscribed. Calls made while the
// socket is down wait for it; a lost socket is opened again.

export interface DaemonStatus {
  state: string;
  started_at?: string;
  stopped_at?: string;
  last_error?: string;
  last_health: boolean;
}
export interface GatewayLogEntry {
  seq: number;
  time: string;
  level: string;
  line: string;
}
export interface GatewayLogPayload {
  next: number;
  entries: GatewayLogEntry[];
}
export interface ModelListItem {
  model_name: string;
  provider: string;
  model: string;
  api_base: string;
  api_key: string;
  enabled: boolean;
}
export interface CreateModelInput {
  template: string;
  model_name: string;
  template_model: string;
  api_key: string;
}
export interface UpdateModelInput {
  original_model_name: string;
  model_name: string;
  model: string;
  api_base: string;
  api_key: string;
}
export interface AgentListItem {
  id?: string;
  name: string;
  workspace: string;
  worklog_dir: string;
  model_name: string;
  skills: string[];
  is_default: boolean;
}
export interface AgentsOverview {
  defaults: AgentListItem;
  list: AgentListItem[];
}
export interface UpdateDefaultAgentInput {
  workspace: string;
  model_name: string;
  skills: string[];
}
export interface UpsertAgentInput {
  original_id: string;
  id: string;
  name: string;
  workspace: string;
  model_name: string;
  skills: string[];
}
export interface WeixinChannelState {
  id: string;
  name: string;
  enabled: boolean;
  configured: boolean;
  token_present: boolean;
  agent_name: string;
  agent_enabled: boolean;
  paused_until?: number; // ms: the WeChat session expired, the channel waits
}
export interface PicoChatConnectionInfo {
  enabled: boolean;
  configured: boolean;
  token_present: boolean;
  token: string;
  host: string;
  port: number;
  path: string;
  wss_url: string;
  ws_url: string;
}
export interface SkillMetaItem {
  id: string;
  name: string;
  description: string;
  license: string;
  label: string;
  is_builtin: boolean;
}
export interface SearchEngineItem {
  id: string;
  name: string;
  description: string;
  label: string;
  enabled: boolean;
  in_use?: boolean; // the engine web_search uses now
}
export interface McpServerItem {
  name: string;
  enabled: boolean;
  transport: string;
  command: string;
  state: string;
  label: string;
  error: string;
  tools: { name: string; description: string }[];
}
export interface ScheduledJobItem {
  id: string;
  name: string;
  enabled: boolean;
  schedule: string; // in words: "每周五 17:00"
  message: string;
  session_id: string;
  next_run_ms: number;
  next_run: string;
  last_run_ms: number;
  last_run: string;
  last_status: string; // "ok", "error", "running" or ""
  last_error: string;
}
export interface ScheduledJobsView {
  jobs: ScheduledJobItem[];
  cron_enabled: boolean;
  problem: string;
  heartbeat_enabled: boolean;
  heartbeat_minutes: number;
  heartbeat_tasks: number;
}
export interface AppNotice {
  title: string;
  body: string;
  session_id: string;
}
export interface ChatAttachmentExtractInput {
  filename: string;
  content_type: string;
  data_url: string;
}
export interface ChatAttachmentExtractResult {
  content: string;
}
export interface WorklogFileItem {
  name: string;
  year: number;
}
// A former version of a year file or ledger, kept when the agent replaced it.
export interface DocumentVersion {
  version: string;
  time: string;
  size: number;
}

export interface FinanceFileItem {
  name: string;
  title: string;
}
export interface MarkdownDocument {
  name: string;
  content: string;
}
export interface AppUpdateInfo {
  current_version: string;
  latest_version: string;
  has_update: boolean;
  download_url: string;
  sha256: string;
  error: string;
}

export interface ChatSessionSummary {
  id: string;
  title: string;
  updated: number;
  messages: number;
  match?: string;
}
export interface StoredChatFile {
  path: string;
  size: number;
  exists: boolean;
}
export interface StoredChatMessage {
  role: 'user' | 'assistant' | 'tool';
  content: string;
  ts: number;
  reasoning?: string;
  images?: number;
  tool_calls?: { id: string; name: string; arguments: string; explanation?: string }[];
  tool_call_id?: string;
  failed?: boolean;
  duration_ms?: number;
  files?: StoredChatFile[];
}
export interface ChatSessionRecord {
  id: string;
  title: string;
  damaged: number;
  messages: StoredChatMessage[];
}

export interface DocSearchState {
  agreed: boolean;
  folders: { path: string; exists: boolean }[];
  suggested: string[];
  always_included: string[];
  running: boolean;
  paused: boolean;
  scanning: boolean;
  done: number;
  total: number;
  current: string;
  documents: number;
  failed: number;
  bytes: number;
  last_indexed: string;
  error: string;
  failures: { path: string; error: string }[];
}
export interface DocSearchInput {
  query: string;
  format: string;
  after: string;
  before: string;
  limit: number;
}
export interface DocSearchHit {
  path: string;
  name: string;
  format: string;
  modified: string;
  size: number;
  snippet: { text: string; hit: boolean }[];
}
export interface DocSearchResults {
  results: DocSearchHit[];
  milliseconds: number;
}

// Every method the application offers, with its arguments and result.
export interface BridgeApi {
  GetDaemonStatus(): DaemonStatus;
  StartDaemon(): null;
  StopDaemon(): null;
  GetGatewayLogs(after: number): GatewayLogPayload;
  ClearGatewayLogs(): null;
  GetWeixinAuthLogs(after: number): GatewayLogPayload;
  ClearWeixinAuthLogs(): null;
  Greet(name: string): string;
  GetAutoLaunchEnabled(): boolean;
  SetAutoLaunchEnabled(enabled: boolean): boolean;
  GetModelList(): ModelListItem[];
  CreateModel(input: CreateModelInput): null;
  UpdateModel(input: UpdateModelInput): null;
  DeleteModel(modelName: string): null;
  GetAgentsOverview(): AgentsOverview;
  UpdateDefaultAgent(input: UpdateDefaultAgentInput): null;
  UpsertAgentConfig(input: UpsertAgentInput): null;
  AuthWeixin(): string;
  CancelWeixinAuth(): null;
  GetWeixinChannelState(): WeixinChannelState;
  SetWeixinChannelEnabled(enabled: boolean): WeixinChannelState;
  GetPicoChatConnectionInfo(): PicoChatConnectionInfo;
  GetSkillsList(): SkillMetaItem[];
  GetSearchEngineList(): SearchEngineItem[];
  GetMcpServerList(): McpServerItem[];
  GetScheduledJobs(): ScheduledJobsView;
  SetScheduledJobEnabled(id: string, enabled: boolean): null;
  DeleteScheduledJob(id: string): null;
  ExtractChatAttachmentText(input: ChatAttachmentExtractInput): ChatAttachmentExtractResult;
  ListWorklogFiles(): WorklogFileItem[];
  ReadWorklogMarkdown(name: string): MarkdownDocument;
  WorklogReport(period: string): MarkdownDocument;
  ListWorklogVersions(name: string): DocumentVersion[];
  RestoreWorklogVersion(name: string, version: string): null;
  ListFinanceVersions(name: string): DocumentVersion[];
  RestoreFinanceVersion(name: string, version: string): null;
  ListFinanceMarkdownFiles(): FinanceFileItem[];
  ReadFinanceMarkdown(name: string): MarkdownDocument;
  ShouldAutoCheckAppUpdate(): boolean;
  CheckAppUpdate(): AppUpdateInfo;
  DownloadAndApplyUpdate(version: string): string;
  GetPreparedAppUpdateVersion(): string;
  GetLastAppUpdateFailure(): string;
  RestartForAppUpdate(): null;
  ListChatSessions(query: string): ChatSessionSummary[];
  GetChatSession(id: string): ChatSessionRecord;
  RenameChatSession(id: string, title: string): null;
  DeleteChatSession(id: string): null;
  ExportChatDocx(title: string, markdown: string): string;
  OpenChatFile(path: string, folder: boolean): 'opened' | 'download';
  ReadChatFile(path: string): { name: string; size: number; data: string };
  GetDocSearchState(): DocSearchState;
  SetDocSearchFolders(input: { folders: string[] }): null;
  StartDocIndex(): null;
  CancelDocIndex(): null;
  NoteChatActivity(busy: boolean): null;
  SearchDocuments(input: DocSearchInput): DocSearchResults;
  OpenIndexedDocument(path: string, folder: boolean): null;
  ReadIndexedDocument(path: string): { name: string; content: string };
}
export type BridgeMethod = keyof BridgeApi;

// In the order of the application's table; a test compares the two.
export const bridgeMethodNames: readonly BridgeMethod[] = [
  'GetDaemonStatus',
  'StartDaemon',
  'StopDaemon',
  'GetGatewayLogs',
  'ClearGatewayLogs',
  'GetWeixinAuthLogs',
  'ClearWeixinAuthLogs',
  'Greet',
  'GetAutoLaunchEnabled',
  'SetAutoLaunchEnabled',
  'GetModelList',
  'CreateModel',
  'UpdateModel',
  'DeleteModel',
  'GetAgentsOverview',
  'UpdateDefaultAgent',
  'UpsertAgentConfig',
  'AuthWeixin',
  'CancelWeixinAuth',
  'GetWeixinChannelState',
  'SetWeixinChannelEnabled',
  'GetPicoChatConnectionInfo',
  'GetSkillsList',
  'GetSearchEngineList',
  'ExtractChatAttachmentText',
  'ListWorklogFiles',
  'ReadWorklogMarkdown',
  'ListFinanceMarkdownFiles',
  'ReadFinanceMarkdown',
  'ShouldAutoCheckAppUpdate',
  'CheckAppUpdate',
  'DownloadAndApplyUpdate',
  'GetPreparedAppUpdateVersion',
  'RestartForAppUpdate',
  'ListChatSessions',
  'GetChatSession',
  'RenameChatSession',
  'DeleteChatSession',
  'ExportChatDocx',
  'OpenChatFile',
  'ReadChatFile',
  'WorklogReport',
  'GetMcpServerList',
  'ListWorklogVersions',
  'RestoreWorklogVersion',
  'ListFinanceVersions',
  'RestoreFinanceVersion',
  'GetScheduledJobs',
  'SetScheduledJobEnabled',
  'DeleteScheduledJob',
  'GetLastAppUpdateFailure',
  'GetDocSearchState',
  'SetDocSearchFolders',
  'StartDocIndex',
  'CancelDocIndex',
  'NoteChatActivity',
  'SearchDocuments',
  'OpenIndexedDocument',
  'ReadIndexedDocument',
];

export interface BridgeEvents {
  'daemon:status': DaemonStatus;
  'gateway:log': GatewayLogEntry;
  'weixin:auth-log': GatewayLogEntry;
  'app:update-prepared': string;
  'app:message-dialog': { type: string; title: string; message: string };
  'app:notice': AppNotice; // a scheduled or background turn has something to say
  'app:notice-open': AppNotice; // its desktop notification was clicked
}
export type BridgeEvent = keyof BridgeEvents;

type Pending = { resolve: (v: unknown) => void; reject: (e: Error) => void };

export interface SocketLike {
  readyState: number;
  onopen: ((ev: unknown) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  send(data: string): void;
  close(): void;
}

export class Bridge {
  private socket: SocketLike | null = null;
  private nextId = 1;
  private pending = new Map<number, Pending>();
  private queue: string[] = [];
  private listeners = new Map<string, Set<(data: never) => void>>();
  private readySent = false;
  private retry = 0;
  private closed = false;

  constructor(
    private readonly url: string,
    private readonly open: (url: string) => SocketLike = (u) => new WebSocket(u) as unknown as SocketLike,
  ) {}

  connect(): void {
    if (this.closed || this.socket) return;
    const s = this.open(this.url);
    this.socket = s;
    s.onopen = () => {
      this.retry = 0;
      if (!this.readySent) {
        this.readySent = true;
        s.send(JSON.stringify({ type: 'ready' }));
      }
      for (const frame of this.queue.splice(0)) s.send(frame);
    };
    s.onmessage = (ev) => this.receive(String(ev.data));
    s.onclose = () => {
      if (this.socket !== s) return;
      this.socket = null;
      // A call in flight is lost with its socket; its caller hears so.
      for (const p of this.pending.values()) p.reject(new Error('与应用的连接已断开'));
      this.pending.clear();
      if (this.closed) return;
      const delay = Math.min(500 * 2 ** this.retry++, 5000);
      setTimeout(() => this.connect(), delay);
    };
  }

  close(): void {
    this.closed = true;
    const s = this.socket;
    this.socket = null;
    s?.close();
    for (const p of this.pending.values()) p.reject(new Error('与应用的连接已断开'));
    this.pending.clear();
    this.listeners.clear();
  }

  call<M extends BridgeMethod>(method: M, ...args: Parameters<BridgeApi[M]>): Promise<ReturnType<BridgeApi[M]>> {
    const id = this.nextId++;
    const frame = JSON.stringify({ id, method, args });
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
      if (this.socket && this.socket.readyState === 1) this.socket.send(frame);
      else {
        this.queue.push(frame);
        this.connect();
      }
    });
  }

  on<E extends BridgeEvent>(event: E, handler: (data: BridgeEvents[E]) => void): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler as (data: never) => void);
    return () => set!.delete(handler as (data: never) => void);
  }

  private receive(text: string): void {
    let frame: { id?: number; result?: unknown; error?: string; event?: string; data?: unknown };
    try {
      frame = JSON.parse(text);
    } catch {
      console.warn('bridge: frame is not JSON');
      return;
    }
    if (typeof frame.event === 'string') {
      for (const h of [...(this.listeners.get(frame.event) ?? [])]) {
        try {
          h(frame.data as never);
        } catch (e) {
          console.error(e);
        }
      }
      return;
    }
    if (typeof frame.id !== 'number') {
      if (frame.error) console.warn('bridge:', frame.error);
      return;
    }
    const p = this.pending.get(frame.id);
    if (!p) return;
    this.pending.delete(frame.id);
    if (typeof frame.error === 'string') p.reject(new Error(frame.error));
    else p.resolve(frame.result ?? null);
  }
}

export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return String(e);
}

let shared: Bridge | null = null;
export function bridge(): Bridge {
  if (!shared) {
    const proto = location.protocol === 'https:' ? 'wss:' : 'ws:';
    shared = new Bridge(`${proto}//${location.host}/bridge`);
    shared.connect();
  }
  return shared;
}
