// Files attached to a chat message: the payloads the send request carries, the limits of one file
// and of one message, names the store takes without overwriting an earlier file, what the
// clipboard gives, and the payloads sent with the turn's first call only.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {MAX_FILE_BYTES, MAX_TOTAL_BYTES, addPending, base64Bytes, fromFileRecord, fromImageDataUrl, pasteHoldsFiles,
  payloadsOf, readClipboardAttachments, safeName, shownAttachments, takenNames} from '../src/attachments.js';
import {toolOffer} from '../src/tools.js';
import {sendTurn} from '../src/turn.js';
import {LANGUAGES, setLanguage, t} from '../src/i18n.js';
import './all-texts.mjs';

const b64 = (text) => Buffer.from(text).toString('base64');
const item = (filename, size, extra = {}) => ({filename, file_type: 'other', mime_type: 'text/plain', size, content: '', ...extra});

test('a file of the back end’s readers becomes the payload the send request carries', () => {
  const record = {path: '/home/u/notes.txt', fileName: 'notes.txt', fileSize: 5, contentBase64: b64('hello'),
    fileType: 'document', mimeType: 'text/plain'};
  const [payload] = payloadsOf([fromFileRecord(record, 'file_dialog')]);
  assert.deepEqual(payload, {filename: 'notes.txt', file_type: 'document', content: b64('hello'), mime_type: 'text/plain', size: 5,
    origin: 'file_dialog'});
  // Keys in the record's order; a payload without an origin leaves the key out.
  assert.deepEqual(Object.keys(payloadsOf([item('a.txt', 1)])[0]), ['filename', 'file_type', 'content', 'mime_type', 'size']);
  // The bytes go as plain base64, never as a data URL.
  assert.doesNotMatch(payload.content, /^data:/);
});

test('names the store would skip are made plain; a blank one gets a name', () => {
  const cases = [
    ['report.pdf', 'report.pdf'],
    ['/home/u/report.pdf', 'report.pdf'],
    ['C:\\docs\\report.pdf', 'report.pdf'],
    ['..', 'file'],
    ['a..b.txt', 'a.b.txt'],
    ['   ', 'file'],
    ['', 'file'],
    ['tab\tname.txt', 'tabname.txt'],
  ];
  for (const [given, want] of cases) {
    const name = safeName(given);
    assert.equal(name, want, JSON.stringify(given));
    assert.ok(!/[\\/]|\.\./.test(name) && name.trim(), JSON.stringify(given));
  }
});

test('a pasted picture: its type, its size from the base64, a name of its moment; other text is no picture', () => {
  const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a]).toString('base64');
  const at = new Date(2026, 4, 7, 9, 3, 2);
  assert.deepEqual(fromImageDataUrl('data:image/png;base64,' + png, at),
    {filename: 'pasted-20260507-090302.png', file_type: 'image', mime_type: 'image/png', size: 7, content: png, origin: 'clipboard'});
  assert.equal(fromImageDataUrl('data:image/jpeg;base64,' + png, at).filename, 'pasted-20260507-090302.jpg');
  for (const text of [null, '', 'hello', 'data:text/plain;base64,' + png, 'data:image/png,rawbytes'])
    assert.equal(fromImageDataUrl(text, at), null, String(text));
  for (const [text, n] of [['', 0], [b64('a'), 1], [b64('ab'), 2], [b64('abc'), 3], [b64('abcd'), 4]]) assert.equal(base64Bytes(text), n);
});

test('the limits: a file too large and a message too large are refused in words, the rest is kept', () => {
  const big = item('big.iso', MAX_FILE_BYTES + 5 * 1024 * 1024);
  const over = item('over.bin', MAX_FILE_BYTES + 1);
  const edge = item('edge.bin', MAX_FILE_BYTES);
  const {list, problems} = addPending([], [item('a.txt', 10), big, over, edge]);
  assert.deepEqual(list.map((a) => a.filename), ['a.txt', 'edge.bin']);
  assert.deepEqual(problems.map(([key, f]) => [key, f.name]), [['attach.too_large', 'big.iso'], ['attach.too_large', 'over.bin']]);
  assert.equal(t(...problems[0]), 'big.iso is too large to attach (25 MB; at most 20 MB a file).');
  // Files within the limit one by one that pass the message's limit together.
  const second = addPending(list, [item('b.bin', MAX_FILE_BYTES), item('c.bin', MAX_TOTAL_BYTES - 2 * MAX_FILE_BYTES - 10),
    item('d.bin', 1)]);
  assert.deepEqual(second.list.map((a) => a.filename), ['a.txt', 'edge.bin', 'b.bin', 'c.bin']);
  assert.deepEqual(second.problems.map(([key, f]) => [key, f.name]), [['attach.total_too_large', 'd.bin']]);
});

test('a name already pending or stored in the session is not used twice', () => {
  const taken = takenNames([{role: 'user', attachments: [{filename: 'shot.png', file_type: 'image', mime_type: 'image/png', path: '/x'}]},
    {role: 'assistant', content: 'no files'}]);
  const {list} = addPending([item('notes', 1)], [item('shot.png', 1), item('shot.png', 1), item('notes', 1)], taken);
  assert.deepEqual(list.map((a) => a.filename), ['notes', 'shot (2).png', 'shot (3).png', 'notes (2)']);
});

