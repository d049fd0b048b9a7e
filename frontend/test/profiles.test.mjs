// An agent's behavioural rules as its page edits them, and the vision plugin's models kept in the
// agent's bindings.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {parseTraits, presetChoices, profileForm, profileOfForm} from '../src/mind-control.js';
import {toolOffer} from '../src/tools.js';
import {visionModel, withVisionModel} from '../src/vision-models.js';

test('rules: a stored profile fills the form, and the form saves back the same record', () => {
  const cases = [
    ['nothing stored', {preset: null, custom_rules: '', traits: []}, {preset: '', traits: '', rules: ''}],
    ['everything', {preset: 'Formal', custom_rules: '  Cite sources.\n', traits: ['curious', 'dry']},
      {preset: 'Formal', traits: 'curious, dry', rules: '  Cite sources.\n'}],
    ['a preset of another name is kept', {preset: 'Pirate', custom_rules: '', traits: []},
      {preset: 'Pirate', traits: '', rules: ''}],
  ];
  for (const [what, stored, form] of cases) {
    assert.deepEqual(profileForm(stored), form, what);
    assert.deepEqual(profileOfForm(profileForm(stored)), stored, what);
  }
  assert.deepEqual(profileForm(null), {preset: '', traits: '', rules: ''});
  assert.deepEqual(presetChoices(null), ['', 'Concise', 'Verbose', 'Formal', 'Casual']);
  assert.deepEqual(presetChoices('Pirate').at(-1), 'Pirate', 'the stored preset stays choosable');
  assert.deepEqual(presetChoices('Casual').length, 5);
});

test('rules: traits are split at commas, trimmed, blanks dropped', () => {
  const cases = [
    ['', []],
    ['  ', []],
    ['warm', ['warm']],
    [' warm ,, dry,  ', ['warm', 'dry']],
    ['slow and steady, calm', ['slow and steady', 'calm']],
  ];
  for (const [text, traits] of cases) assert.deepEqual(parseTraits(text), traits, JSON.stringify(text));
});

test('vision models: the first assignment of a capability is read and replaced, the rest of the bindings kept', () => {
  const bindings = {bindings: [
    {plugin_id: 'sandboxed-fs', enabled: true},
    {plugin_id: 'vision', enabled: true, config: {x: 1}, capabilities: [
      {id: 'stt', provider_id: 'p', model_id: 'whisper', voice: null, language: 'en', materialized_voice: null},
      {id: 'image-vision', provider_id: 'acme', model_id: 'seer-1', voice: null, language: null, materialized_voice: null},
      {id: 'image-vision', provider_id: 'old', model_id: 'stale', voice: null, language: null, materialized_voice: null},
    ]},
  ]};
  assert.deepEqual(visionModel(bindings, 'image-vision'), {provider_id: 'acme', model_id: 'seer-1'});
  assert.equal(visionModel(bindings, 'video-vision'), null);
  assert.equal(visionModel({bindings: []}, 'image-vision'), null);

  const replaced = withVisionModel(bindings, 'image-vision', 'openai', ' gpt-vision ');
  const caps = replaced.bindings[1].capabilities;
  assert.deepEqual(caps.map((c) => [c.id, c.provider_id, c.model_id]), [['stt', 'p', 'whisper'], ['image-vision', 'openai', 'gpt-vision']]);
  assert.deepEqual(caps[0], bindings.bindings[1].capabilities[0], 'another capability is untouched');
  assert.deepEqual(replaced.bindings[1].config, {x: 1});
  assert.deepEqual(replaced.bindings[0], bindings.bindings[0]);
  assert.equal(bindings.bindings[1].capabilities.length, 3, 'the shown record is not changed in place');

  const added = withVisionModel(replaced, 'video-vision', 'acme', 'seer-video');
  assert.deepEqual(visionModel(added, 'video-vision'), {provider_id: 'acme', model_id: 'seer-video'});
  assert.deepEqual(added.bindings[1].capabilities.at(-1),
    {voice: null, language: null, materialized_voice: null, id: 'video-vision', provider_id: 'acme', model_id: 'seer-video'});

  // A blank model takes the capability away.
  const cleared = withVisionModel(added, 'image-vision', 'openai', '  ');
  assert.equal(visionModel(cleared, 'image-vision'), null);
  assert.deepEqual(visionModel(cleared, 'video-vision'), {provider_id: 'acme', model_id: 'seer-video'});

  // Without a vision binding: one is added, switched on; a blank model adds nothing.
  const fresh = withVisionModel({bindings: [{plugin_id: 'sandboxed-fs'}]}, 'image-vision', 'acme', 'seer-1');
  assert.deepEqual(fresh.bindings[1].plugin_id, 'vision');
  assert.equal(fresh.bindings[1].enabled, true);
  assert.deepEqual(withVisionModel({bindings: [{plugin_id: 'sandboxed-fs'}]}, 'image-vision', 'acme', ''),
    {bindings: [{plugin_id: 'sandboxed-fs'}]});
});

test('the calls and mind-control plugins offer the model no tool; the vision plugin its three', () => {
  const tool = (name) => ({name, description: name, category: 'read', requires_approval: false, required_access: 'read_only',
    takes_workspace_root: false});
  const infos = new Map([
    ['vision', {id: 'vision', name: 'Vision', tools: [tool('analyze_image'), tool('analyze_video'), tool('extract_text')]}],
    ['voice-video-calls', {id: 'voice-video-calls', name: 'Voice & Video Calls', tools: []}],
    ['mind-control', {id: 'mind-control', name: 'Mind Control', tools: []}],
  ]);
  const offer = toolOffer({bindings: [{plugin_id: 'vision'}, {plugin_id: 'voice-video-calls'}, {plugin_id: 'mind-control'}]}, infos);
  assert.deepEqual(offer.definitions.map((d) => d.name), ['analyze_image', 'analyze_video', 'extract_text']);
});
