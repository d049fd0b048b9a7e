// The chat's streamed turns: how deltas fold into an answer, how the painter paints them (one frame
// for many deltas, nothing else in the list touched, hostile text inert), the composer's keys, and
// a whole turn with its stop and its stored answer, played the way the back end's development
// streams play them.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {JSDOM} from 'jsdom';
import {ChatRun, assistantRecord, composerKey, noteLocalRuntime, runOf} from '../src/chat.js';
import {createMarkdown} from '../src/markdown.js';
import {StreamPainter} from '../src/stream-paint.js';
import {sendTurn, stopTurn} from '../src/turn.js';
import {NO_TOOLS} from '../src/tools.js';

const noTools = async () => NO_TOOLS;

// The paced answer of the development stream: a thinking delta, 100 words with four more
// thinking deltas after the 20th, 40th, 60th and 80th, usage 120/100 and turn_done.
function mockAnswer() {
  const out = [{kind: 'thinking', content: 'Let me think about this carefully. '}];
  for (let i = 0; i < 100; i++) {
    out.push({kind: 'text', content: i === 0 ? 'w0' : ` w${i}`});
    if ([19, 39, 59, 79].includes(i)) out.push({kind: 'thinking', content: `step ${i}. `});
  }
  out.push({kind: 'usage', prompt: 120, completion: 100}, {kind: 'turn_done'});
  return out;
}

test('deltas fold into the answer: text, thinking, tool calls by id, usage, the end', () => {
  const run = new ChatRun('s', 'r');
  for (const d of mockAnswer()) run.apply(d);
  assert.equal(run.text.split(' ').length, 100);
  assert.ok(run.text.startsWith('w0 w1') && run.text.endsWith('w99'));
  assert.equal(run.thinking, 'Let me think about this carefully. step 19. step 39. step 59. step 79. ');
  assert.deepEqual(run.usage, {prompt: 120, completion: 100});
  assert.equal(run.finished, true);

  const tools = new ChatRun('s', 'r');
  for (const d of [
    {kind: 'tool_call_start', id: 'a', name: 'search'},
    {kind: 'tool_call_delta', id: 'a', args_delta: '{"q":'},
    {kind: 'tool_call_start', id: 'b', name: 'read'},
    {kind: 'tool_call_delta', id: 'a', args_delta: '"x"}'},
    {kind: 'tool_call_delta', id: 'missing', args_delta: 'lost'},
    {kind: 'tool_call_end', id: 'a'},
    {kind: 'something_newer', content: 'ignored'},
    {kind: 'error', code: 'provider_error', message: 'the connection died'},
  ]) tools.apply(d);
  assert.deepEqual(tools.tools, [{id: 'a', name: 'search', args: '{"q":"x"}', done: true},
    {id: 'b', name: 'read', args: '', done: false}]);
  assert.deepEqual(tools.error, {code: 'provider_error', message: 'the connection died'});
  assert.equal(tools.finished, true);
});

test('the answer\'s text is heard as it grows, each time a continuation of the last, across rounds', () => {
  const run = new ChatRun('s', 'r');
  const heard = [];
  run.onText = (text) => heard.push(text);
  run.apply({kind: 'text', content: 'Let me look.'});
  run.apply({kind: 'thinking', content: 'hmm'});
  run.apply({kind: 'tool_call_start', id: 'a', name: 'search'});
  run.nextRound('r2');
  run.apply({kind: 'text', content: 'Found it'});
  run.apply({kind: 'text', content: '. Done.'});
  assert.deepEqual(heard, ['Let me look.', 'Let me look.\n\nFound it', 'Let me look.\n\nFound it. Done.']);
  assert.equal(heard.at(-1), run.text);
});

test('the composer: Enter sends, Shift+Enter breaks the line, Escape stops, an input method keeps its Enter', () => {
  const cases = [
    [{key: 'Enter'}, 'send'],
    [{key: 'Enter', shiftKey: true}, 'newline'],
    [{key: 'Escape'}, 'stop'],
    [{key: 'Enter', isComposing: true}, null],
    [{key: 'Enter', keyCode: 229}, null],
    [{key: 'Enter', ctrlKey: true}, null],
    [{key: 'a'}, null],
  ];
  for (const [event, expected] of cases) assert.equal(composerKey(event), expected, JSON.stringify(event));
});

