// See page_bench.sh. Options: --replies N (the long-day run, 500).
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { eventually, launchChromium, startModelService, startZelvo } from '../frontend/tests/support/harness.mjs';

const args = process.argv.slice(2);
const replies = Number(args[args.indexOf('--replies') + 1] || 500) || 500;
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor((s.length * p) / 100))] : NaN;
};

// The stand-in model: "长回复" streams a 100 KB Markdown reply (headings,
// paragraphs, lists, a table, code) in 2,000 pieces; anything else gets
// 2 KB in 20 pieces.
const section = (i) =>
  `## 第 ${i} 部分：项目进展\n\n` +
  `本周完成了**需求评审**与\`接口联调\`，整体进度符合预期。下一步将推进测试与上线准备，重点关注性能与稳定性。\n\n` +
  `- 完成用户模块的重构\n- 修复 12 个缺陷\n- 编写部署文档\n\n` +
  `| 事项 | 负责人 | 状态 |\n|---|---|---|\n| 评审 | 张三 | 完成 |\n| 联调 | 李四 | 进行中 |\n\n` +
  '```bash\nzelvo skill worklog add --date 2026-05-07 --item "整理周报"\n```\n\n';
let longReply = '';
for (let i = 1; longReply.length < 100 * 1024; i++) longReply += section(i);
longReply = longReply.slice(0, 100 * 1024);
async function* answer(request) {
  const q = request.messages.filter((m) => m.role === 'user').at(-1)?.content ?? '';
  if (String(q).includes('长回复')) {
    const size = longReply.length / 2000;
    for (let i = 0; i < 2000; i++) yield { text: longReply.slice(Math.round(i * size), Math.round((i + 1) * size)), delay: 2 };
    return;
  }
  const unit = '一段普通的回答文字，'.repeat(9) + '\n\n';
  for (let i = 0; i < 20; i++) yield { text: unit.slice(0, 102) };
}

