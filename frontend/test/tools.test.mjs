// The tools of a chat turn: what is offered to the model (bindings × the plugins' descriptions ×
// the page's schema table), the loop that runs the model's calls through the dispatcher and calls
// again with the results, its stop and its bound, the cards, and the agents' plugin switches.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {JSDOM} from 'jsdom';
import {ChatRun, runOf, transcriptCards} from '../src/chat.js';
import {createMarkdown} from '../src/markdown.js';
import {StreamPainter} from '../src/stream-paint.js';
import {TOOL_SCHEMAS, loadToolOffer, switchRows, toolOffer, withSwitch} from '../src/tools.js';
import {resultDiffs} from '../src/tool-diff.js';
import {MAX_CALLS_PER_TURN, sendTurn, stopTurn} from '../src/turn.js';
import {untilAsked} from './one-call-turn.mjs';
import './all-texts.mjs';

const tool = (name, description = `does ${name}`) => ({name, description, category: 'read', requires_approval: false,
  required_access: 'read_only', takes_workspace_root: false});
const FS = {id: 'sandboxed-fs', name: 'Sandboxed FS', version: '0.1.0', plugin_type: 'built_in',
  tools: [tool('proto_file_read'), {...tool('proto_file_write'), category: 'write', requires_approval: true}, tool('proto_file_list')]};
const SEARCH = {id: 'web-search', name: 'Web Search', version: '1.0.0', plugin_type: 'built_in', tools: [tool('web_search')]};
const NO_ROWS = {id: 'no-rows', name: 'No Rows', version: '1.0.0', plugin_type: 'built_in', tools: [tool('no_rows_tool')]};
const infos = (...list) => new Map(list.map((p) => [p.id, p]));
const names = (offer) => offer.definitions.map((d) => d.name);

test('the offer: tools of enabled bindings that the plugin describes and the schema table knows', () => {
  const cases = [
    ['an enabled file plugin offers its three tools',
      [{plugin_id: 'sandboxed-fs', enabled: true}], infos(FS), ['proto_file_read', 'proto_file_write', 'proto_file_list']],
    ['a disabled binding offers nothing', [{plugin_id: 'sandboxed-fs', enabled: false}], infos(FS), []],
    ['a plugin without schema rows offers nothing', [{plugin_id: 'no-rows'}], infos(NO_ROWS), []],
    ['a bound plugin the program does not describe offers nothing', [{plugin_id: 'sandboxed-fs'}], infos(), []],
    ['a tool the table does not know is left out',
      [{plugin_id: 'sandboxed-fs'}], infos({...FS, tools: [tool('proto_file_stat'), tool('proto_file_list')]}), ['proto_file_list']],
    ['a tool switched off in the overrides is left out',
      [{plugin_id: 'sandboxed-fs', tool_overrides: {proto_file_write: {enabled: false}, proto_file_read: {enabled: null}}}],
      infos(FS), ['proto_file_read', 'proto_file_list']],
    ['bindings in their order, each plugin once by name',
      [{plugin_id: 'no-rows'}, {plugin_id: 'sandboxed-fs'}, {plugin_id: 'sandboxed-fs'}], infos(NO_ROWS, FS),
      ['proto_file_read', 'proto_file_write', 'proto_file_list']],
  ];
  for (const [what, bindings, described, expected] of cases) {
    assert.deepEqual(names(toolOffer({bindings}, described)), expected, what);
  }
  const offer = toolOffer({bindings: [{plugin_id: 'sandboxed-fs'}]}, infos(FS));
  assert.deepEqual(offer.definitions[1], {name: 'proto_file_write', description: 'does proto_file_write',
    parameters: TOOL_SCHEMAS['sandboxed-fs'].proto_file_write});
  assert.deepEqual(offer.definitions[1].parameters.required, ['path', 'data']);
  assert.deepEqual(offer.routes.get('proto_file_list'), {plugin_id: 'sandboxed-fs', tool_name: 'proto_file_list', requires_approval: false});
  assert.equal(offer.routes.get('proto_file_write').requires_approval, true);
  const trusted = toolOffer({bindings: [{plugin_id: 'sandboxed-fs', tool_overrides: {proto_file_write: {requires_approval: false}}}]}, infos(FS));
  assert.equal(trusted.routes.get('proto_file_write').requires_approval, false, 'the binding can waive the question');
});

