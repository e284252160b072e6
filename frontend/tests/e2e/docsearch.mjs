// 文档搜索 as a person uses it: turn the index on for the suggested
// Documents folder, watch it fill, search with a phrase and a filter, and
// hand a hit to the chat, whose model then reads it. Screenshots go to
// ZELVO_SHOTS.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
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
async function* answer(request) {
  const q = lastUser(request);
  if (q.includes('第三季度预算')) yield { text: '已读到附件：第三季度预算共三项。' };
  else yield { text: `收到：${q.slice(0, 20)}` };
}

const model = await startModelService(answer);
let docs = '';
const zelvo = await startZelvo({
  modelPort: model.port,
  prepare: async ({ root, skill }) => {
    // The Linux build's home is root: its Documents folder is the suggestion.
    docs = join(root, 'Documents');
    mkdirSync(join(docs, '2025'), { recursive: true });
    writeFileSync(
      join(docs, '2025/关于第三季度预算的通知.md'),
      '# 关于第三季度预算的通知\n\n各部门：\n\n第三季度预算共三项，请于九月底前报送。\n',
    );
    writeFileSync(join(docs, '会议纪要.md'), '# 会议纪要\n\n讨论了预算，另行通知。\n');
    writeFileSync(join(docs, 'budget-2026.txt'), 'BUDGET 2026: travel, training, equipment\n');
    for (let i = 0; i < 40; i++) writeFileSync(join(docs, `note-${i}.md`), `# 笔记 ${i}\n\n日常记录 ${i}\n`);
    // A Word document among them, made by our own converter.
    writeFileSync(join(docs, '采购合同.md'), '# 采购合同\n\n甲方向乙方采购办公设备，总价十万元。\n');
    skill('ofdoc', 'convert', '--input', join(docs, '采购合同.md'), '--output', join(docs, '采购合同.docx'));
  },
});
const browser = await launchChromium();
let page;
let error = null;
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(zelvo.loginUrl);
  await page.locator('.status-button', { hasText: '运行中' }).waitFor({ timeout: 90000 });

  console.log('- nothing is indexed before the user agrees');
  await page.locator('.nav-entry', { hasText: '文档搜索' }).click();
  const card = page.locator('.docsearch-page');
  await card.getByText('文档搜索尚未开启').waitFor();
  assert.equal(existsSync(join(zelvo.app, 'docsearch/index.db')), false);
  await page.screenshot({ path: join(shots, 'docsearch-off-dark.png') });

  console.log('- the suggested Documents folder, turned on');
  await card.locator('.folder-item.suggested', { hasText: docs }).getByRole('button', { name: '添加' }).click();
  await card.getByRole('button', { name: '开启文档搜索' }).click();
  await card.getByText('已保存，正在后台建立索引').waitFor();
  await eventually(
    'the index to fill',
    async () => /共 4[45] 个文档/.test(await card.locator('.docsearch-summary').innerText().catch(() => '')),
    60000,
  );
  assert.match(await card.locator('.docsearch-summary').innerText(), /上次完成：\d{4}-\d\d-\d\d/);

  console.log('- search: words, a phrase, a format');
  const query = card.getByLabel('搜索文档');
  const hits = card.locator('.doc-hit');
  await query.fill('预算 通知');
  await query.press('Enter');
  await eventually('two hits', async () => (await hits.count()) === 2);
  // The one named for it first.
  assert.equal(await hits.first().locator('.doc-name').innerText(), '关于第三季度预算的通知.md');
  assert.deepEqual([...new Set(await hits.first().locator('mark').allInnerTexts())].sort(), ['通知', '预算'].sort());
  await query.fill('"第三季度预算"');
  await query.press('Enter');
  await eventually('one hit', async () => (await hits.count()) === 1);
  await query.fill('采购');
  await card.getByLabel('格式').selectOption('docx');
  await query.press('Enter');
  await eventually('the Word document', async () => (await hits.locator('.doc-name').allInnerTexts()).join() === '采购合同.docx');
  await card.getByLabel('格式').selectOption('');
  await query.fill('预算 通知');
  await query.press('Enter');
  await eventually('two hits again', async () => (await hits.count()) === 2);
  await page.screenshot({ path: join(shots, 'docsearch-results-dark.png') });

  console.log('- a hit joins the chat, and the model reads it');
  await hits.first().getByRole('button', { name: '加入对话' }).click();
  await page.locator('.pending .chip', { hasText: '关于第三季度预算的通知.md' }).waitFor({ timeout: 20000 });
  await page.locator('.conn', { hasText: '已连接' }).waitFor({ timeout: 20000 });
  await page.screenshot({ path: join(shots, 'docsearch-attached-dark.png') });
  const input = page.locator('.chat-input');
  await input.fill('帮我看看这份通知');
  await input.press('Enter');
  await page.locator('.msg.assistant', { hasText: '已读到附件' }).waitFor({ timeout: 30000 });
  const heard = JSON.stringify(model.requests.at(-1).messages);
  assert.ok(heard.includes('请于九月底前报送'), 'the model did not get the document');
  assert.deepEqual(pageErrors, []);
} catch (e) {
  error = e;
}
await finishRun({ error, page, shot: join(shots, 'docsearch-failure.png'), browser, zelvo, model });
