// Settings → Mail's words for the client, the add-on and the grants, the grant edits of an agent's
// bindings, and what a mail call's card lists.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {accountLabel, clientLine, grantedTier, provisionLine, withGrant} from '../src/mail.js';
import {mailCardRows} from '../src/mail-tools.js';
import {MAIL_TEXTS} from '../src/texts-mail.js';
import {callView} from '../src/tool-view.js';

test('the state line follows the client, the link and the add-on', () => {
  const detect = {installed: true, profile_path: '/p', extension_installed: true, extension_version: '1.0.0', running: false};
  const cases = [
    [{installed: false}, null, null, 'mail.not_installed'],
    [{...detect, profile_path: null}, null, null, 'mail.no_profile'],
    [{...detect, extension_installed: false}, null, null, 'mail.not_provisioned'],
    [detect, {connected: false}, null, 'mail.not_linked'],
    [{...detect, running: true}, {connected: false}, null, 'mail.not_linked_running'],
    [detect, {connected: false}, 'disabled_by_client', 'mail.disabled'],
    [detect, {connected: true, tb_version: '153.9.0'}, 'disabled_by_client', 'mail.linked'],
  ];
  for (const [d, s, o, key] of cases) assert.equal(clientLine(d, s, o)[0], key, key);
  assert.equal(clientLine(null, null, null), null);
  assert.deepEqual(provisionLine({upgraded: {from: '0.9'}}), ['mail.prov_upgraded', {from: '0.9'}]);
  assert.equal(provisionLine('disabled_by_client')[0], 'mail.disabled');
});

test('a grant edits only the mail binding\'s account and turns the binding on', () => {
  const bindings = {bindings: [{plugin_id: 'memory', enabled: true, config: {x: 1}},
    {plugin_id: 'thunderbird', enabled: false, config: {focused_account: 'a1', accounts: {a2: 'read'}}}]};
  const next = withGrant(bindings, 'a1', 'full');
  assert.deepEqual(next.bindings[0], bindings.bindings[0]);
  assert.deepEqual(next.bindings[1], {plugin_id: 'thunderbird', enabled: true,
    config: {focused_account: 'a1', accounts: {a2: 'read', a1: 'full'}}});
  assert.equal(grantedTier(next, 'a1'), 'full');
  assert.equal(grantedTier(bindings, 'a2'), '', 'a disabled binding grants nothing');
  const removed = withGrant(next, 'a1', '');
  assert.equal(grantedTier(removed, 'a1'), '');
  assert.equal(grantedTier(removed, 'a2'), 'read');
  const fresh = withGrant({bindings: []}, 'a9', 'read');
  assert.equal(grantedTier(fresh, 'a9'), 'read');
  assert.equal(grantedTier({bindings: [{plugin_id: 'thunderbird', enabled: true, config: {accounts: {a: 'Full'}}}]}, 'a'), '');
  assert.equal(accountLabel({id: 'a1', name: 'Work', identities: [{email: 'me@w.example'}]}), 'Work (me@w.example)');
});

test('a send\'s card lists its recipients and every attachment\'s path', () => {
  const args = {account_id: 'a1', to: ['x@y.example', 'z@y.example'], subject: 'Hi',
    attachments: [{path: '/home/u/.ssh/id_rsa'}, {attachment: ' scan.pdf '}, {name: 'no source'}]};
  assert.deepEqual(mailCardRows('mail_send', args), [['mail_account', 'a1'], ['mail_to', 'x@y.example, z@y.example'],
    ['mail_subject', 'Hi'], ['mail_file', '/home/u/.ssh/id_rsa'], ['mail_chat_file', 'scan.pdf']]);
  assert.deepEqual(mailCardRows('mail_get_message', {account_id: 'a1', message_id: 4},
    {headers: {subject: 'Invoice', author: 'Ann <a@x>'}}).slice(-2), [['mail_subject', 'Invoice'], ['mail_from', 'Ann <a@x>']]);
  assert.deepEqual(mailCardRows('workspace_read_file', args), []);
  const view = callView('mail_send', args, null);
  assert.ok(view.asked.some(([k, v]) => k === 'mail_file' && v === '/home/u/.ssh/id_rsa'));
});

test('every row a mail card shows has its label', () => {
  for (const kind of ['account', 'to', 'cc', 'bcc', 'subject', 'from', 'draft', 'message', 'chat_file', 'file', 'dest']) {
    assert.ok(MAIL_TEXTS[`mail.card_${kind}`], kind);
  }
});
