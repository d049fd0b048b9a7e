// The mail add-on's command set (resources/thunderbird-extension/background.js) against a small
// fake of the mail client's API: account binding, threading of replies, one send per key, the
// body cap, attachments both ways, and the link's hello with the token.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(new URL('../../resources/thunderbird-extension/background.js', import.meta.url), 'utf8');

function load() {
  const module = {exports: {}};
  vm.runInNewContext(source, {module, TextEncoder, TextDecoder, btoa, atob, File, Date, JSON, Math, Object, Array,
    String, Uint8Array, Map, Promise, Error, console, setTimeout, clearTimeout, setInterval, clearInterval});
  return module.exports;
}

// Two accounts; message 1 in a1's inbox, message 2 in a2's; a draft 9 in a1.
function fakeClient() {
  const calls = [];
  const folder = (accountId, id, name, specialUse = []) => ({accountId, id, name, path: `/${name}`, specialUse});
  const accounts = [
    {id: 'a1', name: 'Work', type: 'imap', identities: [{id: 'i1', email: 'me@work.example', name: 'Me'}],
      rootFolder: {id: 'a1://', subFolders: [folder('a1', 'a1://INBOX', 'Inbox', ['inbox']), folder('a1', 'a1://Trash', 'Trash', ['trash'])]}},
    {id: 'a2', name: 'Home', type: 'imap', identities: [{id: 'i2', email: 'me@home.example'}],
      rootFolder: {id: 'a2://', subFolders: [folder('a2', 'a2://INBOX', 'Inbox', ['inbox'])]}},
  ];
  const messages = {
    1: {id: 1, subject: 'Hello', author: 'Ann <ann@x.example>', date: new Date('2026-01-02T09:00:00Z'), folder: accounts[0].rootFolder.subFolders[0], headerMessageId: 'm1@x'},
    2: {id: 2, subject: 'Other', author: 'Bob <bob@x.example>', date: new Date('2026-01-03T09:00:00Z'), folder: accounts[1].rootFolder.subFolders[0]},
    9: {id: 9, subject: 'Draft', folder: folder('a1', 'a1://Drafts', 'Drafts', ['drafts'])},
  };
  let tabs = 0;
  let sent = 0;
  const record = (name) => (...args) => { calls.push([name, ...args]); };
  const api = {
    runtime: {getBrowserInfo: async () => ({version: '153.9.0'})},
    accounts: {list: async () => accounts, get: async (id) => accounts.find((a) => a.id === id) || null},
    folders: {get: async (id) => accounts.flatMap((a) => a.rootFolder.subFolders).find((f) => f.id === id) || null},
    messages: {
      get: async (id) => messages[id] || null,
      list: async () => ({id: null, messages: [messages[1]]}),
      continueList: async () => null,
      query: async (q) => { calls.push(['query', q]); return {id: null, messages: Object.values(messages).filter((m) => m.folder.accountId === q.accountId)}; },
      getFull: async () => ({contentType: 'multipart/mixed', headers: {'Authentication-Results': ['mx; spf=pass'], Received: ['by mx']},
        parts: [{contentType: 'text/plain', body: 'é'.repeat(300 * 1024)}, {contentType: 'text/html', body: '<p>hi</p>'}]}),
      listAttachments: async () => [{name: 'a.pdf', partName: '1.2', size: 3, contentType: 'application/pdf'}],
      getAttachmentFile: async () => new File([new Uint8Array([0, 255, 7])], 'a.pdf'),
      update: async (id, props) => record('update')(id, props),
      move: async (ids, to) => record('move')(ids, to),
      delete: async (ids, opts) => record('delete')(ids, opts),
    },
    compose: {
      beginNew: async (id, details) => { calls.push(['beginNew', id, details]); return {id: ++tabs}; },
      beginReply: async (id, type, details) => { calls.push(['beginReply', id, type, details]); return {id: ++tabs}; },
      beginForward: async (id, type, details) => { calls.push(['beginForward', id, type, details]); return {id: ++tabs}; },
      saveMessage: async (tab, opts) => { calls.push(['save', tab, opts]); return {messages: [{id: 50 + tab, subject: 's', headerMessageId: `d${tab}@x`}]}; },
      sendMessage: async (tab, opts) => { calls.push(['send', tab, opts]); sent += 1; return {headerMessageId: `sent${sent}@x`, messages: [{id: 70, folder: {id: 'a1://Sent'}}]}; },
    },
    tabs: {remove: async (tab) => { calls.push(['closeTab', tab]); }},
  };
  return {api, calls, sentCount: () => sent};
}