test('a plugin bound twice is offered once, as its first binding says (the binding the back end reads)', () => {
  const fs = (extra = {}) => ({plugin_id: 'sandboxed-fs', ...extra});
  const writeOff = {tool_overrides: {proto_file_write: {enabled: false}}};
  const withAlias = new Map([...infos(FS, SEARCH), ['internet', SEARCH]]);
  const ALL_FS = ['proto_file_read', 'proto_file_write', 'proto_file_list'];
  const cases = [
    ['two plain bindings: each tool once', [fs(), fs()], infos(FS), ALL_FS],
    ['a disabled first binding is not overruled by an enabled second', [fs({enabled: false}), fs()], infos(FS), []],
    ['a tool the first binding switches off stays off', [fs(writeOff), fs()], infos(FS), ['proto_file_read', 'proto_file_list']],
    ['a tool the second binding switches off stays on', [fs(), fs(writeOff)], infos(FS), ALL_FS],
    ['the web plugin under its two ids: the first one decides',
      [{plugin_id: 'internet', enabled: false}, {plugin_id: 'web-search'}, fs()], withAlias, ALL_FS],
  ];
  for (const [what, bindings, described, expected] of cases) {
    const offer = toolOffer({bindings}, described);
    assert.deepEqual(names(offer), expected, what);
    assert.deepEqual([...offer.routes.keys()], expected, what);
  }
  const asks = (bindings, described, name) => toolOffer({bindings}, described).routes.get(name).requires_approval;
  assert.equal(asks([fs({tool_overrides: {proto_file_write: {requires_approval: false}}}),
    fs({tool_overrides: {proto_file_write: {requires_approval: true}}})], infos(FS), 'proto_file_write'), false,
  'the approval of the first binding');
  assert.equal(asks([{plugin_id: 'internet', config: {auto_approve_search: true}},
    {plugin_id: 'web-search', config: {auto_approve_search: false}}], withAlias, 'web_search'), true,
  'the web switch of the first web binding, whichever id it uses');
});

test('the offer through the commands: a plugin the program does not describe is skipped, a broken bindings file fails', async () => {
  const asked = [];
  const api = {
    bindings: async () => ({bindings: [{plugin_id: 'retired-thing'}, {plugin_id: 'sandboxed-fs'}, {plugin_id: 'web-search', enabled: false}]}),
    info: async (id) => { asked.push(id); if (id === 'sandboxed-fs') return FS; throw new Error(`Unknown plugin: ${id}`); },
  };
  const offer = await loadToolOffer('scribe', api);
  assert.deepEqual(names(offer), ['proto_file_read', 'proto_file_write', 'proto_file_list', 'memory_search', 'memory_read']);
  assert.deepEqual(offer.routes.get('memory_search'), {plugin_id: 'memory', tool_name: 'memory_search', requires_approval: false});
  assert.deepEqual(asked.sort(), ['retired-thing', 'sandboxed-fs'], 'a disabled binding is not looked up');
  await assert.rejects(loadToolOffer('scribe', {bindings: async () => { throw new Error('Invalid plugin_bindings.json: x'); }}),
    /Invalid plugin_bindings/);
});

// The back end as the loop sees it: each call of the streaming command takes the next scripted
// answer, {text, calls} (calls: [{id, name, arguments, args_truncated}]) or a function of the
// call's number giving one; the dispatcher is `run`.
function scripted(answers, run = async (c) => ({call_id: c.id, success: true, result: {ran: c.tool_name}, error: null})) {
  const requests = [];
  const executed = [];
  const stored = [];
  const cancelled = [];
  const api = {
    async stream(req, onDelta) {
      requests.push(structuredClone(req));
      const next = answers[Math.min(requests.length - 1, answers.length - 1)];
      const a = typeof next === 'function' ? next(requests.length) : next;
      await new Promise((r) => setTimeout(r, 1));
      if (a.text) onDelta({kind: 'text', content: a.text});
      for (const c of a.calls || []) {
        onDelta({kind: 'tool_call_start', id: c.id, name: c.name});
        onDelta({kind: 'tool_call_delta', id: c.id, args_delta: JSON.stringify(c.arguments)});
        onDelta({kind: 'tool_call_end', id: c.id});
      }
      onDelta({kind: 'usage', prompt: 10 * requests.length, completion: requests.length});
      onDelta({kind: 'turn_done'});
      const calls = (a.calls || []).map((c) => ({args_truncated: null, ...c}));
      return {ok: true, error: null, data: {session_id: req.session_id, content: a.text || '', tool_calls: calls,
        needs_tool_response: calls.length > 0, usage: {prompt_tokens: 10 * requests.length, completion_tokens: requests.length}}};
    },
    async cancel(id) { cancelled.push(id); },
    async persistAssistant(req) { stored.push(req); return {ok: true}; },
  };
  const execute = async (c) => { executed.push(c); return run(c); };
  return {api, execute, requests, executed, stored, cancelled};
}

