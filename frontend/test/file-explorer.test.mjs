// The Files page's logic: where a path lies in the data folder, the tree's rows, sizes, which
// entries may change, new names, the import's name conflict, the scanner's verdict in words, and
// which focus text the settings show.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {breadcrumbs, changeable, focusShown, holdsProgramEntries, keptByProgram, formatSize, importConflict, isPicture, isReceivedFolder, newNameProblem,
  parentFolder, relativeParts, scanView, treeRows} from '../src/file-explorer.js';
import {CommandError} from '../src/api.js';

const ROOT = '/home/u/.local/share/app/QuillmereData';

test('paths: inside the data folder as names, a sibling with the same prefix is not inside', () => {
  const cases = [
    [ROOT, []],
    [ROOT + '/', []],
    [ROOT + '/agents/ava/Files', ['agents', 'ava', 'Files']],
    [ROOT + '2/agents', null],
    ['/etc/passwd', null],
    ['', null],
  ];
  for (const [path, parts] of cases) assert.deepEqual(relativeParts(ROOT, path), parts, path);
  assert.deepEqual(relativeParts(ROOT + '/', ROOT + '/a'), ['a'], 'a root given with its slash');
  assert.deepEqual(breadcrumbs(ROOT, ROOT + '/agents/ava', 'Data'),
    [{name: 'Data', path: ROOT}, {name: 'agents', path: ROOT + '/agents'}, {name: 'ava', path: ROOT + '/agents/ava'}]);
  assert.deepEqual(breadcrumbs(ROOT, '/elsewhere', 'Data'), [{name: 'Data', path: ROOT}]);
  assert.equal(parentFolder(ROOT, ROOT + '/agents/ava'), ROOT + '/agents');
  assert.equal(parentFolder(ROOT, ROOT + '/agents'), ROOT);
  assert.equal(parentFolder(ROOT, ROOT), ROOT, 'never above the data folder');
  assert.equal(parentFolder(ROOT, '/elsewhere/x'), ROOT);
});

test('tree: open folders show their sub-folders depth first, files and unlisted folders add no rows', () => {
  const folder = (name, parent, extra = {}) => ({path: parent + '/' + name, name, kind: 'folder', ...extra});
  const agents = folder('agents', ROOT);
  const children = new Map([
    [ROOT, [agents, folder('user', ROOT), {path: ROOT + '/notes.txt', name: 'notes.txt', kind: 'file'}]],
    [agents.path, [folder('ava', agents.path, {is_canonical: false}), folder('_template', agents.path, {is_canonical: true})]],
  ]);
  const names = (rows) => rows.map((r) => `${'-'.repeat(r.depth)}${r.name}${r.open ? '/' : ''}${r.canonical && r.depth ? '*' : ''}`);
  assert.deepEqual(names(treeRows(ROOT, 'Data', children, new Set([ROOT]))), ['Data/', '-agents', '-user']);
  assert.deepEqual(names(treeRows(ROOT, 'Data', children, new Set([ROOT, agents.path]))),
    ['Data/', '-agents/', '--ava', '--_template*', '-user']);
  // A folder opened before its listing came shows closed; a closed root hides everything.
  assert.deepEqual(names(treeRows(ROOT, 'Data', children, [ROOT, ROOT + '/user'])), ['Data/', '-agents', '-user']);
  assert.deepEqual(names(treeRows(ROOT, 'Data', children, [])), ['Data']);
});

test('sizes: bytes, then units of 1024 with one decimal while it says something', () => {
  const cases = [[0, '0 B'], [1023, '1,023 B'], [1024, '1 KB'], [1536, '1.5 KB'], [10 * 1024 * 1024, '10 MB'],
    [150 * 1024 ** 3, '150 GB'], [3 * 1024 ** 5, '3,072 TB'], [-1, '—'], [NaN, '—'], [undefined, '—']];
  for (const [bytes, text] of cases) assert.equal(formatSize(bytes, 'en'), text.replace(' ', '\u00a0').replace(/^—$/, '—'), String(bytes));
  assert.equal(formatSize(1536, 'de'), '1,5\u00a0KB', 'in the interface language');
});

