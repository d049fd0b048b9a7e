// The media-generation plugin in the window: its tools' parameter schemas, the progress of a
// generation while it waits on the queue (media-generation-progress names the call), and what a
// media call's card shows: the generated image (shown), video (playable) or audio or 3D model (a
// link to the saved file), with the prompt, the price of its model in the catalogue and where the
// file was saved. Everything comes from the model and the services, so it reaches the page as text,
// element attributes and file addresses of the asset scheme only, never as markup.
import {catalog, listen} from './api.js';
import {EVENTS} from './events.js';

export const MEDIA_PLUGIN = 'media-generation';

const text = (what) => ({type: 'string', description: what});
const PROMPT = text('What to make, in words.');
const MODEL = text('The generation queue endpoint of the model to use (the capability\'s assigned model).');
const SOURCE = text('The source: an https address, a data URL, or the path of a local picture the chat may read.');
const QUEUE = {prompt: PROMPT, model_id: MODEL,
  negative_prompt: text('What to avoid.'),
  aspect_ratio: text('The frame, such as 16:9, 9:16 or 1:1.'),
  duration: {type: 'string', description: 'The length in seconds, such as "5".'},
  seed: {type: 'integer', minimum: 0, description: 'A seed, to make the result repeatable.'}};
const WITH_SOURCE = {...QUEUE, source_url: SOURCE};
const IMAGE = {prompt: PROMPT,
  model_id: text('The image model (default flux-2-pro).'),
  provider_id: text('The provider of the model (fal-ai or venice); by default the catalogue\'s.'),
  negative_prompt: text('What to avoid.'),
  aspect_ratio: {type: 'string', enum: ['3:4', '1:1', '4:3', '9:16', '16:9'], description: 'The frame (default 3:4).'},
  seed: {type: 'integer', minimum: 0, description: 'A seed, to make the result repeatable.'},
  source_image_url: SOURCE,
  source_image_urls: {type: 'array', items: {type: 'string'}, description: 'Several sources, for the models that take more than one.'},
  strength: {type: 'number', minimum: 0, maximum: 1, description: 'How far an edit may move from the source.'},
  edit_mode: {type: 'boolean', description: 'Local image models: the source is a reference and the prompt an instruction.'}};
const SUBFOLDER = text('The set of reference images (default "generated").');

export const MEDIA_SCHEMAS = {
  generate_image: {type: 'object', properties: IMAGE, required: ['prompt']},
  edit_image: {type: 'object', properties: IMAGE, required: ['prompt', 'source_image_url']},
  generate_video: {type: 'object', properties: QUEUE, required: ['prompt', 'model_id']},
  generate_video_from_image: {type: 'object', properties: WITH_SOURCE, required: ['prompt', 'model_id', 'source_url']},
  transform_video: {type: 'object', properties: {...WITH_SOURCE, source_url: text('The video to transform: an https address.')},
    required: ['prompt', 'model_id', 'source_url']},
  generate_music: {type: 'object', properties: QUEUE, required: ['prompt', 'model_id']},
  generate_sound_effect: {type: 'object', properties: QUEUE, required: ['prompt', 'model_id']},
  generate_voice: {type: 'object', properties: {prompt: text('What to say, in words.'),
    provider_id: text('The voice provider of the capability: local, elevenlabs, venice, fal-ai or tensorx.'),
    model_id: text('The voice model (the capability\'s assigned model).'),
    voice: text('The voice: a voice id, "style:<name>", or empty for the agent\'s own reference voice.'),
    emotion: text('How to deliver it, such as warm or calm.'),
    language: text('The language code, such as en or fr; by default the text\'s own.'),
    speed: {type: 'number', description: 'The speaking rate.'},
    temperature: {type: 'number', description: 'The sampling temperature.'},
    top_p: {type: 'number', description: 'Nucleus sampling.'},
    response_format: text('The audio format (default mp3).')},
  required: ['prompt', 'provider_id']},
  clone_voice: {type: 'object', properties: {
    provider_id: text('The remote voice provider: elevenlabs, venice, fal-ai or tensorx.'),
    name: text('The name of the new voice.'), description: text('A short description of the voice.'),
    model_id: text('The voice model, where the provider asks for one.'),
    sample_path: text('One of your reference voice samples (a file name of References/Voice/Clean); by default the first.')},
  required: ['provider_id', 'name']},
  generate_3d: {type: 'object', properties: QUEUE, required: ['prompt', 'model_id']},
  generate_3d_from_image: {type: 'object', properties: WITH_SOURCE, required: ['prompt', 'model_id', 'source_url']},
  list_references: {type: 'object', properties: {subfolder: SUBFOLDER}},
  save_reference: {type: 'object', properties: {image_url: text('The image: an https address, a data URL or a local picture.'),
    subfolder: SUBFOLDER, filename: text('The file name to save it under (default ref-<time>.png).')}, required: ['image_url']},
  delete_reference: {type: 'object', properties: {filename: text('The file name, as list_references shows it.'), subfolder: SUBFOLDER},
    required: ['filename']},
};

