import { describe, expect, it } from 'vitest';
import {
  applyFrame,
  candidateUrls,
  composeContent,
  conversationMarkdown,
  filesToExamine,
  historyToMessages,
  newSessionId,
  reconnectDelay,
  refusal,
  truncateAttachmentText,
  webSources,
  type ChatMessage,
  type ChatState,
  type StoredMessage,
  type Frame,
} from '../../src/chat/protocol';

const S = 'sess-1';

function run(frames: Frame[], start: ChatMessage[] = []): ChatState {
  const state: ChatState = { messages: start.map((m) => ({ ...m })), typing: false, waiting: true, error: '' };
  let now = 1000;
  for (const f of frames) applyFrame(state, f, S, now++);
  return state;
}

const user: ChatMessage = {
  id: 'msg-1',
  role: 'user',
  content: '你好',
  kind: 'normal',
  toolCalls: [],
  attachments: [],
  timestamp: 5,
  streaming: false,
  thoughtExpanded: false,
  toolCallsExpanded: false,
};

describe('frames to messages', () => {
  const cases: Array<{ name: string; frames: Frame[]; start?: ChatMessage[]; expect: (s: ChatState) => void }> = [
    {
      name: 'updates then a create with one id make one finished message',
      frames: [
        { type: 'typing.start' },
        { type: 'message.update', payload: { message_id: 'a', content: '一' } },
        { type: 'message.update', payload: { message_id: 'a', content: '一二' } },
        { type: 'message.create', payload: { message_id: 'a', content: '一二三' } },
      ],
      expect: (s) => {
        expect(s.messages.map((m) => [m.id, m.content, m.streaming])).toEqual([['a', '一二三', false]]);
        expect(s.typing).toBe(false);
        expect(s.waiting).toBe(false);
      },
    },
    {
      name: 'a streamed reply is finished by typing.stop',
      frames: [
        { type: 'message.update', payload: { message_id: 'a', content: 'x' } },
        { type: 'typing.stop' },
      ],
      expect: (s) => expect(s.messages[0].streaming).toBe(false),
    },
    {
      name: 'an update without any id is ignored; the frame id stands in for message_id',
      frames: [
        { type: 'message.update', payload: { content: 'lost' } },
        { type: 'message.update', id: 'f1', payload: { content: 'kept' } },
      ],
      expect: (s) => expect(s.messages.map((m) => m.id)).toEqual(['f1']),
    },
    {
      name: 'a create without ids gets a pico id',
      frames: [{ type: 'message.create', payload: { content: 'hi' } }],
      expect: (s) => expect(s.messages[0].id).toBe('pico-1000'),
    },
    {
      name: 'another session id changes nothing',
      frames: [{ type: 'message.create', session_id: 'other', payload: { message_id: 'a', content: 'x' } }],
      expect: (s) => {
        expect(s.messages).toEqual([]);
        expect(s.waiting).toBe(true);
      },
    },
    {
      name: 'a refused question stays, marked as not sent; a key refusal points to the models page',
      start: [user],
      frames: [{ type: 'error', payload: { request_id: 'msg-1', code: 'no_api_key', message: '模型“x”尚未配置 API Key，请在模型页面填写' } }],
      expect: (s) => {
        expect(s.messages.map((m) => [m.id, m.unsent])).toEqual([['msg-1', true]]);
        expect(s.fix).toBe('models');
        expect(s.waiting).toBe(false);
      },
    },
    {
      name: 'an error after the answer began leaves the question as sent',
      start: [user],
      frames: [
        { type: 'message.update', payload: { message_id: 'a', content: 'x' } },
        { type: 'error', payload: { request_id: 'msg-1', message: '模型不可用' } },
      ],
      expect: (s) => {
        expect(s.messages.map((m) => [m.id, m.unsent ?? false])).toEqual([['msg-1', false], ['a', false]]);
        expect(s.messages[1].streaming).toBe(false);
        expect(s.error).toBe('模型不可用');
        expect(s.fix).toBe(undefined);
        expect(s.waiting).toBe(false);
      },
    },
    {
      name: 'tool results settle their calls: done with its time, failed with the first error line, files made',
      frames: [
        {
          type: 'message.create',
          payload: {
            message_id: 'c',
            tool_calls: [
              { id: 'w', function: { name: 'write_file', arguments: '{}' } },
              { id: 'k', function: { name: 'run_skill_command', arguments: '{}' } },
            ],
          },
        },
        {
          type: 'tool.result',
          payload: { tool_call_id: 'w', ok: true, duration_ms: 42, result: 'wrote', files: [{ path: '/w/drafts/通知.docx', size: 900 }] },
        },
        {
          type: 'tool.result',
          payload: { tool_call_id: 'k', ok: false, result: '{"exit_code":1,"stdout":"","stderr":"no such file\\nmore"}', result_omitted: 10 },
        },
      ],
      expect: (s) => {
        const [w, k] = s.messages[0].toolCalls;
        expect(w).toMatchObject({ status: 'done', durationMs: 42, files: [{ path: '/w/drafts/通知.docx', name: '通知.docx', size: 900 }] });
        expect(k).toMatchObject({ status: 'failed', error: 'no such file', resultOmitted: 10 });
      },
    },
    {
      name: 'an error without a message has the default text',
      frames: [{ type: 'error', payload: {} }],
      expect: (s) => expect(s.error).toBe('Pico Gateway 返回错误'),
    },
    {
      name: 'a thought stays a thought and keeps waiting on',
      frames: [{ type: 'message.create', payload: { message_id: 't', content: '想想', kind: ' Thought ' } }],
      expect: (s) => {
        expect(s.messages[0].kind).toBe('thought');
        expect(s.waiting).toBe(true);
      },
    },
    {
      name: 'tool calls with their explanation; a later plain update turns it normal',
      frames: [
        {
          type: 'message.create',
          payload: {
            message_id: 'c',
            content: '',
            tool_calls: [
              {
                id: 'call_1',
                type: 'function',
                function: { name: 'run_skill_command', arguments: '{"command":"x"}' },
                extra_content: { tool_feedback_explanation: '运行 worklog add' },
              },
              { id: 5, function: { name: 'read_file' } },
            ],
          },
        },
      ],
      expect: (s) => {
        expect(s.messages[0].kind).toBe('tool_calls');
        expect(s.messages[0].toolCalls).toMatchObject([
          { id: 'call_1', type: 'function', name: 'run_skill_command', arguments: '{"command":"x"}', explanation: '运行 worklog add', status: 'running' },
          { id: '', type: '', name: 'read_file', arguments: '', explanation: '' },
        ]);
        const s2 = run([{ type: 'message.update', payload: { message_id: 'c', content: '好' } }], s.messages);
        expect(s2.messages[0].kind).toBe('normal');
        expect(s2.messages[0].toolCalls).toEqual([]);
      },
    },
    {
      name: 'content and timestamp come from the former message when missing; attachments need a url',
      frames: [
        { type: 'message.create', timestamp: 77, payload: { message_id: 'a', content: '旧' } },
        {
          type: 'media.create',
          timestamp: 99,
          payload: { message_id: 'a', attachments: [{ url: 'http://x/a.png', filename: 'a.png' }, { filename: 'none' }] },
        },
      ],
      expect: (s) => {
        expect(s.messages[0].content).toBe('旧');
        expect(s.messages[0].timestamp).toBe(77);
        expect(s.messages[0].attachments).toEqual([
          { type: 'file', url: 'http://x/a.png', filename: 'a.png', contentType: '' },
        ]);
      },
    },
    {
      name: 'delete removes; pong and unknown types change nothing',
      frames: [
        { type: 'message.create', payload: { message_id: 'a', content: 'x' } },
        { type: 'message.create', payload: { message_id: 'b', content: 'y' } },
        { type: 'message.delete', payload: { message_id: 'a' } },
        { type: 'pong' },
        { type: 'weird' },
      ],
      expect: (s) => expect(s.messages.map((m) => m.id)).toEqual(['b']),
    },
  ];
  for (const c of cases) it(c.name, () => c.expect(run(c.frames, c.start)));

  it('reports unknown frame types', () => {
    const state: ChatState = { messages: [], typing: false, waiting: false, error: '' };
    expect(applyFrame(state, { type: 'weird' }, S, 1).unknownType).toBe('weird');
  });
});

