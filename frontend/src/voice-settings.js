// Settings → Voice's logic: the speech engines on this computer (the model store's speech models
// and the realtime speech bundle the program installs itself, each with its state, install,
// progress, cancel and removal), the remote voice service's voices (list, preview, clone from an
// agent's own reference samples, design), the default voice of speech output, and the test line
// "Say something" spoken with the chosen engine. Plain functions and signals, so the choices are
// tested without a window; the screen is screens/voice-settings.jsx.
import {signal} from '@preact/signals';
import {call, listen} from './api.js';
import {EVENTS} from './events.js';

export const REMOTE_PROVIDER = 'elevenlabs';
// The other remote voice providers speech is routed to, each offered once its key is stored.
export const OTHER_VOICE_PROVIDERS = Object.freeze([
  {provider_id: 'venice', label: 'Venice'},
  {provider_id: 'fal-ai', label: 'fal'},
  {provider_id: 'tensorx', label: 'TensorX'},
]);
export const BUNDLE_EVENT_ID = 'marrowick';
// The lane of the speech models that speak through the realtime speech bundle.
export const BUNDLE_LANE = 'moss-fork';

// marrowick_status's record, or null before the first answer.
export const bundle = signal(null);
// The bundle's install as its status events report it: {state: 'downloading'|'provisioning',
// percent}, null when none runs.
export const bundleWork = signal(null);

const defaultApi = {
  bundleStatus: () => call('marrowick_status'),
  bundleInstall: () => call('marrowick_install'),
  bundleCancel: () => call('marrowick_cancel_install'),
  bundleRemove: () => call('marrowick_uninstall'),
  settings: () => call('voice_settings_get'),
  saveSettings: (settings) => call('voice_settings_save', {settings}),
  voices: () => call('elevenlabs_list_voices'),
  providerVoices: (provider_id) => call('voice_list_voices', {args: {provider_id}}),
  preview: (args) => call('elevenlabs_tts_preview', {args}),
  clone: (args) => call('elevenlabs_clone_voice', {args}),
  design: (args) => call('elevenlabs_design_voice', {args}),
  tts: (args) => call('voice_tts', {args}),
  audioUrl: (path) => call('read_audio_as_data_url', {path}),
  samples: (agentname) => call('list_agent_reference_audio', {agentname, slot: 'clean'}),
  readMeta: (agentname) => call('read_voice_meta', {agentname}),
  saveMeta: (agentname, meta) => call('save_voice_meta', {agentname, meta}),
  listen,
};

const PERCENT_STATES = new Set(['downloading', 'provisioning']);

// The speech models of the store, as Settings → Voice lists them: those that speak and those that
// listen, each in registry order (the system models stay out: the program provisions them).
export function speechRows(rows) {
  const user = (rows || []).filter((r) => r && r.lane === 'user');
  return {speak: user.filter((r) => r.model_type === 'tts'), listen: user.filter((r) => r.model_type === 'asr')};
}

export async function refreshBundle(api = defaultApi) {
  bundle.value = await api.bundleStatus();
  return bundle.value;
}

// Follows the bundle's status events for as long as the page shows; returns the stop. An end
// (ready or absent) reads the status again.
export function followBundle(api = defaultApi) {
  return api.listen(EVENTS.localRuntimeStatus, (payload) => {
    if (!payload || payload.id !== BUNDLE_EVENT_ID || typeof payload.state !== 'string') return;
    if (PERCENT_STATES.has(payload.state)) {
      const p = Number.isFinite(payload.progress) ? Math.min(100, Math.max(0, Math.round(payload.progress))) : null;
      bundleWork.value = {state: payload.state, percent: p};
    } else {
      bundleWork.value = null;
      refreshBundle(api).catch(() => {});
    }
  });
}

// What the page says and offers for the bundle: 'unpublished' (this build has no digest for it,
// so an install would be refused), 'installing' (with the percent), 'installed', 'resume' (a cut
// download is there to go on from) or 'install'.
export function bundleAction(record = bundle.value, work = bundleWork.value) {
  if (work || (record && record.installing)) return {action: 'installing', percent: work ? work.percent : null};
  if (!record) return {action: 'unknown', percent: null};
  if (!record.published) return {action: 'unpublished', percent: null};
  if (record.installed) return {action: 'installed', percent: null};
  if (record.partial_bytes > 0) return {action: 'resume', percent: null};
  return {action: 'install', percent: null};
}

