// The Models page's logic: the local models of the model store (the suggested ones with their
// size and how they fit this machine, the installed ones with their context size), their installs
// with the percent the back end reports as model-store-status and their cancel, uninstall, the
// state of the local model server's runtime (local-runtime-status for "llama-server") and the
// speed test of an installed model. Every failure is turned into a kind the page says in words;
// the raw text stays available beside it.
import {signal} from '@preact/signals';
import {call, listen} from './api.js';
import {EVENTS} from './events.js';

// The rows of model_store_inventory as the back end gives them, or null before the first answer.
export const inventory = signal(null);
// model_store_host_verdicts by model id.
export const verdicts = signal({});
// local_runtime_status's "runtime" record, or null before the first answer.
export const runtime = signal(null);
// The runtime's provisioning as its events report it: {state: 'downloading'|'provisioning', percent}
// while it runs, null otherwise.
export const runtimeWork = signal(null);
// Live phases from the status events, by model id: {state, progress}. They win over the
// inventory's until it is read again.
export const phases = signal({});
// The model ids whose install call or cancel is running, and those whose cancel was asked for.
export const cancelling = signal(new Set());
// The last outcome of each model's speed test: {running: true} | {ok: true, report} | {ok: false, error}.
export const benches = signal({});

export const RUNTIME_ID = 'llama-server';

const defaultApi = {
  inventory: () => call('model_store_inventory'),
  verdicts: () => call('model_store_host_verdicts'),
  runtimeStatus: () => call('local_runtime_status', {modelId: ''}),
  ensureRuntime: () => call('local_runtime_ensure_llama_server'),
  install: (id) => call('install_user_model', {id}),
  cancel: (id) => call('model_store_cancel_download', {id}),
  uninstall: (id) => call('uninstall_user_model', {id}),
  bench: (modelId) => call('local_runtime_bench', {modelId}),
  ctxInfo: (id) => call('model_store_local_ctx_info', {id}),
  listen,
};

function withMember(set, id, present) {
  const next = new Set(set.value);
  if (present) next.add(id);
  else next.delete(id);
  set.value = next;
}

const PERCENT_STATES = new Set(['downloading', 'provisioning']);

function percentOf(value) {
  return Number.isFinite(value) ? Math.min(100, Math.max(0, Math.round(value))) : null;
}

export async function refreshInventory(api = defaultApi) {
  const rows = await api.inventory();
  inventory.value = Array.isArray(rows) ? rows : [];
  // What the list says now replaces what the events said before it.
  phases.value = {};
  return inventory.value;
}

export async function refreshVerdicts(api = defaultApi) {
  const answers = await api.verdicts();
  const byId = {};
  for (const a of Array.isArray(answers) ? answers : []) if (a && typeof a.model_id === 'string') byId[a.model_id] = a;
  verdicts.value = byId;
  return byId;
}

export async function refreshRuntime(api = defaultApi) {
  const status = await api.runtimeStatus();
  runtime.value = status && status.runtime ? status.runtime : null;
  return runtime.value;
}

// Follows the store's and the runtime's events for as long as the page shows; returns the stop.
// An install that ends (ready or absent) reads the list again, for its files, its size and why it
// failed; the runtime's end reads its status again.
export function followModels(api = defaultApi) {
  const stops = [];
  stops.push(api.listen(EVENTS.modelStoreStatus, (payload) => {
    if (!payload || typeof payload.id !== 'string' || typeof payload.state !== 'string') return;
    phases.value = {...phases.value, [payload.id]: {state: payload.state, progress: percentOf(payload.progress)}};
    if (!PERCENT_STATES.has(payload.state)) {
      withMember(cancelling, payload.id, false);
      refreshInventory(api).catch(() => {});
    }
  }));
  stops.push(api.listen(EVENTS.localRuntimeStatus, (payload) => {
    if (!payload || payload.id !== RUNTIME_ID || typeof payload.state !== 'string') return;
    if (PERCENT_STATES.has(payload.state)) {
      runtimeWork.value = {state: payload.state, percent: percentOf(payload.progress)};
    } else {
      runtimeWork.value = null;
      refreshRuntime(api).catch(() => {});
    }
  }));
  return () => { for (const stop of stops) if (typeof stop === 'function') stop(); };
}

// One row as the page shows it: the inventory's row with the live phase of the events over it.
export function rowState(row) {
  const live = phases.value[row.id];
  const state = live ? live.state : row.state;
  const progress = live ? live.progress : percentOf(row.progress);
  return {state, progress: PERCENT_STATES.has(state) ? progress ?? 0 : null};
}

// What the page offers for a row: 'installed', 'installing', 'resume' (a cut download left files to
// go on from), 'install', or 'unavailable' (this build has neither a size nor a digest for its
// files, so the store would refuse it).
export function rowAction(row) {
  const {state} = rowState(row);
  if (state === 'ready') return 'installed';
  if (PERCENT_STATES.has(state)) return 'installing';
  if (!row.size_bytes && row.verified === false) return 'unavailable';
  if (Number.isFinite(row.partial_bytes) && row.partial_bytes > 0) return 'resume';
  return 'install';
}

