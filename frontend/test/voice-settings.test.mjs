// Settings → Voice's choices without a window: the realtime bundle's state and failures in words,
// which engines can speak, the default voice as stored and the test line's request, a clone that
// sends only the agent's own reference samples and records the voice, previews and designs.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {
  bundle, bundleAction, bundleFailureKind, bundleWork, choiceKey, cloneAgentVoice, designRequest, engineChoices, followBundle, keyedVoiceProviders, providerVoices,
  previewVoice, sayRequest, saySomething, settingsOf, speechRows, storedChoice, voiceOptions, withClonedVoice,
} from '../src/voice-settings.js';
import {LANGUAGES, hasText, setLanguage, t} from '../src/i18n.js';
import './all-texts.mjs';

const row = (id, over = {}) => ({id, lane: 'user', model_type: 'tts', state: 'ready', display_name: id.toUpperCase(),
  engine_lane: 'ort', voice_options: null, ...over});

test('the bundle\'s state decides what the page offers', () => {
  const base = {version: '2.1.1', variant: 'cpu', published: true, installed: false, installing: false, size_bytes: 9, partial_bytes: 0};
  const cases = [
    [null, null, 'unknown', null],
    [{...base, published: false}, null, 'unpublished', null],
    [base, null, 'install', null],
    [{...base, partial_bytes: 4}, null, 'resume', null],
    [{...base, installed: true}, null, 'installed', null],
    [{...base, installing: true}, null, 'installing', null],  // a page opened while an install runs
    [base, {state: 'downloading', percent: 42}, 'installing', 42],
    [base, {state: 'provisioning', percent: null}, 'installing', null],
  ];
  for (const [record, work, action, percent] of cases) {
    assert.deepEqual(bundleAction(record, work), {action, percent}, JSON.stringify([record, work]));
  }
});

test('a failed bundle install is said in words in every language', () => {
  const cases = [
    ['local_runtime: the Marrowick pin constants are unpublished (the 2.1.0 publish has not landed)', 'unpublished'],
    ['marrowick download was cancelled', 'cancelled'],
    ['local_runtime: not enough free space for the realtime speech bundle in /d (20 bytes needed, 100 free)', 'no_space'],
    ['The realtime speech bundle is already being installed.', 'busy'],
    ['The realtime speech bundle is being installed; cancel the install before removing it.', 'remove_busy'],
    ['marrowick bundle failed integrity (3 bytes, expected 9; digest ab)', 'digest'],
    ['marrowick bundle streamed 5 bytes, expected 9: aborting', 'digest'],
    ['Model download request failed (http://h/x): Couldn\'t connect to server', 'network'],
    ['Failed to remove /d: Permission denied', 'other'],
  ];
  for (const [raw, kind] of cases) assert.equal(bundleFailureKind(raw), kind, raw);
  const missing = [];
  for (const kind of new Set(cases.map((c) => c[1]).filter((k) => k !== 'other'))) {
    const key = 'vs.err_' + kind;
    for (const {code} of LANGUAGES) {
      setLanguage(code);
      if (!hasText(key) || !t(key)) missing.push(`${key} (${code})`);
    }
  }
  setLanguage('en');
  assert.deepEqual(missing, []);
});

test('only installed speaking engines are offered, the bundle\'s models once it is there, the remote one with its key', () => {
  const rows = [
    row('supertonic-3', {voice_options: {voices: ['F1', 'M1'], languages: ['en']}}),
    row('moss-tts-nano', {state: 'absent'}),
    row('moss-tts-realtime-q4_k_m', {engine_lane: 'moss-fork'}),
    row('whisper', {model_type: 'asr'}),
    row('injection-defender', {lane: 'system', model_type: 'classifier'}),
  ];
  assert.deepEqual(speechRows(rows).speak.map((r) => r.id), ['supertonic-3', 'moss-tts-nano', 'moss-tts-realtime-q4_k_m']);
  assert.deepEqual(speechRows(rows).listen.map((r) => r.id), ['whisper']);

  const without = engineChoices(rows, {installed: false}, false);
  assert.deepEqual(without.map(choiceKey), ['local:supertonic-3']);
  assert.deepEqual(without[0].voices, ['F1', 'M1']);
  const all = engineChoices(rows, {installed: true}, true);
  assert.deepEqual(all.map(choiceKey), ['local:supertonic-3', 'local:moss-tts-realtime-q4_k_m', 'elevenlabs']);
  assert.deepEqual(all[1].voices, [], 'a model without named voices speaks with its own');
  assert.deepEqual(engineChoices(null, null, false), []);

  const remote = [{voice_id: 'v1', name: 'Ada'}, {voice_id: '', name: 'broken'}, {voice_id: 'v2', name: ''}];
  assert.deepEqual(voiceOptions(all[2], remote), [{id: 'v1', name: 'Ada'}, {id: 'v2', name: 'v2'}]);
  assert.deepEqual(voiceOptions(all[0], remote), [{id: 'F1', name: 'F1'}, {id: 'M1', name: 'M1'}]);
});

