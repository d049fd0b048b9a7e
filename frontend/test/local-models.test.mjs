// The Models page's logic: the live phases of installs from the store's events and the list read
// again when one ends, what each row offers, install and cancel, the runtime's state from its
// record and its events, the host-fit verdicts in words, failures said by kind (a missing command
// never shown as a figure), the server's last log lines, context sizes and speed figures.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {
  FAILURE_KEYS, VERDICT_KEYS, benchModel, benches, cancelInstall, cancelling, contextFigures, ensureRuntime, failureKind, failureValues, followModels, formatBytes,
  installModel, inventory, logTail, pageRows, phases, refreshRuntime, rowAction, rowState, runtime,
  runtimeState, runtimeWork, tokensPerSecond, verdictWords, verdicts,
} from '../src/local-models.js';
import {LANGUAGES, hasText, setLanguage, t} from '../src/i18n.js';
import './all-texts.mjs';

const row = (over = {}) => ({id: 'm', lane: 'user', state: 'absent', progress: null, size_bytes: 1000, verified: true,
  model_type: 'chat', partial_bytes: null, error: null, params: {}, context_length: null, ...over});

// A back end of the test's own: the calls it got and the events it can send.
function fakeBackEnd(over = {}) {
  const handlers = {};
  const calls = [];
  const api = {
    listen: (event, handler) => { (handlers[event] ||= []).push(handler); return () => { handlers[event] = []; }; },
    inventory: async () => { calls.push(['inventory']); return over.rows || [row()]; },
    runtimeStatus: async () => { calls.push(['runtime']); return {runtime: over.runtime || {state: 'absent', variant: 'cpu'}}; },
    install: async (id) => { calls.push(['install', id]); if (over.installError) throw new Error(over.installError); },
    cancel: async (id) => { calls.push(['cancel', id]); return over.cancelAccepted ?? true; },
    ensureRuntime: async () => { calls.push(['ensure']); if (over.ensureError) throw new Error(over.ensureError); return '/x/llama-server'; },
    bench: async (id) => { calls.push(['bench', id]); if (over.benchError) throw new Error(over.benchError); return over.report; },
  };
  const emit = (event, payload) => (handlers[event] || []).forEach((h) => h(payload));
  return {api, calls, emit, handlers};
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

test('store events move a row live; an install that ends reads the list again; runtime events show provisioning', async () => {
  const back = fakeBackEnd();
  inventory.value = [row()];
  phases.value = {};
  const stop = followModels(back.api);
  back.emit('model-store-status', {id: 'm', progress: 42, state: 'downloading'});
  assert.deepEqual(rowState(inventory.value[0]), {state: 'downloading', progress: 42});
  assert.equal(rowAction(inventory.value[0]), 'installing');
  for (const bad of [null, {id: 3, state: 'ready'}, {id: 'm'}, {state: 'ready'}]) back.emit('model-store-status', bad);
  assert.deepEqual(back.calls, [], 'percent events and malformed ones read nothing');

  cancelling.value = new Set(['m']);
  back.emit('model-store-status', {id: 'm', progress: null, state: 'absent'});
  await settle();
  assert.deepEqual(back.calls, [['inventory']]);
  assert.ok(!cancelling.value.has('m'), 'the cancel is over once the install ended');
  assert.deepEqual(phases.value, {}, 'the list read again replaces the live phases');

  back.emit('local-runtime-status', {id: 'tiny', state: 'starting', progress: null, port: null});
  assert.equal(runtimeWork.value, null, 'a model server is not the runtime');
  back.emit('local-runtime-status', {id: 'llama-server', state: 'downloading', progress: 130, port: null});
  assert.deepEqual(runtimeWork.value, {state: 'downloading', percent: 100}, 'a percent is clamped');
  back.emit('local-runtime-status', {id: 'llama-server', state: 'ready', progress: null, port: null});
  await settle();
  assert.equal(runtimeWork.value, null);
  assert.deepEqual(back.calls.at(-1), ['runtime']);
  stop();
  assert.deepEqual(back.handlers['model-store-status'], []);
});

test('what each row offers, from its state, its pins and what a cut download left', () => {
  phases.value = {};
  const cases = [
    [row({state: 'ready'}), 'installed'],
    [row({state: 'downloading', progress: 10}), 'installing'],
    [row({state: 'provisioning', progress: 0}), 'installing'],
    [row({size_bytes: 0, verified: false}), 'unavailable'],           // neither a size nor a digest: the store refuses it
    [row({size_bytes: 2004, verified: false}), 'install'],            // size only: installable, marked unverified
    [row({partial_bytes: 400}), 'resume'],
    [row({partial_bytes: 0}), 'install'],
    [row(), 'install'],
  ];
  for (const [r, want] of cases) assert.equal(rowAction(r), want, JSON.stringify(r));
  assert.deepEqual(rowState(row({state: 'downloading', progress: null})), {state: 'downloading', progress: 0});
  assert.deepEqual(rowState(row({state: 'ready', progress: 7})), {state: 'ready', progress: null});

  const {mine, offered} = pageRows([row({id: 'sys', lane: 'system', state: 'ready'}), row({id: 'a', state: 'ready'}),
    row({id: 'b', state: 'downloading', progress: 5}), row({id: 'u', size_bytes: 0, verified: false}), row({id: 'c'}),
    row({id: 'r', partial_bytes: 9})]);
  assert.deepEqual(mine.map((r) => r.id), ['a', 'b'], 'the system models stay out');
  assert.deepEqual(offered.map((r) => r.id), ['c', 'r', 'u'], 'what cannot be installed comes last');
});

test('install shows at once, a refused install says why and leaves the row as it was, a late cancel is refused', async () => {
  phases.value = {};
  const back = fakeBackEnd();
  await installModel('m', back.api);
  assert.deepEqual(phases.value.m, {state: 'downloading', progress: 0});

  phases.value = {};
  const refused = fakeBackEnd({installError: 'Model file X.gguf has neither a pinned size nor a pinned digest'});
  await assert.rejects(installModel('m', refused.api), /neither a pinned size/);
  assert.equal(phases.value.m, undefined);

  assert.equal(await cancelInstall('m', back.api), true);
  assert.ok(cancelling.value.has('m'));
  const late = fakeBackEnd({cancelAccepted: false});
  assert.equal(await cancelInstall('m', late.api), false);
  assert.ok(!cancelling.value.has('m'));
  assert.deepEqual(late.calls, [['cancel', 'm']]);
});

test('the runtime: not installed, installing with its percent, ready on the CPU or a graphics card', async () => {
  const cases = [
    [{state: 'absent', variant: 'cpu', size_bytes: 0}, null, {state: 'absent', variant: 'cpu'}],
    [{state: 'absent', variant: 'cuda12'}, {state: 'downloading', percent: 30}, {state: 'provisioning', percent: 30, variant: 'cuda'}],
    [{state: 'ready', variant: 'cuda12', version: 'v1'}, null, {state: 'ready', variant: 'cuda', version: 'v1'}],
    [{state: 'ready', variant: 'cpu'}, null, {state: 'ready', variant: 'cpu'}],
    [{state: 'ready'}, null, {state: 'ready', variant: null}],  // a record without its variant says nothing of it
    [null, null, {state: 'absent', variant: null}],
  ];
  for (const [record, work, want] of cases) {
    const got = runtimeState(record, work);
    for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, `${k} of ${JSON.stringify([record, work])}`);
  }

  const back = fakeBackEnd({ensureError: 'local_runtime: the llama-server runtime pin b1 (cpu) is not set: no digest'});
  runtimeWork.value = null;
  const running = ensureRuntime(back.api);
  assert.equal(runtimeState(null, runtimeWork.value).state, 'provisioning', 'shown at once, before any event');
  await assert.rejects(running, /is not set/);
  assert.equal(runtimeWork.value, null);
  assert.deepEqual(back.calls, [['ensure'], ['runtime']], 'the status is read again after it');
  await refreshRuntime(fakeBackEnd({runtime: {state: 'ready', variant: 'cpu'}}).api);
  assert.equal(runtime.value.state, 'ready');
});