// The user's models and the suggestions, in the order the page lists them: installed and
// installing models apart (the system models stay out: the program provisions them itself), then
// the suggestions in registry order, those that cannot be installed last.
export function pageRows(rows) {
  const user = (rows || []).filter((r) => r && r.lane === 'user');
  const mine = user.filter((r) => ['installed', 'installing'].includes(rowAction(r)));
  // The suggestions that can be installed come before those this build cannot install verified.
  const offered = user.filter((r) => !mine.includes(r));
  const unavailable = offered.filter((r) => rowAction(r) === 'unavailable');
  return {mine, offered: [...offered.filter((r) => !unavailable.includes(r)), ...unavailable]};
}

export async function installModel(id, api = defaultApi) {
  withMember(cancelling, id, false);
  phases.value = {...phases.value, [id]: {state: 'downloading', progress: 0}};
  try {
    await api.install(id);
  } catch (error) {
    const {[id]: _gone, ...rest} = phases.value;
    phases.value = rest;
    throw error;
  }
}

// Asks the running download to stop at its next piece; false when it had already ended.
export async function cancelInstall(id, api = defaultApi) {
  withMember(cancelling, id, true);
  const accepted = await api.cancel(id);
  if (!accepted) withMember(cancelling, id, false);
  return accepted;
}

export async function uninstallModel(id, api = defaultApi) {
  await api.uninstall(id);
  await refreshInventory(api);
}

// A model's context size as the page shows it: the size the server reported and the store kept
// (its runtime_ctx_size), else the window the model starts with, and its native window; null
// figures are unknown.
export function contextFigures(row, info) {
  const params = row && row.params && typeof row.params === 'object' ? row.params : {};
  const whole = (v) => (Number.isSafeInteger(v) && v > 0 ? v : null);
  const served = whole(params.runtime_ctx_size);
  return {
    served,
    fitted: served ?? whole(info && info.fit_ctx),
    native: whole(row && row.context_length) ?? whole(info && info.native_ctx),
  };
}

// The speed test of an installed model: the server started cold and one fixed prompt measured.
export async function benchModel(id, api = defaultApi) {
  if (benches.value[id] && benches.value[id].running) return benches.value[id];
  benches.value = {...benches.value, [id]: {running: true}};
  let outcome;
  try {
    outcome = {ok: true, report: await api.bench(id)};
  } catch (error) {
    outcome = {ok: false, error};
  }
  benches.value = {...benches.value, [id]: outcome};
  return outcome;
}

// A speed figure to show: tokens per second rounded to one decimal, null when the server gave none
// (a 0 is "not measured", never a speed).
export function tokensPerSecond(value) {
  return Number.isFinite(value) && value > 0 ? Math.round(value * 10) / 10 : null;
}

// What a failure of the model store or the runtime is, read from its raw text:
//   'missing_command' this build does not have the command yet
//   'cancelled'       the user stopped the download
//   'no_space'        the disk is full
//   'digest'          a file did not match its pinned digest or size
//   'not_gguf'        a file is not a model file
//   'unpinned'        this build has no size or digest for a file (nothing unverified is installed)
//   'no_hub'          no address is set for the model hub
//   'network'         the download could not be made or was cut
//   'runtime_unpinned' the model server's build is not pinned
//   'server_exited'   the model server ended while it started (its last log lines may follow)
//   'server_timeout'  the model server did not become healthy in time
//   'other'           anything else: the raw text is the best words there are
// The server's refusal of the speed test's fixed prompt on a model served a shorter context.
const BENCH_CONTEXT = /the benchmark prompt is (\d+) tokens, more than the (\d+) tokens of context/;

// The figures a failure's sentence names: the two sizes of a refused speed test.
export function failureValues(raw) {
  const m = BENCH_CONTEXT.exec(String(raw ?? ''));
  return m ? {prompt: m[1], ctx: m[2]} : {};
}

export function failureKind(raw) {
  const text = String(raw ?? '');
  if (/^Command \S+ not found$/.test(text.trim())) return 'missing_command';
  if (/cancelled by the user|was cancelled/i.test(text)) return 'cancelled';
  if (/no space left on device|ENOSPC|disk quota exceeded/i.test(text)) return 'no_space';
  if (/failed integrity|SHA-256 check|has \d+ bytes, expected \d+|exceeds the size limit/i.test(text)) return 'digest';
  if (/is not a GGUF file/.test(text)) return 'not_gguf';
  if (/neither a pinned size nor a pinned digest/.test(text)) return 'unpinned';
  if (/no address is set for the huggingface source/.test(text)) return 'no_hub';
  if (/runtime pin .* is not set/.test(text)) return 'runtime_unpinned';
  if (/exited during startup/.test(text)) return 'server_exited';
  if (/timed out waiting for the local runtime/.test(text)) return 'server_timeout';
  if (BENCH_CONTEXT.test(text)) return 'bench_context';
  if (/Model download request failed|Model download interrupted|interrupted after|could not connect|connection refused|timed out/i.test(text)) {
    return 'network';
  }
  return 'other';
}