// A page with a message list and an empty slot beside it, and frames run by hand.
function page() {
  const dom = new JSDOM('<div class="messages"><ol class="message-list"><li>old</li></ol><div id="slot"></div></div>');
  const win = dom.window;
  const frames = [];
  globalThis.requestAnimationFrame = (cb) => { frames.push(cb); return frames.length; };
  globalThis.cancelAnimationFrame = (id) => { frames[id - 1] = null; };
  const flush = () => {
    const now = frames.splice(0);
    for (const cb of now) if (cb) cb(performance.now());
    return now.filter(Boolean).length;
  };
  const texts = {thinking: 'Thinking', tool: 'Tool', stopped: 'Stopped', usage: (r) => `${r.usage.prompt}+${r.usage.completion}`,
    error: (m) => m};
  const painter = new StreamPainter(win.document.getElementById('slot'), createMarkdown(win), texts);
  return {win, painter, flush};
}

test('many deltas between two frames are painted in one frame, and the list beside them is not touched', async () => {
  const {win, painter, flush} = page();
  const list = win.document.querySelector('.message-list');
  const changes = [];
  new win.MutationObserver((m) => changes.push(...m)).observe(list, {subtree: true, childList: true, characterData: true, attributes: true});
  const run = new ChatRun('s', 'r');
  painter.attach(run);
  flush();
  performance.clearMeasures('qm:delta-paint');
  const deltas = mockAnswer();
  for (const d of deltas) run.apply(d, performance.now());
  assert.equal(flush(), 1, 'one frame for the whole burst');
  assert.equal(flush(), 0, 'nothing left to paint');
  const root = win.document.querySelector('#slot .streaming');
  assert.ok(root.querySelector('.message-body').textContent.startsWith('w0 w1 w2'));
  assert.ok(root.querySelector('.thinking-text').textContent.includes('step 79.'));
  assert.equal(root.querySelector('.usage').textContent, '120+100');
  assert.equal(root.getAttribute('aria-busy'), 'false');
  assert.equal(performance.getEntriesByName('qm:delta-paint').length, deltas.length, 'each delta measured once');
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(changes.length, 0, 'the message list was changed by the stream');
});

test('the turn shows it waits for the provider only while the back end says so, and not once data arrives', () => {
  const cases = [
    // [name, deltas, waiting shown after them, attempt shown]
    ['a wait before anything arrived', [{kind: 'retry_wait', attempt: 1, delay_ms: 3000}], true, '1'],
    ['a second wait follows the second attempt', [{kind: 'retry_wait', attempt: 1, delay_ms: 5000},
      {kind: 'retry_wait', attempt: 2, delay_ms: 10000}], true, '2'],
    ['the answer after the wait', [{kind: 'retry_wait', attempt: 1, delay_ms: 3000}, {kind: 'text', content: 'Hi'}], false, undefined],
    ['a failure after the wait', [{kind: 'retry_wait', attempt: 1, delay_ms: 3000},
      {kind: 'error', code: 'provider_error', message: 'Provider HTTP 503: busy'}], false, undefined],
    ['a wait in a later round, after the earlier rounds\' text', [{kind: 'text', content: 'Hi'}, {kind: 'retry_wait', attempt: 1, delay_ms: 3000}], true, '1'],
    ['a slow provider that never failed', [], false, undefined],
  ];
  for (const [name, deltas, shown, attempt] of cases) {
    const {win, painter, flush} = page();
    painter.texts.waiting = 'Waiting for the provider…';
    const run = new ChatRun('s', 'r');
    painter.attach(run);
    for (const d of deltas) run.apply(d);
    flush();
    const root = win.document.querySelector('#slot .streaming');
    const phase = root.querySelector('.phase');
    assert.equal(root.classList.contains('waiting'), shown, name);
    assert.equal(!phase.hidden && phase.textContent === 'Waiting for the provider…', shown, name);
    assert.equal(root.dataset.retryAttempt, attempt, name);
  }
});