export async function installBundle(api = defaultApi) {
  bundleWork.value = bundleWork.value || {state: 'downloading', percent: 0};
  try {
    return await api.bundleInstall();
  } finally {
    bundleWork.value = null;
    await refreshBundle(api).catch(() => {});
  }
}

// What a failure of the bundle's install or removal is, read from its raw text.
export function bundleFailureKind(raw) {
  const text = String(raw ?? '');
  if (/pin constants are unpublished/.test(text)) return 'unpublished';
  if (/was cancelled/.test(text)) return 'cancelled';
  if (/not enough free space|no space left on device/i.test(text)) return 'no_space';
  if (/already being installed/.test(text)) return 'busy';
  if (/being installed; cancel/.test(text)) return 'remove_busy';
  if (/failed integrity|expected \d+: aborting/.test(text)) return 'digest';
  if (/download request failed|download interrupted|could not connect|connection refused|timed out/i.test(text)) return 'network';
  return 'other';
}

// The engines speech can be spoken with: each installed speaking model (one on the bundle's lane
// only once the bundle is installed), the remote service when its key is stored, and each other
// remote voice provider whose id is in `keyedProviders` (those with a stored key).
// [{provider_id, model_id, label, voices: [names] | null}]; `voices` null means the provider's
// own list (the remote service's voices, or the provider's voice list).
export function engineChoices(rows, bundleRecord, hasRemoteKey, keyedProviders = []) {
  const out = [];
  for (const r of speechRows(rows).speak) {
    if (r.state !== 'ready') continue;
    if (r.engine_lane === BUNDLE_LANE && !(bundleRecord && bundleRecord.installed)) continue;
    const named = r.voice_options && Array.isArray(r.voice_options.voices) ? r.voice_options.voices.filter((v) => typeof v === 'string') : [];
    out.push({provider_id: 'local', model_id: r.id, label: r.display_name || r.id, voices: named});
  }
  if (hasRemoteKey) out.push({provider_id: REMOTE_PROVIDER, model_id: null, label: 'ElevenLabs', voices: null});
  for (const p of OTHER_VOICE_PROVIDERS) {
    if ((keyedProviders || []).includes(p.provider_id)) out.push({provider_id: p.provider_id, model_id: null, label: p.label, voices: null});
  }
  return out;
}

// The ids of the other remote voice providers whose key is stored.
export async function keyedVoiceProviders(maskedKey) {
  const found = await Promise.all(OTHER_VOICE_PROVIDERS.map((p) => Promise.resolve().then(() => maskedKey(p.provider_id)).catch(() => null)));
  return OTHER_VOICE_PROVIDERS.filter((p, i) => !!found[i]).map((p) => p.provider_id);
}

// A provider's voice list ([{voice_id, name}]) for the default voice's choice.
export async function providerVoices(providerId, api = defaultApi) {
  const list = await api.providerVoices(providerId);
  return Array.isArray(list) ? list : [];
}

// The key of a choice in a <select>: "local:<model>" or the provider id.
export function choiceKey(choice) {
  if (!choice || !choice.provider_id) return '';
  return choice.provider_id === 'local' ? 'local:' + (choice.model_id || '') : choice.provider_id;
}

// The engine of the stored settings among the choices, or null when it is not offered now (a
// model since removed, a key since removed).
export function storedChoice(settings, choices) {
  if (!settings || !settings.provider_id) return null;
  return choices.find((c) => choiceKey(c) === choiceKey(settings)) || null;
}

// The voices a choice offers: [{id, name}]. A local model's named voices; the remote service's
// account voices. An empty list means the engine speaks with its own default voice only.
export function voiceOptions(choice, remoteVoices) {
  if (!choice) return [];
  if (choice.voices === null) {
    return (remoteVoices || []).filter((v) => v && typeof v.voice_id === 'string' && v.voice_id)
      .map((v) => ({id: v.voice_id, name: v.name || v.voice_id}));
  }
  return choice.voices.map((v) => ({id: v, name: v}));
}

