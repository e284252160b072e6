// Conversations as a person keeps them: two chats, a reload, going back to
// the first (the model hears the earlier turns), rename, search, export,
// delete; the files a tool call made, and a tool call that failed.
// Screenshots go to ZELVO_SHOTS.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { CHROMIUM, eventually, finishRun, launchChromium, startModelService, startZelvo } from '../support/harness.mjs';

if (!existsSync(CHROMIUM)) {
  console.log(`skipped: no browser at ${CHROMIUM}`);
  process.exit(77);
}
const shots = process.env.ZELVO_SHOTS || join(process.cwd(), 'screenshots');
mkdirSync(shots, { recursive: true });

function lastUser(request) {
  const users = request.messages.filter((m) => m.role === 'user');
  return String(users.at(-1)?.content ?? '');
}
// Tool results since the last question.
function toolsSinceQuestion(request) {
  const i = request.messages.map((m) => m.role).lastIndexOf('user');
  return request.messages.slice(i + 1).filter((m) => m.role === 'tool');
}

async function* answer(request) {
  const q = lastUser(request);
  const tools = toolsSinceQuestion(request);
  if (q.includes('起草通知')) {
    if (tools.length === 0) {
      yield { reasoning: '先写 Markdown，再转成公文。' };
      yield { toolCall: { name: 'write_file', arguments: JSON.stringify({ path: 'drafts/通知.md', content: '# 关于放假的通知\n\n各部门：\n\n国庆放假七天。\n' }) } };
    } else if (tools.length === 1) {
      yield { toolCall: { name: 'run_skill_command', arguments: JSON.stringify({ command: '"$CURRENT_ZELVO_BIN" skill ofdoc convert --input drafts/通知.md' }) } };
    } else {
      yield { text: '通知已生成。' };
    }
    return;
  }
  if (q.includes('读系统文件')) {
    if (tools.length === 0) yield { toolCall: { name: 'read_file', arguments: '{"path":"/etc/passwd"}' } };
    else yield { text: '无法读取。' };
    return;
  }
  if (q.includes('北京天气')) {
    if (tools.length === 0) yield { toolCall: { name: 'web_search', arguments: JSON.stringify({ query: '北京天气', count: 3 }) } };
    else yield { text: '北京今天晴，最高 25 度。' };
    return;
  }
  if (q.includes('预算')) yield { text: '好的，预算表已记下：共三项。' };
  else if (q.includes('会议')) yield { text: '会议纪要已整理。' };
  else yield { text: `收到：${q.slice(0, 20)}` };
}

const steps = [];
const step = (name) => {
  steps.push(name);
  console.log(`- ${name}`);
};

// The key-free search engine, stood in for on [::1]: the only address the
// web tools' whitelist opens.
const engine = createServer((req, res) => {
  const page =
    '<a class=resultLink href="/link?url=https%3A%2F%2Fweather.example%2Fbj" id="sogou_vr_1_1">北京天气预报</a>' +
    '<div class="clamp2">晴，25 度</div>' +
    '<a class=resultLink href="/link?url=http%3A%2F%2Fnews.example.cn%2Fweather%2F2026.html" id="sogou_vr_2_1">今日天气新闻 &amp; 出行提示</a>' +
    ' '.repeat(300);
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(page);
});
await new Promise((done) => engine.listen(0, '::1', done));
process.env.ZELVO_TEST_SOGOU_URL = `http://[::1]:${engine.address().port}/web/searchList.jsp`;