describe('connection', () => {
  it('builds candidate addresses: secure first, session id set, no repeats', () => {
    expect(
      candidateUrls({ wss_url: 'wss://127.0.0.1:1/pico/ws?session_id=old&x=1', ws_url: 'ws://127.0.0.1:1/pico/ws' }, 'a b'),
    ).toEqual(['wss://127.0.0.1:1/pico/ws?session_id=a+b&x=1', 'ws://127.0.0.1:1/pico/ws?session_id=a+b']);
    expect(candidateUrls({ wss_url: '', ws_url: 'ws://h/p' }, 's')).toEqual(['ws://h/p?session_id=s']);
    expect(candidateUrls({ wss_url: 'ws://h/p', ws_url: 'ws://h/p' }, 's')).toHaveLength(1);
    expect(candidateUrls({ wss_url: '', ws_url: '' }, 's')).toEqual([]);
    // Not an address URL understands: appended by hand.
    expect(candidateUrls({ wss_url: '', ws_url: '/pico/ws?x=1' }, 'a/b')).toEqual(['/pico/ws?x=1&session_id=a%2Fb']);
  });

  it('waits 1, 2, 4, then 5 seconds between reconnects', () => {
    expect([0, 1, 2, 3, 4, 9].map(reconnectDelay)).toEqual([1000, 2000, 4000, 5000, 5000, 5000]);
  });

  it('makes a session id without randomUUID', () => {
    expect(newSessionId({ randomUUID: () => 'uuid' }, 1)).toBe('uuid');
    expect(newSessionId(undefined, 1700000000000, () => 0.5)).toBe('zelvo-1700000000000-888888888888');
  });
});

