// The chat's tool cards and waits as the user reads them: a title in words, a denial said as
// such, the raw call behind Details, a card's open state kept, a card that asks brought into view
// and the composer told, and a wait for the provider that says why, which attempt comes and when,
// with a Stop waiting that ends the turn with the failure at once.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {JSDOM} from 'jsdom';
import {ChatRun, answerSegments, assistantRecord, awaitingCall, runOf, stopWaiting, waitView} from '../src/chat.js';
import {createMarkdown} from '../src/markdown.js';
import {StreamPainter} from '../src/stream-paint.js';
import {callOutcome, callView, cardKey, cardOpen, codeFence, fillToolDetail, rememberCard, toolTitle} from '../src/tool-view.js';
import {failureKind} from '../src/turn-outcome.js';
import {sendTurn} from '../src/turn.js';
import {NO_TOOLS} from '../src/tools.js';
import {CHAT_TEXTS as STRINGS} from '../src/texts-chat.js';

// [did, doing, asked] of each kind, as the English texts say them.
const TITLES = {read: ['Read', 'Reading', 'Read'], write: ['Wrote', 'Writing', 'Write'], edit: ['Edited', 'Editing', 'Edit'],
  run: ['Ran', 'Running', 'Run'], list: ['Listed', 'Listing', 'List'], search: ['Searched for', 'Searching for', 'Search for'],
  fetch: ['Fetched', 'Fetching', 'Fetch']};
const FORMS = ['did', 'doing', 'asked'];
const titleText = (t) => t.text ?? `${TITLES[t.action][FORMS.indexOf(t.form)]} ${t.what}`;

function painterPage({texts = {}, reveal} = {}) {
  const dom = new JSDOM('<div class="messages"><div id="slot"></div></div>');
  const frames = [];
  globalThis.requestAnimationFrame = (cb) => { frames.push(cb); return frames.length; };
  globalThis.cancelAnimationFrame = (id) => { frames[id - 1] = null; };
  const flush = (at = performance.now()) => { for (const cb of frames.splice(0)) if (cb) cb(at); };
  const revealed = [];
  const stops = [];
  const painter = new StreamPainter(dom.window.document.getElementById('slot'), createMarkdown(dom.window), {
    thinking: 'Thinking', tool: 'Tool', failed: 'failed', stopped: 'Stopped', usage: () => '', error: (m) => m,
    title: titleText, deniedByYou: 'Denied by you', details: 'Details', waiting: 'Waiting for the provider…',
    waitReason: (r) => ({rate_limited: 'Rate limited.', server_error: 'Provider error.', unreachable: 'Cannot connect.'})[r],
    waitNext: (v) => `Attempt ${v.next} of ${v.of} in ${v.seconds} s.`, waitTrying: (v) => `Attempt ${v.next} of ${v.of}…`,
    stopWaiting: 'Stop waiting', ...texts,
  }, {reveal: reveal || ((el) => revealed.push(el)), onStopWaiting: () => stops.push(1)});
  return {dom, painter, flush, revealed, stops};
}

test('a card is titled by what the agent did, in words, and by the tool\'s description otherwise', () => {
  const cases = [
    // [name, arguments, done, description, title]
    ['workspace_read_file', '{"relative_path":"docs/notes.md"}', true, null, 'Read notes.md'],
    ['proto_file_read', {path: 'notes.md'}, false, null, 'Reading notes.md'],
    ['workspace_write_file', {relative_path: 'todo.md', content: 'x'}, true, null, 'Wrote todo.md'],
    ['workspace_edit_file', {relative_path: 'a/b.txt', old_text: 'x', new_text: 'y'}, true, null, 'Edited b.txt'],
    ['shell_run', {command: '  make test '}, true, null, 'Ran `make test`'],
    ['shell_run', {command: 'x'.repeat(100)}, true, null, `Ran \`${'x'.repeat(59)}…\``],
    ['web_search', {query: 'rain in Lyon'}, true, null, 'Searched for “rain in Lyon”'],
    ['workspace_list_directory', {}, true, null, 'Listed .'],
    // A tool of no known kind: its description's first sentence, or its name without one.
    ['close_app_force', {app: 'gedit'}, true, 'Closes an application at once. Unsaved work is lost.', 'Closes an application at once'],
    ['close_app_force', {app: 'gedit'}, true, null, 'close_app_force'],
    // A known kind without what it names falls back the same way.
    ['shell_run', {}, true, 'Runs a command in the workspace.', 'Runs a command in the workspace'],
    ['workspace_read_file', 'not json', true, null, 'workspace_read_file'],
  ];
  for (const [name, args, done, description, title] of cases) {
    assert.equal(titleText(toolTitle(name, args, {done, description})), title, `${name} ${JSON.stringify(args)}`);
  }
  // A call that did not run as asked says what was asked, not what was done.
  const write = {relative_path: 'todo.md', content: 'x'};
  for (const [options, title] of [[{asking: true}, 'Write todo.md'], [{outcome: 'denied'}, 'Write todo.md'],
    [{outcome: 'failed'}, 'Write todo.md'], [{outcome: 'stopped'}, 'Write todo.md'], [{outcome: 'done'}, 'Wrote todo.md']]) {
    assert.equal(titleText(toolTitle('workspace_write_file', write, options)), title, JSON.stringify(options));
  }
});

