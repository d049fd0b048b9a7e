// The models the provider cards and the model pickers offer: the provider listing's own lists and
// the catalogue's rows, both read from the back end on each load, so a model of the user's own is
// offered as soon as it is added, after a new start of the page, and no longer once removed.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {loadProviderModels} from '../src/provider-models.js';

// The back end over one data directory: the custom model list is its only copy of the user's
// models; the listing and the catalogue are built from it on every call, as the commands do.
function backEnd() {
  const stored = {custom: []};
  const api = {
    configs: async () => [
      {provider: {provider_id: 'mistral', models: ['mistral-small-latest']}, has_api_key: true},
      {provider: {provider_id: 'custom/home', models: stored.custom.filter((m) => m.provider_id === 'custom/home')
        .map((m) => m.model_id)}, has_api_key: true},
    ],
    catalogue: async () => ({models: [{provider_id: 'mistral', model_id: 'mistral-small-latest'},
      {provider_id: 'mistral', model_id: 'mistral-large-latest'}, ...stored.custom]}),
  };
  return {stored, api};
}

test('a model of the user\'s own is offered once added, after a new start, and not once removed', async () => {
  const {stored, api} = backEnd();
  const empty = await loadProviderModels(api);
  assert.deepEqual(empty.models['custom/home'], [], 'a provider without models is still listed');
  assert.deepEqual(empty.models.mistral, ['mistral-small-latest', 'mistral-large-latest'], 'each model once');

  stored.custom.push({provider_id: 'custom/home', model_id: 'qwen3'}, {provider_id: 'openai', model_id: 'own-gpt'});
  const added = await loadProviderModels(api);
  assert.deepEqual(added.models['custom/home'], ['qwen3']);
  assert.deepEqual(added.models.openai, ['own-gpt'], 'an own model under a provider the listing lacks');

  const {loadProviderModels: freshLoad} = await import('../src/provider-models.js?new-start');
  assert.deepEqual((await freshLoad(api)).models['custom/home'], ['qwen3']);

  stored.custom.length = 0;
  const removed = await loadProviderModels(api);
  assert.deepEqual(removed.models['custom/home'], [], 'the page keeps no copy of its own');
  assert.equal(removed.models.openai, undefined);
});

test('without a readable catalogue the providers\' own lists stand; a failed listing is the error', async () => {
  const {api} = backEnd();
  const offline = await loadProviderModels({...api, catalogue: async () => { throw new Error('Parse cached catalog: x'); }});
  assert.deepEqual(offline.models, {mistral: ['mistral-small-latest'], 'custom/home': []});
  await assert.rejects(loadProviderModels({...api, configs: async () => { throw new Error('locked'); }}), /locked/);
});
