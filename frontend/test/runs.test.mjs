// Command runs and terminals in the window: an unconfined run asks with its exact command line and
// starts only with the user's proof for that line; terminals fed from their events; run cards that
// stream, end and stop; the dev servers; the SDK's provisioning job.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {JSDOM} from 'jsdom';
import {runOf} from '../src/chat.js';
import {createMarkdown} from '../src/markdown.js';
import {bootstrapSdk, cancelSdkBootstrap, followSdkJobs, jobFraction, packageList, sdkBusy, sdkJob, sdkStatus} from '../src/sdk-jobs.js';
import {devServers, followDevServers, forgetDevServers, openDevServer} from '../src/dev-servers.js';
import {PROOF_TOOLS, approvalProof, approvalToken, commandOf} from '../src/run-approval.js';
import {followRuns, forgetRuns, runStatus, statusText} from '../src/run-cards.js';
import {activeTerminal, closeTerminal, mergeBuffered, openTerminal, recoverAgentShells, showAgentShell, terminals} from '../src/terminals.js';
import {StreamPainter} from '../src/stream-paint.js';
import {toolOffer} from '../src/tools.js';
import {sendTurn} from '../src/turn.js';
import {oneCallBackEnd, untilAsked} from './one-call-turn.mjs';

// The back end's token of "echo hi; pwd" (the same vector is checked there).
const ECHO_TOKEN = 'sha256:6f302add846c508148e0720e035bb2f6de8ffff461343741f6a1f81a744e348e';

test('the approval token is the SHA-256 of the command line without its surrounding white space', async () => {
  assert.equal(await approvalToken('echo hi; pwd'), ECHO_TOKEN);
  assert.equal(await approvalToken(' \techo hi; pwd\n\u00a0'), ECHO_TOKEN, 'white space around the line is not part of it');
  assert.notEqual(await approvalToken('echo hi;  pwd'), ECHO_TOKEN, 'white space inside it is');
  assert.equal(commandOf({arguments: JSON.stringify({command: '  ls -l \n'})}), 'ls -l');
  for (const args of [{}, {command: '   '}, {command: 7}, 'not json']) assert.equal(commandOf({arguments: args}), null);
});

const shellTool = (approval) => ({name: 'shell_run_privileged', description: 'runs', category: 'execute',
  requires_approval: approval, required_access: 'read_only', takes_workspace_root: true});
const SCHEMAS = {thimraeditor: {shell_run_privileged: {type: 'object', properties: {}}}};

const privilegedBackEnd = (command) => oneCallBackEnd({id: 'p1', name: 'shell_run_privileged', arguments: {command}, args_truncated: null},
  async () => ({success: true, result: {exit_code: 0, output: 'hi\n'}}));

test('an unconfined run shows its exact command, runs only once allowed, and carries the proof of that command', async () => {
  const dom = new JSDOM('<div id="slot"></div>');
  globalThis.requestAnimationFrame = (cb) => setTimeout(() => cb(0), 0);
  const cases = [
    {what: 'allowed: the call carries the proof', approval: true, answer: 'allow', runs: true},
    {what: 'denied: nothing runs and the model is told', approval: true, answer: 'deny', runs: false},
    {what: 'a binding that waives approvals still asks for this tool', approval: false, answer: 'allow', runs: true},
  ];
  for (const c of cases) {
    const sessionId = `s-priv-${c.answer}-${c.approval}`;
    const b = privilegedBackEnd('  echo hi; pwd ');
    const offer = async () => toolOffer({bindings: [{plugin_id: 'thimraeditor'}]},
      new Map([['thimraeditor', {id: 'thimraeditor', name: 'E', version: '1', plugin_type: 'built_in', tools: [shellTool(c.approval)]}]]),
      SCHEMAS);
    const painter = new StreamPainter(dom.window.document.getElementById('slot'), createMarkdown(dom.window),
      {thinking: 'T', tool: 'Tool', stopped: 'S', ask: 'Run?', askCommand: 'Run unconfined?', usage: () => '', error: (m) => m});
    const before = Date.now();
    const turn = sendTurn({sessionId, agentname: 'scribe', text: 'deploy', api: b.api, offer, execute: b.execute});
    const run = runOf(sessionId);
    painter.attach(run);
    await untilAsked(run, c.what);
    painter.paint(0);
    const card = painter.root.querySelector('.tool-card');
    assert.equal(card.querySelector('.tool-ask span').textContent, 'Run unconfined?', c.what);
    const shown = card.querySelector('.tool-ask .tool-command');
    assert.ok(!shown.hidden, c.what);
    assert.equal(shown.textContent, 'echo hi; pwd', `${c.what}: the card shows the line as it will run`);
    assert.equal(b.executed.length, 0, `${c.what}: nothing runs while it asks`);
    card.querySelector(c.answer === 'allow' ? '.tool-allow' : '.tool-deny').click();
    await turn;
    painter.remove();
    if (c.runs) {
      assert.equal(b.executed.length, 1, c.what);
      const {approval} = b.executed[0];
      assert.equal(approval.approved_by, 'user');
      assert.equal(approval.approval_token, ECHO_TOKEN, c.what);
      assert.ok(Date.parse(approval.approved_at) >= before - 1000, 'approved_at is the moment of the decision');
      assert.deepEqual(b.executed[0].parameters, {command: '  echo hi; pwd '}, 'the agent\'s parameters are passed as they are');
    } else {
      assert.equal(b.executed.length, 0, c.what);
      assert.match(b.requests[1].messages.find((m) => m.tool_call_id === 'p1').content, /declined/);
    }
  }
});

