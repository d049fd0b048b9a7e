import {test} from 'node:test';
import assert from 'node:assert/strict';
import {CommandError} from '../src/api.js';
import {docName, docReference, focusErrorKey, officeCallFacts, pillDocs, pillText, stateKey, withReference} from '../src/office.js';
import {OFFICE_TEXTS} from '../src/texts-office.js';

test('documents are named by their known file, else their title', () => {
  assert.equal(docName({doc_id: 'a', title: 'Draft', path: '/w/r/Plan.docx'}), 'Plan.docx');
  assert.equal(docName({doc_id: 'a', title: 'Draft', path: null, guessed_path: '/other/Draft.docx'}), 'Draft');
  assert.equal(docName({doc_id: 'a', title: '', path: null}), 'a');
});

test('a reference pill cannot be broken by the name it carries', () => {
  assert.equal(pillText('a](javascript:x)[ "#\nb'), 'a javascript:x b');
  assert.equal(docReference({doc_id: 'd', title: 'Q3 (draft).xlsx'}), '[@Q3 draft .xlsx](qmfile://office/Q3 draft .xlsx)');
  assert.equal(docReference({doc_id: '', title: ''}), '');
});

test('references join the draft with one space', () => {
  const cases = [['', 'R', 'R '], ['hello', 'R', 'hello R '], ['hello ', 'R', 'hello R '], ['x', '', 'x']];
  for (const [text, ref, want] of cases) assert.equal(withReference(text, ref), want, JSON.stringify([text, ref]));
});

test('pills list each open document once', () => {
  const snap = {docs: [{doc_id: 'a', title: 'A.docx'}, {doc_id: 'a', title: 'A.docx'}, {doc_id: 'b', title: ''}, {doc_id: '', title: ''}]};
  assert.deepEqual(pillDocs(snap).map((d) => d.doc_id), ['a', 'b']);
  assert.deepEqual(pillDocs(null), []);
});

test('tool cards say what was done to which document', () => {
  const docs = [{doc_id: 's1', title: 'Budget.xlsx', path: '/w/Budget.xlsx'}];
  const cases = [
    ['onlyoffice_cell_get_range', {doc_id: 's1'}, '{}', {kind: 'read', docId: 's1', title: 'Budget.xlsx', path: '/w/Budget.xlsx'}],
    ['onlyoffice_cell_set_range', '{}', JSON.stringify({written: true, routed_to: {doc_id: 's1', title: 'Budget.xlsx'}}),
      {kind: 'changed', docId: 's1', title: 'Budget.xlsx', path: '/w/Budget.xlsx'}],
    ['onlyoffice_open_document', {path: 'x.docx'}, JSON.stringify({path: '/w/x.docx', pid: 4, doc_id: 'n', title: 'x.docx'}),
      {kind: 'opened', docId: 'n', title: 'x.docx', path: '/w/x.docx'}],
    ['onlyoffice_word_insert_text', 'not json', null, {kind: 'changed', docId: null, title: null, path: null}],
  ];
  for (const [name, args, content, want] of cases) assert.deepEqual(officeCallFacts(name, args, content, docs), want, name);
  assert.equal(officeCallFacts('read_file', {}, '{}', docs), null);
});

test('every state has its words in five languages', () => {
  for (const s of ['not-detected', 'detected', 'provisioned', 'stale', 'unsupported-channel', 'error', 'nonsense']) {
    const texts = OFFICE_TEXTS[stateKey(s)];
    assert.ok(texts && texts.length === 5 && texts.every((x) => x.length), s);
  }
  for (const [key, texts] of Object.entries(OFFICE_TEXTS)) assert.equal(texts.length, 5, key);
});

test('a failed "open it" is worded by the kind of failure the back end gives, never by its English text', () => {
  const cases = [
    [new CommandError('onlyoffice_focus_doc', {code: 'no_window', message: 'no OnlyOffice window to focus'}), 'office.focus_no_window'],
    [new CommandError('onlyoffice_focus_doc', {code: 'no_display', message: 'xcb connect failed: error 1'}), 'office.focus_no_display'],
    [new CommandError('onlyoffice_focus_doc', {code: 'window_system', message: 'send_event: X error 3'}), 'office.focus_window_system'],
    // A kind the page does not know, a bare text, an inherited name and a transport failure get
    // the page's own sentence.
    [new CommandError('onlyoffice_focus_doc', {code: 'melted', message: 'x'}), 'office.focus_failed'],
    [new CommandError('onlyoffice_focus_doc', 'no OnlyOffice window to focus'), 'office.focus_failed'],
    [new CommandError('onlyoffice_focus_doc', {code: 'toString'}), 'office.focus_failed'],
    [new Error('The program did not answer'), 'office.focus_failed'],
    [undefined, 'office.focus_failed'],
  ];
  for (const [error, key] of cases) {
    assert.equal(focusErrorKey(error), key, JSON.stringify(error && error.value));
    const texts = OFFICE_TEXTS[key];
    assert.ok(texts && texts.every((x) => x.length && !x.includes('OnlyOffice')), key);
  }
});