// What each generating tool makes.
export const MEDIA_KINDS = {
  generate_image: 'image', edit_image: 'image', transform_image: 'image',
  generate_video: 'video', generate_video_from_image: 'video', transform_video: 'video',
  generate_music: 'audio', generate_sound_effect: 'audio', generate_voice: 'audio',
  generate_3d: 'model', generate_3d_from_image: 'model',
};
// The calls a card can cancel while they run.
export const MEDIA_TOOLS = new Set(Object.keys(MEDIA_KINDS));

const byCall = new Map();   // call id -> the latest progress {phase, poll, maxPolls, requestId, resultUrl}
const watchers = new Map(); // call id -> function called on each change
let following = null;
let catalogueRows = [];

// Follows the progress events from now on, and loads the catalogue's prices (once per page).
export function followMedia(on = listen, load = () => catalog.get()) {
  if (following) return following;
  following = on(EVENTS.mediaGenerationProgress, (p) => {
    if (!p || typeof p.call_id !== 'string' || typeof p.phase !== 'string') return;
    const before = byCall.get(p.call_id) || {};
    byCall.set(p.call_id, {phase: p.phase, poll: Number(p.poll) || 0, maxPolls: Number(p.max_polls) || 0,
      requestId: typeof p.request_id === 'string' ? p.request_id : before.requestId ?? null,
      resultUrl: typeof p.result_url === 'string' ? p.result_url : before.resultUrl ?? null});
    const watch = watchers.get(p.call_id);
    if (watch) watch();
  });
  Promise.resolve().then(load).then((c) => { catalogueRows = c && Array.isArray(c.models) ? c.models : []; }, () => {});
  return following;
}

export function liveMedia(callId) {
  return byCall.get(callId) || null;
}

export function watchMedia(callId, onChange) {
  watchers.set(callId, onChange);
  return () => watchers.delete(callId);
}

// For tests: forgets the progress and the prices.
export function forgetMedia() {
  byCall.clear();
  watchers.clear();
  if (typeof following === 'function') following();
  following = null;
  catalogueRows = [];
}

// The progress line's parts: {state: 'queued' | 'in_queue' | 'in_progress' | 'completed' | 'downloading' | 'waiting',
// poll, maxPolls, requestId}.
export function mediaProgress(live) {
  if (!live) return {state: 'waiting', poll: 0, maxPolls: 0, requestId: null};
  const state = {submitted: 'queued', IN_QUEUE: 'in_queue', IN_PROGRESS: 'in_progress', COMPLETED: 'completed',
    downloading: 'downloading'}[live.phase] || 'waiting';
  return {state, poll: live.poll, maxPolls: live.maxPolls, requestId: live.requestId};
}