test('a call the user denied reads as denied, not as failed; a stop and a failure as such', () => {
  const cases = [
    [null, null],
    [{content: '{"ok":true}', error: false}, 'done'],
    [{content: 'Not run: the user declined this call.', error: true}, 'denied'],
    [{content: 'Not applied: the user declined this change; the file was not changed.', error: true}, 'denied'],
    [{content: 'Not run: the user stopped the turn.', error: true}, 'stopped'],
    [{content: 'Access denied (AppScope): ../x', error: true}, 'failed'],
    // A tool's own answer that merely quotes the words is no denial.
    [{content: 'the user declined', error: true}, 'failed'],
  ];
  for (const [result, outcome] of cases) assert.equal(callOutcome(result), outcome, JSON.stringify(result));

  const {dom, painter, flush} = painterPage();
  const run = new ChatRun('s-denied', 'r');
  painter.attach(run);
  run.apply({kind: 'tool_call_start', id: 'w', name: 'workspace_write_file'});
  run.apply({kind: 'tool_call_delta', id: 'w', args_delta: '{"relative_path":"todo.md","content":"a"}'});
  run.apply({kind: 'tool_call_end', id: 'w'});
  run.tools[0].result = {content: 'Not run: the user declined this call.', error: true};
  flush();
  const card = dom.window.document.querySelector('.tool-card');
  assert.equal(card.querySelector('summary').textContent, 'Write todo.md · Denied by you');
  assert.ok(card.classList.contains('denied') && !card.classList.contains('failed'));
});

test('the raw arguments and answer wait behind Details; what the card shows of a write is said once', () => {
  const {dom, painter, flush} = painterPage();
  const run = new ChatRun('s-raw', 'r');
  painter.attach(run);
  run.apply({kind: 'tool_call_start', id: 'w', name: 'workspace_write_file'});
  run.apply({kind: 'tool_call_delta', id: 'w', args_delta: '{"relative_path":"todo.md","content":"Buy milk\\nCall Ada"}'});
  run.apply({kind: 'tool_call_end', id: 'w'});
  run.tools[0].awaiting = true;
  flush();
  const card = dom.window.document.querySelector('.tool-card');
  const raw = card.querySelector('details.tool-raw');
  assert.equal(raw.querySelector('summary').textContent, 'Details');
  assert.equal(raw.open, false);
  assert.ok(raw.querySelector('.tool-args').textContent.includes('"content"'));
  // Outside Details the file's lines show once, and nowhere as JSON.
  const shown = [...card.children].filter((el) => el !== raw).map((el) => el.textContent).join('\n');
  assert.equal(shown.split('Call Ada').length - 1, 1, shown);
  assert.ok(!shown.includes('"content"'), shown);
});