test('a turn on a local model says the model starts while its server starts, and only for that model', () => {
  const local = {provider_id: 'local', model: 'tiny'};
  const cases = [
    // [name, model of the turn, events, deltas before them, "starting" shown after them]
    ['its server starts', local, [{id: 'tiny', state: 'starting'}], [], true],
    ['its server is ready', local, [{id: 'tiny', state: 'starting'}, {id: 'tiny', state: 'ready', port: 4}], [], false],
    ['its server did not start', local, [{id: 'tiny', state: 'starting'}, {id: 'tiny', state: 'absent'}], [], false],
    ['another model starts', local, [{id: 'other', state: 'starting'}], [], false],
    ['the runtime installs', local, [{id: 'llama-server', state: 'starting'}], [], false],
    ['a remote model of the same name', {provider_id: 'openai', model: 'tiny'}, [{id: 'tiny', state: 'starting'}], [], false],
    ['the answer already arrives', local, [{id: 'tiny', state: 'starting'}], [{kind: 'text', content: 'Hi'}], false],
    ['the turn ended', local, [{id: 'tiny', state: 'starting'}], [{kind: 'turn_done'}], false],
  ];
  for (const [name, model, events, deltas, shown] of cases) {
    const {win, painter, flush} = page();
    painter.texts.phase = (p) => (p.phase === 'starting' ? 'Starting the local model…' : null);
    const run = new ChatRun('s', 'r');
    painter.attach(run);
    for (const d of deltas) run.apply(d);
    for (const e of events) noteLocalRuntime(run, e, model);
    flush();
    const root = win.document.querySelector('#slot .streaming');
    const phase = root.querySelector('.phase');
    assert.equal(!phase.hidden && phase.textContent === 'Starting the local model…', shown, name);
    assert.equal(root.dataset.phase === 'starting', shown, name);
  }
  // The local lane's own phases keep the back end's words when the page has none for them.
  const {win, painter, flush} = page();
  painter.texts.phase = () => null;
  const run = new ChatRun('s', 'r');
  painter.attach(run);
  run.apply({kind: 'lane_phase', lane: 'local', phase: 'prefilling', progress: 40});
  flush();
  assert.equal(win.document.querySelector('#slot .phase').textContent, 'prefilling 40%');
});

test('a streamed answer is painted through the sanitiser, tool calls as cards with their text as text', () => {
  const {win, painter, flush} = page();
  const run = new ChatRun('s', 'r');
  painter.attach(run);
  run.apply({kind: 'text', content: 'see <img src=x onerror="window.pwned=1"> and [x](javascript:alert(1))'});
  run.apply({kind: 'tool_call_start', id: 'c1', name: '<b onclick=1>read</b>'});
  run.apply({kind: 'tool_call_delta', id: 'c1', args_delta: '{"path":"<script>x</script>"}'});
  flush();
  const root = win.document.querySelector('#slot .streaming');
  assert.equal(root.querySelectorAll('script,[onerror],[onclick],b').length, 0);
  assert.ok(![...root.querySelectorAll('a')].some((a) => /javascript:/i.test(a.getAttribute('href') || '')));
  const card = root.querySelector('.tool-card');
  assert.equal(card.querySelector('summary').textContent, 'Tool <b onclick=1>read</b> …');
  assert.equal(card.querySelector('.tool-args').textContent, '{"path":"<script>x</script>"}');
  run.apply({kind: 'tool_call_end', id: 'c1'});
  flush();
  assert.equal(card.querySelector('summary').textContent, 'Tool <b onclick=1>read</b>');
});

