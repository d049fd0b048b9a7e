// The media-generation plugin in the window: its tools offered with parameter schemas, a queued
// generation's progress followed by its call, its cancel from the card (the back end's call is
// aborted and the model told of the request that may still finish), and what a media card shows:
// the image shown, the video playable, audio and 3D as a link to the saved file, with the prompt
// and the catalogue's price, all as text and asset addresses.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {JSDOM} from 'jsdom';
import {runOf} from '../src/chat.js';
import {toolOffer} from '../src/tools.js';
import {callView, fillToolDetail} from '../src/tool-view.js';
import {sendTurn} from '../src/turn.js';
import {assetUrl, followMedia, forgetMedia, liveMedia, mediaPrice, mediaProgress, MEDIA_SCHEMAS} from '../src/media-cards.js';
import {oneCallBackEnd} from './one-call-turn.mjs';

const tool = (name, category, requires_approval = false) => ({name, description: `short ${name}`, category, requires_approval,
  required_access: 'read_only', takes_workspace_root: false});
const NAMES = ['generate_image', 'edit_image', 'generate_video', 'generate_video_from_image', 'transform_video', 'generate_music',
  'generate_sound_effect', 'generate_voice', 'clone_voice', 'generate_3d', 'generate_3d_from_image', 'list_references', 'save_reference', 'delete_reference'];
const MEDIA = {id: 'media-generation', name: 'Media Generation', version: '2.0.0', plugin_type: 'built_in',
  tools: NAMES.map((n) => tool(n, n === 'list_references' ? 'read' : 'execute', n === 'save_reference' || n === 'delete_reference'))};

test('every described media tool is offered with a schema; the reference writes ask first', () => {
  const offer = toolOffer({bindings: [{plugin_id: 'fal-media', enabled: true}]}, new Map([['fal-media', MEDIA]]));
  assert.deepEqual(offer.definitions.map((d) => d.name), NAMES);
  for (const d of offer.definitions) {
    assert.equal(d.parameters.type, 'object', d.name);
    assert.ok(!('agentname' in d.parameters.properties), `${d.name}: the agent is the chat's, never the model's word`);
  }
  assert.deepEqual(offer.definitions[2].parameters.required, ['prompt', 'model_id']);
  assert.deepEqual(offer.routes.get('save_reference').requires_approval, true);
  assert.deepEqual(offer.routes.get('generate_video').requires_approval, false);
  assert.deepEqual(Object.keys(MEDIA_SCHEMAS), NAMES);
});

test('progress is followed by call, and a price is read from the catalogue by model', async () => {
  forgetMedia();
  let emit = null;
  followMedia((name, cb) => { assert.equal(name, 'media-generation-progress'); emit = cb; return () => {}; },
    async () => ({models: []}));
  assert.deepEqual(mediaProgress(liveMedia('c1')), {state: 'waiting', poll: 0, maxPolls: 0, requestId: null});
  emit({call_id: 'c1', tool_name: 'generate_video', phase: 'submitted', poll: 0, max_polls: 100, request_id: 'r-1', result_url: 'https://q/r-1'});
  emit({call_id: 'c1', tool_name: 'generate_video', phase: 'IN_PROGRESS', poll: 4, max_polls: 100, request_id: 'r-1', result_url: 'https://q/r-1'});
  emit({call_id: 'c2', phase: 'IN_QUEUE', poll: 1, max_polls: 100, request_id: null, result_url: null});
  emit({no_call: true});
  assert.deepEqual(mediaProgress(liveMedia('c1')), {state: 'in_progress', poll: 4, maxPolls: 100, requestId: 'r-1'});
  assert.equal(mediaProgress(liveMedia('c2')).state, 'in_queue');
  forgetMedia();

  const rows = [{provider_id: 'fal-ai', model_id: 'fal-ai/kling', pricing: {per_second: 0.07}},
    {provider_id: 'venice', model_id: 'flux-2-pro', pricing: {per_image: 0.5}},
    {provider_id: 'fal-ai', model_id: 'flux-2-pro', pricing: {per_image: 0.05}},
    {provider_id: 'fal-ai', model_id: 'free', pricing: {}}];
  const cases = [
    ['fal-ai', 'fal-ai/kling', {value: 0.07, unit: 'second'}],
    ['fal-ai', 'flux-2-pro', {value: 0.05, unit: 'image'}],
    ['venice', 'flux-2-pro', {value: 0.5, unit: 'image'}],
    ['fal-ai', 'free', null],
    ['fal-ai', 'unknown', null],
    ['fal-ai', null, null],
  ];
  for (const [provider, model, want] of cases) assert.deepEqual(mediaPrice(rows, provider, model), want, `${provider} ${model}`);
});

