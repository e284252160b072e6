// The chat view's connection and sending, with the browser's pieces passed
// in so that tests can drive sockets and timers by hand.

import type { ChatAttachmentExtractInput, ChatAttachmentExtractResult, PicoChatConnectionInfo } from '../bridge';
import {
  applyFrame,
  candidateUrls,
  composeContent,
  filesToExamine,
  historyToMessages,
  isImageFile,
  MAX_ATTACHMENTS,
  newMessageId,
  newSessionId,
  reconnectDelay,
  refusal,
  SESSION_KEY,
  truncateAttachmentText,
  type ChatMessage,
  type Frame,
  type PendingAttachment,
  type StoredMessage,
} from './protocol';

export type ConnectionState = 'disconnected' | 'connecting' | 'connected' | 'error';

export interface ChatViewState {
  messages: ChatMessage[];
  input: string;
  pending: PendingAttachment[];
  connection: ConnectionState;
  error: string;
  typing: boolean;
  waiting: boolean;
  sessionId: string;
  info: PicoChatConnectionInfo | null;
  attempt: number;
  reconnects: number;
  fix?: string;
  title: string; // of the open conversation
  note: string; // about the stored history (damaged lines)
}

export function initialChatState(): ChatViewState {
  return {
    messages: [],
    input: '',
    pending: [],
    connection: 'disconnected',
    error: '',
    typing: false,
    waiting: false,
    sessionId: '',
    info: null,
    attempt: 0,
    reconnects: 0,
    title: '',
    note: '',
  };
}

export interface ChatSocket {
  readyState: number;
  onopen: ((ev: unknown) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  send(data: string): void;
  close(): void;
}

export interface AttachmentFile {
  name: string;
  type: string;
  size: number;
}

export interface ChatDeps<F extends AttachmentFile = AttachmentFile> {
  getInfo(): Promise<PicoChatConnectionInfo>;
  extract(input: ChatAttachmentExtractInput): Promise<ChatAttachmentExtractResult>;
  openSocket(url: string, protocols: string[]): ChatSocket;
  readDataUrl(file: F): Promise<string>;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  now(): number;
  random(): number;
  storage: { getItem(k: string): string | null; setItem(k: string, v: string): void };
  cryptoLike?: { randomUUID?: () => string };
  onChange?(): void;
  // The stored conversation of a session (its messages as the gateway kept them).
  loadHistory?(sessionId: string): Promise<{ title: string; damaged: number; messages: StoredMessage[] }>;
  // A turn ended: the conversation list may have changed.
  onTurnEnd?(): void;
}

const CONNECTING = 0;
const OPEN = 1;

export class ChatController<F extends AttachmentFile = AttachmentFile> {
  private socket: ChatSocket | null = null;
  private wanted = false;
  private timer: unknown = null;
  private infoLoad: Promise<void> | null = null;
  private connectRun = 0;
  shown = false;
  gatewayState = 'unknown';

  constructor(
    readonly s: ChatViewState,
    private readonly deps: ChatDeps<F>,
  ) {}

  private historyRun = 0;

  // The last opened conversation, opened again after a reload or restart.
  ensureSession(): string {
    if (!this.s.sessionId) {
      let id = this.deps.storage.getItem(SESSION_KEY) ?? '';
      if (!id) {
        id = newSessionId(this.deps.cryptoLike, this.deps.now(), this.deps.random);
        this.deps.storage.setItem(SESSION_KEY, id);
      } else {
        void this.loadHistory(id);
      }
      this.s.sessionId = id;
    }
    return this.s.sessionId;
  }

  private async loadHistory(id: string): Promise<void> {
    if (!this.deps.loadHistory) return;
    const run = ++this.historyRun;
    try {
      const record = await this.deps.loadHistory(id);
      if (run !== this.historyRun || this.s.sessionId !== id) return;
      // Messages of this session that arrived meanwhile stay after the stored ones.
      this.s.messages = [...historyToMessages(record.messages), ...this.s.messages];
      this.s.title = record.title;
      this.s.note = record.damaged ? `对话记录中有 ${record.damaged} 行已损坏，已跳过` : '';
      this.deps.onChange?.();
    } catch {
      // A conversation never stored (nothing was said yet) has no history.
      if (run === this.historyRun) this.s.note = '';
    }
  }

  // Shows another conversation; what is said next continues it.
  async openSession(id: string): Promise<void> {
    if (id === this.s.sessionId && this.s.messages.length) return;
    this.switchTo(id);
    await this.loadHistory(id);
  }

  newConversation(): void {
    this.switchTo(newSessionId(this.deps.cryptoLike, this.deps.now(), this.deps.random));
  }

