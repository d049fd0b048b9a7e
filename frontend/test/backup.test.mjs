// Settings → Backup: the progress shown for an export and a restore, and what an inspected
// archive is said to hold.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {manifestSummary, progressLine, progressShare, sizeText, suggestedName} from '../src/backup-view.js';

test('the bar follows the bytes of both passes of an export and the steps of a restore', () => {
  const cases = [
    ['hashing', {phase: 'hash', done: 1, total: 3, bytes_done: 10, bytes_total: 120}, 10 / 120],
    ['writing', {phase: 'write', done: 3, total: 3, bytes_done: 120, bytes_total: 120}, 1],
    ['an empty instance', {phase: 'done', done: 0, total: 0, bytes_done: 0, bytes_total: 0}, 1],
    ['nothing counted yet', {phase: 'hash', done: 0, total: 0, bytes_done: 0, bytes_total: 0}, 0],
    ['a restore', {phase: 'restore', done: 3, total: 4, bytes_done: 0, bytes_total: 0}, 0.75],
    ['more than the total', {phase: 'restore', done: 9, total: 4}, 1],
    ['no figures', null, 0],
  ];
  for (const [what, figures, share] of cases) assert.equal(progressShare(figures), share, what);
});

test('the line under the bar names the step', () => {
  assert.deepEqual(progressLine({phase: 'hash', done: 2, total: 5}), ['backup.phase_hash', {done: 2, total: 5}]);
  assert.deepEqual(progressLine({phase: 'write', done: 1, total: 5}), ['backup.phase_write', {done: 1, total: 5}]);
  assert.deepEqual(progressLine({phase: 'restore', done: 2, total: 4}), ['backup.phase_check', {done: 2, total: 4}]);
  assert.deepEqual(progressLine({phase: 'restore', done: 3, total: 4}), ['backup.phase_place', {done: 3, total: 4}]);
  assert.equal(progressLine({phase: 'other'}), null);
});

test('an inspected archive says who made it, when, and what it holds', () => {
  const manifest = {format_version: 1, app_version: '0.1.0', created_at: '2026-03-01T10:00:00+00:00',
    identity: {first_name: 'Ada', display_name: null, username: 'ada', pfp: 'data:image/png;base64,AAAA'},
    workspace_markers: [{entry: {name: 'Research', last_known_path: '/w/r'}}, {entry: {name: null, last_known_path: '/w/x'}}],
    entries: [{path: 'a', size: 10, sha256: 'x'}, {path: 'b', size: 20, sha256: 'y'}]};
  assert.deepEqual(manifestSummary(manifest), {owner: 'Ada', username: 'ada', picture: 'data:image/png;base64,AAAA',
    created: '2026-03-01T10:00:00+00:00', version: '0.1.0', files: 2, bytes: 30, workspaces: ['Research', '/w/x']});
  // No identity: nobody is named; a picture that is no PNG data URL is not shown.
  const bare = manifestSummary({...manifest, identity: undefined, workspace_markers: undefined});
  assert.equal(bare.owner, null);
  assert.deepEqual(bare.workspaces, []);
  assert.equal(manifestSummary({...manifest, identity: {pfp: 'javascript:alert(1)'}}).picture, null);
  assert.equal(manifestSummary({...manifest, identity: {display_name: 'Countess', username: 'ada'}}).owner, 'Countess');
  assert.equal(manifestSummary(null), null);
});

test('sizes and the offered file name', () => {
  assert.deepEqual([0, 512, 1536, 3.2 * 1024 * 1024, -1].map(sizeText), ['0 B', '512 B', '1.5 KB', '3.2 MB', '—']);
  assert.equal(suggestedName(new Date(2026, 0, 5)), 'quillmere-backup-2026-01-05.zip');
});
