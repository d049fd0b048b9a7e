// Settings → Git without a window: the record an identity form saves, the drafts offered from the
// machine's SSH setups, and the words of a host test.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {draftFromSetup, formProblem, identityForm, identityRecord, offeredSetups, presetOf, testOutcome}
  from '../src/git-identities.js';
import {GIT_TEXTS} from '../src/texts-git.js';

const stored = {id: 'work', label: 'Work', name: 'Ann', email: 'ann@x.org', username: 'ann', host: 'codeberg.org',
  ssh_alias: 'cb', ssh_key_path: '~/.ssh/cb', pub_comment: 'ann@laptop', icon: 'preset:leaf', role: null, note: null,
  active: true, detected: true, created_at: 't0', updated_at: 't1'};

test('a saved form keeps what the store would otherwise clear and sends empty texts as absent', () => {
  const record = identityRecord({...identityForm(stored), host: '  ', note: ' ', ssh_alias: 'cb '});
  assert.equal(record.icon, 'preset:leaf', 'the icon is sent again, or the save clears it');
  assert.equal(record.pub_comment, 'ann@laptop');
  assert.equal(record.detected, true);
  assert.equal(record.host, null);
  assert.equal(record.note, null);
  assert.equal(record.ssh_alias, 'cb');
  assert.equal(record.role, 'forge');
  assert.equal('created_at' in record, false);
  assert.equal(identityRecord({...identityForm(stored), role: 'server'}).active, false, 'a server never authors');
});

test('the form says what is missing before a save', () => {
  const cases = [
    ['no label', {label: ' '}, 'git.need_label'],
    ['active without an address', {label: 'x', name: 'n', email: ' ', active: true}, 'git.need_author'],
    ['an address without @', {label: 'x', email: 'nobody'}, 'git.need_at'],
    ['an inactive draft without author', {label: 'x'}, null],
  ];
  for (const [what, form, key] of cases) assert.equal(formProblem(form), key, what);
});

test('only setups no identity uses are offered, drafted with their host and key', () => {
  const setups = [
    {alias: 'cb', host_name: 'codeberg.org', identity_file: '~/.ssh/cb', linked_to: 'Work', ours: true, pub_comment: null, user: 'git'},
    {alias: 'box', host_name: null, identity_file: null, linked_to: null, ours: false, pub_comment: null, user: ''},
    {alias: 7},
  ];
  const offered = offeredSetups(setups);
  assert.deepEqual(offered.map((s) => s.alias), ['box']);
  const draft = draftFromSetup(offered[0]);
  assert.equal(draft.label, 'box');
  assert.equal(draft.host, 'box', 'a setup without HostName connects to its alias');
  assert.equal(draft.active, false);
  assert.deepEqual(offeredSetups(null), []);
});

test('a host test reads as words, the raw lines apart, and the host key to compare', () => {
  const cases = [
    [{verdict: 'connected', detail: 'The host authenticated the key: the identity works.', host_key: 'ssh-ed25519 SHA256:abc'},
      {key: 'git.v_connected', ok: true, raw: '', hostKey: 'ssh-ed25519 SHA256:abc'}],
    [{verdict: 'key_rejected', detail: 'x\n\nRaw ssh output:\nroot@h: Permission denied (publickey).', host_key: null},
      {key: 'git.v_key_rejected', ok: false, raw: 'root@h: Permission denied (publickey).', hostKey: null}],
    [{verdict: 'something new', detail: ''}, {key: 'git.v_error', ok: false, raw: '', hostKey: null}],
    [null, {key: 'git.v_error', ok: false, raw: '', hostKey: null}],
  ];
  for (const [answer, outcome] of cases) assert.deepEqual(testOutcome(answer), outcome);
  assert.equal(presetOf(stored), 'leaf');
  assert.equal(presetOf({icon: 'upload:work.png'}), null);
});

test('every text of the section is there in the five languages', () => {
  for (const [key, row] of Object.entries(GIT_TEXTS)) {
    assert.equal(row.length, 5, key);
    for (const text of row) assert.ok(typeof text === 'string' && text.length > 0, key);
    const slots = (s) => (s.match(/\{\w+\}/g) || []).sort().join();
    for (const text of row) assert.equal(slots(text), slots(row[0]), key + ': ' + text);
  }
});
