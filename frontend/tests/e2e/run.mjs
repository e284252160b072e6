// The page as a person uses it: Chromium logs in through the printed
// address of a serving zelvo, whose own gateway talks to a stand-in model.
// Screenshots go to ZELVO_SHOTS.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { CHROMIUM, eventually, finishRun, launchChromium, readText, startModelService, startZelvo } from '../support/harness.mjs';

if (!existsSync(CHROMIUM)) {
  console.log(`skipped: no browser at ${CHROMIUM}`);
  process.exit(77);
}
const shots = process.env.ZELVO_SHOTS || join(process.cwd(), 'screenshots');
mkdirSync(shots, { recursive: true });
const shared = process.env.ZELVO_SHARED_DIR || join(process.cwd(), '../../shared');
const docx = join(shared, 'corpus-gen/docx/notice_zh.docx');

const REPLY = [
  '## 本周进展\n\n',
  '| 事项 | 状态 |\n|---|---|\n| 周报 | ~~待写~~ 已完成 |\n\n',
  '第一行\n第二行\n\n',
  '<img src="x" onerror="window.__pwned=1"><script>window.__pwned=2</script>',
  '详见 https://example.com 。',
];

function lastUser(request) {
  const users = request.messages.filter((m) => m.role === 'user');
  const m = users[users.length - 1];
  return typeof m?.content === 'string' ? m.content : JSON.stringify(m?.content ?? '');
}

async function* answer(request) {
  const last = request.messages[request.messages.length - 1];
  const question = lastUser(request);
  if (last.role === 'tool') {
    yield { text: '目录里有 ' };
    yield { text: 'SKILL.md 等文件。', delay: 20 };
    return;
  }
  if (question.includes('看看工作区')) {
    yield { reasoning: '用户想知道工作区里有什么，' };
    yield { reasoning: '先列出目录。', delay: 20 };
    yield { toolCall: { name: 'list_dir', arguments: '{"path":"skills"}' } };
    return;
  }
  if (question.includes('附件《')) {
    yield { text: '已阅读附件。' };
    return;
  }
  for (const piece of REPLY) yield { text: piece, delay: 60 };
}

const steps = [];
function step(name) {
  steps.push(name);
  console.log(`- ${name}`);
}