// The back end as the page sees it: a stream that plays `deltas` a few at a time, and a stop that
// answers like the abort registry (the "aborted" error delta, then the ABORTED envelope).
function backEnd(deltas, {hold = false} = {}) {
  const stored = [];
  const cancelled = [];
  let abort = null;
  const api = {
    async stream(req, onDelta) {
      this.req = req;
      for (let i = 0; i < deltas.length; i++) {
        if (i % 10 === 0) await new Promise((r) => setTimeout(r, 1));
        if (abort) break;
        onDelta(deltas[i]);
      }
      if (hold && !abort) await new Promise((r) => { abort = r; });
      if (abort || cancelled.length) {
        onDelta({kind: 'error', code: 'aborted', message: 'User aborted'});
        return {ok: false, data: null, error: {code: 'ABORTED', message: 'aborted', details: {}}};
      }
      return {ok: true, data: {session_id: req.session_id, content: 'ignored: deltas came', usage: null,
        provider_id: 'custom/loopback', model: 'm', tool_calls: [], needs_tool_response: false}, error: null};
    },
    async cancel(requestId) { cancelled.push(requestId); if (typeof abort === 'function') abort(); else abort = true; },
    async persistAssistant(req) { stored.push(req); return {ok: true, data: null, meta: {}}; },
  };
  return {api, stored, cancelled};
}

test('a whole turn: the request, the streamed answer and the answer stored with its usage and thinking', async () => {
  const {api, stored} = backEnd(mockAnswer());
  const run = await sendTurn({sessionId: 'chat-1', agentname: 'scribe', text: 'hello', api, offer: noTools});
  assert.deepEqual(api.req.messages, [{role: 'user', content: 'hello', id: `user-${run.requestId}`}]);
  assert.equal(api.req.request_id, run.requestId);
  assert.deepEqual(api.req.tools, []);
  assert.equal(stored.length, 1);
  assert.equal(stored[0].content, run.text);
  assert.equal(stored[0].prompt_tokens, 120);
  assert.equal(stored[0].completion_tokens, 100);
  assert.equal(stored[0].transcript[0].reasoning, run.thinking);
  assert.equal(stored[0].error, undefined);
  // The answer has an id of its own, for a later cut that names it.
  assert.match(stored[0].id ?? '', /^assistant-/);
  assert.notEqual(stored[0].id, run.userId);
  assert.equal(run.saved, true);
});

test('a stopped turn cancels its own request, keeps what arrived and is not stored as a failure', async () => {
  const {api, stored, cancelled} = backEnd(mockAnswer().slice(0, 30), {hold: true});
  const turn = sendTurn({sessionId: 'chat-2', agentname: 'scribe', text: 'long', api, offer: noTools});
  await new Promise((r) => setTimeout(r, 20));
  assert.equal(await stopTurn('chat-2', api), true);
  const run = await turn;
  assert.deepEqual(cancelled, [run.requestId]);
  assert.equal(run.stopped, true);
  assert.equal(run.error.code, 'aborted');
  assert.equal(stored.length, 1);
  assert.ok(stored[0].content.startsWith('w0 w1'));
  assert.equal(stored[0].error, undefined);
  assert.equal(await stopTurn('chat-2', api), false, 'a finished run is not stopped again');
});

test('a stop whose cancel reached the back end before the call registered is sent again until the call ends', async () => {
  // The first cancel finds no run (the stream command has not registered its request yet).
  const {api, cancelled} = backEnd(mockAnswer().slice(0, 30), {hold: true});
  const registered = api.cancel;
  let lost = 0;
  api.cancel = async function (requestId) {
    if (lost++ === 0) { cancelled.push(`lost:${requestId}`); return; }
    return registered.call(this, requestId);
  };
  const turn = sendTurn({sessionId: 'chat-late', agentname: 'scribe', text: 'long', api, offer: noTools});
  await new Promise((r) => setTimeout(r, 20));
  assert.equal(await stopTurn('chat-late', api, {retryMs: 5, tries: 20}), true);
  const run = await Promise.race([turn, new Promise((_, no) => setTimeout(() => no(new Error('the turn did not stop')), 2000))]);
  assert.deepEqual(cancelled, [`lost:${run.requestId}`, run.requestId]);
  assert.equal(run.error.code, 'aborted');
});

test('an answer keeps arriving with no view on it, and a view that comes back paints all of it', async () => {
  const {api} = backEnd(mockAnswer());
  const {win, painter, flush} = page();
  const turn = sendTurn({sessionId: 'chat-3', agentname: 'scribe', text: 'hi', api, offer: noTools});
  const run = runOf('chat-3');
  painter.attach(run);
  await new Promise((r) => setTimeout(r, 2));
  painter.remove();                       // the user opened another session
  assert.equal(run.onChange, null);
  await turn;
  const back = page();                    // and came back
  back.painter.attach(run);
  back.flush();
  assert.equal(back.win.document.querySelector('.message-body').textContent.split(' ').length, 100);
  void win; void flush;
});