// The back end's token of " echo hi; pwd\n" with GOPATH=/x in the folder "sub" (the same vector
// is checked there).
const FOLDER_TOKEN = 'sha256:aa27b9b45d18db24a0cb92e1310ea5da31b9134fce3b210120348bff8f6e9e97';

test('an unconfined run\'s card shows its environment and folder, notes that the .ssh check is a hint, and its proof covers all three', async () => {
  const asked = PROOF_TOOLS.shell_run_privileged({arguments: {command: ' echo hi; pwd\n', env: {GOPATH: '/x'}, cwd: ' sub '}});
  assert.equal(asked.shown, 'GOPATH=/x\necho hi; pwd', 'the environment, then the line');
  assert.equal(asked.folder, 'sub');
  assert.equal((await approvalProof(asked.token)).approval_token, FOLDER_TOKEN);
  const cases = [
    ['the line alone keeps the token of the line', {command: 'echo hi; pwd'}, ECHO_TOKEN],
    ['a blank folder is the workspace\'s own', {command: 'echo hi; pwd', cwd: '  '}, ECHO_TOKEN],
  ];
  for (const [what, args, token] of cases) {
    const a = PROOF_TOOLS.shell_run_privileged({arguments: args});
    assert.equal(a.folder, null, what);
    assert.equal((await approvalProof(a.token)).approval_token, token, what);
  }
  const other = PROOF_TOOLS.shell_run_privileged({arguments: {command: 'echo hi; pwd', env: {GOPATH: '/x'}, cwd: 'bin'}});
  assert.notEqual((await approvalProof(other.token)).approval_token, FOLDER_TOKEN, 'another folder, another proof');

  // On the card, as the user sees it before Allow.
  const dom = new JSDOM('<div id="slot"></div>');
  globalThis.requestAnimationFrame = (cb) => setTimeout(() => cb(0), 0);
  for (const [what, args, folderText] of [
    ['a folder of its own', {command: 'echo hi; pwd', env: {GOPATH: '/x'}, cwd: 'sub'}, 'In sub.'],
    ['the workspace folder', {command: 'echo hi; pwd'}, 'In the workspace.'],
  ]) {
    const sessionId = `s-priv-folder-${folderText}`;
    const b = oneCallBackEnd({id: 'p2', name: 'shell_run_privileged', arguments: args, args_truncated: null},
      async () => ({success: true, result: {exit_code: 0, output: 'hi\n'}}));
    const offer = async () => toolOffer({bindings: [{plugin_id: 'thimraeditor'}]},
      new Map([['thimraeditor', {id: 'thimraeditor', name: 'E', version: '1', plugin_type: 'built_in', tools: [shellTool(true)]}]]),
      SCHEMAS);
    const painter = new StreamPainter(dom.window.document.getElementById('slot'), createMarkdown(dom.window),
      {thinking: 'T', tool: 'Tool', stopped: 'S', ask: 'Run?', askCommand: 'Run unconfined?', usage: () => '', error: (m) => m,
        askFolder: (folder) => `In ${folder}.`, askFolderRoot: 'In the workspace.', askSshHint: 'Hint, not a wall.'});
    const turn = sendTurn({sessionId, agentname: 'scribe', text: 'deploy', api: b.api, offer, execute: b.execute});
    const run = runOf(sessionId);
    painter.attach(run);
    await untilAsked(run, what);
    painter.paint(0);
    const card = painter.root.querySelector('.tool-card');
    assert.equal(card.querySelector('.tool-ask .tool-command').textContent,
      args.env ? 'GOPATH=/x\necho hi; pwd' : 'echo hi; pwd', what);
    const note = card.querySelector('.tool-ask .tool-ask-note');
    assert.ok(!note.hidden, what);
    assert.equal(note.textContent, `${folderText} Hint, not a wall.`, what);
    card.querySelector('.tool-allow').click();
    await turn;
    painter.remove();
    assert.equal(b.executed.length, 1, what);
    assert.equal(b.executed[0].approval.approval_token, args.env ? FOLDER_TOKEN : ECHO_TOKEN, what);
  }
});

