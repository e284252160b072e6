// See conversations_bench.sh. Times are from the person's action to the
// frame that shows its result; the search box waits 150 ms after the last
// key before it asks (a fixed pause, reported apart).
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, launchChromium, startModelService, startZelvo } from '../frontend/tests/support/harness.mjs';

const COUNT = 1000, TURNS = 10, LONG = 500, DEBOUNCE = 150;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const line = (o) => JSON.stringify(o) + '\n';

function conversation(id, turns, start, words) {
  let text = line({ meta: { id, ts: start } });
  for (let t = 0; t < turns; t++) {
    const ts = start + t * 1000;
    text += line({ role: 'user', content: `第 ${t + 1} 个问题：请整理${words}的材料，列出要点。`, ts });
    text += line({ role: 'assistant', content: '', tool_calls: [{ id: `c${t}`, name: 'list_dir', arguments: '{"path":"."}' }], ts, reasoning: '先看看目录。' });
    text += line({ role: 'tool', content: '[{"name":"a.md","type":"file","size":10}]', tool_call_id: `c${t}`, ts, duration_ms: 3 });
    text += line({ role: 'assistant', content: `## 要点\n\n- ${words}第一项\n- 第二项，附**说明**\n\n| 项 | 值 |\n|---|---|\n| 数量 | ${t} |\n`, ts: ts + 1000 });
  }
  return text;
}

async function prepare({ app }) {
  const dir = join(app, 'picoclaw/sessions');
  mkdirSync(dir, { recursive: true });
  const base = Date.UTC(2026, 0, 1);
  for (let i = 0; i < COUNT; i++) {
    const id = `bench-${String(i).padStart(4, '0')}`;
    const words = i === 417 ? '独特关键词预算' : `项目${i}`;
    writeFileSync(join(dir, `${id}.jsonl`), conversation(id, i === 0 ? LONG : TURNS, base + i * 3600000, words));
  }
}

const model = await startModelService(async function* () {
  yield { text: '好' };
});
const zelvo = await startZelvo({ modelPort: model.port, prepare });
const browser = await launchChromium();
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await page.goto(zelvo.loginUrl);
  const items = page.locator('.conv-item');
  await eventually('the list', async () => (await items.count()) === COUNT, 60000);

  // From an action (run in the page) to the next frame after check() holds.
  const timed = (action, check) =>
    page.evaluate(
      async ([a, c]) => {
        const act = new Function(a), done = new Function(c);
        const t0 = performance.now();
        act();
        for (;;) {
          await new Promise((r) => requestAnimationFrame(r));
          if (done()) return performance.now() - t0;
          if (performance.now() - t0 > 20000) return NaN;
        }
      },
      [action, check],
    );
  const type = (text) =>
    `const i = document.querySelector('.conv-search'); i.value = ${JSON.stringify(text)}; i.dispatchEvent(new Event('input'));`;
  const list = [], search = [], open = [];
  for (let k = 0; k < 5; k++) {
    await timed(type('没有这个词'), `return document.querySelectorAll('.conv-item').length === 0`);
    list.push(await timed(type(''), `return document.querySelectorAll('.conv-item').length === ${COUNT}`));
    search.push(await timed(type('独特关键词'), `return document.querySelectorAll('.conv-item').length === 1`));
    await timed(type(''), `return document.querySelectorAll('.conv-item').length === ${COUNT}`);
    // The long conversation is the oldest: the last of the list.
    await timed(`document.querySelectorAll('.conv-open')[1].click()`, `return document.querySelectorAll('.msg').length > 0`);
    open.push(
      await timed(
        `document.querySelectorAll('.conv-open')[${COUNT - 1}].click()`,
        `return [...document.querySelectorAll('.msg.user .user-text')].some((e) => e.textContent.startsWith('第 ${LONG} 个问题'))`,
      ),
    );
  }
  for (let k = 0; k < 50; k++) {
    await timed(`document.querySelectorAll('.conv-open')[${k}].click()`, `return document.querySelectorAll('.msg.user').length === ${TURNS}`);
  }
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  const ms = (x) => `${x.toFixed(0)} ms`;
  console.log(`conversations: ${COUNT} stored (${TURNS} turns each, one of ${LONG})`);
  console.log(`  list shown:        ${ms(median(list) - DEBOUNCE)} (median of 5; ${ms(median(list))} with the 150 ms typing pause)`);
  console.log(`  search:            ${ms(median(search) - DEBOUNCE)} (median of 5; ${ms(median(search))} with the pause)`);
  console.log(`  open ${LONG} turns:    ${ms(median(open))} to the frame that shows them (median of 5)`);
  console.log(`  heap after 50 opens: ${(usedSize / 1048576).toFixed(1)} MB`);
} finally {
  await browser.close();
  await zelvo.stop();
  await model.close();
}
