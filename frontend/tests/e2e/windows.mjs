// The Windows build as a person meets it, under Wine: zelvo.exe serves the
// page and supervises picoclaw.exe; Chromium on this machine logs in through
// the printed address (Wine's sockets are the host's). Screenshots go to
// ZELVO_SHOTS; the idle memory of the processes the run started is printed.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { CHROMIUM, eventually, finishRun, launchChromium, startModelService, startZelvo } from '../support/harness.mjs';

if (!existsSync(CHROMIUM)) {
  console.log(`skipped: no browser at ${CHROMIUM}`);
  process.exit(77);
}
if (!process.env.ZELVO_BIN?.endsWith('.exe')) throw new Error('ZELVO_BIN must name zelvo.exe');
const shots = process.env.ZELVO_SHOTS || join(process.cwd(), 'screenshots');
mkdirSync(shots, { recursive: true });

const pad = (n) => String(n).padStart(2, '0');
const now = new Date();
const today = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;

async function* answer(request) {
  const last = request.messages.at(-1);
  if (last.role === 'tool') {
    yield { text: `工具返回：${String(last.content).includes('worklog') ? '有 worklog 技能' : String(last.content).slice(0, 60)}` };
    return;
  }
  yield { reasoning: '先看看技能目录。' };
  yield { toolCall: { name: 'list_dir', arguments: '{"path":"skills"}' } };
}

const allProcesses = () => readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number);

// The processes this run started: zelvo.exe and whatever it started in turn.
// Wine gives every Windows process a Linux parent of its own choosing (init),
// so the run is told by the environment they all inherit, not by the Linux
// parent links or by names, which any other process may bear.
function startedBy(run) {
  const marker = `XDG_RUNTIME_DIR=${join(run.root, 'run')}`;
  return allProcesses().filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(marker);
    } catch {
      // gone meanwhile
      return false;
    }
  });
}

// Proportional set size (kB) of the processes among pids whose command line matches.
function pssOf(pattern, pids) {
  let total = 0;
  const found = [];
  for (const pid of pids) {
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ');
      if (!pattern.test(cmd)) continue;
      const kb = Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
      total += kb;
      found.push(cmd.trim().split(/\s+/)[0]);
    } catch {
      // gone meanwhile
    }
  }
  return { total, found };
}

const steps = [];
const step = (name) => {
  steps.push(name);
  console.log(`- ${name}`);
};

const model = await startModelService(answer);
const zelvo = await startZelvo({
  modelPort: model.port,
  prepare: ({ skill }) => skill('worklog', 'add', '--date', today, '--item', '在 Wine 下核对 Windows 版'),
});
const browser = await launchChromium();
let page;
let error = null;
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));

  step('log in through the address zelvo.exe printed');
  await page.goto(zelvo.loginUrl);
  assert.equal(new URL(page.url()).pathname, '/');

  step('the Windows gateway runs and the chat connects');
  await page.locator('.status-button', { hasText: '运行中' }).waitFor({ timeout: 120000 });
  await page.locator('.conn', { hasText: '已连接' }).waitFor({ timeout: 30000 });

  step('a chat turn: a tool call inside the workspace, then the answer');
  const input = page.locator('.chat-input');
  await input.fill('有哪些技能？');
  await input.press('Enter');
  const reply = page.locator('.msg.assistant:not(.fold)');
  await reply.filter({ hasText: '有 worklog 技能' }).waitFor({ timeout: 30000 });
  assert.equal(await page.locator('.msg.tools').count(), 1);
  await page.screenshot({ path: join(shots, 'windows-chat.png') });

  step('idle memory of zelvo.exe and picoclaw.exe');
  await new Promise((r) => setTimeout(r, 3000));
  // A process that only bears the gateway's name (as a compiler working on
  // src/picoclaw/ did) must not count.
  const decoy = spawn('bash', ['-c', 'exec -a picoclaw.exe sleep 60'], { stdio: 'ignore' });
  await eventually('the decoy to start', () => {
    try {
      return readFileSync(`/proc/${decoy.pid}/cmdline`, 'utf8').startsWith('picoclaw.exe');
    } catch {
      return false;
    }
  });
  const ours = startedBy(zelvo);
  decoy.kill();
  assert.ok(!ours.includes(decoy.pid), 'a process named like ours was counted');
  const zelvoMem = pssOf(/zelvo\.exe/i, ours);
  const gatewayMem = pssOf(/picoclaw/i, ours);
  const wineMem = pssOf(/^(C:\\windows\\system32\\|\/usr\/lib\/wine\/wineserver)/i, allProcesses());
  assert.ok(zelvoMem.total > 0 && gatewayMem.total > 0, `found ${zelvoMem.found} / ${gatewayMem.found}`);
  console.log(
    `  idle PSS: zelvo.exe ${(zelvoMem.total / 1024).toFixed(1)} MB, picoclaw.exe ${(gatewayMem.total / 1024).toFixed(1)} MB,` +
      ` together ${((zelvoMem.total + gatewayMem.total) / 1024).toFixed(1)} MB (Wine's own services ${(wineMem.total / 1024).toFixed(1)} MB)`,
  );

  step('the work log shows the entry the skill wrote');
  await page.locator('.nav-entry', { hasText: '我的日志' }).first().click();
  await page.locator(`.page:visible .doc-body h3[data-day="${today}"]`).waitFor({ timeout: 20000 });
  await page.locator('.page:visible .doc-body', { hasText: '在 Wine 下核对 Windows 版' }).waitFor();
  await page.screenshot({ path: join(shots, 'windows-worklog.png') });

  step('the models page lists the configured model');
  await page.locator('.nav-entry', { hasText: '大模型' }).first().click();
  await page.locator('.page:visible .model-card', { hasText: 'stand-in' }).waitFor({ timeout: 20000 });
  await page.screenshot({ path: join(shots, 'windows-models.png') });

  assert.deepEqual(pageErrors, []);
  console.log(`windows page e2e: ${steps.length} steps passed`);
} catch (e) {
  error = e;
} finally {
  await finishRun({ error, page, shot: join(shots, 'windows-failure.png'), browser, zelvo, model });
}