// The sentence of each kind but 'other' (whose raw text is its own best words).
export const FAILURE_KEYS = Object.freeze({
  missing_command: 'lm.err_missing_command', cancelled: 'lm.err_cancelled', no_space: 'lm.err_no_space',
  digest: 'lm.err_digest', not_gguf: 'lm.err_not_gguf', unpinned: 'lm.err_unpinned', no_hub: 'lm.err_no_hub',
  network: 'lm.err_network', runtime_unpinned: 'lm.err_runtime_unpinned', server_exited: 'lm.err_server_exited',
  server_timeout: 'lm.err_server_timeout', bench_context: 'lm.err_bench_context',
});

// The heading of each verdict kind.
export const VERDICT_KEYS = Object.freeze({fits: 'lm.verdict_fits', tight: 'lm.verdict_tight', too_big: 'lm.verdict_too_big'});

// The log lines a failed server start carries after its sentence (the lines after the first), at
// most `limit` of them, the last ones kept.
export function logTail(raw, limit = 12) {
  const lines = String(raw ?? '').split('\n').slice(1).map((l) => l.replace(/\s+$/, '')).filter((l) => l !== '');
  return lines.slice(-limit);
}

// The host-fit verdict of a suggestion in words: a text key with its values.
//   fits:  recommended for this machine (with the lane and the memory to spare), or it fits and a
//          larger model of its kind is the one recommended
//   tight: it passes the floors but no lane has room for it (it would run short of memory)
//   too_big: this machine lacks the memory, graphics memory or disk it needs
// `rows` are the page's rows, to tell "a larger one is recommended" from "tight".
export function verdictWords(answer, row, rows = []) {
  if (!answer) return null;
  const gib = (n) => String(n ?? '?');
  switch (answer.verdict) {
    case 'recommended':
      return {kind: 'fits', key: answer.lane === 'gpu' ? 'lm.fit_gpu' : 'lm.fit_cpu', values: {spare: gib(answer.headroom_gb)},
        note: noteKey(answer.reason)};
    case 'warn': {
      const key = {ram: 'lm.big_ram', vram: 'lm.big_vram', disk: 'lm.big_disk'}[answer.reason] || 'lm.big_other';
      const need = {ram: answer.min_ram_gb, vram: answer.min_vram_gb, disk: answer.min_disk_gb}[answer.reason];
      return {kind: 'too_big', key, values: {need: gib(need)}, note: null};
    }
    case 'ok': {
      const type = row && row.model_type;
      const larger = rows.some((other) => other && other.id !== answer.model_id && other.model_type === type
        && verdictsFor(other.id) && verdictsFor(other.id).verdict === 'recommended');
      return larger
        ? {kind: 'fits', key: 'lm.fit_smaller', values: {}, note: noteKey(answer.reason)}
        : {kind: 'tight', key: 'lm.tight', values: {ram: gib(answer.min_ram_gb)}, note: noteKey(answer.reason)};
    }
    default:
      return null;
  }
}

function verdictsFor(id) {
  return verdicts.value[id];
}

function noteKey(reason) {
  return {vram_free: 'lm.note_vram_free', gpu_legacy: 'lm.note_gpu_legacy', realtime_gpu: 'lm.note_realtime_gpu'}[reason] || null;
}

// The runtime's state for the page: 'provisioning' (with its percent), 'ready' or 'absent', and
// its variant in words ('cpu' or 'cuda').
export function runtimeState(record = runtime.value, work = runtimeWork.value) {
  const variant = record && typeof record.variant === 'string' ? (record.variant.startsWith('cuda') ? 'cuda' : 'cpu') : null;
  if (work) return {state: 'provisioning', percent: work.percent, step: work.state, variant};
  if (record && record.state === 'ready') return {state: 'ready', percent: null, variant, version: record.version || null};
  return {state: 'absent', percent: null, variant, size: Number.isFinite(record && record.size_bytes) ? record.size_bytes : null};
}

export async function ensureRuntime(api = defaultApi) {
  runtimeWork.value = runtimeWork.value || {state: 'provisioning', percent: null};
  try {
    return await api.ensureRuntime();
  } finally {
    runtimeWork.value = null;
    await refreshRuntime(api).catch(() => {});
  }
}

// "1.2 GB", "850 MB", "12 KB": a byte count in the units the page uses (powers of 1024, shown as
// GB/MB/KB); null for an unknown or zero size.
export function formatBytes(n) {
  if (!Number.isFinite(n) || n <= 0) return null;
  const units = [['GB', 2 ** 30], ['MB', 2 ** 20], ['KB', 2 ** 10]];
  for (const [unit, size] of units) {
    if (n >= size) {
      const v = n / size;
      return (v >= 10 ? Math.round(v) : Math.round(v * 10) / 10) + ' ' + unit;
    }
  }
  return n + ' B';
}

export const api = defaultApi;