  private switchTo(id: string): void {
    const reconnect = this.wanted;
    this.disconnect(false);
    this.historyRun++;
    this.deps.storage.setItem(SESSION_KEY, id);
    this.s.sessionId = id;
    this.s.messages = [];
    this.s.title = '';
    this.s.note = '';
    this.s.error = '';
    this.s.fix = undefined;
    if (reconnect) void this.connect();
  }

  // Sends a refused question again.
  retry(id: string): void {
    const i = this.s.messages.findIndex((m) => m.id === id && m.unsent);
    if (i < 0) return;
    const [m] = this.s.messages.splice(i, 1);
    if (!this.s.input.trim()) this.s.input = m.content;
    this.send();
  }

  loadInfo(): Promise<void> {
    if (this.infoLoad) return this.infoLoad;
    this.infoLoad = (async () => {
      try {
        const info = await this.deps.getInfo();
        this.s.info = info;
        if (!info.token_present) this.s.error = 'Pico 通道 token 未配置';
      } catch (e) {
        this.s.error = 'Pico 连接信息读取失败: ' + errorMessage(e);
      } finally {
        this.infoLoad = null;
      }
    })();
    return this.infoLoad;
  }

  async connect(refresh = false): Promise<void> {
    this.ensureSession();
    this.wanted = true;
    this.s.error = '';
    if (this.gatewayState !== 'running') {
      this.s.connection = 'disconnected';
      this.s.error = 'Gateway 未运行';
      return;
    }
    if (this.socket && (this.socket.readyState === CONNECTING || this.socket.readyState === OPEN)) return;
    // A second connect while the first waits for the info would open two sockets.
    const run = ++this.connectRun;
    if (refresh || !this.s.info) await this.loadInfo();
    if (run !== this.connectRun || !this.wanted) return;
    if (this.socket && (this.socket.readyState === CONNECTING || this.socket.readyState === OPEN)) return;
    const info = this.s.info;
    if (!info || !info.configured || !info.token) {
      this.s.connection = 'error';
      if (!this.s.error) this.s.error = 'Pico 通道未配置';
      return;
    }
    const urls = candidateUrls(info, this.s.sessionId);
    if (urls.length === 0) {
      this.s.connection = 'error';
      this.s.error = 'Pico Gateway 地址为空';
      return;
    }
    this.s.connection = 'connecting';
    const attempt = ++this.s.attempt;
    this.tryCandidate(attempt, urls, 0, info.token);
  }

  private tryCandidate(attempt: number, urls: string[], index: number, token: string): void {
    if (attempt !== this.s.attempt) return;
    if (index >= urls.length) {
      this.socket = null;
      this.s.connection = 'error';
      this.s.error = '无法连接 Pico Gateway';
      this.scheduleReconnect();
      return;
    }
    let ws: ChatSocket;
    try {
      ws = this.deps.openSocket(urls[index], token ? ['token.' + token] : []);
    } catch {
      this.tryCandidate(attempt, urls, index + 1, token);
      return;
    }
    this.socket = ws;
    let opened = false;
    const current = () => this.socket === ws && attempt === this.s.attempt;
    ws.onopen = () => {
      if (!current()) {
        ws.close();
        return;
      }
      opened = true;
      this.s.connection = 'connected';
      this.s.error = '';
      this.s.reconnects = 0;
    };
    ws.onerror = () => {
      if (opened && current()) this.s.connection = 'error';
    };
    ws.onclose = () => {
      if (!current()) return;
      if (!opened) {
        this.tryCandidate(attempt, urls, index + 1, token);
        return;
      }
      this.socket = null;
      this.s.connection = 'disconnected';
      this.s.typing = false;
      this.scheduleReconnect();
    };
    ws.onmessage = (ev) => {
      if (!current()) return;
      this.receive(String(ev.data));
    };
  }

  receive(text: string): void {
    let frame: Frame;
    try {
      frame = JSON.parse(text);
    } catch {
      console.warn('pico: frame is not JSON', text.slice(0, 80));
      return;
    }
    if (!frame || typeof frame !== 'object') return;
    const effect = applyFrame(this.s, frame, this.s.sessionId, this.deps.now());
    if (frame.type === 'typing.stop') this.deps.onTurnEnd?.();
    if (effect.unknownType !== undefined) console.log('Unknown pico message type:', effect.unknownType);
    if (effect.scroll) this.deps.onChange?.();
  }

  scheduleReconnect(): void {
    if (!this.wanted || !this.shown || this.gatewayState !== 'running' || this.timer !== null) return;
    const attempt = this.s.attempt;
    const delay = reconnectDelay(this.s.reconnects);
    this.s.reconnects++;
    this.timer = this.deps.setTimer(() => {
      this.timer = null;
      if (attempt === this.s.attempt && this.wanted) void this.connect();
    }, delay);
  }

