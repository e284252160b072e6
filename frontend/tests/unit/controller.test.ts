import { describe, expect, it } from 'vitest';
import type { PicoChatConnectionInfo } from '../../src/bridge';
import { ChatController, initialChatState, type ChatSocket } from '../../src/chat/controller';
import { LogList } from '../../src/logs';

class FakeSocket implements ChatSocket {
  readyState = 0;
  onopen: ((ev: unknown) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  sent: string[] = [];
  constructor(
    readonly url: string,
    readonly protocols: string[],
  ) {}
  open(): void {
    this.readyState = 1;
    this.onopen?.({});
  }
  fail(): void {
    this.readyState = 3;
    this.onerror?.({});
    this.onclose?.({});
  }
  send(data: string): void {
    this.sent.push(data);
  }
  close(): void {
    this.readyState = 3;
  }
}

const info: PicoChatConnectionInfo = {
  enabled: true,
  configured: true,
  token_present: true,
  token: 'tok',
  host: '127.0.0.1',
  port: 18790,
  path: '/pico/ws',
  wss_url: 'wss://127.0.0.1:18790/pico/ws',
  ws_url: 'ws://127.0.0.1:18790/pico/ws',
};

function setup(extract: (name: string) => string = () => '文本') {
  const sockets: FakeSocket[] = [];
  const timers: Array<{ fn: () => void; ms: number; cleared: boolean }> = [];
  const store = new Map<string, string>();
  const state = initialChatState();
  const chat = new ChatController(state, {
    getInfo: async () => info,
    extract: async (i) => ({ content: extract(i.filename) }),
    openSocket: (url, protocols) => {
      const s = new FakeSocket(url, protocols);
      sockets.push(s);
      return s;
    },
    readDataUrl: async (f) => `data:${f.type};base64,QQ==`,
    setTimer: (fn, ms) => {
      const t = { fn, ms, cleared: false };
      timers.push(t);
      return t;
    },
    clearTimer: (t) => {
      (t as { cleared: boolean }).cleared = true;
    },
    now: () => 1000,
    random: () => 0.25,
    storage: { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => void store.set(k, v) },
    cryptoLike: { randomUUID: () => 'session-uuid' },
  });
  chat.setShown(true);
  const fire = () => {
    const t = timers.shift()!;
    expect(t.cleared).toBe(false);
    t.fn();
  };
  return { chat, state, sockets, timers, fire, store };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('chat connection', () => {
  it('does not connect while the gateway is down, then connects when it runs', async () => {
    const { chat, state, sockets, store } = setup();
    chat.gatewayState = 'stopped';
    chat.activate();
    await chat.connect();
    expect(state.error).toBe('Gateway 未运行');
    expect(sockets).toHaveLength(0);
    expect(store.get('zelvo:pico-chat-session-id')).toBe('session-uuid');
    chat.setGatewayState('running');
    await tick();
    expect(sockets).toHaveLength(1);
    expect(sockets[0].url).toBe('wss://127.0.0.1:18790/pico/ws?session_id=session-uuid');
    expect(sockets[0].protocols).toEqual(['token.tok']);
  });

  it('falls back to the plain address and retries after 1, 2, 4, 5, 5 s; an open starts again at 1 s', async () => {
    const { chat, state, sockets, timers, fire } = setup();
    chat.gatewayState = 'running';
    await chat.connect();
    sockets[0].fail();
    expect(sockets[1].url.startsWith('ws://')).toBe(true);
    sockets[1].open();
    expect(state.connection).toBe('connected');

    const delays: number[] = [];
    sockets[1].fail(); // the connection is lost
    expect(state.connection).toBe('disconnected');
    for (let i = 0; i < 5; i++) {
      delays.push(timers[0].ms);
      fire();
      await tick();
      sockets.at(-1)!.fail(); // the secure address
      sockets.at(-1)!.fail(); // the plain one
    }
    expect(delays).toEqual([1000, 2000, 4000, 5000, 5000]);
    expect(state.error).toBe('无法连接 Pico Gateway');
    fire();
    await tick();
    sockets.at(-1)!.open();
    sockets.at(-1)!.fail();
    expect(timers[0].ms).toBe(1000);
  });

  it('stops retrying when the page is hidden; a gateway that stops closes the opening socket', async () => {
    const { chat, state, sockets, timers } = setup();
    chat.gatewayState = 'running';
    await chat.connect();
    const first = sockets[0];
    chat.setShown(false);
    first.fail();
    sockets[1].fail();
    expect(timers).toHaveLength(0);
    chat.setShown(true);
    await tick();
    const late = sockets.at(-1)!;
    chat.setGatewayState('stopped');
    expect(state.error).toBe('Gateway 未运行');
    expect(late.readyState).toBe(3);
    expect(late.onopen).toBe(null);
    expect(state.connection).toBe('disconnected');
  });

  it('sends the composed frame, reconnects when the socket is closed, and drops a message that fails to send', async () => {
    const { chat, state, sockets } = setup();
    chat.gatewayState = 'running';
    await chat.connect();
    sockets[0].open();
    state.input = '  看看这个 ';
    state.pending = [
      { type: 'file', filename: 'a.docx', contentType: '', textContent: '正文' },
      { type: 'image', filename: 'p.png', contentType: 'image/png', url: 'data:image/png;base64,AA' },
    ];
    chat.send();
    const frame = JSON.parse(sockets[0].sent[0]);
    expect(frame).toMatchObject({
      type: 'message.send',
      id: 'msg-1000-44444444',
      session_id: 'session-uuid',
      payload: { content: '看看这个\n\n附件《a.docx》内容：\n正文', media: ['data:image/png;base64,AA'] },
    });
    expect(state.messages[0].content).toBe('看看这个');
    expect(state.input).toBe('');
    expect(state.pending).toEqual([]);
    expect(state.waiting && state.typing).toBe(true);

    sockets[0].send = () => {
      throw new Error('boom');
    };
    state.input = '再来';
    chat.send();
    expect(state.messages).toHaveLength(1);
    expect(state.error).toBe('发送失败: boom');

    chat.disconnect();
    state.input = '还在吗';
    chat.send();
    expect(state.input).toBe('还在吗');
    expect(state.error).toBe('Pico 连接已断开，正在重连');
    await tick();
    expect(sockets).toHaveLength(2);
  });

  it('takes the first six of eight files, refusing what it must', async () => {
    const { chat, state } = setup((name) => (name === 'empty.txt' ? '   ' : `内容 ${name}`));
    const files = [
      { name: 'a.txt', type: 'text/plain', size: 3 },
      { name: 'b.png', type: 'image/png', size: 3 },
      { name: 'c.exe', type: 'application/x-msdownload', size: 3 },
      { name: 'empty.txt', type: 'text/plain', size: 3 },
      { name: 'd.md', type: '', size: 3 },
      { name: 'e.pdf', type: 'application/pdf', size: 7 * 1024 * 1024 + 1 },
      { name: 'g.txt', type: 'text/plain', size: 3 },
      { name: 'h.txt', type: 'text/plain', size: 3 },
    ];
    await chat.addFiles(files);
    expect(state.pending.map((p) => p.filename)).toEqual(['a.txt', 'b.png', 'd.md']);
    expect(state.pending[1]).toMatchObject({ type: 'image', url: 'data:image/png;base64,QQ==' });
    expect(state.pending[0].textContent).toBe('内容 a.txt');
    expect(state.error).toBe('附件超过 7 MB: e.pdf');
    await chat.addFiles(files.slice(6));
    expect(state.pending).toHaveLength(5);
    expect(state.error).toBe('');
  });
});

describe('log list', () => {
  it('keeps the last entries, ignores repeats and follows the counter rules', () => {
    const logs = new LogList(3);
    logs.applyPayload({ next: 2, entries: [{ seq: 1, time: '', level: '', line: 'a' }, { seq: 2, time: '', level: '', line: 'b' }] });
    logs.append({ seq: 2, time: '', level: '', line: 'b' });
    logs.append({ seq: 5, time: '', level: '', line: 'c' });
    logs.append({ seq: 6, time: '', level: '', line: 'd' });
    expect(logs.entries.map((e) => e.line)).toEqual(['b', 'c', 'd']);
    expect(logs.next).toBe(6);
    logs.clear();
    expect([logs.entries.length, logs.next]).toEqual([0, 0]);
  });
});