const fsOffer = async () => toolOffer({bindings: [{plugin_id: 'sandboxed-fs'}]}, infos(FS));
const readCall = (id, path) => ({id, name: 'proto_file_read', arguments: {path}});

test('two tool calls: two dispatcher calls in order, one continuation with both results, the loop stored whole', async () => {
  const b = scripted([{text: 'Let me look.', calls: [readCall('c1', 'a.txt'), readCall('c2', 'b.txt')]}, {text: 'Both read.'}]);
  const run = await sendTurn({sessionId: 's-two', agentname: 'scribe', text: 'read both', api: b.api, offer: fsOffer, execute: b.execute});
  assert.deepEqual(b.executed.map((c) => [c.id, c.plugin_id, c.tool_name, c.parameters.path, c.agent_id, c.session_id]),
    [['c1', 'sandboxed-fs', 'proto_file_read', 'a.txt', 'scribe', 's-two'], ['c2', 'sandboxed-fs', 'proto_file_read', 'b.txt', 'scribe', 's-two']]);
  assert.equal(b.requests.length, 2);
  assert.deepEqual(names({definitions: b.requests[0].tools}), ['proto_file_read', 'proto_file_write', 'proto_file_list']);
  const user = {role: 'user', content: 'read both', id: b.requests[0].messages[0].id};
  assert.ok(user.id);
  assert.deepEqual(b.requests[1].messages, [
    user,
    {role: 'assistant', content: 'Let me look.', tool_calls: [
      {id: 'c1', type: 'function', function: {name: 'proto_file_read', arguments: '{"path":"a.txt"}'}},
      {id: 'c2', type: 'function', function: {name: 'proto_file_read', arguments: '{"path":"b.txt"}'}}]},
    {role: 'tool', tool_call_id: 'c1', content: '{"ran":"proto_file_read"}'},
    {role: 'tool', tool_call_id: 'c2', content: '{"ran":"proto_file_read"}'},
  ]);
  assert.notEqual(b.requests[1].request_id, b.requests[0].request_id, 'each call can be stopped on its own');
  assert.equal(b.stored.length, 1);
  const record = b.stored[0];
  assert.equal(record.content, 'Let me look.\n\nBoth read.');
  assert.deepEqual([record.prompt_tokens, record.completion_tokens], [20, 2], 'the usage of the last call only');
  assert.deepEqual(record.transcript.map((s) => [s.role, s.tool_call_id ?? s.content]),
    [['assistant', 'Let me look.'], ['tool', 'c1'], ['tool', 'c2'], ['assistant', 'Both read.']]);
  assert.deepEqual(record.transcript[0].tool_calls[1], {id: 'c2', name: 'proto_file_read', arguments: {path: 'b.txt'}});
  assert.deepEqual(record.transcript[1], {role: 'tool', tool_call_id: 'c1', name: 'proto_file_read', content: '{"ran":"proto_file_read"}', error: false});
  // A reopened session shows the same cards, each with its result.
  assert.deepEqual(transcriptCards(record.transcript).map((c) => [c.id, c.result.content]),
    [['c1', '{"ran":"proto_file_read"}'], ['c2', '{"ran":"proto_file_read"}']]);
  assert.deepEqual(run.tools.map((c) => [c.id, !!c.result]), [['c1', true], ['c2', true]]);
});

