// An MCP server made with the official SDK, for the gateway's tests: one
// tool, echo_upper. It writes its process id to $ECHO_PID_FILE so that a test
// can kill it, and tells the environment it was given through echo_env.
// Over standard input and output; with `--http PORT` as a streamable HTTP
// server at http://127.0.0.1:PORT/mcp instead (it prints "listening").

import { randomUUID } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { CallToolRequestSchema, ListToolsRequestSchema } from '@modelcontextprotocol/sdk/types.js';

const server = new Server({ name: 'echo', version: '1.0.0' }, { capabilities: { tools: {} } });

server.setRequestHandler(ListToolsRequestSchema, async () => ({
  tools: [
    {
      name: 'echo_upper',
      description: 'Returns the text in capitals',
      inputSchema: { type: 'object', properties: { text: { type: 'string' } }, required: ['text'] },
    },
    {
      name: 'echo_env',
      description: 'Returns the value of an environment variable',
      inputSchema: { type: 'object', properties: { name: { type: 'string' } }, required: ['name'] },
    },
  ],
}));

server.setRequestHandler(CallToolRequestSchema, async (request) => {
  const args = request.params.arguments ?? {};
  if (request.params.name === 'echo_upper') {
    return { content: [{ type: 'text', text: String(args.text ?? '').toUpperCase() }] };
  }
  if (request.params.name === 'echo_env') {
    const value = process.env[String(args.name)];
    return { content: [{ type: 'text', text: value === undefined ? '(unset)' : value }] };
  }
  return { content: [{ type: 'text', text: `no tool ${request.params.name}` }], isError: true };
});

const httpAt = process.argv.indexOf('--http');
if (httpAt >= 0) {
  const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: () => randomUUID() });
  await server.connect(transport);
  const http = createServer((req, res) => {
    if (req.url !== '/mcp') {
      res.writeHead(404).end();
      return;
    }
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => transport.handleRequest(req, res, body ? JSON.parse(body) : undefined));
  });
  http.listen(Number(process.argv[httpAt + 1]), '127.0.0.1', () => console.log('listening'));
} else {
  await server.connect(new StdioServerTransport());
  if (process.env.ECHO_PID_FILE) writeFileSync(process.env.ECHO_PID_FILE, String(process.pid));
  console.error('echo server ready');
}