test('failures are told apart by what the back end says', () => {
  const cases = [
    ['Command local_runtime_bench not found', 'missing_command'],
    ['Model download cancelled by the user (X.gguf)', 'cancelled'],
    ['Failed to write /d/models/user/m/X.gguf.partial: No space left on device', 'no_space'],
    ['Model file X.gguf failed integrity (Download of http://h/X.gguf failed its SHA-256 check: expected aa, got bb)', 'digest'],
    ['Model file X.gguf failed integrity (Download of http://h/X.gguf has 10 bytes, expected 20)', 'digest'],
    ['Model file X.gguf is not a GGUF file', 'not_gguf'],
    ['Model file X.gguf has neither a pinned size nor a pinned digest', 'unpinned'],
    ['model_store: no address is set for the huggingface source (user/settings/model_sources.json)', 'no_hub'],
    ['Model download interrupted (X.gguf): Download of http://h/X was interrupted after 10 bytes: the body ended early', 'network'],
    ['Model download request failed (http://h/X): HTTP status 404', 'network'],
    ['local_runtime: the llama-server runtime pin b12110 (cpu) is not set: no digest (no runtime is installed without a pinned digest and size)', 'runtime_unpinned'],
    ['the local runtime exited during startup (see the runtime log)\nline-1\nerror: bad model', 'server_exited'],
    ['timed out waiting for the local runtime to become healthy', 'server_timeout'],
    ['local_runtime_bench: the completion request failed: the benchmark prompt is 4129 tokens, more than the 2048 tokens of context the model is served with', 'bench_context'],
    ['local_runtime_bench: the completion request failed: HTTP status 500: slot unavailable', 'other'],
    ['model_store: invalid user model id', 'other'],
    ['', 'other'],
  ];
  for (const [raw, kind] of cases) assert.equal(failureKind(raw), kind, raw);
  // Every kind but 'other' has its sentence, in every language.
  assert.deepEqual(Object.keys(FAILURE_KEYS).sort(), [...new Set(cases.map(([, k]) => k))].filter((k) => k !== 'other').sort());
  for (const key of [...Object.values(FAILURE_KEYS), ...Object.values(VERDICT_KEYS)]) {
    for (const {code} of LANGUAGES) {
      setLanguage(code);
      assert.ok(hasText(key) && t(key), `${key} (${code})`);
    }
  }
  setLanguage('en');
  // A refused speed test names both sizes.
  const refused = 'local_runtime_bench: the completion request failed: the benchmark prompt is 4129 tokens, more than the 2048 tokens of context the model is served with';
  assert.deepEqual(failureValues(refused), {prompt: '4129', ctx: '2048'});
  assert.equal(t(FAILURE_KEYS.bench_context, failureValues(refused)),
    'The speed test’s prompt is 4129 tokens, longer than the 2048 tokens of context this model is served with.');
  assert.deepEqual(failureValues('HTTP status 400'), {});

  assert.deepEqual(logTail('the local runtime exited during startup (see the runtime log)\nload: bad\n  \ngguf: magic  '),
    ['load: bad', 'gguf: magic']);
  assert.deepEqual(logTail('a\n' + Array.from({length: 20}, (_, i) => `l${i}`).join('\n'), 3), ['l17', 'l18', 'l19']);
  assert.deepEqual(logTail('only the sentence'), []);
});