test('an unknown tool, arguments cut off and a failing dispatcher answer the model an error, and the loop goes on', async () => {
  const b = scripted([
    {calls: [{id: 'u', name: 'rm_rf', arguments: {}}, {id: 't', name: 'proto_file_read', arguments: {}, args_truncated: 'EOF while parsing'},
      readCall('d', 'x'), readCall('f', 'y')]},
    {text: 'Sorry.'},
  ], async (c) => {
    if (c.id === 'd') throw new Error('The program did not answer "plugin_execute_tool": gone');
    return {call_id: c.id, success: false, result: null, error: "missing 'path' parameter"};
  });
  await sendTurn({sessionId: 's-bad', agentname: 'scribe', text: 'go', api: b.api, offer: fsOffer, execute: b.execute});
  assert.deepEqual(b.executed.map((c) => c.id), ['d', 'f'], 'only offered tools with whole arguments reach the dispatcher');
  const results = b.requests[1].messages.filter((m) => m.role === 'tool');
  assert.deepEqual(results.map((m) => m.tool_call_id), ['u', 't', 'd', 'f']);
  assert.match(results[0].content, /"rm_rf" is not available/);
  assert.match(results[1].content, /not valid JSON \(EOF while parsing\)/);
  assert.match(results[2].content, /could not be run: .*gone/);
  assert.equal(results[3].content, "missing 'path' parameter");
  assert.ok(b.stored[0].transcript.filter((s) => s.role === 'tool').every((s) => s.error === true));
  assert.equal(b.stored[0].content, 'Sorry.');
});

test('a stop while a tool runs: the rest are not run, no further call starts, and what happened is stored', async () => {
  let release;
  const b = scripted([{text: 'Working.', calls: [readCall('a', '1'), readCall('b', '2')]}, {text: 'never'}],
    async (c) => { await new Promise((r) => { release = r; }); return {call_id: c.id, success: true, result: 'ok', error: null}; });
  const turn = sendTurn({sessionId: 's-stop', agentname: 'scribe', text: 'go', api: b.api, offer: fsOffer, execute: b.execute});
  while (!release) await new Promise((r) => setTimeout(r, 1));
  assert.equal(await stopTurn('s-stop', b.api), true);
  release();
  const run = await turn;
  assert.equal(b.requests.length, 1, 'no call after the stop');
  assert.deepEqual(b.cancelled, [], 'nothing was streaming to cancel');
  assert.deepEqual(b.executed.map((c) => c.id), ['a']);
  assert.equal(run.stopped, true);
  const steps = b.stored[0].transcript;
  assert.deepEqual(steps.map((s) => s.role), ['assistant', 'tool', 'tool'], 'every call answered, so the history stays paired');
  assert.equal(steps[1].content, 'ok');
  assert.match(steps[2].content, /stopped/);
  assert.equal(await stopTurn('s-stop', b.api), false);
});

test('a stop while the offer is read ends the turn before any call of the model', async () => {
  let release = null;
  const b = scripted([{text: 'never'}]);
  const offer = () => new Promise((r) => { release = () => r(fsOffer()); });
  const turn = sendTurn({sessionId: 's-early', agentname: 'scribe', text: 'go', api: b.api, offer, execute: b.execute});
  while (!release) await new Promise((r) => setTimeout(r, 1));
  assert.equal(await stopTurn('s-early', b.api), true);
  release();
  const run = await turn;
  assert.equal(b.requests.length, 0, 'no call after the stop');
  assert.deepEqual(b.stored, [], 'nothing arrived, so nothing is stored');
  assert.equal(run.stopped, true);
  assert.equal(run.finished && run.done, true, 'the run is over');
});

test('a model that keeps calling tools ends at the bound, says so, and its last calls are not run', async () => {
  const b = scripted([(n) => ({text: `round ${n}`, calls: [readCall(`k${n}`, 'x')]})]);
  const run = await sendTurn({sessionId: 's-loop', agentname: 'scribe', text: 'go', api: b.api, offer: fsOffer, execute: b.execute});
  assert.equal(b.requests.length, MAX_CALLS_PER_TURN);
  assert.equal(b.executed.length, MAX_CALLS_PER_TURN - 1);
  assert.match(run.notice, new RegExp(`after ${MAX_CALLS_PER_TURN} model calls`));
  const steps = b.stored[0].transcript;
  assert.match(steps[steps.length - 1].content, /Not run: this turn reached its limit/);
  assert.equal(steps.filter((s) => s.role === 'tool').length, MAX_CALLS_PER_TURN);
});