test('the other remote voice providers are offered once their key is stored, each with its own voice list', async () => {
  const rows = [row('supertonic-3')];
  const stored = new Set(['tensorx', 'venice']);
  const keyed = await keyedVoiceProviders(async (id) => {
    if (id === 'fal-ai') throw new Error('vault locked');
    return stored.has(id) ? 'sk-…x' : null;
  });
  assert.deepEqual(keyed, ['venice', 'tensorx']);
  const cases = [
    [false, [], ['local:supertonic-3']],
    [false, keyed, ['local:supertonic-3', 'venice', 'tensorx']],
    [true, ['fal-ai', 'venice', 'tensorx', 'unknown'], ['local:supertonic-3', 'elevenlabs', 'venice', 'fal-ai', 'tensorx']],
  ];
  for (const [hasKey, ids, want] of cases) assert.deepEqual(engineChoices(rows, null, hasKey, ids).map(choiceKey), want, JSON.stringify(ids));
  const [, venice, tensorx] = engineChoices(rows, null, false, keyed);
  assert.deepEqual([venice.label, tensorx.label], ['Venice', 'TensorX']);
  // Its voices are the provider's list, asked by its id; the stored default and the test line name it.
  const asked = [];
  const list = await providerVoices('venice', {providerVoices: async (id) => { asked.push(id); return [{voice_id: 'af_sky', name: 'Sky'}]; }});
  assert.deepEqual(asked, ['venice']);
  assert.deepEqual(voiceOptions(venice, list), [{id: 'af_sky', name: 'Sky'}]);
  assert.deepEqual(await providerVoices('tensorx', {providerVoices: async () => null}), []);
  assert.deepEqual(settingsOf(venice, 'af_sky'), {provider_id: 'venice', model_id: null, voice: 'af_sky'});
  assert.deepEqual(storedChoice({provider_id: 'tensorx', model_id: null, voice: 'x'}, engineChoices(rows, null, false, keyed)), tensorx);
  assert.deepEqual(sayRequest(venice, 'af_sky', 'Hi'), {provider_id: 'venice', text: 'Hi', voice: 'af_sky'});
});

test('the stored default is found among the engines, and one no longer there is not taken for another', () => {
  const choices = engineChoices([row('supertonic-3')], null, true);
  assert.deepEqual(settingsOf(choices[0], 'F2'), {provider_id: 'local', model_id: 'supertonic-3', voice: 'F2'});
  assert.deepEqual(settingsOf(choices[1], ''), {provider_id: 'elevenlabs', model_id: null, voice: null});
  assert.deepEqual(settingsOf(null, 'x'), {provider_id: null, model_id: null, voice: null});
  assert.equal(storedChoice({provider_id: 'local', model_id: 'supertonic-3', voice: 'F2'}, choices), choices[0]);
  assert.equal(storedChoice({provider_id: 'local', model_id: 'moss-tts-nano'}, choices), null);
  assert.equal(storedChoice({provider_id: null}, choices), null);
});

test('the test line asks the chosen engine, and a remote engine without a voice asks nothing', async () => {
  const [local, remote] = engineChoices([row('supertonic-3')], null, true);
  const cases = [
    [local, '', '  Hello there ', {provider_id: 'local', text: 'Hello there', model_id: 'supertonic-3'}],
    [local, 'M1', 'Hi', {provider_id: 'local', text: 'Hi', model_id: 'supertonic-3', voice: 'M1'}],
    [remote, 'v1', 'Hi', {provider_id: 'elevenlabs', text: 'Hi', voice: 'v1'}],
    [remote, '', 'Hi', null],
    [local, '', '   ', null],
    [null, 'v1', 'Hi', null],
  ];
  for (const [choice, voice, text, args] of cases) assert.deepEqual(sayRequest(choice, voice, text), args, JSON.stringify([voice, text]));

  const asked = [];
  const api = {
    tts: async (a) => { asked.push(a); return a.voice === 'bad' ? {success: false, error: 'ElevenLabs TTS error 401: no'} : {success: true, audio_path: '/d/a.mp3', audio_url: null}; },
    audioUrl: async (p) => 'data:audio/mpeg;base64,' + Buffer.from(p).toString('base64'),
  };
  assert.equal(await saySomething({provider_id: 'elevenlabs', text: 'Hi', voice: 'v1'}, api), 'data:audio/mpeg;base64,' + Buffer.from('/d/a.mp3').toString('base64'));
  await assert.rejects(saySomething({provider_id: 'elevenlabs', text: 'Hi', voice: 'bad'}, api), /ElevenLabs TTS error 401/);
});

