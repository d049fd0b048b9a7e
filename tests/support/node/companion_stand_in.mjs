// A companion app's command-line server for the tests, built on the MCP SDK's server over stdio.
//
//   node companion_stand_in.mjs --version          prints a version line (padded, as some apps do)
//   node companion_stand_in.mjs mcp [--log FILE]   serves MCP on standard input and output
//   node companion_stand_in.mjs mcp --connect ADDR serves MCP for a running window: "127.0.0.1:PORT"
//                                                  or a bare port, as the live bridge passes it
//
// Every tool answers one text block holding {"tool": <name>, "arguments": <what arrived>}, so a
// test sees what reached the app; each call is appended to FILE as one JSON line first. A call
// whose arguments hold "crash": true writes a line to standard error and ends the process in the
// middle of the call. In connect mode each call goes to the window instead, one connection a call
// carrying {"id":1,"method":"tool.call","params":{"name","arguments"}}, and the text block holds
// the window's "result".
import {appendFileSync} from 'node:fs';
import {connect} from 'node:net';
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
const connectAt = args.indexOf('--connect');
const windowAddr = connectAt >= 0 ? args[connectAt + 1] : null;

// One tool call sent to the window; resolves with its answer's "result".
function callWindow(name, received) {
  const [host, port] = windowAddr.includes(':') ? windowAddr.split(':') : ['127.0.0.1', windowAddr];
  return new Promise((resolve, reject) => {
    const socket = connect(Number(port), host, () => {
      socket.write(JSON.stringify({id: 1, method: 'tool.call', params: {name, arguments: received ?? null}}) + '\n');
    });
    let data = '';
    socket.setEncoding('utf8');
    socket.setTimeout(10000, () => socket.destroy(new Error('the window did not answer')));
    socket.on('data', (chunk) => {
      data += chunk;
      const end = data.indexOf('\n');
      if (end < 0) return;
      socket.end();
      try { resolve(JSON.parse(data.slice(0, end)).result); } catch (error) { reject(error); }
    });
    socket.on('error', reject);
    socket.on('close', () => reject(new Error('the window closed the connection without an answer')));
  });
}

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
  if (windowAddr) {
    try {
      return {content: [{type: 'text', text: JSON.stringify(await callWindow(name, received))}]};
    } catch (error) {
      return {content: [{type: 'text', text: `the window could not be reached: ${error.message}`}], isError: true};
    }
  }
  return {content: [{type: 'text', text: JSON.stringify({tool: name, arguments: received ?? null})}]};
});
await server.connect(new StdioServerTransport());
