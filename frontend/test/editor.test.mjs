import {test} from 'node:test';
import assert from 'node:assert/strict';
import {editorFolderOf, editorLabel, editorSettings, editorUrl, isMarkdown, languageFor, matchPath, nextZoom, pdfPageCount, pdfPageWidth, pdfReadyText, reactionToChange, touchesFolder, typstAssetIds, validName} from '../src/editor-logic.js';
import {setLanguage, t} from '../src/i18n.js';
import './all-texts.mjs';

test('a file is coloured by its extension, whatever its case', () => {
  const cases = [['main.cpp', 'cpp'], ['App.JSX', 'javascript'], ['x.tsx', 'typescript'], ['README.md', 'markdown'],
    ['a.py', 'python'], ['doc.typ', null], ['Makefile', null], ['.env', null], ['lib.rs', 'rust']];
  for (const [name, lang] of cases) assert.equal(languageFor(name), lang, name);
});

test('the editor settings keep their bounds and defaults', () => {
  assert.deepEqual(editorSettings(null), {fontSize: 14, wordWrap: false, tabSize: 4});
  assert.deepEqual(editorSettings([1]), {fontSize: 14, wordWrap: false, tabSize: 4});
  assert.deepEqual(editorSettings({fontSize: 18, wordWrap: true, tabSize: 2, other: 1}), {fontSize: 18, wordWrap: true, tabSize: 2});
  assert.deepEqual(editorSettings({fontSize: 3, wordWrap: 'yes', tabSize: 12.5}), {fontSize: 14, wordWrap: false, tabSize: 4});
});

test('a change on disk reloads the open file, asks first over unsaved edits, and closes a removed one', () => {
  const open = '/w/a.txt';
  const cases = [
    [{operation: 'write', affected_paths: [open]}, false, 'reload'],
    [{operation: 'write', affected_paths: [open]}, true, 'ask'],
    [{operation: 'write', affected_paths: ['/w/b.txt']}, true, 'none'],
    [{kind: 'modified', absolute_path: open, old_absolute_path: null}, false, 'reload'],
    [{operation: 'delete', affected_paths: [open]}, true, 'closed'],
    [{operation: 'rename', affected_paths: [open, '/w/c.txt']}, false, 'closed'],
    // Another file renamed onto the open one's name: its content changed.
    [{operation: 'rename', affected_paths: ['/w/z.txt', open]}, false, 'reload'],
    [null, false, 'none'],
  ];
  for (const [payload, dirty, reaction] of cases) assert.equal(reactionToChange(payload, open, dirty), reaction, JSON.stringify(payload));
  assert.equal(reactionToChange({operation: 'write', affected_paths: [open]}, null, false), 'none');
  assert.ok(touchesFolder({operation: 'create', affected_paths: ['/w/new.txt']}, '/w'));
  assert.ok(!touchesFolder({operation: 'create', affected_paths: ['/w/sub/new.txt']}, '/w'));
});

test('names typed for new entries are one plain component', () => {
  for (const ok of ['a.txt', ' spaced name ', 'x.y']) assert.ok(validName(ok), ok);
  for (const bad of ['', '  ', '.', 'a/b', 'a\\b', '..', 'x..y', null]) assert.ok(!validName(bad), String(bad));
});

test('a window address names its folder and one label per folder', () => {
  const folder = '/home/u/My Project#1';
  assert.equal(editorFolderOf('#' + editorUrl(folder).split('#')[1]), folder);
  assert.equal(editorFolderOf('#chat'), null);
  assert.equal(editorFolderOf('#editor=%E0%A4%A'), null);
  assert.equal(editorLabel(folder), editorLabel(folder));
  assert.notEqual(editorLabel(folder), editorLabel(folder + '2'));
  assert.match(editorLabel(folder), /^thimraeditor-window:[0-9a-f]+$/);
});

test('a search match opens below the folder', () => {
  assert.equal(matchPath('/d/QuillmereData/workspaces/home/p', 'workspaces/home/p/src/a.js'), '/d/QuillmereData/workspaces/home/p/src/a.js');
  assert.equal(matchPath('/d/QuillmereData', 'notes/a.md'), '/d/QuillmereData/notes/a.md');
  assert.equal(matchPath('/home/u/alpha', '/home/u/alpha/alpha/x.txt'), '/home/u/alpha/alpha/x.txt');
});

test('the pages of a PDF are counted without its page tree', () => {
  const pdf = '<< /Type /Pages /Kids [3 0 R 4 0 R] >> << /Type /Page >> <</Type/Page/Parent 2 0 R>>';
  assert.equal(pdfPageCount(pdf), 2);
  assert.equal(pdfPageCount(Array.from(pdf, (c) => c.charCodeAt(0))), 2);
});

test('the images a Typst document reads are found once each, and none that would climb out of its assets', () => {
  const cases = [
    ['#image("assets/logo.png")', ['logo.png']],
    ['#image("/assets/fig/a.jpg", width: 50%) #image("assets/fig/a.jpg")', ['fig/a.jpg']],
    ['#image("assets/../notes.txt") #image("assets/./x.png") #image("assets//x.png")', []],
    ['#image("pictures/x.png") #let p = "my assets/x.png"', []],
    ['#image("assets/a\\".png")', []],
  ];
  for (const [markup, ids] of cases) assert.deepEqual(typstAssetIds(markup), ids, markup);
});

test('the export line says one page in the singular, in every language', () => {
  const cases = [
    ['en', 1, 'PDF ready: 1 page, 3 KB.'], ['en', 20, 'PDF ready: 20 pages, 3 KB.'], ['en', 0, 'PDF ready: 0 pages, 3 KB.'],
    ['fr', 1, 'PDF prêt : 1 page, 3 KB.'], ['fr', 2, 'PDF prêt : 2 pages, 3 KB.'],
    ['it', 1, 'PDF pronto: 1 pagina, 3 KB.'], ['it', 2, 'PDF pronto: 2 pagine, 3 KB.'],
    ['de', 1, 'PDF fertig: 1 Seite, 3 KB.'], ['de', 2, 'PDF fertig: 2 Seiten, 3 KB.'],
    ['es', 1, 'PDF listo: 1 página, 3 KB.'], ['es', 2, 'PDF listo: 2 páginas, 3 KB.'],
  ];
  try {
    for (const [lang, pages, text] of cases) {
      setLanguage(lang);
      assert.equal(pdfReadyText(t, pages, '3 KB'), text, `${lang} ${pages}`);
    }
  } finally {
    setLanguage('en');
  }
});

test('Markdown files get a preview; the PDF zooms by steps from a page as wide as its pane', () => {
  for (const [name, want] of [['notes.md', true], ['README.MD', true], ['a.markdown', true], ['report.typ', false], ['md', false], ['x.mdx', false]]) {
    assert.equal(isMarkdown(name), want, name);
  }
  const steps = [
    [1, 1, 1.25], [1, -1, 0.75], [3, 1, 3], [0.5, -1, 0.5], [1.1, 1, 1.25], [1.1, -1, 1], [0.2, 1, 0.5], [9, -1, 3],
  ];
  for (const [zoom, step, want] of steps) assert.equal(nextZoom(zoom, step), want, `${zoom} ${step}`);
  // At 100 % a page takes the pane's width less its padding, however wide the pane; zoomed, in proportion.
  assert.deepEqual([[1216, 1], [1216, 2], [416, 0.5], [40, 1], [0, 3]].map(([w, z]) => pdfPageWidth(w, z)), [1200, 2400, 200, 100, 100]);
});