// Values made inside the script's own realm, as plain values of this one.
const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
const cmd = async (bridge, name, params, id = 1) => plain(await bridge.handle({type: 'cmd', id, cmd: name, params}));

test('a folder, message or draft of another account is refused, and so is a command without its account', async () => {
  const {createBridge} = load();
  const {api, calls} = fakeClient();
  const b = createBridge(api, {});
  for (const [name, params] of [
    ['get_message', {message_id: 2, expected_account_id: 'a1'}],
    ['list_messages', {folder_id: 'a2://INBOX', limit: 5, expected_account_id: 'a1'}],
    ['update_messages', {message_ids: [1, 2], read: true, expected_account_id: 'a1'}],
    ['send_draft', {draft_id: 2, expected_account_id: 'a1', send_key: 'k'}],
    ['get_message', {message_id: 1}],
  ]) {
    const r = await cmd(b, name, params);
    assert.equal(r.ok, false, name);
    assert.match(r.error, /not in account a1|needs expected_account_id/, name);
  }
  assert.equal(calls.filter((c) => c[0] === 'update' || c[0] === 'send').length, 0, 'nothing changed for a refused call');
  const unknown = await cmd(b, 'constructor', {expected_account_id: 'a1'});
  assert.equal(unknown.ok, false);
});

test('a reply draft is the client\'s own reply, so it keeps In-Reply-To and References', async () => {
  const {createBridge} = load();
  const {api, calls} = fakeClient();
  const b = createBridge(api, {});
  const r = await cmd(b, 'reply_draft', {message_id: 1, reply: 'replyToAll', expected_account_id: 'a1',
    compose: {plainTextBody: 'Thanks'}});
  assert.equal(r.ok, true, r.error);
  const begin = calls.find((c) => c[0] === 'beginReply');
  assert.deepEqual(plain(begin.slice(1, 3)), [1, 'replyToAll']);
  assert.equal(begin[3].plainTextBody, 'Thanks');
  assert.equal(begin[3].isPlainText, true);
  assert.equal(begin[3].identityId, 'i1');
  assert.ok(!('customHeaders' in begin[3]), 'no header of ours overrides the threading');
  assert.ok(!calls.some((c) => c[0] === 'beginNew'), 'a reply never starts as a new mail');
  assert.deepEqual(plain(calls.find((c) => c[0] === 'save').slice(2)), [{mode: 'draft'}]);
  assert.ok(calls.some((c) => c[0] === 'closeTab'));
  assert.equal(r.data.draft.header_message_id, 'd1@x');
});

test('one send per key: a retry gets the first result and nothing goes out twice', async () => {
  const {createBridge} = load();
  const client = fakeClient();
  const b = createBridge(client.api, {});
  const params = {expected_account_id: 'a1', send_key: 'abc', compose: {to: ['x@y.example'], subject: 's', body: '<p>b</p>'}};
  const [first, second] = await Promise.all([cmd(b, 'send_direct', params, 1), cmd(b, 'send_direct', params, 2)]);
  const third = await cmd(b, 'send_direct', params, 3);
  assert.equal(client.sentCount(), 1);
  assert.equal(first.data.header_message_id, 'sent1@x');
  assert.equal(second.data.header_message_id, 'sent1@x');
  assert.equal(third.data.deduplicated, true);
  await cmd(b, 'send_direct', {...params, send_key: 'other'});
  assert.equal(client.sentCount(), 2);
  const draft = await cmd(b, 'send_draft', {draft_id: 9, expected_account_id: 'a1', send_key: 'd'});
  assert.equal(draft.ok, true, draft.error);
  assert.deepEqual(plain(client.calls.find((c) => c[0] === 'delete').slice(1)), [[9], {deletePermanently: true}]);
});