// What the model is told of a generation the user cancelled: its request, which may still finish
// (and be billed), and where its result will be.
export function stoppedMediaContent(live) {
  if (live && live.requestId) {
    return `Cancelled by the user; request ${live.requestId} may still finish, its result is at ${live.resultUrl || 'the queue'}.`;
  }
  return 'Cancelled by the user before it finished.';
}

// The address the page loads a saved file from (the data directory is the asset scheme's scope):
// the whole absolute path as one encoded segment.
export function assetUrl(path) {
  return 'asset://localhost/' + encodeURIComponent(String(path));
}

// The catalogue's price of the model: {value, unit: 'image' | 'second' | 'minute'} or null.
export function mediaPrice(rows, providerId, modelId) {
  if (!Array.isArray(rows) || !modelId) return null;
  const row = rows.find((m) => m && m.model_id === modelId && (!providerId || m.provider_id === providerId))
    || rows.find((m) => m && m.model_id === modelId);
  const p = row && row.pricing;
  if (!p) return null;
  for (const [key, unit] of [['per_image', 'image'], ['per_second', 'second'], ['per_minute', 'minute']]) {
    if (typeof p[key] === 'number' && Number.isFinite(p[key])) return {value: p[key], unit};
  }
  return null;
}

const str = (v) => (typeof v === 'string' && v ? v : null);

// The card's view of a media call that answered, or null for other tools and calls without an
// answer: {kind, prompt, model, price, savedPath, src, remote, failed}. `result` is the tool's
// JSON result (null for a failure); `rows` are the catalogue's models.
export function mediaCallView(name, args, result, failed, rows = catalogueRows) {
  const kind = MEDIA_KINDS[name];
  if (!kind) return null;
  const a = args && typeof args === 'object' ? args : {};
  const model = str(a.model_id) ?? (kind === 'image' ? 'flux-2-pro' : null);
  const view = {kind, prompt: str(a.prompt) ?? '', model, price: mediaPrice(rows, str(a.provider_id) ?? 'fal-ai', model),
    savedPath: null, src: null, remote: null, failed: !!failed};
  if (!failed && result && typeof result === 'object') {
    view.savedPath = str(result.saved_path);
    view.remote = str(result.image_url) ?? str(result.output_url);
    if (view.savedPath) view.src = assetUrl(view.savedPath);
  }
  return view;
}

// Adds the view to `host` (`el(tag, cls, text)` makes an element). `texts`: {prompt(p),
// price(value, unit), priceUnknown, saved(path), file, alt(prompt)}; `open(path)` opens a saved
// file with the desktop's application for it.
export function fillMediaDetail(host, view, texts, el, open = null) {
  const box = el('div', 'media-result');
  box.dataset.kind = view.kind;
  if (view.src && view.kind === 'image') {
    const img = el('img', 'generated-image');
    img.setAttribute('src', view.src);
    img.setAttribute('alt', texts.alt(view.prompt));
    box.append(img);
  } else if (view.src && view.kind === 'video') {
    const video = el('video', 'generated-video');
    video.setAttribute('src', view.src);
    video.setAttribute('controls', '');
    video.setAttribute('preload', 'metadata');
    box.append(video);
  } else if (view.src) {
    const link = el('a', 'media-file', view.savedPath.split('/').pop());
    link.setAttribute('href', view.src);
    if (open) link.addEventListener('click', () => open(view.savedPath));
    box.append(el('span', 'muted small', `${texts.file} `), link);
  }
  if (view.prompt) box.append(el('p', 'media-prompt', texts.prompt(view.prompt)));
  if (!view.failed) {
    box.append(el('p', 'media-price muted small', view.price ? texts.price(view.price.value, view.price.unit) : texts.priceUnknown));
  }
  if (view.savedPath) box.append(el('p', 'media-saved muted small', texts.saved(view.savedPath)));
  host.append(box);
}