test('a card keeps the state the user left it in when it is painted again, streamed or stored', () => {
  const first = painterPage();
  const run = new ChatRun('s-open', 'r');
  first.painter.attach(run);
  run.apply({kind: 'tool_call_start', id: 'c1', name: 'workspace_read_file'});
  run.apply({kind: 'tool_call_start', id: 'c2', name: 'workspace_read_file'});
  first.flush();
  const [one, two] = first.dom.window.document.querySelectorAll('.tool-card');
  assert.equal(one.open, false, 'a card starts closed');
  one.open = true;
  one.dispatchEvent(new first.dom.window.Event('toggle'));
  run.apply({kind: 'tool_call_end', id: 'c1'});
  first.flush();
  assert.equal(one.open, true, 'a repaint closed the card the user opened');
  assert.equal(two.open, false);
  // The next painter of the same run (the session opened again) and the stored card's key agree.
  first.painter.remove();
  const again = painterPage();
  again.painter.attach(run);
  const cards = again.dom.window.document.querySelectorAll('.tool-card');
  assert.deepEqual([cards[0].open, cards[1].open], [true, false]);
  assert.equal(cardOpen(cardKey('s-open', 'c1', 0), false), true);
  assert.equal(cardOpen(cardKey('s-open', 'c2', 1), true), true, 'an untouched card takes its default');
  rememberCard(cardKey('s-open', 'c2', 1), false);
  assert.equal(cardOpen(cardKey('s-open', 'c2', 1), true), false);
  assert.equal(cardOpen(cardKey('other', 'c1', 0), false), false, 'another session\'s card of the same id');
  again.painter.remove();
});

test('a card that asks is opened and brought into view once per question, after the frame\'s own scroll', () => {
  const order = [];
  const revealed = [];
  const {dom, painter, flush} = painterPage({reveal: (el) => { order.push('reveal'); revealed.push(el); }});
  painter.afterPaint = () => order.push('after');
  const run = new ChatRun('s-ask', 'r');
  painter.attach(run);
  run.apply({kind: 'tool_call_start', id: 'a', name: 'workspace_write_file'});
  run.apply({kind: 'tool_call_start', id: 'b', name: 'workspace_write_file'});
  flush();
  assert.equal(revealed.length, 0);
  assert.equal(awaitingCall(run), null);
  run.tools[1].awaiting = true;
  run.onChange(run);
  flush();
  const cards = dom.window.document.querySelectorAll('.tool-card');
  assert.deepEqual(revealed, [cards[1]]);
  assert.equal(cards[1].open, true);
  assert.deepEqual(order.slice(-2), ['after', 'reveal']);
  assert.equal(awaitingCall(run), run.tools[1]);
  run.onChange(run);
  flush();
  assert.equal(revealed.length, 1, 'a repaint while it asks scrolls the reader back again');
  // Answered, then asked again (the next call of the same card): brought into view again.
  run.tools[1].awaiting = false;
  run.onChange(run);
  flush();
  run.tools[1].awaiting = true;
  run.onChange(run);
  flush();
  assert.equal(revealed.length, 2);
  painter.remove();
});

test('a wait says its reason, the attempt that comes and the seconds to it, counting down', () => {
  const cases = [
    // [delta, seconds after it arrived, phase]
    [{attempt: 1, delay_ms: 7000, reason: 'rate_limited', max_attempts: 4}, 0, 'Rate limited. Attempt 2 of 4 in 7 s.'],
    [{attempt: 1, delay_ms: 7000, reason: 'rate_limited', max_attempts: 4}, 2.5, 'Rate limited. Attempt 2 of 4 in 5 s.'],
    [{attempt: 2, delay_ms: 9100, reason: 'server_error', max_attempts: 4}, 0, 'Provider error. Attempt 3 of 4 in 10 s.'],
    [{attempt: 3, delay_ms: 1000, reason: 'unreachable', max_attempts: 4}, 1.2, 'Cannot connect. Attempt 4 of 4…'],
    // An older back end names no reason: the wait is said, no more.
    [{attempt: 1, delay_ms: 3000}, 0, 'Waiting for the provider…'],
  ];
  for (const [delta, after, phase] of cases) {
    const {dom, painter, flush} = painterPage();
    const run = new ChatRun('s-wait', 'r');
    painter.attach(run);
    run.apply({kind: 'retry_wait', ...delta}, 1000);
    flush(1000 + after * 1000);
    const root = dom.window.document.querySelector('.streaming');
    assert.equal(root.querySelector('.phase').textContent, phase, JSON.stringify(delta));
    assert.equal(root.querySelector('.wait-stop').hidden, false);
    assert.equal(root.dataset.waitReason, delta.reason, JSON.stringify(delta));
    run.apply({kind: 'text', content: 'Hi'}, 2000);
    flush(2000);
    assert.equal(root.querySelector('.phase').hidden, true);
    assert.equal(root.querySelector('.wait-stop').hidden, true, 'Stop waiting once the provider answered');
    painter.remove();
  }
  assert.equal(waitView(null, 0), null);
  assert.deepEqual(waitView({attempt: 1, delayMs: 4000, reason: 'rate_limited', maxAttempts: 4, until: 5000}, 9000),
    {reason: 'rate_limited', next: 2, of: 4, seconds: 0});
});