test('entries: pictures by their kind, the program\'s folders never changeable', () => {
  for (const ext of ['png', 'jpg', 'jpeg', 'gif', 'webp']) assert.ok(isPicture({kind: 'file', ext}), ext);
  for (const e of [{kind: 'file', ext: 'svg'}, {kind: 'file', ext: ''}, {kind: 'folder', ext: 'png'}, null]) {
    assert.equal(isPicture(e), false, JSON.stringify(e));
  }
  const entry = (rel, extra = {}) => ({path: ROOT + rel, name: rel.split('/').at(-1), ...extra});
  const cases = [
    ['/agents/ava/IDENTITY', {is_canonical: true}, false],
    ['/agents/ava/Files/letter.txt', {}, true],
    // What holds the marked folders, and the account's files, are kept too.
    ['/agents', {kind: 'folder'}, false], ['/agents/ava', {kind: 'folder'}, false], ['/agents/notes.txt', {kind: 'file'}, true], ['/user', {}, false], ['/user/settings', {}, false],
    ['/user/settings/secrets.enc', {}, false],
    ['/agents/templates', {}, true], ['/agents/ava/notes', {}, true], ['/user/notes.txt', {}, true], ['/shelf', {}, true],
  ];
  for (const [rel, extra, yes] of cases) {
    assert.equal(changeable(entry(rel, extra), ROOT), yes, rel);
    assert.equal(keptByProgram(entry(rel, extra), ROOT), !yes, rel);
  }
  assert.equal(holdsProgramEntries(ROOT, ROOT), true, 'the data folder itself');
  assert.equal(holdsProgramEntries(ROOT, ROOT + '2/agents'), false, 'a sibling of the data folder');
  assert.equal(changeable(null, ROOT), false);
});

test('new names: one plain name, not the old one', () => {
  const cases = [['', 'files.name_empty'], ['   ', 'files.name_empty'], ['.', 'files.name_plain'], ['..', 'files.name_plain'],
    ['a/b', 'files.name_plain'], ['a\\b', 'files.name_plain'], ['a\0b', 'files.name_plain'], ['old.txt', 'files.name_same'],
    ['new.txt', null], ['.hidden', null], ['..x', null]];
  for (const [name, problem] of cases) assert.equal(newNameProblem(name, 'old.txt'), problem, JSON.stringify(name));
});

test('import: only a taken name asks the question, whatever shape the error comes in', () => {
  assert.equal(importConflict(new CommandError('file_explorer_copy_host_file_to_folder', 'FILE_EXISTS:report.txt')), 'report.txt');
  assert.equal(importConflict('FILE_EXISTS:a b.txt'), 'a b.txt');
  assert.equal(importConflict(new Error('FILE_EXISTS:x')), 'x');
  for (const other of ['Source file does not exist: /tmp/x', 'Cannot copy into a canonical directory',
    new CommandError('c', 'Cannot copy file: No space left on device'), null, undefined]) {
    assert.equal(importConflict(other), null, String(other && other.message || other));
  }
});

test('received folders: an agent\'s Files/Received and what lies below it', () => {
  const cases = [['/agents/ava/Files/Received', true], ['/agents/ava/Files/Received/mail', true],
    ['/agents/ava/Files', false], ['/agents/ava/Files/Generated', false], ['/agents/ava/Received', false],
    ['/user/Files/Received', false]];
  for (const [rel, yes] of cases) assert.equal(isReceivedFolder(ROOT, ROOT + rel), yes, rel);
  assert.equal(isReceivedFolder(ROOT, '/tmp/agents/ava/Files/Received'), false);
});

test('scan: the verdict in words with its reasons; never "safe", and unscanned files say why', () => {
  const dangerous = scanView({scan: {verdict: 'dangerous', reasons: ['dangerous extension: .exe'], notes: []}});
  assert.deepEqual(dangerous, {verdict: 'dangerous', key: 'files.scan_dangerous', reasons: ['dangerous extension: .exe'], notes: []});
  assert.equal(scanView({scan: {verdict: 'clean', reasons: [], notes: ['no known signature']}}).key, 'files.scan_clean');
  assert.deepEqual(scanView({scan: {verdict: 'clean', reasons: [], notes: ['n']}}).notes, ['n']);
  // A verdict this page does not know is not taken for a clean one.
  assert.equal(scanView({scan: {verdict: 'odd', reasons: 'x'}}).verdict, 'suspicious');
  assert.deepEqual(scanView({scan: {verdict: 'odd', reasons: 'x'}}).reasons, []);
  const unscanned = scanView({scan_error: 'The file is too large to scan: 200 bytes.'});
  assert.equal(unscanned.verdict, 'unscanned');
  assert.equal(unscanned.error, 'The file is too large to scan: 200 bytes.');
  assert.equal(scanView({name: 'a.txt'}), null);
  assert.equal(scanView(null), null);
});

test('focus: the user\'s own text wins even when empty, else the built-in one, else none', () => {
  const cases = [[['mine', 'built'], {text: 'mine', source: 'custom'}], [['', 'built'], {text: '', source: 'custom'}],
    [[null, 'built'], {text: 'built', source: 'default'}], [[null, null], {text: '', source: 'none'}],
    [[undefined, undefined], {text: '', source: 'none'}]];
  for (const [[custom, builtIn], shown] of cases) assert.deepEqual(focusShown(custom, builtIn), shown, JSON.stringify([custom, builtIn]));
});