describe('attachments and content', () => {
  it('refuses by type, extension and size', () => {
    const MB7 = 7 * 1024 * 1024;
    const cases: Array<[string, string, number, string | null]> = [
      ['a.docx', '', MB7, null],
      ['a.docx', '', MB7 + 1, '附件超过 7 MB: a.docx'],
      ['a.exe', 'application/x-msdownload', 10, '不支持的附件格式: a.exe'],
      ['noext', 'text/plain', 10, null],
      ['PIC.JPG', '', 10, null],
      ['a.zip', 'application/zip', MB7 + 1, '不支持的附件格式: a.zip'],
    ];
    for (const [name, type, size, want] of cases) expect(refusal({ name, type, size }), name).toBe(want);
  });

  it('looks at no more files than there are free places', () => {
    const eight = [1, 2, 3, 4, 5, 6, 7, 8];
    expect(filesToExamine(eight, 0)).toEqual([1, 2, 3, 4, 5, 6]);
    expect(filesToExamine(eight, 4)).toEqual([1, 2]);
    expect(filesToExamine(eight, 6)).toEqual([]);
  });

  it('cuts a long text with a note naming its full length', () => {
    const long = 'x'.repeat(20000);
    const cut = truncateAttachmentText(`  ${long}\n`);
    expect(cut).toBe('x'.repeat(12000) + '\n\n[内容已截断，共 20000 个字符]');
    expect(truncateAttachmentText('y'.repeat(12000))).toBe('y'.repeat(12000));
  });

  it('composes the text with each document, images left out', () => {
    expect(
      composeContent('  总结一下 ', [
        { type: 'file', filename: '报告.docx', contentType: '', textContent: '正文' },
        { type: 'image', filename: 'p.png', contentType: 'image/png', url: 'data:image/png;base64,AA' },
        { type: 'file', filename: '', contentType: '', textContent: '无名' },
      ]),
    ).toBe('总结一下\n\n附件《报告.docx》内容：\n正文\n\n附件《未命名文件》内容：\n无名');
    expect(composeContent('   ', [])).toBe('');
    // A picture's recognised text travels with it.
    expect(
      composeContent('看图', [{ type: 'image', filename: '通知.png', contentType: 'image/png', url: 'u', textContent: '放假通知' }]),
    ).toBe('看图\n\n图片《通知.png》中的文字：\n放假通知');
  });
});

