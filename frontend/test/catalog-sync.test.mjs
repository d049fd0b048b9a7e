// Updating the catalogue: the steps shown while the job runs, what changed per provider, and
// the run's wiring to its job events and its cancel.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {
  SYNC_PROVIDERS, cancelCatalogueUpdate, catalogChanges, providerOutcomes, providerSteps, refreshProviderModels,
  removedModels, updateCatalogue,
} from '../src/catalog-sync.js';

const row = (provider_id, model_id, pricing) => ({provider_id, model_id, pricing});

test('the job figures say which provider is being asked', () => {
  assert.deepEqual(providerSteps(null).map((s) => s.state), Array(8).fill('waiting'));
  const third = providerSteps({state: 'running', done: 2, total: 8}).map((s) => s.state);
  assert.deepEqual(third, ['done', 'done', 'running', 'waiting', 'waiting', 'waiting', 'waiting', 'waiting']);
  assert.deepEqual(providerSteps({state: 'done', done: 8, total: 8}).map((s) => s.state), Array(8).fill('done'));
  assert.equal(providerSteps({state: 'running', done: 0})[0].id, 'fal-ai');
});

test('changes per provider: added, removed, repriced; a model that moved provider is both', () => {
  const before = {models: [row('venice', 'a', {input_per_1m_tokens: 1}), row('venice', 'b'), row('mistral', 'm', null),
    row('mistral', 'same', {output_per_1m_tokens: 2})]};
  const after = {models: [row('venice', 'a', {input_per_1m_tokens: 2}), row('mistral', 'm', {}), row('mistral', 'b'),
    row('mistral', 'same', {output_per_1m_tokens: 2, per_image: null})]};
  assert.deepEqual(catalogChanges(before, after), {
    venice: {added: [], removed: ['b'], repriced: ['a']},
    mistral: {added: ['b'], removed: [], repriced: []},
  });
  assert.deepEqual(catalogChanges(null, {models: [row('z-ai', 'g')]}), {'z-ai': {added: ['g'], removed: [], repriced: []}});
});

test('each provider of the run reads as updated, partial or failed with its reason', () => {
  const after = {models: [row('fal-ai', 'new')], sync_sources: {
    'fal-ai': {status: 'ok'},
    venice: {status: 'partial: type=tts failed: HTTP 500'},
    mistral: {status: 'skipped: Mistral API key not configured'},
    neuralwatt: {status: 'fallback: NeuralWatt fetch: HTTP 503'},
  }};
  const byId = Object.fromEntries(providerOutcomes({models: []}, after).map((o) => [o.id, o]));
  assert.deepEqual(Object.keys(byId), SYNC_PROVIDERS);
  assert.equal(byId['fal-ai'].outcome, 'ok');
  assert.deepEqual(byId['fal-ai'].added, ['new']);
  assert.equal(byId.venice.outcome, 'partial');
  assert.equal(byId.venice.reason, 'type=tts failed: HTTP 500');
  assert.equal(byId.mistral.outcome, 'failed');
  assert.equal(byId.mistral.reason, 'Mistral API key not configured');
  assert.equal(byId.neuralwatt.reason, 'NeuralWatt fetch: HTTP 503');
  assert.equal(byId.tensorx.outcome, 'unknown');
});

function fakeApi({sync}) {
  const listeners = [];
  return {
    listeners,
    get: async () => ({models: [row('venice', 'a')]}),
    sync,
    syncProvider: async () => null,
    listen: (name, fn) => { listeners.push({name, fn}); return () => { listeners.splice(listeners.findIndex((l) => l.fn === fn), 1); }; },
  };
}

test('an update follows its own job only and stops listening when it ends', async () => {
  const seen = [];
  const api = fakeApi({sync: async () => {
    for (const l of api.listeners) {
      l.fn({kind: 'download', state: 'running', done: 1});
      l.fn({kind: 'catalog_sync', state: 'running', done: 3, total: 8});
    }
    return {models: [row('venice', 'a'), row('venice', 'b')], sync_sources: {venice: {status: 'ok'}}};
  }});
  const result = await updateCatalogue((job) => seen.push(job), api);
  assert.equal(api.listeners.length, 0);
  assert.deepEqual(seen.map((j) => j.done), [3]);
  assert.deepEqual(result.outcomes.find((o) => o.id === 'venice').added, ['b']);
});

test('the update\'s message names every model it removed, of any provider, with the reason', async () => {
  const removed = [
    {provider_id: 'openai', label: 'OpenAI', base_url: 'https://api.openai.example/v1', reason: 'provider_superseded',
      model_ids: ['gpt-a', 'gpt-b']},
    {provider_id: 'mistral', label: 'Mistral', base_url: 'https://api.mistral.example/v1', reason: 'no_longer_listed',
      model_ids: ['codestral']},
    {provider_id: 'custom/home', label: 'custom/home', reason: 'custom_model_removed', model_ids: ['old']},
    {provider_id: 'xai', label: '', reason: 'something new', model_ids: ['grok']},
    {provider_id: 'qwen', label: 'Qwen', reason: 'provider_superseded', model_ids: []},
    {label: 'no id', model_ids: ['x']},
  ];
  const api = fakeApi({sync: async () => ({models: [row('venice', 'a')], sync_sources: {}, removed})});
  const result = await updateCatalogue(() => {}, api);
  assert.deepEqual(result.removed, [
    {id: 'openai', label: 'OpenAI', reason: 'provider_superseded', models: ['gpt-a', 'gpt-b'],
      address: 'https://api.openai.example/v1'},
    {id: 'mistral', label: 'Mistral', reason: 'no_longer_listed', models: ['codestral'],
      address: 'https://api.mistral.example/v1'},
    {id: 'custom/home', label: 'custom/home', reason: 'custom_model_removed', models: ['old'], address: null},
    {id: 'xai', label: 'xai', reason: 'no_longer_listed', models: ['grok'], address: null},
  ]);
  assert.deepEqual(removedModels({models: []}), [], 'an answer that removed nothing says nothing');
});

test('cancel aborts the call, and a second update waits for the first', async () => {
  let signal = null;
  const api = fakeApi({sync: (s) => new Promise((resolve, reject) => {
    signal = s;
    s.addEventListener('abort', () => reject(Object.assign(new Error('aborted'), {name: 'AbortError'})));
  })});
  const running = updateCatalogue(() => {}, api);
  await new Promise((r) => setTimeout(r, 0));
  await assert.rejects(updateCatalogue(() => {}, api), /already being updated/);
  cancelCatalogueUpdate();
  await assert.rejects(running, (e) => e.name === 'AbortError');
  assert.equal(signal.aborted, true);
  assert.equal(api.listeners.length, 0);
});

test('a provider refresh answers that provider\'s changes, and its failure as the error', async () => {
  let after = {models: [row('venice', 'a'), row('venice', 'c')]};
  const api = {...fakeApi({}), get: (() => { let n = 0; return async () => (n++ === 0 ? {models: [row('venice', 'a')]} : after); })()};
  assert.deepEqual(await refreshProviderModels('venice', api), {added: ['c'], removed: [], repriced: []});
  const failing = {...api, syncProvider: async () => { throw new Error('Venice API key not configured'); }};
  await assert.rejects(refreshProviderModels('venice', failing), /Venice API key not configured/);
});
