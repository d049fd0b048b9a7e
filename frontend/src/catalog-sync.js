// Updating the model catalogue from the providers, as the catalogue screen shows it: the run is a
// job whose progress (one step per provider, in the back end's fixed order) the back end reports
// as job-progress and which the user can cancel (cancelling the call cancels the job); when it
// ends, what changed per provider (added, removed, repriced) or why the provider gave nothing,
// and every model the update took out of the catalogue, of any provider, with the reason.
import {call, listen} from './api.js';
import {EVENTS} from './events.js';

export const SYNC_JOB_KIND = 'catalog_sync';
// The providers a full run asks, in its order; step i of the job is provider i.
export const SYNC_PROVIDERS = Object.freeze(['fal-ai', 'neuralwatt', 'venice', 'mistral', 'deepseek', 'z-ai', 'elevenlabs', 'tensorx']);

const defaultApi = {
  get: () => call('get_model_catalog'),
  sync: (signal) => call('sync_model_catalog', {}, {signal}),
  syncProvider: (providerId) => call('sync_provider_models', {providerId}),
  listen,
};

// Each provider's state while a run with these job figures goes on: 'done', 'running' or
// 'waiting'. Without figures every provider waits.
export function providerSteps(job) {
  const done = job && Number.isFinite(job.done) ? job.done : 0;
  const finished = job && job.state && job.state !== 'running';
  return SYNC_PROVIDERS.map((id, i) => ({
    id,
    state: finished || i < done ? 'done' : i === done && job ? 'running' : 'waiting',
  }));
}

const key = (m) => `${m.provider_id}\u0000${m.model_id}`;

function samePrices(a, b) {
  const pa = a || {};
  const pb = b || {};
  for (const k of new Set([...Object.keys(pa), ...Object.keys(pb)])) {
    if ((pa[k] ?? null) !== (pb[k] ?? null)) return false;
  }
  return true;
}

// What changed between two catalogues, per provider id: {added, removed, repriced}, each a list
// of model ids in catalogue order. Providers with no change are left out.
export function catalogChanges(before, after) {
  const old = new Map((before && before.models ? before.models : []).map((m) => [key(m), m]));
  const now = new Map((after && after.models ? after.models : []).map((m) => [key(m), m]));
  const out = {};
  const entry = (id) => (out[id] ??= {added: [], removed: [], repriced: []});
  for (const [k, m] of now) {
    const was = old.get(k);
    if (!was) entry(m.provider_id).added.push(m.model_id);
    else if (!samePrices(was.pricing, m.pricing)) entry(m.provider_id).repriced.push(m.model_id);
  }
  for (const [k, m] of old) if (!now.has(k)) entry(m.provider_id).removed.push(m.model_id);
  return out;
}

// One line per provider of the run: its changes and how the fetch went. `status` is the sync
// state's text: "ok", "partial: <why>", or "<word>: <why>" for a provider that gave nothing
// (its earlier models are kept).
export function providerOutcomes(before, after) {
  const changes = catalogChanges(before, after);
  const sources = (after && after.sync_sources) || {};
  return SYNC_PROVIDERS.map((id) => {
    const c = changes[id] || {added: [], removed: [], repriced: []};
    const status = sources[id] ? String(sources[id].status || '') : '';
    const colon = status.indexOf(': ');
    const word = colon >= 0 ? status.slice(0, colon) : status;
    const why = colon >= 0 ? status.slice(colon + 2) : '';
    const outcome = status === '' ? 'unknown' : word === 'ok' ? 'ok' : word === 'partial' ? 'partial' : 'failed';
    return {id, ...c, outcome, reason: outcome === 'ok' ? '' : why};
  });
}

// Why an update took models out, as the back end names it.
export const REMOVAL_REASONS = Object.freeze(['provider_superseded', 'no_longer_listed', 'custom_model_removed']);

// What the update removed, one entry per provider and reason as the back end reports it:
// {id, label, reason, models, address}. An unknown reason reads as 'no_longer_listed'; an entry
// without models is left out.
export function removedModels(after) {
  const groups = after && Array.isArray(after.removed) ? after.removed : [];
  return groups
    .filter((g) => g && typeof g.provider_id === 'string' && Array.isArray(g.model_ids) && g.model_ids.length > 0)
    .map((g) => ({
      id: g.provider_id,
      label: typeof g.label === 'string' && g.label ? g.label : g.provider_id,
      reason: REMOVAL_REASONS.includes(g.reason) ? g.reason : 'no_longer_listed',
      models: g.model_ids.filter((m) => typeof m === 'string'),
      address: typeof g.base_url === 'string' && g.base_url ? g.base_url : null,
    }));
}

let controller = null;

// Runs a full update; resolves with {before, after, outcomes, removed}, or rejects with the
// command's error (a cancel rejects with the abort). `onJob` gets each job-progress of the run.
export async function updateCatalogue(onJob, api = defaultApi) {
  if (controller) throw new Error('the catalogue is already being updated');
  controller = new AbortController();
  const stop = api.listen(EVENTS.jobProgress, (job) => {
    if (job && job.kind === SYNC_JOB_KIND) onJob({...job});
  });
  try {
    const before = await api.get();
    const after = await api.sync(controller.signal);
    return {before, after, outcomes: providerOutcomes(before, after), removed: removedModels(after)};
  } finally {
    controller = null;
    if (typeof stop === 'function') stop();
  }
}

export function cancelCatalogueUpdate() {
  if (controller) controller.abort();
}

export function updatingCatalogue() {
  return controller !== null;
}

// Refreshes one provider's models; resolves with its changes {added, removed, repriced}.
export async function refreshProviderModels(providerId, api = defaultApi) {
  const before = await api.get();
  await api.syncProvider(providerId);
  const after = await api.get();
  return catalogChanges(before, after)[providerId] || {added: [], removed: [], repriced: []};
}
