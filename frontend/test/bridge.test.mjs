// The page's bridge (js/bridge.js) on a scripted shell: how answers and failures become results
// and Error objects, batches of channel messages with their end marks, and what an abort and a
// channel's close tell the shell.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(new URL('../js/bridge.js', import.meta.url), 'utf8');

// A fresh page with the bridge loaded; `answer(url, init)` plays the shell for every request.
function page(answer) {
  const requests = [];
  const window = {
    crypto: {getRandomValues: (words) => { words[0] = 1 + Math.floor(Math.random() * 1e9); return words; }},
  };
  const fetch = async (url, init = {}) => {
    requests.push({url, body: init.body});
    if (init.signal && init.signal.aborted) throw new DOMException('aborted', 'AbortError');
    return answer(url, init);
  };
  const context = vm.createContext({window, fetch, console, DOMException, AbortController, Uint8Array,
                                    Uint32Array, ArrayBuffer, JSON, Promise, Error, Object, Map, Set, String});
  vm.runInContext(source, context);
  return {q: window.quillmere, ipc: window.__quillmere_ipc, requests};
}

const reply = (status, text) => ({status, ok: status >= 200 && status < 300, text: async () => text});

test('answers become results, command errors keep their value, anything else is a transport failure', async () => {
  const cases = [
    {status: 200, text: '{"n":1}', result: {n: 1}},
    {status: 200, text: '', result: null},
    {status: 400, text: '"Command x not found"', command: 'Command x not found'},
    {status: 400, text: '{"code":"E1","message":"bad"}', command: {code: 'E1', message: 'bad'}},
    {status: 403, text: '"IPC refused"', transport: 403},
    {status: 200, text: 'not json', transport: 200},
  ];
  for (const c of cases) {
    const {q} = page(() => reply(c.status, c.text));
    const outcome = await q.invoke('x', {}).then((r) => ({r}), (e) => ({e}));
    if ('result' in c) {
      assert.deepEqual(outcome.r, c.result);
    } else if ('command' in c) {
      assert.ok(outcome.e instanceof Error);
      assert.ok(outcome.e instanceof q.CommandError, c.text);
      assert.deepEqual(outcome.e.value, c.command);
    } else {
      assert.ok(outcome.e instanceof q.TransportError, c.text);
      assert.equal(outcome.e.status, c.transport);
    }
  }
  const {q} = page(() => { throw new TypeError('network down'); });
  const failed = await q.invoke('x').catch((e) => e);
  assert.ok(failed instanceof q.TransportError);
  assert.ok(!('value' in failed));
});

test('a batch delivers messages in order and the end mark closes the channel', async () => {
  const {q, ipc, requests} = page(() => reply(200, 'null'));
  const seen = [];
  let ended = 0;
  const ch = new q.Channel((m) => seen.push(m));
  ch.onend = () => { ended += 1; };
  await q.invoke('stream', {onStream: ch});
  assert.match(requests[0].url, new RegExp('[?&]channels=' + ch.id + '(&|$)'));
  assert.equal(JSON.parse(requests[0].body).onStream, '__CHANNEL__:' + ch.id);
  ipc.deliver([[ch.id, 'a'], [ch.id, {b: 2}], [12345, 'not ours'], [ch.id], [ch.id, 'after the end']]);
  assert.deepEqual(seen, ['a', {b: 2}]);
  assert.equal(ended, 1);
});

test('an abort rejects at once with the reason and names the call to the shell', async () => {
  let release;
  const held = new Promise((r) => { release = r; });
  const {q, requests} = page(async (url, init) => {
    if (url.includes('__bridge_abort')) return reply(200, 'null');
    await new Promise((resolve, reject) => {
      init.signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
      held.then(resolve);
    });
    return reply(200, '1');
  });
  const abort = new AbortController();
  const call = q.invoke('wait', {}, {signal: abort.signal});
  abort.abort();
  const e = await call.catch((x) => x);
  assert.equal(e.name, 'AbortError');
  release();
  const number = new URL(requests[0].url).searchParams.get('call');
  assert.ok(Number(number) > 0);
  assert.equal(requests[1].url, 'ipc://localhost/__bridge_abort?call=' + number);
  // An already aborted signal sends nothing.
  const before = requests.length;
  await assert.rejects(q.invoke('wait', {}, {signal: abort.signal}));
  assert.equal(requests.length, before);
});

test('closing a channel mutes it in the shell once', async () => {
  const {q, ipc, requests} = page(() => reply(200, 'null'));
  const seen = [];
  const ch = new q.Channel((m) => seen.push(m));
  ch.close();
  ch.close();
  ipc.deliver([[ch.id, 'late']]);
  assert.deepEqual(seen, []);
  assert.deepEqual(requests.map((r) => r.url), ['ipc://localhost/__bridge_close?channels=' + ch.id]);
});