test('an identity of another account is refused; attachments arrive as files', async () => {
  const {createBridge} = load();
  const {api, calls} = fakeClient();
  const b = createBridge(api, {});
  const wrong = await cmd(b, 'save_draft', {expected_account_id: 'a1', subject: 's', compose: {to: 'x@y', identity_id: 'i2'}});
  assert.equal(wrong.ok, false);
  assert.match(wrong.error, /not an identity of account a1/);
  const ok = await cmd(b, 'save_draft', {expected_account_id: 'a1', subject: 's',
    compose: {to: 'x@y', attachments: [{name: 'n.bin', content_base64: 'AP8H', size: 3}]}});
  assert.equal(ok.ok, true, ok.error);
  const details = calls.find((c) => c[0] === 'beginNew')[2];
  assert.equal(details.subject, 's');
  const file = details.attachments[0].file;
  assert.equal(file.name, 'n.bin');
  assert.deepEqual([...new Uint8Array(await file.arrayBuffer())], [0, 255, 7]);
});

test('reading: the body is capped on a character boundary, attachments and raw headers come back', async () => {
  const {createBridge} = load();
  const {api} = fakeClient();
  const b = createBridge(api, {});
  const m = await cmd(b, 'get_message', {message_id: 1, expected_account_id: 'a1'});
  assert.equal(m.ok, true, m.error);
  assert.equal(m.data.truncated, true);
  assert.ok(new TextEncoder().encode(m.data.body_text).length <= 512 * 1024);
  assert.ok(!m.data.body_text.endsWith('\uFFFD'));
  assert.equal(m.data.body_html, '<p>hi</p>');
  assert.deepEqual(m.data.attachments, [{name: 'a.pdf', part_name: '1.2', size: 3, content_type: 'application/pdf'}]);
  const a = await cmd(b, 'get_attachment', {message_id: 1, part_name: '1.2', expected_account_id: 'a1'});
  assert.deepEqual(a.data, {name: 'a.pdf', size: 3, content_base64: 'AP8H'});
  const h = await cmd(b, 'get_raw_headers', {message_id: 1, expected_account_id: 'a1'});
  assert.deepEqual(h.data.headers, {'authentication-results': ['mx; spf=pass'], received: ['by mx']});
  const s = await cmd(b, 'search_messages', {expected_account_id: 'a1', account_id: 'me@work.example', query: 'x', junk: false});
  assert.equal(s.ok, true, s.error);
  assert.ok(s.data.messages.every((x) => x.id !== 2), 'only the bound account is searched');
});