test('a clone sends only the agent\'s clean reference samples and records the voice beside its other metadata', async () => {
  const calls = [];
  const api = (samples, answer) => ({
    samples: async (agent) => { calls.push(['samples', agent]); return samples; },
    clone: async (args) => { calls.push(['clone', args]); return answer; },
    readMeta: async (agent) => { calls.push(['readMeta', agent]); return {style: {note: 'calm'}, clean: {file: 'a.wav', voice_id: 'old'}}; },
    saveMeta: async (agent, meta) => { calls.push(['saveMeta', agent, meta]); },
  });
  const id = await cloneAgentVoice('ivra', ' Ivra ', api(['/d/agents/ivra/References/Voice/Clean/a.wav', ''], {success: true, voice_id: 'v-new'}));
  assert.equal(id, 'v-new');
  assert.deepEqual(calls, [
    ['samples', 'ivra'],
    ['clone', {name: 'Ivra', sample_paths: ['/d/agents/ivra/References/Voice/Clean/a.wav']}],
    ['readMeta', 'ivra'],
    ['saveMeta', 'ivra', {style: {note: 'calm'}, clean: {file: 'a.wav', voice_id: 'v-new'}}],
  ]);

  calls.length = 0;
  await assert.rejects(cloneAgentVoice('ivra', '', api([], {success: true, voice_id: 'x'})), (e) => e.kind === 'no_samples');
  assert.deepEqual(calls.map((c) => c[0]), ['samples'], 'nothing is sent without a sample');

  calls.length = 0;
  await assert.rejects(cloneAgentVoice('ivra', '', api(['/p/a.wav'], {success: false, voice_id: null, error: 'ElevenLabs API error 422: bad'})),
    /ElevenLabs API error 422/);
  assert.deepEqual(calls.map((c) => c[0]), ['samples', 'clone'], 'a failed clone records nothing');

  assert.deepEqual(withClonedVoice(null, 'v'), {clean: {voice_id: 'v'}});
  assert.deepEqual(withClonedVoice({clean: 'broken'}, 'v'), {clean: {voice_id: 'v'}});
});

test('a preview is spoken in the page\'s language and read back; a failed one says why', async () => {
  const asked = [];
  const api = {
    preview: async (args) => { asked.push(args); return args.voice_id === 'gone' ? {success: false, audio_path: null, error: 'ElevenLabs TTS error 404: voice not found'} : {success: true, audio_path: '/d/cache/voice_previews/p.mp3', error: null}; },
    audioUrl: async (path) => 'data:audio/mpeg;base64,' + Buffer.from(path).toString('base64'),
  };
  assert.equal(await previewVoice('v1', 'Bonjour', 'fr', api), 'data:audio/mpeg;base64,' + Buffer.from('/d/cache/voice_previews/p.mp3').toString('base64'));
  assert.deepEqual(asked[0], {voice_id: 'v1', text: 'Bonjour', language_code: 'fr'});
  await assert.rejects(previewVoice('gone', 'Hi', null, api), /voice not found/);
  assert.deepEqual(asked[1], {voice_id: 'gone', text: 'Hi'});
});

test('a design needs its traits and text', () => {
  const cases = [
    [['female', 'young', ' british ', ' Hello '], {args: {gender: 'female', age: 'young', accent: 'british', text: 'Hello'}}],
    [['robot', 'young', 'british', 'Hi'], {missing: 'vs.design_pick'}],
    [['male', 'old', '  ', 'Hi'], {missing: 'vs.design_accent_missing'}],
    [['male', 'middle_aged', 'scottish', ''], {missing: 'vs.design_text_missing'}],
  ];
  for (const [argsIn, out] of cases) assert.deepEqual(designRequest(...argsIn), out, JSON.stringify(argsIn));
});

test('the bundle\'s status events move its progress, and its end reads the status again', async () => {
  let handler = null;
  let reads = 0;
  const api = {
    listen: (name, fn) => { assert.equal(name, 'local-runtime-status'); handler = fn; return () => { handler = null; }; },
    bundleStatus: async () => { reads += 1; return {published: true, installed: true, installing: false}; },
  };
  bundleWork.value = null;
  const stop = followBundle(api);
  handler({id: 'llama-server', state: 'downloading', progress: 10});
  assert.equal(bundleWork.value, null, 'another runtime\'s events are not the bundle\'s');
  handler({id: 'marrowick', state: 'downloading', progress: 140});
  assert.deepEqual(bundleWork.value, {state: 'downloading', percent: 100});
  handler({id: 'marrowick', state: 'provisioning', progress: 0});
  assert.deepEqual(bundleWork.value, {state: 'provisioning', percent: 0});
  handler({id: 'marrowick', state: 'ready', progress: null});
  assert.equal(bundleWork.value, null);
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(reads, 1);
  assert.equal(bundle.value.installed, true);
  stop();
  assert.equal(handler, null);
});
