import {test} from 'node:test';
import assert from 'node:assert/strict';
import {ChangeQueue, byFile, completionOptions, editorDiagnostics, installable, lspLanguageOf, offsetOf, positionOf, relativeTo, statusView, symbolAt,
  unchangedFiles}
  from '../src/lsp-client.js';
import {LSP_TEXTS} from '../src/texts-lsp.js';

test('a file goes to the server of its extension, whatever its case', () => {
  const cases = [['main.cpp', 'cpp'], ['x.H', 'c'], ['App.TSX', 'typescript'], ['a.jsx', 'javascript'], ['m.py', 'python'],
    ['lib.rs', 'rust'], ['main.go', 'go'], ['notes.md', null], ['Makefile', null], ['a.pyi', null]];
  for (const [name, language] of cases) assert.equal(lspLanguageOf(name), language, name);
});

test('only files inside the root are sent, by their path below it', () => {
  assert.equal(relativeTo('/ws/', '/ws/src/a.c'), 'src/a.c');
  assert.equal(relativeTo('/ws', '/wsx/a.c'), null);
  assert.equal(relativeTo('/ws', '/other/a.c'), null);
});

test('positions count UTF-16 units per line and stay inside the text', () => {
  const text = 'é😀ab\nxy\n';
  assert.equal(offsetOf(text, 0, 3), 3);  // é is one unit, 😀 two
  assert.equal(offsetOf(text, 1, 1), 7);
  assert.equal(offsetOf(text, 1, 99), 8);  // beyond its line: the line's end
  assert.equal(offsetOf(text, 9, 0), text.length);
  assert.deepEqual(positionOf(text, 7), {line: 1, character: 1});
  const [d] = editorDiagnostics(text, [{start_line: 1, start_column: 0, end_line: 0, end_column: 0, severity: 'hint',
    message: 'm', source: 's'}]);
  assert.deepEqual(d, {from: 6, to: 6, severity: 'hint', message: 'm', source: 's'});
});

test('the symbol under the cursor is its whole word, with its line from one', () => {
  const text = 'int add(int a);\nx = add(1);\n';
  const s = symbolAt(text, text.indexOf('add(1') + 2);
  assert.deepEqual([s.name, s.line1], ['add', 2]);
  // Just after a word still names it; between non-word characters there is none.
  assert.equal(symbolAt(text, text.indexOf('(1')).name, 'add');
  assert.equal(symbolAt('  ;  ', 2), null);
});

test('server states read as the bar shows them', () => {
  assert.deepEqual(statusView('installing'), {kind: 'installing'});
  assert.deepEqual(statusView({ready: {source: 'clangd (system)'}}), {kind: 'ready', text: 'clangd (system)'});
  assert.deepEqual(statusView({error: {detail: 'the go language server crashed (exited with code 3); its last lines:\npanic: x\nat y'}}),
    {kind: 'error', text: 'the go language server crashed (exited with code 3); its last lines:', lines: ['panic: x', 'at y']});
  assert.deepEqual(statusView({missing: {detail: 'Language server not started yet.'}}), {kind: 'missing', text: 'Language server not started yet.'});
  assert.ok(installable('python') && installable('rust') && !installable('cpp'));
});

test('references group by file and completions keep plain insert texts only', () => {
  assert.deepEqual(byFile([{file_path: '/a', line: 0}, {file_path: '/b', line: 4}, {file_path: '/a', line: 2}]),
    [{file: '/a', lines: [1, 3]}, {file: '/b', lines: [5]}]);
  assert.deepEqual(completionOptions([{label: 'add', kind_id: 3, detail: 'int'}, {label: 'f', kind_id: 0, insert_text: 'f(${1:x})'},
    {label: 'g', kind_id: 2, insert_text: 'g()'}]),
  [{label: 'add', type: 'function', detail: 'int', apply: undefined}, {label: 'f', type: 'text', detail: undefined, apply: undefined},
    {label: 'g', type: 'method', detail: undefined, apply: 'g()'}]);
});

test('edits reach the server after a pause, in order, and a request first sends what waits', async (t) => {
  t.mock.timers.enable({apis: ['setTimeout']});
  const sent = [];
  const answers = [];
  // Each send stays open until the test answers it, as a command on its own worker would.
  const queue = new ChangeQueue((text) => new Promise((done) => { sent.push(text); answers.push(done); }), 250);
  queue.push('a');
  queue.push('ab');
  t.mock.timers.tick(249);
  await Promise.resolve();
  assert.deepEqual(sent, []);
  t.mock.timers.tick(1);
  await Promise.resolve();
  assert.deepEqual(sent, ['ab']);  // only the newest text after the pause
  // Typing on while the first change is on its way: a request flushes the newest text at once,
  // but only after the first change has been answered.
  queue.push('abc');
  let asked = false;
  const request = queue.flush().then(() => { asked = true; });
  await Promise.resolve();
  assert.deepEqual(sent, ['ab']);
  answers.shift()();
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(sent, ['ab', 'abc']);
  assert.equal(asked, false);
  answers.shift()();
  await request;
  assert.ok(asked);
  // Nothing waits any more: the timer of 'abc' sends nothing again, and a flush resolves at once.
  t.mock.timers.tick(500);
  await queue.flush();
  assert.deepEqual(sent, ['ab', 'abc']);
});

test('a failed change does not stop the later ones, and a closed file drops what waits', async (t) => {
  t.mock.timers.enable({apis: ['setTimeout']});
  const sent = [];
  const queue = new ChangeQueue(async (text) => { sent.push(text); if (text === 'bad') throw new Error('closed'); }, 250);
  queue.push('bad');
  await queue.flush();
  queue.push('good');
  await queue.flush();
  queue.push('dropped');
  queue.cancel();
  t.mock.timers.tick(1000);
  await queue.flush();
  assert.deepEqual(sent, ['bad', 'good']);
});

test('a rename names the previewed files its edit left unchanged', () => {
  assert.deepEqual(unchangedFiles(['/ws/a.py', '/ws/b.py', '/ws/c.py'], ['/ws/c.py', '/ws/a.py']), ['/ws/b.py']);
  assert.deepEqual(unchangedFiles(['/ws/a.py'], ['/ws/a.py', '/ws/new.py']), []);
  assert.deepEqual(unchangedFiles(['/ws/a.py'], undefined), ['/ws/a.py']);
});

test('every language-server text is given in the five languages', () => {
  for (const [key, texts] of Object.entries(LSP_TEXTS)) {
    assert.equal(texts.length, 5, key);
    for (const text of texts) assert.ok(text.length > 0, key);
  }
});