const model = await startModelService(answer);
const zelvo = await startZelvo({ modelPort: model.port });
const browser = await launchChromium();
const out = {};
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const login = await context.newPage();
  await login.goto(zelvo.loginUrl);
  await login.locator('.status-button', { hasText: '运行中' }).waitFor({ timeout: 40000 });
  await login.close();
  const origin = new URL(zelvo.loginUrl).origin;

  // Time to ready: navigation start to the first {"type":"ready"} frame.
  const readyTimes = [];
  for (let i = 0; i < 7; i++) {
    const p = await context.newPage();
    let start = 0;
    const ready = new Promise((resolve) =>
      p.on('websocket', (ws) =>
        ws.on('framesent', (f) => {
          if (String(f.payload).includes('"ready"')) resolve(Date.now() - start);
        }),
      ),
    );
    start = Date.now();
    await p.goto(origin + '/');
    readyTimes.push(await ready);
    await p.close();
  }
  out.readyMs = { median: median(readyTimes), max: Math.max(...readyTimes) };

  const dir = process.env.ZELVO_PAGE_DIR;
  if (dir) {
    let gz = 0;
    for (const f of readdirSync(join(dir, 'assets'))) {
      if (/\.(js|css)$/.test(f)) gz += gzipSync(readFileSync(join(dir, 'assets', f))).length;
    }
    out.assetsGzipKB = +(gz / 1024).toFixed(1);
  }

  // Streaming: 100 KB arriving as 2,000 message.update frames (the pico
  // socket is played by this script), ours next to the naive render.
  for (const variant of ['throttled', 'naive']) {
    console.error(`streaming, ${variant}`);
    const p = await context.newPage();
    // The pico socket is played inside the page (a stand-in WebSocket for
    // /pico/ws only), so that nothing between the frames and the page costs
    // the page's thread more than a real socket would.
    await p.addInitScript((reply) => {
      const Real = window.WebSocket;
      class PicoStandIn {
        constructor(url) {
          this.url = url;
          this.readyState = 0;
          this.protocol = '';
          setTimeout(() => {
            this.readyState = 1;
            this.onopen?.({});
          }, 5);
        }
        send(text) {
          const f = JSON.parse(text);
          if (f.type !== 'message.send') return;
          const sid = f.session_id;
          const emit = (frame) => this.onmessage?.({ data: JSON.stringify(frame) });
          const size = reply.length / 2000;
          let n = 0;
          emit({ type: 'typing.start', session_id: sid });
          const tick = () => {
            if (n < 2000) {
              const content = reply.slice(0, Math.round(++n * size));
              emit({ type: 'message.update', session_id: sid, payload: { message_id: 'r1', content } });
              window.__sentUpdates = n;
              setTimeout(tick, 2);
              return;
            }
            emit({ type: 'message.create', session_id: sid, payload: { message_id: 'r1', content: reply } });
            emit({ type: 'typing.stop', session_id: sid });
            window.__streamDone = true;
          };
          tick();
        }
        close() {
          this.readyState = 3;
        }
      }
      window.WebSocket = function (url, protocols) {
        return String(url).includes('/pico/ws') ? new PicoStandIn(url) : new Real(url, protocols);
      };
    }, longReply);
    await p.goto(origin + (variant === 'naive' ? '/?render=naive' : '/'));
    await p.locator('.conn', { hasText: '已连接' }).waitFor({ timeout: 20000 });
    await p.evaluate(() => {
      const w = window;
      w.__frames = [];
      w.__renders = 0;
      new MutationObserver((records) => {
        for (const r of records) if (r.target.classList?.contains('md-piece') || r.target.classList?.contains('markdown')) w.__renders++;
      }).observe(document.querySelector('.messages'), { childList: true, subtree: true });
      let last = performance.now();
      const loop = (t) => {
        w.__frames.push(t - last);
        last = t;
        if (!w.__stop) requestAnimationFrame(loop);
      };
      requestAnimationFrame(loop);
    });
    const started = Date.now();
    await p.locator('.chat-input').fill('请给我一个长回复');
    await p.locator('.chat-input').press('Enter');
    // Frame times are collected every second, so that a page that falls
    // behind (or dies) still reports what it did; 120 s at most.
    const frames = [];
    let renders = 0;
    let streamMs = null;
    let crashed = false;
    let unanswered = 0;
    let sent = false;
    let sentUpdates = 0;
    for (;;) {
      await new Promise((r) => setTimeout(r, 1000));
      const r = await Promise.race([
        p.evaluate(() => {
          const f = window.__frames;
          window.__frames = [];
          return { f, renders: window.__renders, sent: window.__sentUpdates || 0, done: !!window.__streamDone, streaming: !!document.querySelector('.cursor') };
        }),
        new Promise((res) => setTimeout(() => res(null), 10000)),
      ]).catch(() => {
        crashed = true;
        return null;
      });
      if (crashed) break;
      if (!r) {
        // Too busy to answer within 10 s: the stream has not been shown yet.
        unanswered++;
        if (Date.now() - started > 120000) break;
        continue;
      }
      frames.push(...r.f);
      renders = r.renders;
      sentUpdates = r.sent;
      sent = r.done;
      if (sent && !r.streaming) {
        streamMs = Date.now() - started;
        break;
      }
      if (Date.now() - started > 120000) break;
    }
    out[variant] = {
      updateFramesSent: sentUpdates,
      markdownRenders: renders,
      frames: frames.length,
      medianFrameMs: +median(frames.slice(2)).toFixed(2),
      p95FrameMs: +pct(frames.slice(2), 95).toFixed(2),
      maxFrameMs: frames.length ? +Math.max(...frames).toFixed(1) : NaN,
      streamMs: streamMs ?? `not finished after ${Math.round((Date.now() - started) / 1000)} s`,
      crashed,
      pollsUnansweredFor10s: unanswered,
    };
    await p.close().catch(() => {});
  }

  // A long day: many 2 KB replies; heap after a collection, send-to-answer times.
  console.error(`long day, ${replies} replies`);
  const p = await context.newPage();
  const cdp = await context.newCDPSession(p);
  await cdp.send('HeapProfiler.enable');
  const heap = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    const { usedSize } = await cdp.send('Runtime.getHeapUsage');
    return +(usedSize / 1048576).toFixed(1);
  };
  const turnMs = [];
  const firstFrameMs = [];
  let sentAt = 0;
  let firstSeen = false;
  p.on('websocket', (ws) => {
    if (!ws.url().includes('/pico/ws')) return;
    ws.on('framereceived', (f) => {
      if (!firstSeen && String(f.payload).includes('"message.')) {
        firstSeen = true;
        firstFrameMs.push(Date.now() - sentAt);
      }
    });
  });
  await p.goto(origin + '/');
  await p.locator('.conn', { hasText: '已连接' }).waitFor({ timeout: 20000 });
  const heapStart = await heap();
  const input = p.locator('.chat-input');
  for (let i = 0; i < replies; i++) {
    await input.fill(`问题 ${i}`);
    const t0 = Date.now();
    sentAt = t0;
    firstSeen = false;
    await input.press('Enter');
    await p.waitForFunction(
      (n) => document.querySelectorAll('.msg.assistant').length >= n && !document.querySelector('.cursor') && !document.querySelector('.typing'),
      i + 1,
      { timeout: 30000, polling: 'raf' },
    );
    turnMs.push(Date.now() - t0);
  }
  const heapEnd = await heap();
  const first = turnMs.slice(0, 20);
  const last = turnMs.slice(-20);
  out.longDay = {
    replies,
    heapStartMB: heapStart,
    heapEndMB: heapEnd,
    messagesShown: await p.locator('.msg').count(),
    firstTurnsMedianMs: median(first),
    lastTurnsMedianMs: median(last),
    firstTurnsToFirstFrameMs: median(firstFrameMs.slice(0, 20)),
    lastTurnsToFirstFrameMs: median(firstFrameMs.slice(-20)),
  };
} finally {
  await browser.close();
  await zelvo.stop();
  await model.close();
}
console.log(JSON.stringify(out, null, 2));
if (out.throttled && out.naive) {
  console.log(
    `streaming 100 KB in 2,000 updates: median frame ${out.throttled.medianFrameMs} ms, ${out.throttled.markdownRenders} renders, ` +
      `done in ${out.throttled.streamMs} ms; rendering every update: median frame ${out.naive.medianFrameMs} ms, ` +
      `${out.naive.markdownRenders} renders, ${out.naive.streamMs}${out.naive.crashed ? ' (page crashed)' : ''}; ` +
      `frame-time ratio ${(out.naive.medianFrameMs / out.throttled.medianFrameMs).toFixed(1)}`,
  );
}
