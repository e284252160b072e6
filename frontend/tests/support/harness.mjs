// What the browser tests and the page benchmark share: a serving zelvo in
// a temporary folder with its own gateway, a stand-in model service, and
// Debian's Chromium driven through playwright-core.

import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createServer as createNetServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const CHROMIUM = process.env.ZELVO_CHROMIUM || '/usr/bin/chromium';

// The clock the date-dependent browser tests set for zelvo, its gateway and
// the page: ZELVO_TEST_DATE (YYYY-MM-DD) at 09:30 local time, by default a
// fixed day, so that no run depends on the day it runs on.
export function testClockStart(date = process.env.ZELVO_TEST_DATE || '2026-06-17') {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!m) throw new Error(`ZELVO_TEST_DATE must be YYYY-MM-DD, not ${date}`);
  const clock = {
    start: new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 9, 30).getTime(),
    // It read base when the real clock read realBase, and runs on from there.
    base: 0,
    realBase: Date.now(),
    now: () => clock.base + (Date.now() - clock.realBase),
    // Moves the clock to ms (zelvo follows once told: syncClock).
    jumpTo: (ms) => {
      clock.base = ms;
      clock.realBase = Date.now();
    },
  };
  clock.base = clock.start;
  return clock;
}

// A browser context whose page reads the test's clock.
export async function newContextAt(browser, clock, options = {}) {
  const context = await browser.newContext(options);
  if (clock) await context.clock.install({ time: clock.now() });
  return context;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createNetServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

export async function eventually(what, check, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The model services' rules (tests/support/model_rules.cpp): what the real
// service of the profile would refuse, as {status, body}, or null.
const MODEL_RULES =
  process.env.ZELVO_MODEL_RULES || fileURLToPath(new URL('../../../build/test/tests/model_rules', import.meta.url));
export function modelServiceRefusal(body, profile = process.env.ZELVO_MODEL_PROFILE || 'openai') {
  const r = spawnSync(MODEL_RULES, [profile], { input: body, encoding: 'utf8' });
  if (r.error || (r.status !== 0 && r.status !== 1)) {
    throw new Error(`model_rules (${MODEL_RULES}) could not check a request: ${r.error || r.stderr}`);
  }
  if (r.status === 0) return null;
  const nl = r.stdout.indexOf('\n');
  return { status: Number(r.stdout.slice(0, nl)), body: r.stdout.slice(nl + 1).trimEnd() };
}

// An OpenAI-style chat completion service that refuses what the real service
// of the profile refuses; `answer(request)` returns the pieces of the reply:
// {text}, {reasoning} or {toolCall: {name, arguments}}. `refused` keeps the
// refusals it answered with.
export async function startModelService(answer, { profile } = {}) {
  const requests = [];
  const refused = [];
  const server = createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (c) => (body += c));
    req.on('end', async () => {
      const refusal = modelServiceRefusal(body, profile);
      if (refusal) {
        refused.push(refusal);
        res.writeHead(refusal.status, { 'Content-Type': 'application/json' }).end(refusal.body);
        return;
      }
      const request = JSON.parse(body);
      requests.push(request);
      // A script may have the service refuse in its own words: {refuse: {status, body}}.
      const pieces = answer(request);
      const first = await pieces.next();
      if (first.value?.refuse) {
        refused.push(first.value.refuse);
        res.writeHead(first.value.refuse.status, { 'Content-Type': 'application/json' }).end(first.value.refuse.body);
        return;
      }
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
      const send = (delta, finish = null) =>
        res.write(`data: ${JSON.stringify({ id: 'c1', object: 'chat.completion.chunk', choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`);
      let toolCalls = 0;
      const rest = async function* () {
        if (!first.done) yield first.value;
        yield* pieces;
      };
      for await (const piece of rest()) {
        if (piece.delay) await new Promise((r) => setTimeout(r, piece.delay));
        if (piece.text !== undefined) send({ content: piece.text });
        if (piece.reasoning !== undefined) send({ reasoning_content: piece.reasoning });
        if (piece.toolCall) {
          send({
            tool_calls: [
              {
                index: toolCalls,
                id: `call_${toolCalls + 1}`,
                type: 'function',
                function: { name: piece.toolCall.name, arguments: piece.toolCall.arguments },
              },
            ],
          });
          toolCalls++;
        }
      }
      send({}, toolCalls ? 'tool_calls' : 'stop');
      res.end('data: [DONE]\n\n');
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { port: server.address().port, requests, refused, close: () => new Promise((r) => server.close(r)) };
}

// zelvo in a temporary folder, serving its page; resolves once it printed
// the login address. A Windows build (zelvo.exe) runs under Wine, told to
// open no browser window of its own.
// With a clock (testClockStart), zelvo, its gateway and its skill commands
// read that clock instead of the system's.
export async function startZelvo({ modelPort, binary = process.env.ZELVO_BIN, prepare, tools, clock }) {
  if (!binary || !existsSync(binary)) throw new Error('ZELVO_BIN must name the zelvo executable');
  const windows = binary.endsWith('.exe');
  const root = mkdtempSync(join(tmpdir(), 'zelvo-page-'));
  const app = join(root, 'app');
  const pico = join(app, 'picoclaw');
  mkdirSync(pico, { recursive: true });
  const exe = join(app, windows ? 'zelvo.exe' : 'zelvo');
  copyFileSync(binary, exe);
  const pdf = join(dirname(binary), 'libzelvo_pdf.so');
  if (!windows && existsSync(pdf)) copyFileSync(pdf, join(app, 'libzelvo_pdf.so'));
  // zelvo ends with this test even when it is killed (a time-out): the
  // kernel sends it SIGTERM when its parent goes.
  const pdeathsig = !windows && existsSync('/usr/bin/setpriv');
  const run = (args) =>
    windows ? ['wine', [exe, ...args]] : pdeathsig ? ['/usr/bin/setpriv', ['--pdeathsig', 'TERM', exe, ...args]] : [exe, args];
  const gatewayPort = await freePort();
  writeFileSync(
    join(pico, 'picoclaw.json'),
    JSON.stringify({
      version: 3,
      agents: { defaults: { model_name: 'stand-in' } },
      model_list: [{ model_name: 'stand-in', model: 'openai/stand-in', api_base: `http://127.0.0.1:${modelPort}/v1` }],
      channel_list: { pico: { enabled: true, type: 'pico' } },
      ...(tools ? { tools } : {}),
      gateway: { host: '127.0.0.1', port: gatewayPort, log_level: 'info' },
    }),
  );
  writeFileSync(
    join(pico, '.security.yml'),
    'channel_list:\n  pico:\n    settings:\n      token: tok-page\nmodel_list:\n  stand-in:\n    api_keys:\n      - sk-page\n',
  );
  const runtime = join(root, 'run');
  mkdirSync(runtime, { mode: 0o700 });
  const env = { ...process.env, XDG_RUNTIME_DIR: runtime, XDG_CONFIG_HOME: join(root, 'config') };
  // Wine keeps its prefix's user folders; the Linux build gets a home of its own.
  if (windows) env.ZELVO_NO_BROWSER = '1';
  else env.HOME = root;
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const syncClock = () => {
    const file = join(root, 'clock');
    writeFileSync(`${file}.tmp`, `${clock.base} ${clock.realBase}`);
    renameSync(`${file}.tmp`, file);
  };
  if (clock) {
    env.ZELVO_TEST_CLOCK_FILE = join(root, 'clock');
    syncClock();
  }
  // Skill commands run with the same executable, so they find the same settings.
  const skill = (...args) => {
    const r = spawnSync(...run(['skill', ...args]), { env, encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`zelvo skill ${args.join(' ')}: ${r.stderr}`);
    return r.stdout;
  };
  if (prepare) await prepare({ app, root, skill });
  const child = spawn(...run([]), { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stdout.on('data', (d) => (log += d));
  child.stderr.on('data', (d) => (log += d));
  const loginUrl = await eventually('the login address', () => /打开 (http:\/\/127\.0\.0\.1:\d+\/login\?token=\S+)/.exec(log)?.[1], 30000).catch(
    (e) => {
      child.kill('SIGKILL');
      throw new Error(`${e.message}\n${log}`);
    },
  );
  return {
    root,
    app,
    env,
    loginUrl,
    pid: child.pid,
    log: () => log,
    syncClock,
    async stop() {
      if (child.exitCode === null) {
        // Wine turns SIGINT into the console's Ctrl+C, which zelvo.exe handles.
        child.kill(windows ? 'SIGINT' : 'SIGTERM');
        await eventually('zelvo to exit', () => child.exitCode !== null || child.signalCode !== null, 20000).catch(() =>
          child.kill('SIGKILL'),
        );
      }
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// The loopback stand-in of WeChat's sign-in service
// (tests/gateway/ilink_server.py); script() sets what its status polls answer.
export async function startIlinkStandIn() {
  const dir = mkdtempSync(join(tmpdir(), 'zelvo-ilink-'));
  const made = spawnSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem')]);
  if (made.status !== 0) throw new Error(`openssl: ${made.stderr}`);
  const script = (statuses) => writeFileSync(join(dir, 'statuses'), statuses);
  script('wait');
  const server = new URL('../../../tests/gateway/ilink_server.py', import.meta.url).pathname;
  const child = spawn('python3', [server, dir, join(dir, 'cert.pem'), join(dir, 'key.pem')], { stdio: 'ignore' });
  const port = await eventually('the stand-in WeChat service', () =>
    existsSync(join(dir, 'port')) && existsSync(join(dir, 'tls_port')) ? readFileSync(join(dir, 'port'), 'utf8') : null,
  );
  return {
    base: `http://127.0.0.1:${port}/`,
    link: 'https://liteapp.weixin.qq.com/q/7GiQu1?qrcode=qr-123&bot_type=3',
    script,
    stop() {
      child.kill();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export async function launchChromium() {
  const { chromium } = await import('playwright-core');
  return chromium.launch({
    executablePath: CHROMIUM,
    chromiumSandbox: false,
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-dev-shm-usage',
    ],
  });
}

export function readText(path) {
  return readFileSync(path, 'utf8');
}

// Ends a browser test: on failure a screenshot and the end of zelvo's log;
// in every case the browser, zelvo and the model service are stopped.
export async function finishRun({ error, page, shot, browser, zelvo, model }) {
  if (error) {
    if (page) await page.screenshot({ path: shot }).catch(() => {});
    console.error(error);
    console.error('--- zelvo log ---\n' + zelvo.log().slice(-4000));
    process.exitCode = 1;
  }
  await browser.close();
  await zelvo.stop();
  await model.close();
}