test('the host-fit verdict in words: fits (and where), tight, too big and why', () => {
  const rows = [row({id: 'small'}), row({id: 'big'}), row({id: 'voice', model_type: 'tts'})];
  verdicts.value = {
    big: {model_id: 'big', verdict: 'recommended', lane: 'cpu', headroom_gb: 8, reason: null, min_ram_gb: 8},
    small: {model_id: 'small', verdict: 'ok', reason: null, min_ram_gb: 3},
    voice: {model_id: 'voice', verdict: 'ok', reason: 'realtime_gpu', min_ram_gb: 8},
  };
  const cases = [
    [verdicts.value.big, rows[1], {kind: 'fits', key: 'lm.fit_cpu', values: {spare: '8'}, note: null}],
    [{model_id: 'g', verdict: 'recommended', lane: 'gpu', headroom_gb: 2, reason: null}, row({id: 'g'}),
      {kind: 'fits', key: 'lm.fit_gpu', values: {spare: '2'}, note: null}],
    [{model_id: 'c', verdict: 'recommended', lane: 'cpu', headroom_gb: 1, reason: 'vram_free'}, row({id: 'c', model_type: 'asr'}),
      {kind: 'fits', key: 'lm.fit_cpu', values: {spare: '1'}, note: 'lm.note_vram_free'}],
    [verdicts.value.small, rows[0], {kind: 'fits', key: 'lm.fit_smaller', values: {}, note: null}],  // a larger chat model is recommended
    [verdicts.value.voice, rows[2], {kind: 'tight', key: 'lm.tight', values: {ram: '8'}, note: 'lm.note_realtime_gpu'}],
    [{model_id: 'w', verdict: 'warn', reason: 'ram', min_ram_gb: 8}, row({id: 'w'}), {kind: 'too_big', key: 'lm.big_ram', values: {need: '8'}, note: null}],
    [{model_id: 'w', verdict: 'warn', reason: 'vram', min_vram_gb: 4}, row({id: 'w'}), {kind: 'too_big', key: 'lm.big_vram', values: {need: '4'}, note: null}],
    [{model_id: 'w', verdict: 'warn', reason: 'disk', min_disk_gb: 10}, row({id: 'w'}), {kind: 'too_big', key: 'lm.big_disk', values: {need: '10'}, note: null}],
  ];
  for (const [answer, r, want] of cases) assert.deepEqual(verdictWords(answer, r, rows), want, JSON.stringify(answer));
  assert.equal(verdictWords(undefined, rows[0], rows), null);
  for (const [, , want] of cases) for (const key of [want.key, want.note, VERDICT_KEYS[want.kind]]) if (key) assert.ok(hasText(key), key);
});

