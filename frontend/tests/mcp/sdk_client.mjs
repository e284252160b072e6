// `zelvo mcp` through the official MCP TypeScript SDK's own client: the tools
// listed, a DOCX converted as the skill converts it, a work-log item written,
// and clear errors for a missing file and a path outside the root.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const binary = process.env.ZELVO_BIN;
assert.ok(binary, 'ZELVO_BIN names the zelvo to test');
const dir = mkdtempSync(join(tmpdir(), 'zelvo-mcp-'));
const app = join(dir, 'app');
const root = join(dir, 'root');
mkdirSync(app);
mkdirSync(root);
const zelvo = join(app, 'zelvo');
copyFileSync(binary, zelvo); // its settings and work log live beside it
execFileSync('chmod', ['+x', zelvo]);
writeFileSync(join(root, 'notes.md'), '---\n标题: 季度工作安排\n---\n\n# 一、总体要求\n\n季度营收增长百分之十二。\n');
execFileSync(zelvo, ['skill', 'ofdoc', 'convert', '--input', join(root, 'notes.md'), '--output', join(root, 'notes.docx')]);

const client = new Client({ name: 'zelvo-test', version: '1.0.0' });
const transport = new StdioClientTransport({ command: zelvo, args: ['mcp', '--root', root], stderr: 'pipe' });
let failed = null;
try {
  await client.connect(transport);
  assert.equal(client.getServerVersion().name, 'zelvo');

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name).sort(), [
    'convert_document', 'ledger_add', 'ledger_query', 'ofdoc_convert', 'search_documents', 'worklog_add', 'worklog_get', 'worklog_report',
    'worklog_search',
  ]);
  for (const t of tools) assert.equal(t.inputSchema.type, 'object', t.name);

  const converted = await client.callTool({ name: 'convert_document', arguments: { path: 'notes.docx' } });
  assert.equal(converted.isError, false);
  const cli = execFileSync(zelvo, ['skill', 'vedudodi', '--path', join(root, 'notes.docx')], { encoding: 'utf8' });
  assert.equal(converted.content[0].text, cli.replace(/\n$/, ''));
  assert.match(converted.content[0].text, /季度营收增长百分之十二/);
  assert.equal(converted.structuredContent.format, 'docx');

  const added = await client.callTool({ name: 'worklog_add', arguments: { date: '2026-03-05', item: '通过 MCP 记录' } });
  assert.equal(added.isError, false, added.content[0].text);
  assert.deepEqual(added.structuredContent.items, ['通过 MCP 记录']);
  assert.match(readFileSync(join(app, '我的日志', '2026.md'), 'utf8'), /通过 MCP 记录/);
  const report = await client.callTool({ name: 'worklog_report', arguments: { period: '2026-W10' } });
  assert.equal(report.structuredContent.item_count, 1);

  const missing = await client.callTool({ name: 'convert_document', arguments: { path: 'missing.docx' } });
  assert.equal(missing.isError, true);
  assert.match(missing.content[0].text, /no such file|not found|不存在/i);
  const outside = await client.callTool({ name: 'convert_document', arguments: { path: '/etc/passwd' } });
  assert.equal(outside.isError, true);
  assert.match(outside.content[0].text, /outside|denied/i);
  const climbing = await client.callTool({ name: 'ofdoc_convert', arguments: { input: 'notes.md', output: '../x.docx' } });
  assert.equal(climbing.isError, true);
  await assert.rejects(client.callTool({ name: 'no_such_tool', arguments: {} }), /unknown tool/);
  console.log(`mcp sdk: ${tools.length} tools, conversion equal to the skill's, work log written, errors clear`);
} catch (e) {
  failed = e;
} finally {
  await client.close().catch(() => {});
  rmSync(dir, { recursive: true, force: true });
}
if (failed) {
  console.error(failed);
  process.exit(1);
}
