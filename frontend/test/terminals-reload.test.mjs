// The user's own terminals after a reload of the page: the page shows again those it opened that
// the back end still has, with what they printed and their keys, size and events working, and
// drops silently those it no longer has, or that were closed or ended.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {reloader, storage} from './page-reload.mjs';

// A fresh copy of the page's terminals, as after a reload (the storage stays).
const reload = reloader('terminals.js');

// A back end holding pseudo-terminals by id, each with the output it kept; its events reach only
// the listeners of the page loaded now (`events.reset()` is the reload).
function backEnd() {
  let handlers = new Map();
  const held = new Map();
  const calls = [];
  let next = 20;
  const events = {
    emit(name, payload) { for (const h of [...(handlers.get(name) || [])]) h(payload); },
    listening: (name) => (handlers.has(name) ? handlers.get(name).size : 0),
    reset() { handlers = new Map(); },
  };
  const print = (id, text) => {
    held.set(id, held.get(id) + text);
    events.emit(`pty-output-${id}`, text);
  };
  const api = {
    listen(name, handler) {
      if (!handlers.has(name)) handlers.set(name, new Set());
      handlers.get(name).add(handler);
      return () => handlers.get(name).delete(handler);
    },
    async spawn(cwd) {
      const id = next++;
      calls.push(['spawn', id, cwd]);
      held.set(id, '');
      print(id, `${cwd || '~'} $ `);
      return {id};
    },
    async write(id, data) {
      calls.push(['write', id, data]);
      if (!held.has(id)) throw new Error(`PTY session ${id} not found`);
      print(id, data);
    },
    async resize(id, cols, rows) { calls.push(['resize', id, cols, rows]); },
    async kill(id) { calls.push(['kill', id]); held.delete(id); },
    async buffered(id) {
      calls.push(['buffered', id]);
      if (!held.has(id)) throw new Error(`PTY session ${id} not found`);
      return held.get(id);
    },
  };
  const end = (id, code) => { held.delete(id); events.emit(`pty-exit-${id}`, {exit_code: code}); };
  return {api, events, calls, held, end, print};
}

test('after a reload the user\'s terminals still held come back in order with their output; gone, closed and ended ones do not', async () => {
  storage.clear();
  const b = backEnd();
  let page = await reload();
  const kept = await page.openTerminal({cwd: '/work/a'}, b.api);       // 20: still running
  const gone = await page.openTerminal({cwd: null}, b.api);            // 21: the back end drops it
  const closed = await page.openTerminal({cwd: '/work/c'}, b.api);     // 22: closed by the user
  const ended = await page.openTerminal({cwd: '/work/d'}, b.api);      // 23: its shell exits
  const second = await page.openTerminal({cwd: '/work/e'}, b.api);     // 24: still running
  await kept.input('echo hi\r');
  b.print(kept.id, 'hi\r\n$ ');
  await page.closeTerminal(closed);
  b.end(ended.id, 0);
  b.held.delete(gone.id);
  assert.deepEqual(JSON.parse(storage.get('qm-user-terminals')).map((r) => r.id), [20, 21, 24],
    'a closed or ended terminal is forgotten at once');

  b.events.reset();
  page = await reload();
  assert.deepEqual(page.terminals.value, [], 'a page loaded anew shows nothing before it asks');
  b.calls.length = 0;
  await Promise.all([page.recoverUserTerminals(b.api), page.recoverUserTerminals(b.api)]);
  const shown = page.terminals.value;
  assert.deepEqual(shown.map((s) => [s.id, s.kind, s.cwd, s.readOnly]), [[20, 'user', '/work/a', false], [24, 'user', '/work/e', false]]);
  assert.deepEqual(b.calls, [['buffered', 20], ['buffered', 21], ['buffered', 24]],
    'each kept terminal is asked for once, though the recovery was started twice');
  assert.equal(page.activeTerminal.value, 20);
  assert.deepEqual(JSON.parse(storage.get('qm-user-terminals')).map((r) => r.id), [20, 24],
    'the one the back end no longer has is dropped');
  assert.equal(b.events.listening('pty-output-21'), 0, 'nor does the page listen to it');

  // The terminal shown again has its earlier output, takes keys, follows its size and its events.
  const again = shown[0];
  const painted = [];
  again.attach((text) => painted.push(text));
  await again.input('ls\r');
  b.print(again.id, 'x.txt\r\n$ ');
  await again.resize(90, 20);
  assert.equal(painted.join(''), '/work/a $ echo hi\rhi\r\n$ ls\rx.txt\r\n$ ');
  assert.deepEqual(b.calls.slice(3), [['write', 20, 'ls\r'], ['resize', 20, 90, 20]]);

  // A second reload shows the same again; after it ends, a third shows only the other.
  await page.recoverUserTerminals(b.api);
  assert.equal(page.terminals.value.length, 2, 'a terminal already shown is not shown twice');
  b.end(again.id, 1);
  assert.equal(again.exited, true);
  b.events.reset();
  page = await reload();
  await page.recoverUserTerminals(b.api);
  assert.deepEqual(page.terminals.value.map((s) => s.id), [24]);
  await page.closeTerminal(page.terminals.value[0]);
  assert.equal(storage.has('qm-user-terminals'), false, 'with none left nothing is kept');
});

test('kept notes that are not a list of terminals are ignored, and a page without storage still opens terminals', async () => {
  const b = backEnd();
  for (const bad of ['not json', '{"id": 3}', '[{"id": "3"}, null, {"id": -1}, {"id": 4, "cwd": 5}]']) {
    storage.clear();
    storage.set('qm-user-terminals', bad);
    const page = await reload();
    b.calls.length = 0;
    await page.recoverUserTerminals(b.api);
    assert.deepEqual(b.calls, [], `nothing asked for ${bad}`);
    assert.deepEqual(page.terminals.value, []);
  }
  const saved = globalThis.sessionStorage;
  globalThis.sessionStorage = {getItem() { throw new Error('denied'); }, setItem() { throw new Error('denied'); }, removeItem() {}};
  try {
    const page = await reload();
    const s = await page.openTerminal({cwd: '/w'}, b.api);
    assert.equal(page.terminals.value[0], s);
    await page.recoverUserTerminals(b.api);
    await page.closeTerminal(s);
  } finally {
    globalThis.sessionStorage = saved;
  }
});