test('the countdown is painted again while nothing arrives', async () => {
  const {dom, painter, flush} = painterPage();
  globalThis.requestAnimationFrame = (cb) => setTimeout(() => cb(performance.now()), 0);
  const run = new ChatRun('s-tick', 'r');
  painter.attach(run);
  run.apply({kind: 'retry_wait', attempt: 1, delay_ms: 60000, reason: 'rate_limited', max_attempts: 4}, performance.now() - 3000);
  flush();
  const phase = dom.window.document.querySelector('.phase');
  const before = phase.textContent;
  await new Promise((r) => setTimeout(r, 1300));
  assert.notEqual(phase.textContent, before, 'the seconds stood still');
  painter.remove();
});

// A back end whose provider keeps failing: the stream sends a wait, then holds until it is
// cancelled, then answers as the abort registry does.
function waitingBackEnd(wait) {
  const stored = [];
  const cancelled = [];
  let release = null;
  const api = {
    async stream(req, onDelta) {
      onDelta({kind: 'retry_wait', ...wait});
      await new Promise((r) => { release = r; });
      onDelta({kind: 'error', code: 'aborted', message: 'User aborted'});
      return {ok: false, error: {code: 'ABORTED', message: 'User aborted'}};
    },
    async cancel(requestId) { cancelled.push(requestId); if (release) release(); return true; },
    async persistAssistant(record) { stored.push(record); return {ok: true}; },
    async stopMarker() { stored.push('stop marker'); return {ok: true}; },
  };
  return {api, stored, cancelled};
}

test('Stop waiting ends the turn at once with the failure it waited after, stored as that failure', async () => {
  const cases = [
    ['rate_limited', 'rate_limited'],
    ['server_error', 'provider_down'],
    ['unreachable', 'unreachable'],
  ];
  for (const [reason, kind] of cases) {
    const sessionId = `s-give-up-${reason}`;
    const back = waitingBackEnd({attempt: 2, delay_ms: 30000, reason, max_attempts: 4});
    const turn = sendTurn({sessionId, agentname: 'ivra', text: 'hi', api: back.api, offer: async () => NO_TOOLS});
    while (!runOf(sessionId) || !runOf(sessionId).waiting) await new Promise((r) => setTimeout(r, 1));
    assert.equal(await stopWaiting(sessionId, (id) => back.api.cancel(id), {retryMs: 1}), true);
    const run = await turn;
    assert.equal(back.cancelled.length >= 1, true);
    assert.equal(run.stopped, false, 'a stop marker in place of the failure');
    assert.deepEqual(back.stored.length, 1, JSON.stringify(back.stored));
    const record = back.stored[0];
    assert.equal(record.error, true);
    assert.equal(failureKind(record.content), kind, record.content);
    assert.ok(record.content.includes('attempt 2 of 4'), record.content);
  }
  // Nothing waits: nothing to stop.
  assert.equal(await stopWaiting('s-none', async () => true), false);
});

test('every new text of the chat is there in the five languages, with its placeholders', () => {
  const keys = ['turn.wait_rate_limited', 'turn.wait_server_error', 'turn.wait_unreachable', 'turn.wait_interrupted',
    'turn.wait_next', 'turn.wait_trying', 'turn.stop_waiting', 'chat.approval_waiting', 'chat.approval_show',
    'tool.denied_by_you', 'tool.details', ...Object.keys(TITLES).flatMap((a) => FORMS.map((f) => `tool.${f}_${a}`))];
  for (const key of keys) {
    const row = STRINGS[key];
    assert.ok(Array.isArray(row) && row.length === 5 && row.every((s) => typeof s === 'string' && s.trim()), key);
    const holes = (s) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort().join();
    assert.ok(row.every((s) => holes(s) === holes(row[0])), key);
  }
});