// The record voice_settings_save stores for a choice and a voice ('' for the default voice).
export function settingsOf(choice, voice) {
  if (!choice) return {provider_id: null, model_id: null, voice: null};
  return {provider_id: choice.provider_id, model_id: choice.model_id || null, voice: voice || null};
}

// The speech request of the test line: the chosen engine and voice, the text as typed. Null when
// nothing can be spoken (no engine, a blank text, or a remote engine without a voice: the remote
// service always needs one).
export function sayRequest(choice, voice, text) {
  const spoken = String(text ?? '').trim();
  if (!choice || !spoken) return null;
  if (choice.provider_id !== 'local' && !voice) return null;
  const args = {provider_id: choice.provider_id, text: spoken};
  if (choice.model_id) args.model_id = choice.model_id;
  if (voice) args.voice = voice;
  return args;
}

// Speaks the test line; answers the playable address. A failed synthesis throws its words.
export async function saySomething(args, api = defaultApi) {
  const result = await api.tts(args);
  if (!result || !result.success) throw new Error((result && result.error) || 'no audio');
  if (result.audio_url) return result.audio_url;
  if (result.audio_path) return api.audioUrl(result.audio_path);
  throw new Error('no audio');
}

// A remote voice's preview: the service speaks `text` with it, the file it saved is read back as
// a playable address. A failed preview throws its words.
export async function previewVoice(voiceId, text, language, api = defaultApi) {
  const args = {voice_id: voiceId, text};
  if (language) args.language_code = language;
  const result = await api.preview(args);
  if (!result || !result.success || !result.audio_path) throw new Error((result && result.error) || 'no audio');
  return api.audioUrl(result.audio_path);
}

// A clone of an agent's voice from its own reference samples (the clean slot only; nothing else
// on the disk is offered), recorded in the agent's voice metadata (clean.voice_id, its other
// members kept) so calls and speech use it. Answers the new voice's id.
export async function cloneAgentVoice(agentname, name, api = defaultApi) {
  const samples = await api.samples(agentname);
  const paths = (Array.isArray(samples) ? samples : []).filter((p) => typeof p === 'string' && p);
  if (!paths.length) throw Object.assign(new Error('no samples'), {kind: 'no_samples'});
  const result = await api.clone({name: String(name || agentname).trim() || agentname, sample_paths: paths});
  if (!result || !result.success || !result.voice_id) throw new Error((result && result.error) || 'no voice id');
  const meta = await api.readMeta(agentname).catch(() => null);
  await api.saveMeta(agentname, withClonedVoice(meta, result.voice_id));
  return result.voice_id;
}

// The agent's voice metadata with clean.voice_id set, everything else as it was.
export function withClonedVoice(meta, voiceId) {
  const base = meta && typeof meta === 'object' && !Array.isArray(meta) ? meta : {};
  const clean = base.clean && typeof base.clean === 'object' && !Array.isArray(base.clean) ? base.clean : {};
  return {...base, clean: {...clean, voice_id: voiceId}};
}

export const DESIGN_GENDERS = ['female', 'male'];
export const DESIGN_AGES = ['young', 'middle_aged', 'old'];

// The design request, or the key of what is missing.
export function designRequest(gender, age, accent, text) {
  const a = String(accent ?? '').trim();
  const spoken = String(text ?? '').trim();
  if (!DESIGN_GENDERS.includes(gender) || !DESIGN_AGES.includes(age)) return {missing: 'vs.design_pick'};
  if (!a) return {missing: 'vs.design_accent_missing'};
  if (!spoken) return {missing: 'vs.design_text_missing'};
  return {args: {gender, age, accent: a, text: spoken}};
}

export async function designVoice(args, api = defaultApi) {
  const result = await api.design(args);
  if (!result || !result.success || !result.generated_voice_id) throw new Error((result && result.error) || 'no voice id');
  return result.generated_voice_id;
}

export const api = defaultApi;