  disconnect(clearWish = false): void {
    if (this.timer !== null) {
      this.deps.clearTimer(this.timer);
      this.timer = null;
    }
    this.s.attempt++;
    this.connectRun++;
    const ws = this.socket;
    this.socket = null;
    if (ws) {
      ws.onopen = ws.onclose = ws.onerror = ws.onmessage = null;
      if (ws.readyState === CONNECTING || ws.readyState === OPEN) ws.close();
    }
    this.s.connection = 'disconnected';
    this.s.typing = false;
    this.s.waiting = false;
    if (clearWish) this.wanted = false;
  }

  // Opening the chat asks for a connection: a gateway that is still
  // starting is joined as soon as it runs.
  activate(): void {
    this.ensureSession();
    this.wanted = true;
    if (!this.s.info && !this.infoLoad) void this.loadInfo();
    if (this.gatewayState === 'running' && this.s.connection !== 'connected') void this.connect();
  }

  setShown(shown: boolean): void {
    this.shown = shown;
    if (shown) this.followGateway();
  }

  // The gateway came or went while the chat wants a connection.
  setGatewayState(state: string): void {
    const before = this.gatewayState;
    this.gatewayState = state;
    if (state === before || !this.shown) return;
    if ((state === 'stopped' || state === 'failed') && this.wanted) {
      this.disconnect(false);
      this.s.error = 'Gateway 未运行';
    } else if (state === 'running') {
      this.followGateway();
    }
  }

  private followGateway(): void {
    const state = this.gatewayState;
    if (state === 'running' && this.wanted && this.s.connection !== 'connected' && this.s.connection !== 'connecting') {
      void this.connect(true);
    } else if (state === 'stopped' || state === 'failed') {
      this.disconnect(false);
    }
  }

  shutdown(): void {
    this.disconnect(true);
  }

  canSend(): boolean {
    return this.s.input.trim() !== '';
  }

  send(): void {
    if (!this.canSend()) return;
    const ws = this.socket;
    if (!ws || ws.readyState !== OPEN) {
      this.s.connection = 'disconnected';
      void this.connect(true);
      if (!this.s.error) this.s.error = 'Pico 连接已断开，正在重连';
      return;
    }
    const now = this.deps.now();
    const attachments = this.s.pending;
    const message: ChatMessage = {
      id: newMessageId(now, this.deps.random),
      role: 'user',
      content: this.s.input.trim(),
      kind: 'normal',
      toolCalls: [],
      attachments: attachments.map((a) => ({
        type: a.type,
        url: a.url ?? '',
        filename: a.filename,
        contentType: a.contentType,
      })),
      timestamp: now,
      streaming: false,
      thoughtExpanded: false,
      toolCallsExpanded: false,
    };
    const frame = {
      type: 'message.send',
      id: message.id,
      session_id: this.s.sessionId,
      payload: {
        content: composeContent(this.s.input, attachments),
        media: attachments.filter((a) => a.type === 'image' && a.url).map((a) => a.url as string),
      },
    };
    this.s.messages.push(message);
    this.s.input = '';
    this.s.pending = [];
    this.s.typing = true;
    this.s.waiting = true;
    this.deps.onChange?.();
    try {
      ws.send(JSON.stringify(frame));
    } catch (e) {
      const i = this.s.messages.findIndex((m) => m.id === message.id);
      if (i >= 0) this.s.messages.splice(i, 1);
      this.s.typing = false;
      this.s.waiting = false;
      this.s.error = '发送失败: ' + errorMessage(e);
    }
  }

  async addFiles(files: F[]): Promise<void> {
    this.s.error = '';
    for (const file of filesToExamine(files, this.s.pending.length)) {
      const refused = refusal(file);
      if (refused) {
        this.s.error = refused;
        continue;
      }
      try {
        const url = await this.deps.readDataUrl(file);
        let item: PendingAttachment;
        if (isImageFile(file)) {
          item = { type: 'image', filename: file.name, contentType: file.type, url };
          // The text in the picture too, for models that do not see images;
          // a picture without text (or without OCR here) goes as it is.
          try {
            const result = await this.deps.extract({ filename: file.name, content_type: file.type, data_url: url });
            const text = truncateAttachmentText(result?.content ?? '');
            if (text) item.textContent = text;
          } catch {
            // no text recognised
          }
        } else {
          const result = await this.deps.extract({ filename: file.name, content_type: file.type, data_url: url });
          const text = truncateAttachmentText(result?.content ?? '');
          if (!text) {
            this.s.error = '附件未提取到可读文本: ' + file.name;
            continue;
          }
          item = { type: 'file', filename: file.name, contentType: file.type, textContent: text };
        }
        if (this.s.pending.length < MAX_ATTACHMENTS) this.s.pending.push(item);
      } catch (e) {
        this.s.error = '读取附件失败: ' + errorMessage(e);
      }
    }
  }

  removePending(index: number): void {
    this.s.pending.splice(index, 1);
  }
}

function errorMessage(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}
