// The image section's logic: which catalogue models it offers, what a form sends, the price and
// what a result record shows.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {imageModels, imagePrice, imageRequest, imageSavePath, shownResult} from '../src/image-gen.js';

test('only image models of fal.ai and Venice are offered, by label', () => {
  const rows = [
    {provider_id: 'fal-ai', model_id: 'fal-ai/flux/schnell', label: 'FLUX schnell', category: 'text-to-image', output_modalities: ['image']},
    {provider_id: 'openai', model_id: 'dall-e-3', label: 'DALL-E 3', output_modalities: ['image']},
    {provider_id: 'venice', model_id: 'venice-uncensored', label: 'Venice Uncensored', category: 'chat', output_modalities: ['text']},
    {provider_id: 'venice', model_id: 'venice/flux-dev', label: 'Flux Dev', category: 'image-to-image'},
    null,
  ];
  assert.deepEqual(imageModels(rows).map((m) => m.model_id), ['venice/flux-dev', 'fal-ai/flux/schnell']);
  assert.deepEqual(imageModels(undefined), []);
});

test('a form becomes a generation, or an edit when it names a source', () => {
  const model = {provider_id: 'fal-ai', model_id: 'fal-ai/flux/schnell'};
  const cases = [
    [{model, prompt: ' a lighthouse ', negativePrompt: '  ', aspectRatio: '16:9', source: ''},
      {command: 'fal_generate_image', args: {model_id: 'fal-ai/flux/schnell', prompt: 'a lighthouse', provider_id: 'fal-ai', aspect_ratio: '16:9'}}],
    [{model, prompt: 'a cat', negativePrompt: 'fog', aspectRatio: '1:1', source: ' https://example.org/a.png '},
      {command: 'fal_transform_image', args: {model_id: 'fal-ai/flux/schnell', prompt: 'a cat', provider_id: 'fal-ai',
        aspect_ratio: '1:1', negative_prompt: 'fog', source_image_url: 'https://example.org/a.png'}}],
  ];
  for (const [form, expected] of cases) assert.deepEqual(imageRequest(form), expected);
});

test("a generated picture is saved in the agent's output folder", () => {
  const cases = [
    ['/home/u/QuillmereData', 'scribe', 1700000000123, '/home/u/QuillmereData/agents/scribe/outputs/generated/image-1700000000123.png'],
    ['/home/u/QuillmereData/', 'Ivra', 5.7, '/home/u/QuillmereData/agents/Ivra/outputs/generated/image-5.png'],
    [null, 'scribe', 1, null],  // no data directory: the provider's own copy is shown
    ['/d', '', 1, null],
    ['/d', '..', 1, null],
    ['/d', 'a/../../etc', 1, null],
    ['/d', 'a\\b', 1, null],
  ];
  for (const [dir, agent, millis, want] of cases) assert.equal(imageSavePath(dir, agent, millis), want, `${dir} ${agent}`);
  const model = {provider_id: 'venice', model_id: 'venice/flux-dev'};
  assert.equal(imageRequest({model, prompt: 'p', savePath: '/d/agents/a/outputs/generated/image-1.png'}).args.save_path,
    '/d/agents/a/outputs/generated/image-1.png');
  assert.equal('save_path' in imageRequest({model, prompt: 'p', savePath: null}).args, false);
});

test('the price per image comes from the catalogue, unknown otherwise', () => {
  assert.equal(imagePrice({pricing: {per_image: 0.003}}), 0.003);
  assert.equal(imagePrice({pricing: {input_per_1m_tokens: 1}}), null);
  assert.equal(imagePrice(null), null);
});

test('a result shows only an https picture, and a failure its text', () => {
  assert.deepEqual(shownResult({success: true, image_url: 'https://cdn.example/x.png', saved_path: null, error: null, request_id: 'r1'}),
    {ok: true, imageUrl: 'https://cdn.example/x.png', savedPath: null, requestId: 'r1', error: null});
  assert.equal(shownResult({success: true, image_url: 'http://10.0.0.1/x.png'}).imageUrl, null);
  assert.equal(shownResult({success: true, image_url: 'javascript:alert(1)'}).imageUrl, null);
  assert.deepEqual(shownResult({success: false, error: 'Fal.ai generation timed out after 120s', request_id: 'r2'}),
    {ok: false, imageUrl: null, savedPath: null, requestId: 'r2', error: 'Fal.ai generation timed out after 120s'});
  assert.equal(shownResult(null).error, 'Unknown error');
});