test('the speed test: its report, a build without the command said in words, never a made-up figure', async () => {
  benches.value = {};
  const report = {model_id: 'm', load_ms: 310, prompt_tps: 812.44, predicted_tps: 0, prompt_tokens: 700, predicted_tokens: 256};
  const back = fakeBackEnd({report});
  const running = benchModel('m', back.api);
  assert.deepEqual(benches.value.m, {running: true});
  const again = benchModel('m', back.api);
  assert.deepEqual(await running, {ok: true, report});
  await again;
  assert.deepEqual(back.calls, [['bench', 'm']], 'a second press while it runs starts nothing');
  assert.equal(tokensPerSecond(report.prompt_tps), 812.4);
  assert.equal(tokensPerSecond(report.predicted_tps), null, '0 is "not measured"');
  for (const v of [undefined, null, NaN, -1]) assert.equal(tokensPerSecond(v), null);

  const missing = fakeBackEnd({benchError: 'Command local_runtime_bench not found'});
  const outcome = await benchModel('m', missing.api);
  assert.equal(outcome.ok, false);
  assert.equal(failureKind(outcome.error.message), 'missing_command');
});

test('context sizes: the served one first, then the fitted estimate, and the trained window', () => {
  const cases = [
    [row({params: {runtime_ctx_size: 2048, context_window: 262144}, context_length: 262144}), null, {served: 2048, fitted: 2048, native: 262144}],
    [row({params: {context_window: 262144}, context_length: 131072}), {fit_ctx: 16384, native_ctx: 131072}, {served: null, fitted: 16384, native: 131072}],
    [row({id: 'own', params: {runtime_ctx_size: 0}}), {fit_ctx: null, native_ctx: null}, {served: null, fitted: null, native: null}],
    [row({params: {runtime_ctx_size: '4096'}}), null, {served: null, fitted: null, native: null}],  // only a whole number counts
  ];
  for (const [r, info, want] of cases) assert.deepEqual(contextFigures(r, info), want, JSON.stringify([r.params, info]));

  const sizes = [[0, null], [undefined, null], [512, '512 B'], [2048, '2 KB'], [5 * 2 ** 20, '5 MB'], [1.5 * 2 ** 30, '1.5 GB'], [24 * 2 ** 30, '24 GB']];
  for (const [n, want] of sizes) assert.equal(formatBytes(n), want, String(n));
});