test('a failed turn is stored as a failure, and a second turn of a busy session is refused', async () => {
  const failing = {
    async stream(req, onDelta) {
      onDelta({kind: 'text', content: 'partial'});
      onDelta({kind: 'error', code: 'internal', message: 'LLM call failed: HTTP 500'});
      return {ok: false, data: null, error: {code: 'INTERNAL', message: 'LLM call failed: HTTP 500', details: {}}};
    },
    async persistAssistant(req) { this.stored = req; return {ok: true}; },
  };
  const run = await sendTurn({sessionId: 'chat-4', agentname: 'scribe', text: 'x', api: failing, offer: noTools});
  assert.equal(run.error.message, 'LLM call failed: HTTP 500');
  assert.equal(failing.stored.error, true);
  assert.equal(assistantRecord(run, 'chat-4').content, 'partial');

  const {api} = backEnd(mockAnswer(), {hold: true});
  const first = sendTurn({sessionId: 'chat-5', agentname: 'scribe', text: 'a', api, offer: noTools});
  await assert.rejects(sendTurn({sessionId: 'chat-5', agentname: 'scribe', text: 'b', api, offer: noTools}), /already answering/);
  await stopTurn('chat-5', api);
  await first;
});

test('a turn that fails with nothing in it: kept as its error message only when the provider was called', async () => {
  const cases = [
    // [name, error delta, stored record or null]
    ['no model', {kind: 'error', code: 'internal', message: "No model assignment for agent 'ivra'."}, null],
    ['provider refused', {kind: 'error', code: 'provider_error', message: 'Provider HTTP 401: bad key'},
      {content: 'Provider HTTP 401: bad key', error: true}],
  ];
  for (const [name, delta, want] of cases) {
    const stored = [];
    const api = {
      async stream(req, onDelta) {
        onDelta(delta);
        // The command's own failure repeats the first one: the first says what went wrong.
        onDelta({kind: 'error', code: 'internal', message: 'LLM call failed: ' + delta.message});
        return {ok: false, data: null, error: {code: 'INTERNAL', message: delta.message, details: {}}};
      },
      async persistAssistant(req) { stored.push(req); return {ok: true}; },
    };
    const run = await sendTurn({sessionId: `fail-${name}`, agentname: 'ivra', text: 'hello', api, offer: noTools});
    assert.equal(run.error.message, delta.message, name);
    if (!want) assert.deepEqual(stored, [], name);
    else {
      assert.equal(stored.length, 1, name);
      assert.equal(stored[0].content, want.content, name);
      assert.equal(stored[0].error, want.error, name);
    }
  }
});

test('a retry sends the stored question under its own id, with the model chosen for the chat; a stop is marked', async () => {
  const {api} = backEnd(mockAnswer());
  const run = await sendTurn({sessionId: 'retry-1', agentname: 'scribe', text: 'again', userId: 'user-earlier',
    model: {provider_id: 'custom/loopback', model: 'loopback-fast'}, api, offer: noTools});
  assert.deepEqual(api.req.messages, [{role: 'user', content: 'again', id: 'user-earlier'}]);
  assert.equal(api.req.provider_id, 'custom/loopback');
  assert.equal(api.req.model, 'loopback-fast');
  assert.equal(run.userId, 'user-earlier');

  const stopped = backEnd(mockAnswer().slice(0, 30), {hold: true});
  const markers = [];
  stopped.api.stopMarker = async (sessionId) => { markers.push(sessionId); return {ok: true}; };
  const turn = sendTurn({sessionId: 'retry-2', agentname: 'scribe', text: 'long', api: stopped.api, offer: noTools});
  await new Promise((r) => setTimeout(r, 20));
  await stopTurn('retry-2', stopped.api);
  await turn;
  assert.equal(stopped.api.req.provider_id, undefined, 'no model chosen: the agent default answers');
  assert.deepEqual(markers, ['retry-2']);
  assert.equal(stopped.stored.length, 1);
});