test('a turn that ends on a call that asked for tools stores no usage: the turn counted that call already', async () => {
  // The back end counts the usage of every answer that asks for tools in the session's totals, and
  // storing an answer with usage counts it again; a final answer is counted only by its storing
  // (the first test: the last call's usage is stored).
  for (const [what, stopDuringTool] of [['stopped while its tool runs', true], ['at the bound of calls', false]]) {
    const sessionId = `s-count-${stopDuringTool ? 'stop' : 'bound'}`;
    let release = null;
    const b = scripted([(n) => ({text: `round ${n}`, calls: [readCall(`k${n}`, 'x')]})], async (c) => {
      if (stopDuringTool) await new Promise((r) => { release = r; });
      return {call_id: c.id, success: true, result: 'ok', error: null};
    });
    const turn = sendTurn({sessionId, agentname: 'scribe', text: 'go', api: b.api, offer: fsOffer, execute: b.execute});
    if (stopDuringTool) {
      while (!release) await new Promise((r) => setTimeout(r, 1));
      assert.equal(await stopTurn(sessionId, b.api), true);
      release();
    }
    const run = await turn;
    assert.equal(b.stored.length, 1, what);
    assert.ok(run.usage, `${what}: the page still shows the last call's usage`);
    assert.equal(b.stored[0].prompt_tokens, undefined, what);
    assert.equal(b.stored[0].completion_tokens, undefined, what);
  }
});

test('a tool that asks for approval runs once allowed on its card, not when denied, and a stop answers the question', async () => {
  const dom = new JSDOM('<div id="slot"></div>');
  globalThis.requestAnimationFrame = (cb) => setTimeout(() => cb(0), 0);
  const painter = new StreamPainter(dom.window.document.getElementById('slot'), createMarkdown(dom.window),
    {thinking: 'Thinking', tool: 'Tool', stopped: 'Stopped', usage: () => '', error: (m) => m});
  const write = (id) => ({id, name: 'proto_file_write', arguments: {path: id, data: 'x'}});
  const b = scripted([{calls: [write('w1'), write('w2'), readCall('r', 'x')]}, {calls: [write('w3')]}, {text: 'never'}]);
  const turn = sendTurn({sessionId: 's-ask', agentname: 'scribe', text: 'go', api: b.api, offer: fsOffer, execute: b.execute});
  const run = runOf('s-ask');
  painter.attach(run);
  const card = (i) => dom.window.document.querySelectorAll('.tool-card')[i];
  const asking = async (i) => {
    await untilAsked(run, `card ${i}`, i);
    painter.paint(0);
    assert.equal(card(i).querySelector('.tool-ask').hidden, false);
    assert.ok(!b.executed.some((c) => c.id === run.tools[i].id), 'not run before the answer');
  };
  await asking(0);
  card(0).querySelector('.tool-allow').click();
  await asking(1);
  assert.equal(card(0).querySelector('.tool-ask').hidden, true);
  card(1).querySelector('.tool-deny').click();
  await asking(3);
  assert.deepEqual(b.executed.map((c) => c.id), ['w1', 'r'], 'the denied write never reached the dispatcher; the read asked nothing');
  assert.match(b.requests[1].messages.find((m) => m.tool_call_id === 'w2').content, /declined/);
  assert.equal(await stopTurn('s-ask', b.api), true);
  await turn;
  assert.equal(b.requests.length, 2, 'no call after the stop');
  assert.deepEqual(b.executed.map((c) => c.id), ['w1', 'r']);
  assert.match(b.stored[0].transcript.find((s) => s.tool_call_id === 'w3').content, /stopped/);
  painter.remove();
});

// A painter of one run's tool cards in a fresh document.
function cardPainter() {
  const dom = new JSDOM('<div id="slot"></div>');
  globalThis.requestAnimationFrame = (cb) => setTimeout(() => cb(0), 0);
  const painter = new StreamPainter(dom.window.document.getElementById('slot'), createMarkdown(dom.window),
    {thinking: 'Thinking', tool: 'Tool', failed: 'failed', stopped: 'Stopped', usage: () => '', error: (m) => m});
  const run = new ChatRun('s', 'r');
  painter.attach(run);
  return {dom, painter, run};
}