test('a search finds the words in any case, as the client alone does not', async () => {
  const {createBridge} = load();
  const {api} = fakeClient();
  const all = [
    {id: 1, subject: 'Quarterly figures', author: 'Ann <ann@x.example>', date: new Date('2026-01-02T09:00:00Z'), folder: {accountId: 'a1'}},
    {id: 3, subject: 'quarterly plan', author: 'Bob <bob@x.example>', date: new Date('2026-01-03T09:00:00Z'), folder: {accountId: 'a1'}},
    {id: 4, subject: 'Lunch', author: 'QUARTERLY Desk <desk@x.example>', date: new Date('2026-01-04T09:00:00Z'), folder: {accountId: 'a1'}},
    {id: 5, subject: 'QUARTERLY', author: 'Eve <eve@x.example>', date: new Date('2026-01-05T09:00:00Z'), folder: {accountId: 'a2'}},
    {id: 6, subject: 'Quarterly, flagged', author: 'Cy <cy@x.example>', flagged: true, date: new Date('2026-01-06T09:00:00Z'), folder: {accountId: 'a1'}},
  ];
  // The client's own matching: the text as typed, case and all.
  api.messages.query = async (q) => ({id: null, messages: all.filter((m) => m.folder.accountId === q.accountId &&
    (q.subject === undefined || m.subject.includes(q.subject)) &&
    (q.fullText === undefined || m.subject.includes(q.fullText) || m.author.includes(q.fullText)) &&
    (q.flagged === undefined || !!m.flagged === q.flagged))});
  const b = createBridge(api, {});
  const cases = [
    [{subject: 'quarterly'}, [6, 3, 1]],
    [{subject: 'QUARTERLY'}, [6, 3, 1]],
    [{query: 'quarterly'}, [6, 4, 3, 1]],
    [{subject: 'quarterly', flagged: false}, [3, 1]],
    [{subject: 'nothing like it'}, []],
  ];
  for (const [criteria, ids] of cases) {
    const s = await cmd(b, 'search_messages', {expected_account_id: 'a1', ...criteria});
    assert.equal(s.ok, true, s.error);
    assert.deepEqual(s.data.messages.map((m) => m.id), ids, JSON.stringify(criteria));
    assert.equal(s.data.total, ids.length);
  }
});

test('moves go to the account\'s own special folder', async () => {
  const {createBridge} = load();
  const {api, calls} = fakeClient();
  const b = createBridge(api, {});
  const t = await cmd(b, 'move_to_trash', {message_ids: [1], account_id: 'a1', expected_account_id: 'a1'});
  assert.equal(t.ok, true, t.error);
  assert.deepEqual(plain(calls.find((c) => c[0] === 'move').slice(1)), [[1], 'a1://Trash']);
  const j = await cmd(b, 'move_to_junk', {message_ids: [1], account_id: 'a1', expected_account_id: 'a1'});
  assert.equal(j.ok, false);
  assert.match(j.error, /no junk folder/);
});

test('the link: hello with the token first, each command answered with its id, keep-alives', async () => {
  const {createBridge} = load();
  const {api} = fakeClient();
  const sockets = [];
  class FakeSocket {
    constructor(url) { this.url = url; this.readyState = 0; this.sent = []; sockets.push(this); }
    send(text) { this.sent.push(JSON.parse(text)); }
    close() { this.readyState = 3; this.onclose && this.onclose(); }
  }
  const intervals = [];
  const timeouts = [];
  const timers = {setInterval: (f, ms) => { intervals.push({f, ms}); return intervals.length; }, clearInterval: () => {},
    setTimeout: (f, ms) => { timeouts.push({f, ms}); return timeouts.length; }, clearTimeout: () => {}};
  const b = createBridge(api, {WebSocket: FakeSocket, token: 't0k', url: 'ws://127.0.0.1:1/', timers});
  b.connect();
  const ws = sockets[0];
  ws.readyState = 1;
  await ws.onopen();
  const hello = plain(ws.sent[0]);
  assert.equal(hello.type, 'hello');
  assert.equal(hello.token, 't0k');
  assert.equal(hello.tb_version, '153.9.0');
  assert.deepEqual(hello.accounts.map((a) => [a.id, a.identities.map((i) => i.email)]),
    [['a1', ['me@work.example']], ['a2', ['me@home.example']]]);
  await ws.onmessage({data: JSON.stringify({type: 'cmd', id: 41, cmd: 'accounts_list', params: {}})});
  assert.equal(ws.sent[1].id, 41);
  assert.equal(ws.sent[1].ok, true);
  assert.ok(intervals[0].ms < 90000);
  intervals[0].f();
  assert.deepEqual(plain(ws.sent[2]), {type: 'ka'});
  ws.close();
  assert.equal(timeouts.length, 1, 'a dropped link is tried again');
});
