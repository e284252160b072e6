// The chat view's dealings with the gateway's pico channel, free of the
// DOM so that they can be tested as plain functions.

import type { StoredChatMessage } from '../bridge';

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

// A file a tool call wrote, as the page may offer it to be opened.
export interface MadeFile {
  path: string;
  name: string;
  size: number;
}
export interface ToolCall {
  id: string;
  type: string;
  name: string;
  arguments: string;
  explanation: string;
  // How the call went: running until its result arrives.
  status?: 'running' | 'done' | 'failed';
  durationMs?: number;
  error?: string; // the first line of a failure
  result?: string;
  resultOmitted?: number; // bytes of the result not shown
  files?: MadeFile[];
  sources?: WebSource[]; // pages a web tool read or found
}
// A web page behind a tool's answer, shown as a chip that opens outside.
export interface WebSource {
  title: string;
  url: string;
  host: string;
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
  // A question the gateway refused: its text stays, to be sent again.
  unsent?: boolean;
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
      const id = str(call.id);
      const known = former?.toolCalls.find((t) => t.id === id);
      toolCalls.push({
        id,
        type: str(call.type),
        name: str(fn.name),
        arguments: str(fn.arguments),
        explanation: str(extra.tool_feedback_explanation),
        status: known?.status ?? 'running',
        durationMs: known?.durationMs,
        error: known?.error,
        result: known?.result,
        resultOmitted: known?.resultOmitted,
        files: known?.files ?? [],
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
  // The page that mends the last refusal ('models' when no model or key is set).
  fix?: string;
}

export function baseName(path: string): string {
  const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return i < 0 ? path : path.slice(i + 1);
}

// What a tool's result says about how it went; the first line of a failure.
export function failureLine(result: string): string {
  let text = result;
  try {
    const doc = JSON.parse(result);
    if (doc && typeof doc === 'object' && typeof doc.stderr === 'string' && doc.stderr.trim()) text = doc.stderr;
    else if (doc && typeof doc === 'object' && typeof doc.stdout === 'string' && doc.stdout.trim()) text = doc.stdout;
  } catch {
    // plain text
  }
  return text.replace(/^error:\s*/, '').trim().split('\n')[0].slice(0, 200);
}

// Applies a tool call's outcome to the call it answers.
export function settleToolCall(
  messages: ChatMessage[],
  callId: string,
  outcome: { ok: boolean; durationMs?: number; result: string; resultOmitted?: number; files: MadeFile[]; sources?: WebSource[] },
): boolean {
  for (let i = messages.length - 1; i >= 0; i--) {
    const call = messages[i].toolCalls.find((c) => c.id === callId);
    if (!call) continue;
    call.status = outcome.ok ? 'done' : 'failed';
    call.durationMs = outcome.durationMs;
    call.result = outcome.result;
    call.resultOmitted = outcome.resultOmitted;
    call.error = outcome.ok ? undefined : failureLine(outcome.result) || '工具调用失败';
    call.files = outcome.files;
    call.sources = outcome.sources ?? [];
    return true;
  }
  return false;
}

// Whether a refusal names something the models page sets up.
export function fixFor(code: string, message: string): string | undefined {
  return code === 'no_model' || code === 'no_api_key' || message.includes('API Key') ? 'models' : undefined;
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
    case 'tool.result': {
      const files: MadeFile[] = [];
      if (Array.isArray(payload.files)) {
        for (const f of payload.files) {
          if (!f || typeof f !== 'object' || typeof (f as Payload).path !== 'string') continue;
          const path = (f as Payload).path as string;
          files.push({ path, name: baseName(path), size: Number((f as Payload).size) || 0 });
        }
      }
      const settled = settleToolCall(state.messages, str(payload.tool_call_id), {
        ok: payload.ok !== false,
        durationMs: typeof payload.duration_ms === 'number' ? payload.duration_ms : undefined,
        result: str(payload.result),
        resultOmitted: typeof payload.result_omitted === 'number' ? payload.result_omitted : undefined,
        files,
        sources: webSources(payload.sources),
      });
      return { scroll: settled };
    }
    case 'error': {
      const requestId = str(payload.request_id);
      const message = str(payload.message) || 'Pico Gateway 返回错误';
      if (requestId) {
        // The question stays, marked as not sent, with its text to send again.
        const asked = state.messages.find((m) => m.id === requestId && m.role === 'user');
        const answered = asked && state.messages.slice(state.messages.indexOf(asked) + 1).some((m) => m.kind === 'normal');
        if (asked && !answered) asked.unsent = true;
      }
      state.fix = fixFor(str(payload.code), message);
      state.error = message;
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
    if (!a.textContent) continue;
    const name = a.filename || '未命名文件';
    parts.push(a.type === 'image' ? `图片《${name}》中的文字：\n${a.textContent}` : `附件《${name}》内容：\n${a.textContent}`);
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

// A tool's sources as chips can show them: http and https addresses only,
// each once, titled by the page or else by its address.
export function webSources(raw: unknown): WebSource[] {
  if (!Array.isArray(raw)) return [];
  const out: WebSource[] = [];
  const seen = new Set<string>();
  for (const s of raw) {
    if (!s || typeof s !== 'object') continue;
    const url = str((s as Payload).url).trim();
    let parsed: URL;
    try {
      parsed = new URL(url);
    } catch {
      continue;
    }
    if ((parsed.protocol !== 'http:' && parsed.protocol !== 'https:') || seen.has(parsed.href)) continue;
    seen.add(parsed.href);
    const title = str((s as Payload).title).trim();
    out.push({ title: title || parsed.hostname, url: parsed.href, host: parsed.hostname });
  }
  return out;
}

// The files of a batch that are looked at: as many as there are free places.
export function filesToExamine<T>(files: T[], pendingCount: number): T[] {
  return files.slice(0, Math.max(0, MAX_ATTACHMENTS - pendingCount));
}

// A stored conversation as the chat shows it: a question, then per round the
// thoughts, the tool calls with how they went, and the answer.
export type StoredMessage = StoredChatMessage;

const ATTACHMENT_MARK = /\n\n附件《([^》]*)》内容：\n/;

export function historyToMessages(stored: StoredMessage[]): ChatMessage[] {
  const out: ChatMessage[] = [];
  const base = (id: string, role: 'user' | 'assistant', content: string, ts: number, kind: MessageKind): ChatMessage => ({
    id,
    role,
    content,
    kind,
    toolCalls: [],
    attachments: [],
    timestamp: ts,
    streaming: false,
    thoughtExpanded: false,
    toolCallsExpanded: false,
  });
  stored.forEach((m, i) => {
    const id = `stored-${i}`;
    if (m.role === 'user') {
      // Attached documents travel inside the text; the chat shows their names.
      const parts = m.content.split(ATTACHMENT_MARK);
      const msg = base(id, 'user', parts[0], m.ts, 'normal');
      for (let k = 1; k < parts.length; k += 2) {
        msg.attachments.push({ type: 'file', url: '', filename: parts[k], contentType: '' });
      }
      for (let k = 0; k < (m.images ?? 0); k++) msg.attachments.push({ type: 'image', url: '', filename: '图片', contentType: '' });
      out.push(msg);
    } else if (m.role === 'assistant') {
      if (m.reasoning) out.push(base(id + '-thought', 'assistant', m.reasoning, m.ts, 'thought'));
      if (m.tool_calls?.length) {
        const calls = base(id + '-tools', 'assistant', '', m.ts, 'tool_calls');
        calls.toolCalls = m.tool_calls.map((c) => ({
          id: c.id,
          type: 'function',
          name: c.name,
          arguments: c.arguments,
          explanation: c.explanation ?? '',
          status: 'running',
          files: [],
        }));
        out.push(calls);
      }
      if (m.content.trim()) out.push(base(id, 'assistant', m.content, m.ts, 'normal'));
    } else if (m.role === 'tool' && m.tool_call_id) {
      settleToolCall(out, m.tool_call_id, {
        ok: !m.failed,
        durationMs: m.duration_ms,
        result: m.content.length > 4096 ? m.content.slice(0, 4096) : m.content,
        resultOmitted: m.content.length > 4096 ? m.content.length - 4096 : undefined,
        files: (m.files ?? []).filter((f) => f.exists !== false).map((f) => ({ path: f.path, name: baseName(f.path), size: f.size })),
      });
    }
  });
  // A call whose result was never kept did not finish.
  for (const m of out) {
    for (const c of m.toolCalls) {
      if (c.status !== 'running') continue;
      c.status = 'failed';
      c.error = '没有结果';
    }
  }
  return out;
}

function clock(ts: number): string {
  if (!ts) return '';
  const d = new Date(ts);
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
}

// The conversation as Markdown: each turn under a heading with its time;
// thoughts and tool calls only when asked for.
export function conversationMarkdown(title: string, messages: ChatMessage[], withDetails = false): string {
  const lines: string[] = [`# ${title}`, ''];
  for (const m of messages) {
    if (m.role === 'user') {
      lines.push(`## 提问（${clock(m.timestamp)}）`, '', m.content.trim(), '');
      for (const a of m.attachments) lines.push(`> 附件：${a.filename}`, '');
    } else if (m.kind === 'normal') {
      lines.push(`## 回答（${clock(m.timestamp)}）`, '', m.content.trim(), '');
    } else if (withDetails && m.kind === 'thought') {
      lines.push('### 思考过程', '', ...m.content.trim().split('\n').map((l) => '> ' + l), '');
    } else if (withDetails && m.kind === 'tool_calls') {
      lines.push('### 调用工具', '');
      for (const c of m.toolCalls) {
        const state = c.status === 'failed' ? `失败：${c.error ?? ''}` : c.status === 'done' ? '完成' : '未完成';
        lines.push(`- \`${c.name}\` ${c.explanation}（${state}）`);
      }
      lines.push('');
    }
  }
  return lines.join('\n').replace(/\n{3,}/g, '\n\n').trim() + '\n';
}