describe('stored conversations', () => {
  const stored: StoredMessage[] = [
    { role: 'user', content: '写通知\n\n附件《要求.docx》内容：\n正文', ts: Date.UTC(2026, 2, 5, 1, 2) },
    {
      role: 'assistant',
      content: '',
      ts: 2,
      reasoning: '先起草',
      tool_calls: [
        { id: 'a', name: 'write_file', arguments: '{}', explanation: '写入文件 通知.md' },
        { id: 'b', name: 'run_skill_command', arguments: '{}' },
        { id: 'lost', name: 'read_file', arguments: '{}' },
      ],
    },
    { role: 'tool', content: 'ok', ts: 3, tool_call_id: 'a', duration_ms: 5, files: [{ path: '/w/通知.md', size: 10, exists: true }] },
    { role: 'tool', content: 'error: denied\nmore', ts: 3, tool_call_id: 'b', failed: true },
    { role: 'assistant', content: '已写好。', ts: 4 },
  ];

  it('shows a question with its attachments, thoughts, calls with their outcomes, and the answer', () => {
    const m = historyToMessages(stored);
    expect(m.map((x) => [x.role, x.kind])).toEqual([
      ['user', 'normal'],
      ['assistant', 'thought'],
      ['assistant', 'tool_calls'],
      ['assistant', 'normal'],
    ]);
    expect(m[0].content).toBe('写通知');
    expect(m[0].attachments.map((a) => a.filename)).toEqual(['要求.docx']);
    expect(m[2].toolCalls.map((c) => [c.status, c.error ?? ''])).toEqual([
      ['done', ''],
      ['failed', 'denied'],
      ['failed', '没有结果'],
    ]);
    expect(m[2].toolCalls[0].files).toEqual([{ path: '/w/通知.md', name: '通知.md', size: 10 }]);
  });

  it('exports both sides of each turn, details only when asked', () => {
    const m = historyToMessages(stored);
    const plain = conversationMarkdown('通知', m);
    expect(plain).toMatch(/^# 通知\n\n## 提问（2026-03-05 \d\d:02）\n\n写通知\n\n> 附件：要求.docx\n\n## 回答（/);
    expect(plain).toContain('已写好。');
    expect(plain).not.toContain('思考过程');
    const full = conversationMarkdown('通知', m, true);
    expect(full).toContain('> 先起草');
    expect(full).toContain('`run_skill_command` （失败：denied）');
  });
});

describe('web sources', () => {
  it('keeps http and https pages once, titled by the page or its host', () => {
    expect(
      webSources([
        { title: ' 北京天气 ', url: 'https://weather.example/bj' },
        { title: 'again', url: 'https://weather.example/bj' },
        { title: '', url: 'http://news.example.cn/a?b=1' },
        { title: 'script', url: 'javascript:alert(1)' },
        { title: 'file', url: 'file:///etc/passwd' },
        { title: 'data', url: 'data:text/html,<b>x</b>' },
        { title: 'not an address', url: 'weather' },
        'junk',
        null,
      ]),
    ).toEqual([
      { title: '北京天气', url: 'https://weather.example/bj', host: 'weather.example' },
      { title: 'news.example.cn', url: 'http://news.example.cn/a?b=1', host: 'news.example.cn' },
    ]);
    expect(webSources(undefined)).toEqual([]);
  });
});
