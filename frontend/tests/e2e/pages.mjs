// The configuration and document pages against a serving zelvo whose work
// log and finance folders were filled by its own skill commands. Screenshots
// of every page and dialog in both themes go to ZELVO_SHOTS.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawnSync } from 'node:child_process';
import {
  CHROMIUM,
  eventually,
  finishRun,
  launchChromium,
  newContextAt,
  startIlinkStandIn,
  startModelService,
  startZelvo,
  testClockStart,
} from '../support/harness.mjs';

if (!existsSync(CHROMIUM)) {
  console.log(`skipped: no browser at ${CHROMIUM}`);
  process.exit(77);
}
const shots = process.env.ZELVO_SHOTS || join(process.cwd(), 'screenshots');
mkdirSync(shots, { recursive: true });

// zelvo, its gateway and the page live on the test's day.
const clock = testClockStart();
const now = new Date(clock.start);
const year = now.getFullYear();
const pad = (n) => String(n).padStart(2, '0');
const today = `${year}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;

// Scheduled jobs as the agent leaves them: one due in an hour (the test
// moves the clock there; its reply comes as a notice), one weekly, one that
// failed, one turned off.
let soon = 0;
function writeJobs(app) {
  soon = clock.now() + 3600000;
  const job = (id, name, schedule, extra = {}) => ({
    id,
    name,
    enabled: true,
    schedule,
    payload: { kind: 'agent_turn', message: `提醒我${name}`, channel: 'pico', to: 'page-reminders' },
    state: {},
    createdAtMs: clock.now(),
    updatedAtMs: clock.now(),
    deleteAfterRun: schedule.kind === 'at',
    ...extra,
  });
  const jobs = [
    job('0000000000000001', '写周报', { kind: 'cron', expr: '0 17 * * 5' }),
    job('0000000000000002', '交报销单', { kind: 'at', atMs: soon }, { state: { nextRunAtMs: soon } }),
    job('0000000000000003', '整理发票', { kind: 'cron', expr: '0 9 1 * *' }, {
      state: { lastRunAtMs: clock.now() - 86400000, lastStatus: 'error', lastError: 'model service unreachable' },
    }),
    job('0000000000000004', '喝水', { kind: 'every', everyMs: 7200000 }, { enabled: false }),
  ];
  mkdirSync(join(app, 'picoclaw/cron'), { recursive: true });
  writeFileSync(join(app, 'picoclaw/cron/jobs.json'), JSON.stringify({ version: 1, jobs }, null, 2));
}

async function prepare({ app, skill }) {
  writeJobs(app);
  // The WeChat channel signs in to the stand-in service.
  const configFile = join(app, 'picoclaw/picoclaw.json');
  const config = JSON.parse(readFileSync(configFile, 'utf8'));
  config.channel_list.weixin = { enabled: false, type: 'weixin', base_url: wechat.base };
  writeFileSync(configFile, JSON.stringify(config));
  // Three days in every month of this year and the last, three items each,
  // and today: also days after today (planned work), so that this year has
  // a month besides today's on every day of the year.
  const lines = [];
  for (const y of [year - 1, year]) {
    for (let m = 1; m <= 12; m++) {
      for (const d of [3, 11, 19]) {
        const date = `${y}-${pad(m)}-${pad(d)}`;
        lines.push(JSON.stringify({ date, items: [`整理${m}月材料`, `与团队评审方案 ${d}`, `跟进客户反馈`] }));
      }
    }
  }
  lines.push(JSON.stringify({ date: today, items: ['完成页面测试'] }));
  const file = join(app, 'entries.jsonl');
  writeFileSync(file, lines.join('\n') + '\n');
  skill('worklog', 'bulk-add', '--file', file);
  skill('financing-ledger', 'add', '--company', 'A公司', '--borrower', 'A公司', '--lender', '某银行', '--amount', '3亿',
    '--term', '1.5亿（2024.8.30-2026.8.27）');
}

const steps = [];
const step = (name) => {
  steps.push(name);
  console.log(`- ${name}`);
};

const wechat = await startIlinkStandIn();
const model = await startModelService(async function* () {
  yield { text: '好的' };
});
// Two MCP servers: one made with the SDK, one whose program does not exist.
const tools = {
  cron: { enabled: true, exec_timeout_minutes: 5, allow_command: true },
  // GLM Search is enabled but has no key: Sogou is the engine in use.
  web: {
    enabled: true,
    sogou: { enabled: true, max_results: 15 },
    glm_search: { enabled: true, base_url: 'https://open.bigmodel.cn/api/paas/v4/web_search', search_engine: 'search_std', max_results: 15 },
    baidu_search: { enabled: false, base_url: 'https://qianfan.baidubce.com/v2/ai_search/web_search', max_results: 15 },
    provider: 'glm_search',
    prefer_native: true,
    fetch_limit_bytes: 10485760,
    format: 'markdown',
  },
  mcp: {
    enabled: true,
    servers: {
      echo: { enabled: true, command: process.execPath, args: [fileURLToPath(new URL('../mcp/echo_server.mjs', import.meta.url))] },
      broken: { enabled: true, command: 'zelvo-no-such-mcp-server' },
    },
  },
};
const zelvo = await startZelvo({ modelPort: model.port, prepare, tools, clock });
const browser = await launchChromium();
let page;
let error = null;
const shot = async (name) => {
  for (const theme of ['dark', 'light']) {
    await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
    await page.screenshot({ path: join(shots, `${name}-${theme}.png`) });
  }
  await page.evaluate(() => (document.documentElement.dataset.theme = localStorage.getItem('zelvo:theme') === 'light' ? 'light' : 'dark'));
};
const visible = (sel, options) => page.locator(`.page:visible ${sel}`, options);
const dialog = () => page.locator('.dialog');
const go = async (label) => {
  await page.locator('.nav-entry', { hasText: label }).first().click();
};
// Nothing may stick out of its card at the smallest window size.
const noOverflow = async () => {
  const bad = await page.evaluate(() =>
    [...document.querySelectorAll('.page:not([style*="display: none"]) .card, .dialog')]
      .filter((c) => c.scrollWidth > c.clientWidth + 1)
      .map((c) => c.className),
  );
  assert.deepEqual(bad, []);
};

try {
  const context = await newContextAt(browser, clock, { viewport: { width: 1024, height: 768 }, acceptDownloads: true });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(zelvo.loginUrl).origin });
  page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(zelvo.loginUrl);
  await page.locator('.status-button', { hasText: '运行中' }).waitFor({ timeout: 90000 });
  const security = join(zelvo.app, 'picoclaw/.security.yml');

  step('models: create a Brenlow model, its key kept in the security file');
  await go('大模型');
  await visible('.model-card').first().waitFor();
  await shot('models');
  await visible('.page-header').getByText('新增模型').click();
  assert.equal(await dialog().locator('.title').innerText(), '选择模型来源');
  await shot('model-source');
  await dialog().getByText('下一步').click();
  assert.equal(await dialog().locator('.title').innerText(), '新增大模型');
  await dialog().locator('input:not([type=password])').fill('Qwen3.6-35B-A3B');
  assert.match(await dialog().locator('.preview').innerText(), /Brenlow-Qwen3\.6-35B-A3B[\s\S]*openai\/Qwen3\.6-35B-A3B/);
  await dialog().locator('input[type=password]').fill('sk-page-secret-123456');
  await shot('model-create');
  await dialog().getByText('创建', { exact: true }).click();
  await visible('.line-message', { hasText: '模型 Brenlow-Qwen3.6-35B-A3B 已新增' }).waitFor();
  const card = visible('.model-card', { hasText: 'Brenlow-Qwen3.6-35B-A3B' });
  await card.waitFor();
  assert.doesNotMatch(await card.innerText(), /sk-page-secret-123456/);
  assert.match(await card.innerText(), /API Key: /);
  assert.match(readFileSync(security, 'utf8'), /sk-page-secret-123456/);

  step('models: editing with an empty key keeps it; delete asks first');
  await card.getByText('编辑').click();
  assert.equal(await dialog().locator('.title').innerText(), '编辑大模型');
  assert.match(await dialog().innerText(), /当前已配置：/);
  await shot('model-edit');
  await dialog().getByText('保存', { exact: true }).click();
  await visible('.line-message', { hasText: '模型 Brenlow-Qwen3.6-35B-A3B 已更新' }).waitFor();
  assert.match(readFileSync(security, 'utf8'), /sk-page-secret-123456/);
  await card.getByText('编辑').click();
  await dialog().getByRole('button', { name: '删除模型' }).click();
  assert.match(await dialog().innerText(), /确认删除模型 Brenlow-Qwen3\.6-35B-A3B 吗/);
  await shot('model-delete');
  await dialog().getByRole('button', { name: '确认删除' }).click();
  await visible('.line-message', { hasText: '模型 Brenlow-Qwen3.6-35B-A3B 已删除' }).waitFor();
  await eventually('the card to go', async () => (await card.count()) === 0);
  assert.doesNotMatch(readFileSync(security, 'utf8'), /sk-page-secret-123456/);
  await noOverflow();

  step('agents: create one with two skills, then edit it');
  await go('Agents');
  await visible('.defaults-card').waitFor();
  await visible('.page-header').getByText('+ 新增 Agent').click();
  assert.equal(await dialog().locator('.title').innerText(), '新增 Agent');
  await dialog().locator('input[placeholder="例如 qa-helper"]').fill('qa-helper');
  await dialog().locator('input[placeholder="例如 QA 助手"]').fill('QA 助手');
  await dialog().locator('.skill-option', { hasText: 'worklog' }).locator('input').check();
  await dialog().locator('.skill-option', { hasText: 'ofdoc' }).locator('input').check();
  await shot('agent-create');
  await dialog().getByText('创建', { exact: true }).click();
  await visible('.line-message', { hasText: 'Agent QA 助手 已新增' }).waitFor();
  const agent = visible('.agent-card', { hasText: 'QA 助手' });
  assert.match(await agent.innerText(), /ofdoc[\s\S]*worklog|worklog[\s\S]*ofdoc/);
  await agent.getByText('编辑').click();
  assert.equal(await dialog().locator('.title').innerText(), '编辑 Agent');
  await dialog().locator('.skill-option', { hasText: 'ofdoc' }).locator('input').uncheck();
  await dialog().getByText('保存', { exact: true }).click();
  await visible('.line-message', { hasText: 'Agent QA 助手 已更新' }).waitFor();
  await eventually('the skill to go', async () => !/ofdoc/.test(await agent.innerText()));
  const config = JSON.parse(readFileSync(join(zelvo.app, 'picoclaw/picoclaw.json'), 'utf8'));
  assert.deepEqual(config.agents.list.find((a) => a.id === 'qa-helper').skills, ['worklog']);
  await visible('.defaults-card').getByText('编辑').click();
  assert.equal(await dialog().locator('.title').innerText(), '编辑默认 Agent');
  assert.equal(await dialog().locator('.skill-option').count(), 0);
  await shot('agent-defaults');
  await page.keyboard.press('Escape');
  assert.equal(await dialog().count(), 0);
  await shot('agents');
  await noOverflow();

  step('tools: the workspace skills are listed');
  await go('工具');
  await visible('.skills-section .count', { hasText: '项' }).waitFor();
  await visible('.skills-section').getByText('展开').click();
  for (const s of ['financing-ledger', 'onlytext', 'ch-official-doc']) await visible('.skills-section .list-item', { hasText: s }).first().waitFor();
  await visible('.engines-section').getByText('展开').click();
  const inUse = visible('.engines-section .list-item', { hasText: '使用中' });
  await inUse.waitFor();
  assert.equal(await inUse.count(), 1);
  assert.match(await inUse.innerText(), /^Sogou/);
  await inUse.scrollIntoViewIfNeeded();
  await shot('tools-engines');
  await visible('.mcp-section').getByText('展开').click();
  // The gateway starts its servers after the page loaded: refresh until they are up.
  await eventually('the MCP servers to be started', async () => {
    await visible('.page-header').getByText('刷新').click().catch(() => {});
    return /运行中[\s\S]*mcp_echo_echo_upper/.test(await visible('.mcp-section').innerText());
  });
  const broken = visible('.mcp-section .list-item', { hasText: 'broken' });
  assert.match(await broken.innerText(), /启动失败[\s\S]*command not found: zelvo-no-such-mcp-server/);
  await shot('tools');
  await visible('.mcp-section').scrollIntoViewIfNeeded();
  await shot('tools-mcp');
  await noOverflow();

  step('tools: scheduled jobs in words, turned off and deleted; a due one answers in its chat with a notice');
  const jobs = visible('.jobs-section');
  await jobs.scrollIntoViewIfNeeded();
  await visible('.page-header').getByText('刷新').click();
  await jobs.locator('.job-item', { hasText: '喝水' }).waitFor();
  const jobText = async (name) => jobs.locator('.job-item', { hasText: name }).innerText();
  assert.match(await jobText('写周报'), /每周五 17:00 · 下次：\d+月\d+日 17:00/);
  assert.match(await jobText('喝水'), /已停用[\s\S]*每 2 小时 · 下次：—/);
  assert.match(await jobText('整理发票'), /上次失败[\s\S]*每月 1 日 09:00[\s\S]*model service unreachable/);
  assert.match(await jobText('交报销单'), /一次/);
  assert.match(await jobs.innerText(), /心跳检查：/);
  await shot('tools-jobs');
  await jobs.locator('.job-item', { hasText: '写周报' }).getByText('停用').click();
  await eventually('the job to be off', async () => /已停用/.test(await jobText('写周报')));
  const stored = () => JSON.parse(readFileSync(join(zelvo.app, 'picoclaw/cron/jobs.json'), 'utf8')).jobs;
  assert.equal(stored().find((j) => j.name === '写周报').enabled, false);
  await jobs.locator('.job-item', { hasText: '喝水' }).getByText('删除').click();
  await eventually('the job to go', async () => (await jobs.locator('.job-item', { hasText: '喝水' }).count()) === 0);
  assert.equal(stored().some((j) => j.name === '喝水'), false);
  const toast = page.locator('.notice-toast', { hasText: '交报销单' });
  clock.jumpTo(soon + 1000);
  await page.context().clock.setSystemTime(clock.now());
  zelvo.syncClock();
  await toast.waitFor({ timeout: 60000 });
  assert.match(await toast.innerText(), /交报销单[\s\S]*好的/);
  await shot('notice-toast');
  await toast.click();
  await visible('.chat-page, .page').locator('text=提醒我交报销单').first().waitFor();
  assert.match(zelvo.log(), /notification: 交报销单: 好的/);
  await shot('notice-conversation');
  await eventually('the one-time job to go once it ran', () => !stored().some((j) => j.name === '交报销单'));

  step('channels: a cancelled sign-in, then one whose QR code a phone reads from the screen');
  await go('聊天通道');
  await visible('.weixin-card').waitFor();
  await shot('channels');
  await visible('.weixin-card').getByText('开通').click();
  assert.equal(await dialog().locator('.title').innerText(), '微信通道授权');
  await dialog().locator('.weixin-qr svg').waitFor({ timeout: 20000 });
  await dialog().getByText('取消', { exact: true }).click();
  await dialog().locator('.line-message', { hasText: '已取消微信授权' }).waitFor({ timeout: 20000 });
  wechat.script('wait,wait,wait,wait,wait,scaned,confirmed');
  await dialog().getByText('关闭').click();
  await visible('.weixin-card').getByText('开通').click();
  const code = dialog().locator('.weixin-qr svg');
  await code.waitFor({ timeout: 20000 });
  await shot('channel-signin');
  const picture = join(shots, 'channel-signin-qr.png');
  await code.screenshot({ path: picture });
  const read = spawnSync('zbarimg', ['--raw', '-q', picture], { encoding: 'utf8' });
  assert.equal(read.stdout.trim(), wechat.link, `zbarimg: ${read.stderr}`);
  await dialog().locator('.line-message', { hasText: '微信授权已完成' }).waitFor({ timeout: 30000 });
  assert.equal(await dialog().locator('.signin-state').innerText(), '已登录\n已启用');
  assert.equal(await dialog().locator('.weixin-qr').count(), 0);
  await shot('channel-signed-in');
  await dialog().getByText('关闭').click();
  assert.equal(await dialog().count(), 0);
  assert.match(await visible('.weixin-card').innerText(), /已配置[\s\S]*已检测到微信授权 token/);

  step('work log: this year opens at today, and switching years keeps the place');
  await go('我的日志');
  const body = visible('.doc-body');
  const todayHeading = body.locator(`h3[data-day="${today}"]`);
  await todayHeading.waitFor();
  const inView = async (loc) =>
    loc.evaluate((el) => {
      const box = el.closest('.doc-body').getBoundingClientRect();
      const r = el.getBoundingClientRect();
      return r.top >= box.top - 1 && r.top < box.bottom;
    });
  assert.equal(await inView(todayHeading), true);
  const openMonths = () => body.locator('details.month[open]').count();
  assert.equal(await openMonths(), 1);
  assert.equal(await visible('.tab.active').innerText(), `${year}年`);
  await shot('worklog');
  await body.evaluate((el) => (el.scrollTop = Math.max(0, el.scrollTop - 120)));
  // Another month opened by hand (January, or February when today is in January).
  const otherMonth = now.getMonth() === 0 ? '02' : '01';
  await body.locator(`details.month[data-month="${year}-${otherMonth}"] > summary`).click();
  const place = await body.evaluate((el) => el.scrollTop);
  await visible('.tab', { hasText: `${year - 1}年` }).click();
  await eventually('last year', async () => (await visible('.tab.active').innerText()) === `${year - 1}年`);
  assert.equal(await openMonths(), 12);
  await visible('.doc-bar').getByText('折叠全部').click();
  assert.equal(await openMonths(), 0);
  await visible('.tab', { hasText: `${year}年` }).click();
  await eventually('this year again', async () => (await visible('.tab.active').innerText()) === `${year}年`);
  await eventually('the place', async () => Math.abs((await body.evaluate((el) => el.scrollTop)) - place) <= 1);
  assert.equal(await openMonths(), 2);
  await noOverflow();

  step('work log: 生成周报 shows this week as Markdown, copies it and saves it as Word');
  await visible('button', { hasText: '生成周报' }).click();
  await dialog().waitFor();
  assert.match(await dialog().locator('.title').innerText(), /^\d{4}年第\d+周工作周报（.+）$/);
  const reportText = await dialog().locator('.report-text').innerText();
  assert.match(reportText, /## 一、本期完成工作[\s\S]*：完成页面测试[\s\S]*## 二、未记录的工作日[\s\S]*## 三、下期计划/);
  await shot('worklog-report');
  await noOverflow();
  await dialog().getByText('复制', { exact: true }).click();
  await dialog().locator('.line-message', { hasText: '已复制到剪贴板' }).waitFor();
  assert.equal((await page.evaluate(() => navigator.clipboard.readText())).trim(), reportText.trim());
  const [download] = await Promise.all([page.waitForEvent('download'), dialog().getByText('导出 Word').click()]);
  assert.match(download.suggestedFilename(), /工作周报.*\.docx$/);
  const saved = readFileSync(await download.path());
  assert.equal(saved.subarray(0, 2).toString(), 'PK');
  await dialog().getByText('关闭').click();
  assert.equal(await dialog().count(), 0);

  step('finance: the ledger of A公司');
  await go('融资管理');
  await visible('.tab', { hasText: 'A公司' }).waitFor();
  await visible('.doc-body h1', { hasText: 'A公司' }).waitFor();
  assert.match(await visible('.doc-body').innerText(), /某银行/);
  await shot('finance');
  await noOverflow();

  step('general: the auto-start box writes and removes the entry; an update check fails in time');
  await go('通用');
  const entry = join(zelvo.root, 'config/autostart/zelvo.desktop');
  const box = visible('.check-row input');
  await box.check();
  await visible('.line-message', { hasText: '已开启开机自启动，系统登录后将后台启动。' }).waitFor();
  assert.equal(existsSync(entry), true);
  await box.uncheck();
  await visible('.line-message', { hasText: '已关闭开机自启动。' }).waitFor();
  assert.equal(existsSync(entry), false);
  const started = Date.now();
  await visible('.update-button', { hasText: '检查更新' }).click();
  await visible('.line-error', { hasText: '检查更新失败: ' }).waitFor({ timeout: 3600 });
  assert.ok(Date.now() - started <= 3600);
  assert.equal(await visible('.update-button').innerText(), '检查更新');
  await shot('general');
  await noOverflow();

  assert.deepEqual(pageErrors, []);
  console.log(`pages e2e: ${steps.length} steps passed`);
} catch (e) {
  error = e;
} finally {
  wechat.stop();
  await finishRun({ error, page, shot: join(shots, 'pages-failure.png'), browser, zelvo, model });
}