// The back end's events as the bridge delivers them.
function fakeEvents() {
  const handlers = new Map();
  return {
    listen(name, handler) {
      if (!handlers.has(name)) handlers.set(name, new Set());
      handlers.get(name).add(handler);
      return () => handlers.get(name).delete(handler);
    },
    emit(name, payload) { for (const h of [...(handlers.get(name) || [])]) h(payload); },
    listening(name) { return handlers.has(name) ? handlers.get(name).size : 0; },
  };
}

test('the kept output and the events that arrived while it was fetched are joined without a repeat', () => {
  const cases = [
    ['no event meanwhile', '$ ', [], '$ '],
    ['the events repeat the end of what was kept', 'hello\n$ ', ['lo\n', '$ '], 'hello\n$ '],
    ['the events go on past it', 'hel', ['lo', '\n$ '], 'hello\n$ '],
    ['nothing in common', 'abc', ['xyz'], 'abcxyz'],
    ['nothing kept yet', '', ['$ '], '$ '],
  ];
  for (const [what, kept, queued, shown] of cases) assert.equal(mergeBuffered(kept, queued), shown, what);
});

function fakePty() {
  const events = fakeEvents();
  const calls = [];
  let next = 7;
  const api = {
    listen: events.listen,
    async spawn(cwd, cols, rows) { calls.push(['spawn', cwd, cols, rows]); return {id: next++}; },
    async write(id, data) { calls.push(['write', id, data]); },
    async resize(id, cols, rows) { calls.push(['resize', id, cols, rows]); },
    async kill(id) { calls.push(['kill', id]); },
    async buffered(id) {
      calls.push(['buffered', id]);
      // The first prompt arrives while the kept output is on its way.
      events.emit(`pty-output-${id}`, '$ ');
      return '$ ';
    },
  };
  return {api, events, calls};
}

test('a user terminal: opened in its folder, typed into, resized, fed from its events and closed', async () => {
  const {api, events, calls} = fakePty();
  const session = await openTerminal({cwd: '/work/proj', cols: 100, rows: 30}, api);
  assert.deepEqual(calls.slice(0, 2), [['spawn', '/work/proj', 100, 30], ['buffered', 7]]);
  assert.equal(activeTerminal.value, 7);
  const painted = [];
  session.attach((text) => painted.push(text));
  assert.deepEqual(painted, ['$ '], 'the prompt is shown once, though it came both ways');
  await session.input('echo hi\r');
  events.emit('pty-output-7', 'echo hi\r\nhi\r\n$ ');
  assert.equal(painted.join(''), '$ echo hi\r\nhi\r\n$ ');
  await session.resize(100, 30);
  await session.resize(120, 40);
  assert.deepEqual(calls.filter((c) => c[0] !== 'spawn' && c[0] !== 'buffered'),
    [['write', 7, 'echo hi\r'], ['resize', 7, 120, 40]], 'a resize to the size it has is not sent');
  await closeTerminal(session);
  assert.deepEqual(calls.at(-1), ['kill', 7]);
  assert.equal(events.listening('pty-output-7'), 0, 'a closed terminal no longer listens');
  assert.ok(!terminals.value.includes(session));
});

