// A stdio MCP server made with the official SDK, for the gateway's tests: one
// tool, echo_upper. It writes its process id to $ECHO_PID_FILE so that a test
// can kill it, and tells the environment it was given through echo_env.

import { writeFileSync } from 'node:fs';
import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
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

await server.connect(new StdioServerTransport());
if (process.env.ECHO_PID_FILE) writeFileSync(process.env.ECHO_PID_FILE, String(process.pid));
console.error('echo server ready');
