// The chat view's dealings with the gateway's pico channel, free of the
// DOM so that they can be tested as plain functions.

export const SESSION_KEY = 'zelvo:pico-chat-session-id';
export const MAX_ATTACHMENTS = 6;
export const MAX_ATTACHMENT_BYTES = 7 * 1024 * 1024;
export const MAX_ATTACHMENT_TEXT = 12000;

export const ACCEPTED_TYPES = new Set([
  'image/jpeg',
  'image/png',
  'image/gif',
  'image/webp',
  'image/bmp',
  'text/plain',
  'text/markdown',
  'application/pdf',
  'application/msword',
  'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  'application/vnd.ms-excel',
  'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  'text/csv',
]);
export const ACCEPTED_EXTENSIONS = new Set([
  '.jpg', '.jpeg', '.png', '.gif', '.webp', '.bmp', '.txt', '.md', '.pdf', '.doc', '.docx', '.xls', '.xlsx', '.csv',
]);
export const IMAGE_EXTENSIONS = new Set(['.jpg', '.jpeg', '.png', '.gif', '.webp', '.bmp']);
export const ACCEPT_ATTRIBUTE = [...ACCEPTED_TYPES, ...ACCEPTED_EXTENSIONS].join(',');

export type MessageKind = 'normal' | 'thought' | 'tool_calls';

export interface ToolCall {
  id: string;
  type: string;
  name: string;
  arguments: string;
  explanation: string;
}
export interface MessageAttachment {
  type: string;
  url: string;
  filename: string;
  contentType: string;
}
export interface ChatMessage {
  id: string;
  role: 'user' | 'assistant';
  content: string;
  kind: MessageKind;
  toolCalls: ToolCall[];
  attachments: MessageAttachment[];
  timestamp: number;
  streaming: boolean;
  thoughtExpanded: boolean;
  toolCallsExpanded: boolean;
}
export interface PendingAttachment {
  type: 'image' | 'file';
  filename: string;
  contentType: string;
  url?: string;
  textContent?: string;
}

export interface Frame {
  type?: unknown;
  id?: unknown;
  session_id?: unknown;
  timestamp?: unknown;
  payload?: unknown;
}

type Payload = Record<string, unknown>;