test('a card shows its call and its result as text, a failure marked', () => {
  const {dom, painter, run} = cardPainter();
  run.apply({kind: 'tool_call_start', id: 'c', name: 'proto_file_read'});
  run.apply({kind: 'tool_call_end', id: 'c'});
  run.tools[0].result = {content: '<img src=x onerror="window.pwned=1"><script>x</script>', error: true};
  painter.paint(0);
  const card = dom.window.document.querySelector('.tool-card');
  assert.equal(card.querySelector('summary').textContent, 'Tool proto_file_read · failed');
  assert.equal(card.querySelector('.tool-result').textContent, '<img src=x onerror="window.pwned=1"><script>x</script>');
  assert.equal(card.querySelectorAll('img,script').length, 0);
  assert.ok(card.classList.contains('failed'));
  painter.remove();
});

test('a card of a call that changed files shows their diffs as text; a failed call or another result shows none', () => {
  const one = '--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-a\n+<b>\n';
  const two = '--- a/c\n+++ b/c\n@@ -1 +1 @@\n-c\n+d\n';
  assert.equal(resultDiffs(JSON.stringify({written: true, diff: one})), one);
  assert.equal(resultDiffs(JSON.stringify({results: [{path: 'a', diff: one}, {path: 'b', applied: false}, {diff: ''}, {diff: two}]})), one + two);
  assert.equal(resultDiffs(JSON.stringify({applied: [{path: 'c', diff: two}], count: 1})), two);
  assert.equal(resultDiffs('{"content":"x"}'), '');
  assert.equal(resultDiffs('not json'), '');
  assert.equal(resultDiffs('7'), '');

  const {dom, painter, run} = cardPainter();
  for (const id of ['w', 'f']) {
    run.apply({kind: 'tool_call_start', id, name: 'workspace_write_file'});
    run.apply({kind: 'tool_call_end', id});
  }
  run.tools[0].result = {content: JSON.stringify({written: true, diff: one}), error: false};
  run.tools[1].result = {content: JSON.stringify({diff: one}), error: true};
  painter.paint(0);
  const [written, failed] = dom.window.document.querySelectorAll('.tool-card');
  assert.equal(written.querySelector('.tool-diff').textContent, one);
  assert.equal(written.querySelector('.tool-diff').hidden, false);
  assert.equal(written.querySelectorAll('b').length, 0, 'the diff is text, never markup');
  assert.equal(failed.querySelector('.tool-diff'), null, 'a failed call shows no change');
  painter.remove();
});

test('stored cards pair each result with its own round, also when a provider reuses a call id', () => {
  const cards = transcriptCards([
    {role: 'assistant', content: null, tool_calls: [{id: 'x', name: 'a', arguments: {}}]},
    {role: 'tool', tool_call_id: 'x', name: 'a', content: 'first', error: false},
    {role: 'assistant', content: null, tool_calls: [{id: 'x', name: 'b', arguments: {}}, {id: 'y', name: 'c', arguments: {}}]},
    {role: 'tool', tool_call_id: 'x', name: 'b', content: 'second', error: true},
    {role: 'assistant', content: 'done'},
  ]);
  assert.deepEqual(cards.map((c) => [c.name, c.result && c.result.content, c.result && c.result.error]),
    [['a', 'first', false], ['b', 'second', true], ['c', null, null]]);
});

test('plugin switches: the bindings, then each described plugin not bound yet; a switch keeps the rest of its binding', () => {
  const bindings = {bindings: [{plugin_id: 'web-search', enabled: true, config: {auto_approve_fetch: true}, custom: 1},
    {plugin_id: 'gone-plugin', enabled: false}]};
  const rows = switchRows(bindings, [SEARCH, FS]);
  assert.deepEqual(rows.map((r) => [r.plugin_id, r.name, r.tools, r.enabled, r.bound]), [
    ['web-search', 'Web Search', 1, true, true],
    ['gone-plugin', 'gone-plugin', 0, false, true],
    ['sandboxed-fs', 'Sandboxed FS', 3, false, false],
  ]);
  const on = withSwitch(bindings, 'sandboxed-fs', true);
  assert.deepEqual(on.bindings[2], {plugin_id: 'sandboxed-fs', enabled: true});
  const off = withSwitch(on, 'web-search', false);
  assert.deepEqual(off.bindings[0], {plugin_id: 'web-search', enabled: false, config: {auto_approve_fetch: true}, custom: 1});
  assert.equal(bindings.bindings.length, 2, 'the shown record is not changed in place');
});