test('a paste attaches when it holds files or a picture, and types when it holds text', () => {
  const cases = [
    [['text/plain'], 'hello', false],
    [['text/html', 'text/plain'], '<b>x</b>', false],
    [['Files'], '', true],
    [['image/png'], '', true],
    [['text/uri-list', 'text/plain'], 'file:///tmp/a.txt', true],
    [[], '', true],
  ];
  for (const [types, text, files] of cases) assert.equal(pasteHoldsFiles(types, text), files, types.join());
});

test('the clipboard: copied files first, the ones that could not be read named; else a picture', async () => {
  const asked = [];
  const withFiles = {
    clipboardFiles: async () => ['/tmp/a.txt', '/tmp/gone.txt'],
    readPaths: async (paths) => { asked.push(paths); return [{path: '/tmp/a.txt', fileName: 'a.txt', fileSize: 1, contentBase64: b64('a'),
      fileType: 'document', mimeType: 'text/plain'}]; },
    clipboardImage: async () => { throw new Error('not asked when there are files'); },
  };
  const files = await readClipboardAttachments(withFiles);
  assert.deepEqual(asked, [['/tmp/a.txt', '/tmp/gone.txt']]);
  assert.deepEqual(files.items.map((a) => [a.filename, a.origin]), [['a.txt', 'clipboard']]);
  assert.deepEqual(files.unread, ['/tmp/gone.txt']);
  const picture = await readClipboardAttachments({clipboardFiles: async () => [], clipboardImage: async () => 'data:image/png;base64,' + b64('png')});
  assert.deepEqual(picture.items.map((a) => [a.file_type, a.mime_type, a.size]), [['image', 'image/png', 3]]);
  const nothing = await readClipboardAttachments({clipboardFiles: async () => [], clipboardImage: async () => null});
  assert.deepEqual(nothing, {items: [], unread: []});
});

test('a message shows its stored files by name and size, never their bytes or paths', () => {
  const shown = shownAttachments({attachments: [
    {filename: 'a.png', file_type: 'image', mime_type: 'image/png', size: 2048, path: '/data/s/attachments/a.png'},
    {filename: 'b.txt', file_type: 'document', mime_type: 'text/plain', path: '/data/s/attachments/b.txt'},
    null, {file_type: 'image'}]});
  assert.deepEqual(shown, [{filename: 'a.png', file_type: 'image', size: 2048}, {filename: 'b.txt', file_type: 'document', size: null}]);
  assert.deepEqual(shownAttachments({content: 'x'}), []);
});

test('the files go with the turn’s first call only, not with the calls that carry tool results', async () => {
  const requests = [];
  const answers = [
    {content: '', tool_calls: [{id: 'c1', name: 'proto_file_read', arguments: {path: 'a.txt'}, args_truncated: null}], needs_tool_response: true},
    {content: 'done', tool_calls: [], needs_tool_response: false},
  ];
  const api = {
    async stream(req, onDelta) {
      requests.push(structuredClone(req));
      const a = answers[requests.length - 1];
      if (a.content) onDelta({kind: 'text', content: a.content});
      onDelta({kind: 'turn_done'});
      return {ok: true, error: null, data: {session_id: req.session_id, ...a}};
    },
    async cancel() {},
    async persistAssistant() { return {ok: true}; },
  };
  const FS = {id: 'sandboxed-fs', name: 'FS', version: '1', plugin_type: 'built_in', tools: [{name: 'proto_file_read', description: 'reads',
    category: 'read', requires_approval: false, required_access: 'read_only', takes_workspace_root: false}]};
  const offer = async () => toolOffer({bindings: [{plugin_id: 'sandboxed-fs'}]}, new Map([[FS.id, FS]]));
  const execute = async (c) => ({call_id: c.id, success: true, result: {text: 'a'}, error: null});
  const files = payloadsOf([item('a.txt', 1, {content: b64('a')})]);
  const run = await sendTurn({sessionId: 's-files', agentname: 'scribe', text: 'read it', attachedFiles: files, api, offer, execute});
  assert.equal(requests.length, 2);
  assert.deepEqual(requests[0].attached_files, files);
  assert.equal('attached_files' in requests[1], false);
  assert.deepEqual(run.attachedFiles, files);
  // A turn without files sends no key at all.
  requests.length = 0;
  answers.splice(0, 1);
  await sendTurn({sessionId: 's-none', agentname: 'scribe', text: 'hi', api, offer: async () => ({definitions: [], routes: new Map()}), execute});
  assert.equal('attached_files' in requests[0], false);
});

test('every attachment text is there in every language', () => {
  const keys = ['attach.button', 'attach.button_hint', 'attach.pending', 'attach.remove', 'attach.reading', 'attach.too_large',
    'attach.total_too_large', 'attach.unreadable', 'attach.clipboard_empty', 'attach.failed', 'attach.on_message', 'attach.open',
    'attach.open_failed'];
  const english = new Map(keys.map((k) => [k, t(k, {name: 'N', size: 'S', max: 'M', error: 'E'})]));
  for (const {code} of LANGUAGES) {
    setLanguage(code);
    for (const k of keys) {
      const text = t(k, {name: 'N', size: 'S', max: 'M', error: 'E'});
      assert.ok(text && text !== k && !/\{\w+\}/.test(text), `${code} ${k}`);
      if (code !== 'en' && !['attach.button'].includes(k)) assert.notEqual(text, english.get(k), `${code} ${k} untranslated`);
    }
  }
  setLanguage('en');
});