test('an agent\'s shell is shown once, read-only until the user takes it over, with what it printed before', async () => {
  const {api, events, calls} = fakePty();
  const result = {pty_id: 3, command: 'npm run dev', cwd: '/w', cols: 80, rows: 24};
  const session = await showAgentShell(result, 'scribe', api);
  assert.equal(await showAgentShell(result, 'scribe', api), session, 'the same shell is not shown twice');
  events.emit('pty-output-3', 'ready on http://127.0.0.1:5173\r\n');
  const painted = [];
  session.attach((text) => painted.push(text));
  assert.equal(painted.join(''), '$ ready on http://127.0.0.1:5173\r\n', 'a view attached later gets the history');
  await session.input('q');
  assert.equal(calls.filter((c) => c[0] === 'write').length, 0, 'watching does not type');
  session.takeOver();
  await session.input('q');
  assert.deepEqual(calls.filter((c) => c[0] === 'write'), [['write', 3, 'q']]);
  events.emit('pty-exit-3', {exit_code: 0});
  assert.equal(session.exited, true);
  assert.equal(session.exitCode, 0);
  await session.input('x');
  assert.equal(calls.filter((c) => c[0] === 'write').length, 1, 'an ended shell takes no keys');
  assert.equal(await showAgentShell({command: 'x'}, 'scribe', api), null, 'an answer without a session shows none');
  await closeTerminal(session);
  assert.equal(calls.filter((c) => c[0] === 'kill').length, 0, 'an ended shell is not killed again');
});

test('a page loaded anew shows the agents\' shells still open, each once, oldest first, read-only with what they printed', async () => {
  const {api, events, calls} = fakePty();
  const asked = [];
  const lists = {
    scribe: {success: true, result: {runs: [], count: 2, ptys: [
      {pty_id: 12, type: 'interactive', command: 'npm run dev', cwd: '/w', cols: 100, rows: 30, age_ms: 5},
      {pty_id: 11, type: 'interactive', command: 'bash', cwd: '/w', cols: 80, rows: 24, age_ms: 900}]}},
    ivra: {success: false, result: null, error: 'no such agent'},
    veska: {success: true, result: {runs: [], count: 0, ptys: []}},
  };
  api.agentShells = async (agent) => {
    asked.push(agent);
    if (agent === 'broken') throw new Error('the call failed');
    return lists[agent];
  };
  const already = await showAgentShell({pty_id: 11, command: 'bash', cwd: '/w', cols: 80, rows: 24}, 'scribe', api);
  await recoverAgentShells(['broken', 'scribe', 'ivra', 'veska'], api);
  assert.deepEqual(asked, ['broken', 'scribe', 'ivra', 'veska'], 'a failing list does not stop the others');
  const shown = terminals.value.filter((s) => s.id === 11 || s.id === 12);
  assert.deepEqual(shown.map((s) => s.id), [11, 12], 'the shell already shown is not shown twice; the older comes first');
  const recovered = shown[1];
  assert.equal(shown[0], already);
  assert.deepEqual([recovered.kind, recovered.agent, recovered.command, recovered.readOnly], ['agent', 'scribe', 'npm run dev', true]);
  assert.deepEqual(recovered.size, {cols: 100, rows: 30}, 'it keeps the size the agent gave it');
  assert.ok(calls.some((c) => c[0] === 'buffered' && c[1] === 12), 'what it printed before is fetched');
  events.emit('pty-output-12', 'ready\r\n');
  const painted = [];
  recovered.attach((text) => painted.push(text));
  assert.equal(painted.join(''), '$ ready\r\n');
  for (const s of shown) await closeTerminal(s);
});