const TEXTS = {path: 'Path:', denied: () => 'denied', whole: 'whole', unchanged: (n) => `${n} same`, more: (n) => `${n} more`,
  media: {prompt: (p) => `Prompt: ${p}`, alt: (p) => `Generated image: ${p}`, price: (v, u) => `Price: $${v} per ${u}`,
    priceUnknown: 'Price: not in the catalogue', saved: (p) => `Saved: ${p}`, file: 'File:'}};

function painted(name, args, content, failed = false) {
  const dom = new JSDOM('<div id="host"></div>');
  const host = dom.window.document.getElementById('host');
  fillToolDetail(host, callView(name, args, content, {failed}), TEXTS);
  return host;
}

test('cards: the image shown, the video playable, audio and 3D as a link, with prompt, price and saved file', () => {
  const saved = '/data/agents/ada/outputs/generated/gen-1 <x>.png';
  const image = painted('generate_image', {prompt: '<b>a lighthouse</b>'}, JSON.stringify({image_url: 'https://cdn/x.png',
    saved_path: saved, request_id: null, note: 'n'}));
  const img = image.querySelector('.media-result img.generated-image');
  assert.equal(img.getAttribute('src'), assetUrl(saved));
  assert.equal(img.getAttribute('src'), 'asset://localhost/%2Fdata%2Fagents%2Fada%2Foutputs%2Fgenerated%2Fgen-1%20%3Cx%3E.png');
  assert.equal(image.querySelector('.media-prompt').textContent, 'Prompt: <b>a lighthouse</b>', 'a prompt is text, never markup');
  assert.equal(image.querySelector('b'), null);
  assert.equal(image.querySelector('.media-price').textContent, 'Price: not in the catalogue');
  assert.equal(image.querySelector('.media-saved').textContent, `Saved: ${saved}`);

  const video = painted('generate_video', {prompt: 'waves', model_id: 'fal-ai/kling'},
    JSON.stringify({output_url: 'https://cdn/v.mp4', saved_path: '/d/video-1.mp4', model_id: 'fal-ai/kling', note: 'n'}));
  const v = video.querySelector('.media-result video.generated-video');
  assert.equal(v.getAttribute('src'), assetUrl('/d/video-1.mp4'));
  assert.ok(v.hasAttribute('controls'));

  for (const [name, file] of [['generate_music', '/d/music-1.mp3'], ['generate_3d', '/d/model-1.glb']]) {
    const card = painted(name, {prompt: 'p', model_id: 'm'}, JSON.stringify({output_url: 'https://cdn/x', saved_path: file}));
    const link = card.querySelector('.media-result a.media-file');
    assert.equal(link.getAttribute('href'), assetUrl(file), name);
    assert.equal(link.textContent, file.split('/').pop(), name);
    assert.equal(card.querySelector('img, video'), null, name);
  }

  const failed = painted('generate_video', {prompt: 'waves', model_id: 'm'}, 'Generation failed on Fal.ai', true);
  assert.equal(failed.querySelector('.media-prompt').textContent, 'Prompt: waves');
  assert.equal(failed.querySelector('img, video, a, .media-price'), null);
  assert.equal(painted('list_references', {}, JSON.stringify({references: []})).querySelector('.media-result'), null);
});

test('a queued generation is cancelled from its card: the call is aborted and the model told of its request', async () => {
  forgetMedia();
  let emit = null;
  followMedia((name, cb) => { emit = cb; return () => {}; }, async () => ({models: []}));
  const call = {id: 'm1', name: 'generate_video', arguments: {prompt: 'waves', model_id: 'fal-ai/kling'}, args_truncated: null};
  let signal = null;
  const b = oneCallBackEnd(call, (c, options) => new Promise((resolve, reject) => {
    signal = options.signal;
    emit({call_id: c.id, tool_name: c.tool_name, phase: 'submitted', poll: 0, max_polls: 100, request_id: 'r-7',
      result_url: 'https://queue/r-7'});
    signal.addEventListener('abort', () => reject(new Error('aborted')));
  }));
  const offer = async () => toolOffer({bindings: [{plugin_id: 'media-generation'}]}, new Map([['media-generation', MEDIA]]));
  const turn = sendTurn({sessionId: 's-media-cancel', agentname: 'ada', text: 'make a video', api: b.api, offer, execute: b.execute});
  const run = runOf('s-media-cancel');
  for (let waited = 0; !(run.tools[0] && run.tools[0].stop); waited++) {
    assert.ok(waited < 2000, 'the card never offered its cancel');
    await new Promise((r) => setTimeout(r, 1));
  }
  assert.equal(mediaProgress(liveMedia('m1')).state, 'queued');
  run.tools[0].stop();
  await turn;
  assert.ok(signal.aborted);
  assert.equal(run.tools[0].result.content, 'Cancelled by the user; request r-7 may still finish, its result is at https://queue/r-7.');
  assert.equal(run.tools[0].result.error, true);
  assert.equal(b.told(), run.tools[0].result.content, 'the model is told what the card shows');
  forgetMedia();
});
