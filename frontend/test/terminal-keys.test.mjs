// A terminal's keys go the short way (posted to the page's own window, passed on by the shell's
// script) once that script said it is there; before, and for long input, the command call is used;
// the keys reach the shell in order across a switch; only the page's own messages count.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {CommandError} from '../src/api.js';
import {KEY_MESSAGE_MAX_BYTES, KEY_ORIGIN, keyWriter} from '../src/terminal-keys.js';

const tick = () => new Promise((done) => setTimeout(done, 0));

// A window whose postMessage is seen by a stand-in of the shell's script (which answers when
// `answer` allows) and by the page's listeners, each message from the window itself.
function fakeWindow({ready = true} = {}) {
  const listeners = [];
  const win = {
    posted: [],
    held: [],
    addEventListener(kind, fn) { if (kind === 'message') listeners.push(fn); },
    deliver(data, source = win, origin = KEY_ORIGIN) { for (const fn of listeners) fn({data, source, origin}); },
    postMessage(data) {
      win.posted.push(data);
      setTimeout(() => {
        if (data.kind === 'qm-key-hello' && ready) win.deliver({kind: 'qm-key-ready'});
        if (data.kind === 'qm-key') win.held.push(data);
      }, 0);
    },
    answer(seq, ok, value = null) { win.deliver({kind: 'qm-key-answer', seq, ok, value}); },
  };
  return win;
}

function slowCalls() {
  const calls = [];
  const slow = (id, data) => new Promise((resolve, reject) => calls.push({id, data, resolve, reject}));
  return {calls, slow};
}

test('keys take the short way once the shell script is there, and the call before or for long input', async () => {
  const cases = [
    {name: 'no script answers', ready: false, data: 'x', fast: false},
    {name: 'a key', ready: true, data: 'x', fast: true},
    {name: 'the longest message', ready: true, data: 'a'.repeat(KEY_MESSAGE_MAX_BYTES), fast: true},
    {name: 'a paste over the limit', ready: true, data: 'a'.repeat(KEY_MESSAGE_MAX_BYTES + 1), fast: false},
    {name: 'wide characters over the limit in bytes', ready: true, data: 'é'.repeat(KEY_MESSAGE_MAX_BYTES / 2 + 1), fast: false},
  ];
  for (const c of cases) {
    const win = fakeWindow({ready: c.ready});
    const {calls, slow} = slowCalls();
    const write = keyWriter(slow, win);
    await tick();
    const done = write(7, c.data);
    await tick();
    if (c.fast) {
      assert.equal(calls.length, 0, c.name);
      assert.deepEqual(win.held.map((m) => [m.id, m.data]), [[7, c.data]], c.name);
      win.answer(win.held[0].seq, true);
    } else {
      assert.equal(win.held.length, 0, c.name);
      assert.deepEqual(calls.map((m) => [m.id, m.data]), [[7, c.data]], c.name);
      calls[0].resolve(null);
    }
    assert.equal(await done, null, c.name);
  }
});

test("the short way's error is the command's error; answers and readiness from other sources are ignored", async () => {
  const win = fakeWindow({ready: false});
  const {calls, slow} = slowCalls();
  const write = keyWriter(slow, win);
  const frame = {};
  win.deliver({kind: 'qm-key-ready'}, frame, 'http://127.0.0.1:9');
  win.deliver({kind: 'qm-key-ready'}, win, 'http://127.0.0.1:9');
  write(1, 'a');
  assert.equal(calls.length, 1, 'a ready message of a frame switched to the short way');
  calls[0].resolve(null);
  win.deliver({kind: 'qm-key-ready'});
  const failed = write(1, 'b');
  await tick();
  await tick();
  const seq = win.held[0].seq;
  win.deliver({kind: 'qm-key-answer', seq, ok: true, value: null}, frame, KEY_ORIGIN);
  win.answer(seq, false, 'PTY session 1 not found');
  await assert.rejects(failed, (e) => e instanceof CommandError && e.command === 'pty_write' && e.value === 'PTY session 1 not found');
});

test('a switch between the two ways waits for the write before it, so the keys stay in order', async () => {
  const win = fakeWindow();
  const {calls, slow} = slowCalls();
  const write = keyWriter(slow, win);
  await tick();
  const order = [];
  const first = write(3, 'a').then(() => order.push('a'));
  const paste = write(3, 'p'.repeat(KEY_MESSAGE_MAX_BYTES + 1)).then(() => order.push('paste'));
  await tick();
  assert.equal(calls.length, 0, 'the paste went before the key was answered');
  win.answer(win.held[0].seq, true);
  await tick();
  assert.equal(calls.length, 1);
  const after = write(3, 'z').then(() => order.push('z'));
  await tick();
  assert.equal(win.held.length, 1, 'the key after the paste went before the paste was answered');
  calls[0].resolve(null);
  await tick();
  await tick();
  assert.equal(win.held.length, 2);
  win.answer(win.held[1].seq, true);
  await Promise.all([first, paste, after]);
  assert.deepEqual(order, ['a', 'paste', 'z']);
  // A failed write does not stop the ones after it.
  const broken = write(3, 'q'.repeat(KEY_MESSAGE_MAX_BYTES + 1));
  await tick();
  calls[1].reject(new Error('gone'));
  await assert.rejects(broken);
  const next = write(3, 'k');
  await tick();
  await tick();
  assert.equal(win.held.length, 3);
  win.answer(win.held[2].seq, true);
  await next;
});

test('without a window every write is the command call', async () => {
  const {calls, slow} = slowCalls();
  const write = keyWriter(slow, null);
  const done = write(2, 'x');
  assert.deepEqual(calls.map((m) => [m.id, m.data]), [[2, 'x']]);
  calls[0].resolve('ok');
  assert.equal(await done, 'ok');
});