test('a run\'s card streams its output, says how it ended, and its Stop kills it', async () => {
  const dom = new JSDOM('<div id="slot"></div>');
  globalThis.requestAnimationFrame = (cb) => setTimeout(() => cb(0), 0);
  const texts = {running: (time) => `running ${time}`, exit: (code) => `exit ${code}`, budget: (time, limit) => `budget ${limit}`,
    stopped: () => 'stopped', signal: () => 'signal'};
  const cases = [
    {what: 'finished: exit code and time', end: {exit_code: 3, duration_ms: 1200, killed_by_timeout: false, output: 'a\nb\n'},
      status: 'exit 3', state: 'failed'},
    {what: 'killed by its budget: says so', end: {exit_code: null, signal: 9, duration_ms: 5000, killed_by_timeout: true, output: 'a\n'},
      status: 'budget 5', state: 'budget'},
    {what: 'stopped by the user: the model gets the output so far', end: null, status: 'stopped', state: 'stopped'},
  ];
  for (const c of cases) {
    forgetRuns();
    const events = fakeEvents();
    followRuns(events.listen);
    const sessionId = `s-run-${c.state}`;
    let finish;
    const execute = (call, options) => new Promise((resolve, reject) => {
      events.emit('run-command-started', {call_id: call.id, run_id: 'run-1', command: 'make', timeout_s: 5, sandbox_applied: true});
      events.emit('run-output-run-1', {chunk: 'a\n', stream: 'stdout'});
      finish = () => resolve({success: true, result: c.end});
      options.signal.addEventListener('abort', () => reject(Object.assign(new Error('aborted'), {name: 'AbortError'})));
    });
    const requests = [];
    const api = {
      async stream(req, onDelta) {
        requests.push(structuredClone(req));
        if (requests.length > 1) return {ok: true, data: {session_id: sessionId, content: 'ok', tool_calls: [], needs_tool_response: false}};
        const call = {id: 'r1', name: 'shell_run', arguments: {command: 'make'}, args_truncated: null};
        onDelta({kind: 'tool_call_start', id: call.id, name: call.name});
        return {ok: true, data: {session_id: sessionId, content: '', tool_calls: [call], needs_tool_response: true}};
      },
      async cancel() {}, async persistAssistant() { return {ok: true}; },
    };
    const offer = async () => ({definitions: [], routes: new Map([['shell_run', {plugin_id: 'thimraeditor', tool_name: 'shell_run',
      requires_approval: false}]])});
    const painter = new StreamPainter(dom.window.document.getElementById('slot'), createMarkdown(dom.window),
      {thinking: 'T', tool: 'Tool', stopped: 'S', usage: () => '', error: (m) => m, run: texts});
    const turn = sendTurn({sessionId, agentname: 'scribe', text: 'build', api, offer, execute});
    const run = runOf(sessionId);
    painter.attach(run);
    for (let waited = 0; !finish; waited++) {
      assert.ok(waited < 2000, `${c.what}: never ran`);
      await new Promise((r) => setTimeout(r, 1));
    }
    events.emit('run-output-run-1', {chunk: 'b\n', stream: 'stderr'});
    painter.paint(0);
    const card = painter.root.querySelector('.tool-card');
    assert.equal(card.querySelector('.run-output').textContent, 'a\nb\n', `${c.what}: the output streams in`);
    assert.match(card.querySelector('.run-status').textContent, /^running/, c.what);
    assert.equal(card.querySelector('.run-stop').hidden, false, `${c.what}: a running command can be stopped`);
    if (c.end) finish();
    else card.querySelector('.run-stop').click();
    await turn;
    painter.paint(0);
    assert.equal(card.querySelector('.run-status').textContent, c.status, c.what);
    assert.equal(card.querySelector('.run-status').dataset.state, c.state, c.what);
    assert.equal(card.querySelector('.run-stop').hidden, true, `${c.what}: no Stop once it ended`);
    const told = requests[1].messages.find((m) => m.tool_call_id === 'r1').content;
    if (!c.end) assert.match(told, /^Stopped by the user[^]*Output until then:\na\nb\n$/, c.what);
    else assert.equal(JSON.parse(told).exit_code, c.end.exit_code, c.what);
    painter.remove();
  }
  forgetRuns();
});

test('status lines: running, exit code, budget and signal', () => {
  const texts = {running: (t) => `run ${t}`, exit: (c, t) => `exit ${c} ${t}`, budget: (t, l) => `budget ${l} ${t}`,
    stopped: (t) => `stop ${t}`, signal: (t) => `signal ${t}`};
  const cases = [
    [{exit_code: 0, duration_ms: 250}, 'exit 0 0.3 s'],
    [{exit_code: null, signal: 15, duration_ms: 12000}, 'signal 12 s'],
    [{exit_code: null, killed_by_timeout: true, duration_ms: 30000}, 'budget 30 30 s'],
    [{exit_code: null, killed_by_user: true, duration_ms: 900}, 'stop 0.9 s'],
  ];
  for (const [result, line] of cases) assert.equal(statusText(runStatus(null, result), texts, 30), line, JSON.stringify(result));
  assert.equal(statusText(runStatus({started: 1000}, null, {now: 3500}), texts), 'run 2.5 s');
});