function str(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

function randomHex(digits: number, random: () => number): string {
  let s = '';
  for (let i = 0; i < digits; i++) s += Math.floor(random() * 16).toString(16);
  return s;
}

// A web view without crypto.randomUUID still gets an id that will not repeat.
export function newSessionId(
  cryptoLike: { randomUUID?: () => string } | undefined,
  now: number,
  random: () => number = Math.random,
): string {
  if (cryptoLike && typeof cryptoLike.randomUUID === 'function') return cryptoLike.randomUUID();
  return `zelvo-${now}-${randomHex(12, random)}`;
}

export function newMessageId(now: number, random: () => number = Math.random): string {
  return `msg-${now}-${randomHex(8, random)}`;
}

export interface ConnectionInfoLike {
  wss_url: string;
  ws_url: string;
}

export function withSessionId(address: string, sessionId: string): string {
  try {
    const u = new URL(address);
    u.searchParams.set('session_id', sessionId);
    return u.toString();
  } catch {
    return address + (address.includes('?') ? '&' : '?') + 'session_id=' + encodeURIComponent(sessionId);
  }
}

export function candidateUrls(info: ConnectionInfoLike, sessionId: string): string[] {
  const out: string[] = [];
  for (const a of [info.wss_url, info.ws_url]) {
    if (!a) continue;
    const u = withSessionId(a, sessionId);
    if (!out.includes(u)) out.push(u);
  }
  return out;
}

export function reconnectDelay(k: number): number {
  return Math.min(1000 * 2 ** k, 5000);
}

function buildAssistant(
  id: string,
  payload: Payload,
  former: ChatMessage | undefined,
  frameTimestamp: unknown,
  now: number,
  streaming: boolean,
): ChatMessage {
  const rawKind = str(payload.kind).trim().toLowerCase();
  let kind: MessageKind;
  if (rawKind === 'thought' || payload.thought === true) kind = 'thought';
  else if (rawKind === 'tool_calls' || Array.isArray(payload.tool_calls)) kind = 'tool_calls';
  else if (former && (former.kind === 'thought' || former.kind === 'tool_calls')) kind = 'normal';
  else kind = former?.kind ?? 'normal';

  const toolCalls: ToolCall[] = [];
  if (kind === 'tool_calls' && Array.isArray(payload.tool_calls)) {
    for (const c of payload.tool_calls) {
      if (!c || typeof c !== 'object') continue;
      const call = c as Payload;
      const fn = (call.function && typeof call.function === 'object' ? call.function : {}) as Payload;
      const extra = (call.extra_content && typeof call.extra_content === 'object' ? call.extra_content : {}) as Payload;
      toolCalls.push({
        id: str(call.id),
        type: str(call.type),
        name: str(fn.name),
        arguments: str(fn.arguments),
        explanation: str(extra.tool_feedback_explanation),
      });
    }
  }
  const attachments: MessageAttachment[] = [];
  if (Array.isArray(payload.attachments)) {
    for (const a of payload.attachments) {
      if (!a || typeof a !== 'object' || typeof (a as Payload).url !== 'string') continue;
      const att = a as Payload;
      attachments.push({
        type: str(att.type) || 'file',
        url: att.url as string,
        filename: str(att.filename),
        contentType: str(att.content_type),
      });
    }
  }
  let timestamp = now;
  if (former) timestamp = former.timestamp;
  else if (typeof frameTimestamp === 'number') timestamp = frameTimestamp;
  return {
    id,
    role: 'assistant',
    content: typeof payload.content === 'string' ? payload.content : (former?.content ?? ''),
    kind,
    toolCalls,
    attachments,
    timestamp,
    streaming,
    thoughtExpanded: former?.thoughtExpanded ?? false,
    toolCallsExpanded: former?.toolCallsExpanded ?? false,
  };
}

export interface ChatState {
  messages: ChatMessage[];
  typing: boolean;
  waiting: boolean;
  error: string;
}

export interface FrameEffect {
  scroll: boolean;
  unknownType?: string;
}

function upsert(state: ChatState, message: ChatMessage): void {
  const i = state.messages.findIndex((m) => m.id === message.id);
  if (i >= 0) state.messages[i] = message;
  else state.messages.push(message);
}

function finishStreaming(state: ChatState): void {
  for (const m of state.messages) if (m.streaming) m.streaming = false;
}

// Applies one received frame to the view state.
export function applyFrame(state: ChatState, frame: Frame, sessionId: string, now: number): FrameEffect {
  if (typeof frame.session_id === 'string' && frame.session_id !== '' && frame.session_id !== sessionId) {
    return { scroll: false };
  }
  const payload = (frame.payload && typeof frame.payload === 'object' ? frame.payload : {}) as Payload;
  const type = str(frame.type);
  const messageId = str(payload.message_id) || str(frame.id);
  const settle = (m: ChatMessage) => {
    if (m.kind === 'normal' && m.content.trim() !== '') state.waiting = false;
  };
  switch (type) {
    case 'message.create':
    case 'media.create': {
      const id = messageId || `pico-${now}`;
      const former = state.messages.find((m) => m.id === id);
      const m = buildAssistant(id, payload, former, frame.timestamp, now, false);
      upsert(state, m);
      state.typing = false;
      settle(m);
      return { scroll: true };
    }
    case 'message.update': {
      if (!messageId) return { scroll: false };
      const former = state.messages.find((m) => m.id === messageId);
      const m = buildAssistant(messageId, payload, former, frame.timestamp, now, true);
      upsert(state, m);
      settle(m);
      return { scroll: true };
    }
    case 'message.delete': {
      const i = state.messages.findIndex((m) => m.id === messageId);
      if (i >= 0) state.messages.splice(i, 1);
      return { scroll: true };
    }
    case 'typing.start':
      state.typing = true;
      return { scroll: true };
    case 'typing.stop':
      state.typing = false;
      finishStreaming(state);
      return { scroll: false };
    case 'error': {
      const requestId = str(payload.request_id);
      if (requestId) {
        const i = state.messages.findIndex((m) => m.id === requestId && m.role === 'user');
        if (i >= 0) state.messages.splice(i, 1);
      }
      state.error = str(payload.message) || 'Pico Gateway 返回错误';
      state.typing = false;
      state.waiting = false;
      finishStreaming(state);
      return { scroll: true };
    }
    case 'pong':
      return { scroll: false };
    default:
      return { scroll: false, unknownType: type };
  }
}

export function truncateAttachmentText(text: string): string {
  const t = text.trim();
  if (t.length <= MAX_ATTACHMENT_TEXT) return t;
  return `${t.slice(0, MAX_ATTACHMENT_TEXT)}\n\n[内容已截断，共 ${t.length} 个字符]`;
}

export function composeContent(input: string, attachments: PendingAttachment[]): string {
  const parts: string[] = [];
  const text = input.trim();
  if (text) parts.push(text);
  for (const a of attachments) {
    if (a.type === 'image' || !a.textContent) continue;
    parts.push(`附件《${a.filename || '未命名文件'}》内容：\n${a.textContent}`);
  }
  return parts.join('\n\n');
}

export function extensionOf(name: string): string {
  const i = name.lastIndexOf('.');
  return i < 0 ? '' : name.slice(i).toLowerCase();
}

export function isImageFile(file: { name: string; type: string }): boolean {
  return file.type.startsWith('image/') || IMAGE_EXTENSIONS.has(extensionOf(file.name));
}

// Why a file is refused before it is read, or null when it may be read.
export function refusal(file: { name: string; type: string; size: number }): string | null {
  if (!ACCEPTED_TYPES.has(file.type) && !ACCEPTED_EXTENSIONS.has(extensionOf(file.name))) {
    return `不支持的附件格式: ${file.name}`;
  }
  if (file.size > MAX_ATTACHMENT_BYTES) return `附件超过 7 MB: ${file.name}`;
  return null;
}

// The files of a batch that are looked at: as many as there are free places.
export function filesToExamine<T>(files: T[], pendingCount: number): T[] {
  return files.slice(0, Math.max(0, MAX_ATTACHMENTS - pendingCount));
}