const model = await startModelService(answer);
const zelvo = await startZelvo({
  modelPort: model.port,
  tools: {
    web: {
      enabled: true,
      sogou: { enabled: true, max_results: 5 },
      provider: 'auto',
      fetch_limit_bytes: 10485760,
      private_host_whitelist: ['::1/128'],
    },
  },
});
const sessions = join(zelvo.app, 'picoclaw/sessions');
const browser = await launchChromium();
let page;
let error = null;
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true });
  page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  const input = page.locator('.chat-input');
  const reply = page.locator('.msg.assistant:not(.fold)');
  const items = page.locator('.conv-item');
  const ask = async (text, expect) => {
    await input.fill(text);
    await input.press('Enter');
    await reply.filter({ hasText: expect }).waitFor({ timeout: 30000 });
    await eventually('the turn to end', async () => (await page.locator('.typing').count()) === 0, 20000);
  };

  step('two conversations');
  await page.goto(zelvo.loginUrl);
  await page.locator('.status-button', { hasText: '运行中' }).waitFor({ timeout: 90000 });
  await page.locator('.conn', { hasText: '已连接' }).waitFor({ timeout: 20000 });
  await ask('第一个对话：整理预算', '预算表已记下');
  await page.getByRole('button', { name: '新对话' }).click();
  await page.locator('.conn', { hasText: '已连接' }).waitFor({ timeout: 20000 });
  assert.equal(await reply.count(), 0);
  await ask('第二个对话：整理会议', '会议纪要已整理');
  await eventually('both listed', async () => (await items.count()) === 2);

  step('a reload lists both, newest first, and opens the last one');
  await page.reload();
  await eventually('the list', async () => (await items.count()) === 2);
  assert.deepEqual(await page.locator('.conv-title').allInnerTexts(), ['第二个对话：整理会议', '第一个对话：整理预算']);
  await reply.filter({ hasText: '会议纪要已整理' }).waitFor({ timeout: 10000 });
  assert.equal(await page.locator('.msg.user .user-text').first().innerText(), '第二个对话：整理会议');
  await page.screenshot({ path: join(shots, 'conversations-dark.png') });

  step('the first conversation continues where it was');
  await items.filter({ hasText: '第一个对话' }).locator('.conv-open').click();
  await reply.filter({ hasText: '预算表已记下' }).waitFor({ timeout: 10000 });
  assert.equal(await reply.filter({ hasText: '会议纪要' }).count(), 0);
  await page.locator('.conn', { hasText: '已连接' }).waitFor({ timeout: 20000 });
  await ask('再加一项', '收到：再加一项');
  const heard = model.requests.at(-1).messages.map((m) => String(m.content));
  assert.ok(heard.some((c) => c.includes('第一个对话：整理预算')), 'the model did not get the earlier turn');
  assert.ok(!heard.some((c) => c.includes('第二个对话')), 'the model got the other conversation');

  step('rename and search');
  const first = items.filter({ hasText: '第一个对话' });
  await first.getByTitle('对话操作').click();
  await page.locator('.conv-menu').getByText('重命名').click();
  await page.locator('.dialog input').fill('预算讨论');
  await page.locator('.dialog').getByText('保存').click();
  await page.locator('.conv-title', { hasText: '预算讨论' }).waitFor();
  await page.getByPlaceholder('搜索对话').fill('预算表');
  await eventually('the search', async () => (await items.count()) === 1);
  assert.equal(await page.locator('.conv-title').innerText(), '预算讨论');
  assert.match(await page.locator('.conv-match').innerText(), /预算表已记下/);
  await page.screenshot({ path: join(shots, 'conversations-search-dark.png') });
  await page.getByPlaceholder('搜索对话').fill('');
  await eventually('the whole list', async () => (await items.count()) === 2);

  step('export as Markdown and as Word');
  const exportAs = async (label) => {
    await items.filter({ hasText: '预算讨论' }).getByTitle('对话操作').click();
    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('.conv-menu').getByText(label).click()]);
    const path = join(zelvo.root, download.suggestedFilename());
    await download.saveAs(path);
    return { name: download.suggestedFilename(), path };
  };
  const md = await exportAs('导出 Markdown');
  assert.equal(md.name, '预算讨论.md');
  const mdText = readFileSync(md.path, 'utf8');
  for (const s of ['# 预算讨论', '第一个对话：整理预算', '预算表已记下', '再加一项']) assert.ok(mdText.includes(s), `${s} missing from ${mdText}`);
  const docx = await exportAs('导出 Word');
  assert.equal(docx.name, '预算讨论.docx');
  const text = spawnSync(join(zelvo.app, 'zelvo'), ['skill', 'vedudodi', '--path', docx.path], { env: zelvo.env, encoding: 'utf8' });
  assert.equal(text.status, 0, text.stderr);
  for (const s of ['预算讨论', '第一个对话：整理预算', '预算表已记下']) assert.ok(text.stdout.includes(s), `${s} missing from the DOCX`);

  step('delete the second conversation');
  const second = items.filter({ hasText: '第二个对话' });
  const secondFiles = () => spawnSync('grep', ['-l', '第二个对话', '-r', sessions], { encoding: 'utf8' }).stdout.trim();
  assert.notEqual(secondFiles(), '');
  await second.getByTitle('对话操作').click();
  await page.locator('.conv-menu').getByText('删除').click();
  await page.locator('.dialog').getByText('删除', { exact: true }).click();
  await eventually('the list without it', async () => (await items.count()) === 1);
  assert.equal(secondFiles(), '');

  step('a document the agent made shows as a file that opens (served: downloads)');
  await page.getByRole('button', { name: '新对话' }).click();
  await page.locator('.conn', { hasText: '已连接' }).waitFor({ timeout: 20000 });
  await ask('请起草通知', '通知已生成');
  const tools = page.locator('.msg.tools');
  await eventually('two finished calls', async () => (await tools.locator('.tool-state.done').count()) === 2, 20000);
  const chip = page.locator('.file-chip', { hasText: '通知.docx' });
  await chip.waitFor();
  assert.equal(await page.locator('.file-chip', { hasText: '通知.md' }).count(), 1);
  const [opened] = await Promise.all([page.waitForEvent('download'), chip.getByText('打开', { exact: true }).click()]);
  assert.equal(opened.suggestedFilename(), '通知.docx');
  assert.equal(readFileSync(await opened.path()).subarray(0, 2).toString(), 'PK');
  await page.screenshot({ path: join(shots, 'conversations-files-dark.png') });

  step('a failing tool call says so');
  await ask('读系统文件', '无法读取');
  const failed = page.locator('.msg.tools.failed');
  await failed.waitFor();
  assert.match(await failed.locator('.tool-state.failed').innerText(), /^失败：/);
  await failed.locator('.fold-line').click();
  assert.match(await failed.locator('.tool-result').innerText(), /outside|not inside|不在|refused/i);

  step('the reload keeps thoughts, tool calls and their outcomes; a chat from WeChat is listed with its mark');
  // A chat the gateway kept for a WeChat user, a day old.
  const wechat = join(sessions, 'weixin%3Aalice%40im.wechat.jsonl');
  const dayAgo = Date.now() - 86400000;
  writeFileSync(
    wechat,
    [
      { meta: { id: 'weixin:alice@im.wechat', ts: dayAgo } },
      { role: 'user', content: '微信里问的问题', ts: dayAgo },
      { role: 'assistant', content: '微信里的回答', ts: dayAgo + 2000 },
    ]
      .map((l) => JSON.stringify(l) + '\n')
      .join(''),
  );
  await page.reload();
  const marked = page.locator('.conv-item', { has: page.locator('.conv-mark') });
  await marked.waitFor({ timeout: 10000 });
  assert.equal(await page.locator('.conv-mark').count(), 1);
  assert.match(await marked.locator('.conv-title').innerText(), /^微信\s*微信里问的问题$/);
  await reply.filter({ hasText: '无法读取' }).waitFor({ timeout: 10000 });
  assert.equal(await page.locator('.msg.thought').count(), 1);
  assert.equal(await page.locator('.msg.tools.failed').count(), 1);
  assert.equal(await page.locator('.tool-state.done').count(), 2);
  await page.locator('.file-chip', { hasText: '通知.docx' }).waitFor();
  await page.screenshot({ path: join(shots, 'conversations-reloaded-dark.png') });

  step('a web search shows its sources as chips that open outside');
  await ask('查一下北京天气', '北京今天晴');
  const chips = page.locator('.source-chip');
  await eventually('two source chips', async () => (await chips.count()) === 2, 20000);
  assert.deepEqual(await chips.locator('.chip-name').allInnerTexts(), ['北京天气预报', '今日天气新闻 & 出行提示']);
  assert.deepEqual(await chips.locator('.source-host').allInnerTexts(), ['weather.example', 'news.example.cn']);
  assert.equal(await chips.first().getAttribute('href'), 'https://weather.example/bj');
  assert.equal(await chips.first().getAttribute('target'), '_blank');
  assert.match(await chips.first().getAttribute('rel'), /noopener/);
  await page.screenshot({ path: join(shots, 'chat-web-sources-dark.png') });

  step('a refused question keeps its text, with 重试 and the way to the models page');
  const security = join(zelvo.app, 'picoclaw/.security.yml');
  const keyed = readFileSync(security, 'utf8');
  writeFileSync(security, keyed.replace(/api_keys:\n\s+- sk-page\n/, 'api_keys: []\n'));
  await page.locator('.status-button').click();
  await page.locator('.status-menu').getByText('重启服务').click().catch(async () => {
    await page.locator('.status-menu').getByText('停止服务').click();
    await page.locator('.status-button', { hasText: '已停止' }).waitFor({ timeout: 20000 });
    await page.locator('.status-menu').getByText('启动服务').click();
  });
  await page.locator('.status-button', { hasText: '运行中' }).waitFor({ timeout: 40000 });
  await page.mouse.click(640, 700);
  await page.locator('.conn', { hasText: '已连接' }).waitFor({ timeout: 20000 });
  const long = '这是一段很长的提问，不应该因为没有配置密钥而丢失。';
  await input.fill(long);
  await input.press('Enter');
  await page.locator('.msg.user.unsent', { hasText: long }).waitFor({ timeout: 20000 });
  await page.locator('.chat-error', { hasText: 'API Key' }).waitFor();
  await page.screenshot({ path: join(shots, 'chat-unsent-dark.png') });
  writeFileSync(security, keyed);
  await page.getByRole('button', { name: '去配置大模型' }).click();
  assert.equal(await page.locator('.page:visible .title').innerText(), '大模型配置');

  assert.deepEqual(pageErrors, []);
  console.log(`conversations e2e: ${steps.length} steps passed`);
} catch (e) {
  error = e;
} finally {
  engine.close();
  await finishRun({ error, page, shot: join(shots, 'conversations-failure.png'), browser, zelvo, model });
}