test('dev servers: listed with their local address, kept up to date and opened in the default browser; the SDK job can be cancelled', async () => {
  const events = fakeEvents();
  forgetDevServers();
  await followDevServers({list: async () => [{pty_id: 1, url: 'http://127.0.0.1:5173', command: 'npm run dev', spawned_by: 'agent'},
    {pty_id: 2, url: 'javascript:alert(1)', command: 'x', spawned_by: 'user'}], listen: events.listen});
  assert.deepEqual(devServers.value.map((s) => s.url), ['http://127.0.0.1:5173'], 'only http(s) addresses are shown');
  events.emit('dev-servers-changed', []);
  assert.deepEqual(devServers.value, []);
  forgetDevServers();
  for (const [what, options, how, done] of [
    ['the default browser opens it', {default: {app_id: 'firefox-esr'}, alternatives: []}, 'opened',
      [['open', 'http://127.0.0.1:5173', 'firefox-esr']]],
    ['without a default browser it is copied', {default: null, alternatives: [{app_id: 'chromium'}]}, 'copied',
      [['copy', 'http://127.0.0.1:5173']]],
  ]) {
    const calls = [];
    const opened = await openDevServer('http://127.0.0.1:5173', {options: async () => options,
      openWith: async (url, app) => { calls.push(['open', url, app]); }, copy: async (text) => { calls.push(['copy', text]); }});
    assert.equal(opened, how, what);
    assert.deepEqual(calls, done, what);
  }

  let aborted = false;
  const sdkApi = {
    listen: events.listen,
    status: async () => ({provisioned: false}),
    bootstrap: (packages, signal) => new Promise((resolve, reject) => {
      assert.deepEqual(packages, ['platform-tools', 'platforms;android-36']);
      signal.addEventListener('abort', () => { aborted = true; reject(Object.assign(new Error('aborted'), {name: 'AbortError'})); });
    }),
  };
  followSdkJobs(sdkApi);
  const started = bootstrapSdk(packageList('platform-tools, platforms;android-36\n'), sdkApi);
  events.emit('job-progress', {id: 'j1', kind: 'android_sdk_bootstrap', state: 'running', done: 1, total: 4, error: null});
  events.emit('job-progress', {id: 'j2', kind: 'download', state: 'running', done: 9, total: 10, error: null});
  assert.equal(sdkJob.value.id, 'j1', 'only the SDK\'s jobs are shown');
  assert.equal(jobFraction(sdkJob.value), 0.25);
  assert.equal(sdkBusy.value, true);
  await assert.rejects(bootstrapSdk(['x'], sdkApi), /already being provisioned/);
  cancelSdkBootstrap();
  await assert.rejects(started, {name: 'AbortError'});
  assert.equal(aborted, true);
  assert.equal(sdkBusy.value, false);
  assert.deepEqual(sdkStatus.value, {provisioned: false}, 'the status is read again after it');
});

test('the SDK\'s provisioning asked by an agent can be stopped from its card', async () => {
  const dom = new JSDOM('<div id="slot"></div>');
  globalThis.requestAnimationFrame = (cb) => setTimeout(() => cb(0), 0);
  forgetRuns();
  let signal = null;
  const execute = (call, options) => new Promise((resolve, reject) => {
    signal = options.signal;
    signal.addEventListener('abort', () => reject(Object.assign(new Error('aborted'), {name: 'AbortError'})));
  });
  const requests = [];
  const api = {
    async stream(req, onDelta) {
      requests.push(structuredClone(req));
      if (requests.length > 1) return {ok: true, data: {session_id: 's-sdk', content: 'ok', tool_calls: [], needs_tool_response: false}};
      const call = {id: 'k1', name: 'android_sdk_bootstrap', arguments: {packages: ['platform-tools']}, args_truncated: null};
      onDelta({kind: 'tool_call_start', id: call.id, name: call.name});
      return {ok: true, data: {session_id: 's-sdk', content: '', tool_calls: [call], needs_tool_response: true}};
    },
    async cancel() {}, async persistAssistant() { return {ok: true}; },
  };
  const offer = async () => ({definitions: [], routes: new Map([['android_sdk_bootstrap',
    {plugin_id: 'thimraeditor', tool_name: 'android_sdk_bootstrap', requires_approval: false}]])});
  const painter = new StreamPainter(dom.window.document.getElementById('slot'), createMarkdown(dom.window),
    {thinking: 'T', tool: 'Tool', stopped: 'S', usage: () => '', error: (m) => m});
  const turn = sendTurn({sessionId: 's-sdk', agentname: 'scribe', text: 'sdk', api, offer, execute});
  painter.attach(runOf('s-sdk'));
  for (let waited = 0; !signal; waited++) {
    assert.ok(waited < 2000, 'never ran');
    await new Promise((r) => setTimeout(r, 1));
  }
  painter.paint(0);
  const stop = painter.root.querySelector('.tool-card .run-stop');
  assert.equal(stop.closest('.run-live').hidden, false);
  stop.click();
  await turn;
  assert.equal(signal.aborted, true, 'the call is stopped in the back end, which cancels its job');
  assert.equal(requests[1].messages.find((m) => m.tool_call_id === 'k1').content, 'Stopped by the user before it finished.');
  painter.remove();
});