const model = await startModelService(answer);
const zelvo = await startZelvo({ modelPort: model.port });
const browser = await launchChromium();
let page;
let error = null;
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));

  step('log in through the printed address');
  await page.goto(zelvo.loginUrl);
  assert.equal(new URL(page.url()).pathname, '/');
  assert.equal(await page.title(), 'zelvo-v2');

  step('the gateway runs and the chat connects');
  const status = page.locator('.status-button');
  // The first start extracts the gateway and, on a loaded machine, takes a while.
  await status.filter({ hasText: '运行中' }).waitFor({ timeout: 90000 });
  await page.locator('.conn', { hasText: '已连接' }).waitFor({ timeout: 20000 });

  step('a question gets one streamed answer, rendered safely');
  const input = page.locator('.chat-input');
  await input.fill('这周做了什么？');
  await input.press('Shift+Enter');
  await input.press('Enter');
  const reply = page.locator('.msg.assistant:not(.fold)');
  await reply.filter({ hasText: '详见' }).waitFor({ timeout: 20000 });
  await eventually('the stream to end', async () => (await page.locator('.cursor').count()) === 0, 10000);
  assert.equal(await reply.count(), 1);
  assert.equal(await page.locator('.msg.user .user-text').first().innerText(), '这周做了什么？');
  assert.equal(await reply.locator('table td s').innerText(), '待写');
  assert.equal(await reply.locator('br').count() > 0, true);
  assert.equal(await reply.locator('a[href="https://example.com"][target="_blank"]').count(), 1);
  assert.equal(await reply.locator('script, [onerror]').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.match(model.requests[0].messages.at(-1).content, /这周做了什么？/);

  if (existsSync(docx)) {
    step('an attached DOCX travels as its text');
    await page.locator('input[type=file]').setInputFiles(docx);
    await page.locator('.pending .chip', { hasText: 'notice_zh.docx' }).waitFor({ timeout: 20000 });
    await input.fill('请总结附件');
    await input.press('Enter');
    await reply.filter({ hasText: '已阅读附件。' }).waitFor({ timeout: 20000 });
    const sent = lastUser(model.requests.at(-1));
    assert.ok(sent.startsWith('请总结附件\n\n附件《notice_zh.docx》内容：\n'), sent.slice(0, 80));
    const truth = readText(join(shared, 'corpus-gen/truth/notice_zh.docx.txt')).split('\n').find((l) => l.trim());
    assert.ok(sent.includes(truth.trim()), `missing "${truth}"`);
    assert.equal(await page.locator('.msg.user .chip', { hasText: 'notice_zh.docx' }).count(), 1);
  } else {
    console.log(`  (no ${docx}: attachment step left out)`);
  }

  step('a tool call shows as one line that opens to its arguments');
  await input.fill('看看工作区');
  await input.press('Enter');
  await reply.filter({ hasText: 'SKILL.md 等文件。' }).waitFor({ timeout: 20000 });
  const tools = page.locator('.msg.tools');
  assert.equal(await tools.count(), 1);
  assert.equal(await tools.locator('.tool-args').count(), 0);
  await tools.locator('.fold-line').click();
  assert.equal(await tools.locator('.tool-args').innerText(), '{\n  "path": "skills"\n}');
  const thought = page.locator('.msg.thought');
  assert.equal(await thought.count(), 1);
  await thought.locator('.fold-line').click();
  assert.match(await thought.locator('.fold-body').innerText(), /先列出目录。/);
  await page.screenshot({ path: join(shots, 'chat-dark.png') });

  step('the light theme survives a reload');
  await page.locator('button[title="切换到亮色主题"]').click();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
  await page.screenshot({ path: join(shots, 'chat-light.png') });

  step('stopping the gateway from the status menu');
  await status.click();
  await page.locator('.status-menu').getByText('停止服务').click();
  await page.locator('.status-menu .line-message', { hasText: '停止成功' }).waitFor({ timeout: 20000 });
  await status.filter({ hasText: '已停止' }).waitFor();
  await page.locator('.chat-error', { hasText: 'Gateway 未运行' }).waitFor();
  await page.locator('.conn', { hasText: '未连接' }).waitFor();
  await page.screenshot({ path: join(shots, 'status-menu-light.png') });

  step('starting it again reconnects the chat');
  await page.locator('.status-menu').getByText('启动服务').click();
  await status.filter({ hasText: '运行中' }).waitFor({ timeout: 40000 });
  await page.locator('.conn', { hasText: '已连接' }).waitFor({ timeout: 20000 });
  await page.mouse.click(640, 400);
  assert.equal(await page.locator('.status-menu').count(), 0);

  await page.reload();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
  assert.equal(await page.evaluate(() => localStorage.getItem('zelvo:theme')), 'light');

  step('the gateway page shows live log lines');
  await page.locator('.nav-entry', { hasText: '网关' }).click();
  const lines = page.locator('.log-card .log-line');
  await eventually('log lines', async () => (await lines.count()) > 0);
  await page.locator('.page:visible .button-row').getByText('停止', { exact: true }).click();
  await page.locator('.page:visible .status-pill', { hasText: '已停止' }).waitFor({ timeout: 20000 });
  const before = await lines.count();
  await page.locator('.page:visible .button-row').getByText('启动', { exact: true }).click();
  await page.locator('.page:visible .status-pill', { hasText: '运行中' }).waitFor({ timeout: 40000 });
  await eventually('a new log line', async () => (await lines.count()) > before, 20000);
  await page.screenshot({ path: join(shots, 'gateway-light.png') });
  await page.locator('button[title="切换到暗色主题"]').click();
  await page.screenshot({ path: join(shots, 'gateway-dark.png') });
  await page.locator('.page:visible .button-row').getByText('清屏').click();
  await eventually('the cleared log', async () => (await lines.count()) < before);

  step('every navigation entry shows its page');
  const titles = { 我的日志: '我的日志', 融资管理: '融资管理', 通用: '通用设置', Agents: 'Agents', 工具: '工具', 大模型: '大模型配置', 聊天通道: '聊天通道配置' };
  for (const [label, title] of Object.entries(titles)) {
    await page.locator('.nav-entry', { hasText: label }).first().click();
    assert.equal(await page.locator('.page:visible .title').innerText(), title);
  }
  await page.locator('.nav-entry', { hasText: '财务助理' }).click();
  assert.equal(await page.locator('.page:visible .title').innerText(), '融资管理');
  await page.locator('button[title="收起财务助理"]').click();
  assert.equal(await page.locator('.nav-entry.child').count(), 0);
  await page.locator('button[title="打开通用设置"]').click();
  assert.equal(await page.locator('.page:visible .title').innerText(), '通用设置');

  step('the smallest window still fits');
  await page.setViewportSize({ width: 1024, height: 768 });
  await page.locator('.nav-entry', { hasText: '阿澄助手' }).click();
  await page.locator('.conn', { hasText: '已连接' }).waitFor({ timeout: 20000 });
  await input.fill('这周做了什么？');
  await input.press('Enter');
  await reply.filter({ hasText: '详见' }).waitFor({ timeout: 20000 });
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= 1024), true);
  await page.screenshot({ path: join(shots, 'chat-1024-dark.png') });

  assert.deepEqual(pageErrors, []);
  console.log(`page e2e: ${steps.length} steps passed`);
} catch (e) {
  error = e;
} finally {
  await finishRun({ error, page, shot: join(shots, 'failure.png'), browser, zelvo, model });
}
