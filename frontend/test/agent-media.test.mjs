// The agent's media on its page: the name a picked file is stored under, listings as entries,
// and the line that says whether a voice can be cloned.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {POOL_TYPES, REFERENCE_FOLDERS, fileNameOf, mediaEntries, voiceStatusLine} from '../src/agent-media.js';

test('a picked file keeps its own name', () => {
  for (const [path, name] of [['/home/u/Pictures/face one.png', 'face one.png'], ['a.wav', 'a.wav'], ['/x/y/', 'y'],
    ['', ''], [null, '']]) assert.equal(fileNameOf(path), name, String(path));
});

test('listings become entries and anything but a path is dropped', () => {
  assert.deepEqual(mediaEntries(['/d/a.png', 7, '', null, '/d/b.jpg']),
    [{path: '/d/a.png', name: 'a.png'}, {path: '/d/b.jpg', name: 'b.jpg'}]);
  assert.deepEqual(mediaEntries(null), []);
});

test('the clean-sample line follows the status', () => {
  assert.equal(voiceStatusLine(null).key, 'media.voice_none');
  assert.equal(voiceStatusLine({has_reference: false, sample_count: 0}).key, 'media.voice_none');
  assert.deepEqual(voiceStatusLine({has_reference: true, sample_count: 1}), {key: 'media.voice_ready', values: {n: 1}});
  assert.deepEqual(voiceStatusLine({has_reference: true, sample_count: 3}), {key: 'media.voice_many', values: {n: 3}});
});

test('the pool offers the eight asset types and the references the generated folder too', () => {
  assert.equal(POOL_TYPES.length, 8);
  assert.ok(!POOL_TYPES.includes('generated'));
  assert.ok(REFERENCE_FOLDERS.includes('generated'));
});
