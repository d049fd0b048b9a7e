// Settings → Forges without a window: what the form refuses before sending, the token stored with
// what the forge said about it, the rows' words, and the vault's tokens offered for the move.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {addRequest, forgeGroups, formProblem, introspectRequest, rowView, vaultOffer} from '../src/forge-tokens.js';
import {FORGE_TEXTS} from '../src/texts-forges.js';

test('the form says what is missing, and a self-hosted forge needs its host', () => {
  const base = {forge: 'github', name: 'ci', token: 'ghp_x', account: '', host: ''};
  const cases = [
    ['complete', base, null],
    ['no name', {...base, name: '  '}, 'forges.need_name'],
    ['a colon in the name', {...base, name: 'a:b'}, 'forges.bad_name'],
    ['no token', {...base, token: ' '}, 'forges.need_token'],
    ['gitea without its host', {...base, forge: 'gitea'}, 'forges.need_host'],
    ['forgejo with its host', {...base, forge: 'forgejo', host: 'git.example'}, null],
    ['gitlab on the public instance', {...base, forge: 'gitlab'}, null],
  ];
  for (const [what, form, key] of cases) assert.equal(formProblem(form), key, what);
});

test('the stored token carries what the forge said, and the check goes to the named instance', () => {
  const form = {forge: 'gitlab', name: ' ci ', token: 'glpat', account: '', host: ' gitlab.example '};
  assert.deepEqual(introspectRequest(form), {forge: 'gitlab', token: 'glpat', host: 'gitlab.example'});
  assert.deepEqual(introspectRequest({...form, host: ''}), {forge: 'gitlab', token: 'glpat'});
  const seen = {introspected: true, account: 'ada', scopes: ['api', 3], access: 'write', expires_at: '2027-06-30'};
  assert.deepEqual(addRequest(form, seen), {forge: 'gitlab', name: 'ci', token: 'glpat', account: 'ada', scopes: ['api'],
    access: 'write', expires_at: '2027-06-30', host: 'gitlab.example'});
  assert.equal(addRequest({...form, account: 'bob'}, seen).account, 'bob', 'the user’s own account wins');
  const refused = addRequest(form, {introspected: false});
  assert.deepEqual([refused.account, refused.scopes, refused.access, 'expires_at' in refused], ['', [], '', false]);
});

test('rows and groups keep the list order and show only forges that hold tokens', () => {
  const lists = {
    gitlab: {forge: 'gitlab', pats: [{name: 'n', account: '', host: 'gitlab.com', masked_hint: 'glp••••123', is_default: true}]},
    github: {forge: 'github', pats: []},
    gitea: {forge: 'gitea', pats: [{name: '<b>x</b>', scopes: 'repo'}]},
  };
  const groups = forgeGroups(lists);
  assert.deepEqual(groups.map((g) => g.forge), ['gitlab', 'gitea']);
  assert.equal(groups[0].rows[0].isDefault, true);
  assert.deepEqual(groups[1].rows[0].scopes, [], 'a malformed field reads as empty');
  assert.equal(rowView(null).name, '');
});

test('the vault offer lists pending tokens until the move ran', () => {
  const pending = [{forge: 'github', name: 'ci'}, {forge: 7}];
  assert.deepEqual(vaultOffer({agreed: false, done: false, pending}), [{forge: 'github', name: 'ci'}]);
  assert.deepEqual(vaultOffer({done: true, pending}), []);
  assert.deepEqual(vaultOffer(null), []);
});

test('every text of the section is in the five languages', () => {
  for (const [key, words] of Object.entries(FORGE_TEXTS)) {
    assert.equal(words.length, 5, key);
    for (const w of words) assert.ok(typeof w === 'string' && w.length, key);
  }
});
