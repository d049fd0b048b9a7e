// A companion app's command-line server for the tests, built on the MCP SDK's server over stdio.
//
//   node companion_stand_in.mjs --version          prints a version line (padded, as some apps do)
//   node companion_stand_in.mjs mcp [--log FILE]   serves MCP on standard input and output
//
// Every tool answers one text block holding {"tool": <name>, "arguments": <what arrived>}, so a
// test sees what reached the app; each call is appended to FILE as one JSON line first. A call
// whose arguments hold "crash": true writes a line to standard error and ends the process in the
// middle of the call.
import {appendFileSync} from 'node:fs';
import {Server} from '@modelcontextprotocol/sdk/server/index.js';
import {StdioServerTransport} from '@modelcontextprotocol/sdk/server/stdio.js';
import {CallToolRequestSchema, ListToolsRequestSchema} from '@modelcontextprotocol/sdk/types.js';

const args = process.argv.slice(2);
if (args.includes('--version')) {
  process.stdout.write('  2.1.0-test  \n');
  process.exit(0);
}
const logAt = args.indexOf('--log');
const log = logAt >= 0 ? args[logAt + 1] : null;

const server = new Server({name: 'companion-stand-in', version: '2.1.0'}, {capabilities: {tools: {}}});
server.setRequestHandler(ListToolsRequestSchema, async () => ({
  tools: [
    {name: 'get_text', description: 'Reads the text', inputSchema: {type: 'object', properties: {}}},
    {name: 'read_range', inputSchema: {type: 'object', properties: {range: {type: 'string'}}}},
  ],
}));
server.setRequestHandler(CallToolRequestSchema, async (request) => {
  const {name, arguments: received} = request.params;
  if (log) appendFileSync(log, JSON.stringify({tool: name, arguments: received ?? null, pid: process.pid}) + '\n');
  if (received && received.crash === true) {
    process.stderr.write('stand-in: crashing on purpose\n', () => process.exit(3));
    return new Promise(() => {});
  }
  return {content: [{type: 'text', text: JSON.stringify({tool: name, arguments: received ?? null})}]};
});
await server.connect(new StdioServerTransport());