test('the streamed answer shows each round\'s words before the calls it made, and the answer after them', () => {
  const {dom, painter, flush} = painterPage();
  const run = new ChatRun('s-order', 'r');
  painter.attach(run);
  run.apply({kind: 'text', content: 'I will read the notes first.'});
  run.apply({kind: 'tool_call_start', id: 'a', name: 'workspace_read_file'});
  run.nextRound('r2');
  run.apply({kind: 'text', content: 'Now I write the list.'});
  run.apply({kind: 'tool_call_start', id: 'b', name: 'workspace_write_file'});
  run.apply({kind: 'tool_call_start', id: 'c', name: 'workspace_write_file'});
  run.nextRound('r3');
  run.apply({kind: 'text', content: 'Done: the list is written.'});
  flush();
  const root = dom.window.document.querySelector('.streaming');
  const order = [...root.querySelectorAll('.round-text:not([hidden]), .tool-card, .message-body')].map((el) =>
    (el.classList.contains('tool-card') ? `card ${el.dataset.key.split('|')[1]}` : el.textContent.trim()));
  assert.deepEqual(order, ['I will read the notes first.', 'card a', 'Now I write the list.', 'card b', 'card c',
    'Done: the list is written.']);
  // What is stored keeps the whole text, and the stored answer shows in the same order.
  run.steps.push({role: 'assistant', content: 'I will read the notes first.', tool_calls: [{id: 'a', name: 'workspace_read_file', arguments: {}}]},
    {role: 'tool', tool_call_id: 'a', content: 'x'},
    {role: 'assistant', content: 'Now I write the list.', tool_calls: [{id: 'b', name: 'workspace_write_file', arguments: {}},
      {id: 'c', name: 'workspace_write_file', arguments: {}}]},
    {role: 'tool', tool_call_id: 'b', content: 'y'}, {role: 'tool', tool_call_id: 'c', content: 'z', error: true});
  const record = assistantRecord(run, 's-order');
  assert.equal(record.content, 'I will read the notes first.\n\nNow I write the list.\n\nDone: the list is written.');
  const segments = answerSegments(record.transcript, record.content);
  assert.deepEqual(segments.map((s) => (s.text !== undefined ? s.text : s.cards.map((c) => `${c.id}:${c.result && c.result.content}`).join())),
    ['I will read the notes first.', 'a:x', 'Now I write the list.', 'b:y,c:z', 'Done: the list is written.']);
  painter.remove();
});

test('a stored answer whose steps do not add up to its text keeps the cards first and the text whole', () => {
  const steps = [{role: 'assistant', content: 'part', tool_calls: [{id: 'a', name: 'shell_run', arguments: {}}]},
    {role: 'tool', tool_call_id: 'a', content: 'ok'}];
  const cases = [
    ['the text broke off elsewhere', steps, 'something else', [['a'], 'something else']],
    ['no transcript', [], 'just words', ['just words']],
    ['calls and no words', [{role: 'assistant', content: null, tool_calls: [{id: 'b', name: 'x', arguments: {}}]}], '', [['b']]],
  ];
  for (const [what, transcript, content, expected] of cases) {
    assert.deepEqual(answerSegments(transcript, content).map((s) => (s.text !== undefined ? s.text : s.cards.map((c) => c.id))),
      expected, what);
  }
});

test('a file\'s text shows as text, highlighted by its type, through the sanitiser and never out of its block', () => {
  const dom = new JSDOM('<div id="d"></div>');
  const render = createMarkdown(dom.window);
  const host = dom.window.document.getElementById('d');
  const texts = {path: 'Path:', denied: () => 'refused', whole: 'The whole content it writes:', unchanged: (n) => `${n} same`,
    more: (n) => `${n} more`, code: render};
  const notes = '# Project notes\n===\n<img src=x onerror="window.pwned=1">\n```\nnot the end\n```';
  fillToolDetail(host, callView('workspace_read_file', {relative_path: 'notes.md'}, JSON.stringify({content: notes})), texts);
  const preview = host.querySelector('pre.tool-preview');
  assert.equal(preview.textContent, notes, 'the file\'s text, not its JSON');
  assert.ok(preview.querySelector('[class*="hljs-section"]'), 'Markdown headings highlighted');
  assert.equal(host.querySelectorAll('img,script,[onerror]').length, 0);
  fillToolDetail(host, callView('workspace_write_file', {relative_path: 'tool.js', content: 'const x = 1;\nreturn x;'}, null), texts);
  const written = host.querySelector('pre.tool-written');
  assert.equal(written.textContent, 'const x = 1;\nreturn x;');
  assert.ok(written.querySelector('.hljs-keyword'), 'JavaScript keywords highlighted');
  assert.equal(host.querySelector('.tool-diff'), null, 'the written text once, not again as added lines');
  assert.equal(codeFence('a ```` b', 'x.unknown'), '`````\na ```` b\n`````');
});
