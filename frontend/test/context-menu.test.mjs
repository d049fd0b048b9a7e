// The page's own context menu: what it offers where, what each item does to a field and the
// clipboard, and where it opens.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {JSDOM} from 'jsdom';
import {fieldOf, installContextMenu, menuItems, menuPlace, runItem, selectedText} from '../src/context-menu.js';

function page(body) {
  const dom = new JSDOM(`<!doctype html><body>${body}</body>`);
  return dom.window.document;
}

function clipboardOf(initial = '') {
  const c = {text: initial, writes: 0};
  c.writeText = async (t) => { c.text = t; c.writes++; };
  c.readText = async () => c.text;
  return c;
}

test('the menu offers Copy on selected text, the four items in a field, and nothing elsewhere', () => {
  const cases = [
    ['a selection in the page', {field: null, selection: 'hello'}, [['copy', true]]],
    ['no selection, no field', {field: null, selection: ''}, []],
    ['a field with a selection', {field: {}, selection: 'ab'}, [['cut', true], ['copy', true], ['paste', true], ['select_all', true]]],
    ['an empty selection in a field', {field: {}, selection: ''}, [['cut', false], ['copy', false], ['paste', true], ['select_all', true]]],
    ['a read-only field', {field: {}, selection: 'ab', readOnly: true}, [['cut', false], ['copy', true], ['paste', false], ['select_all', true]]],
    ['a password is never copied', {field: {}, selection: 'secret', password: true}, [['cut', false], ['copy', false], ['paste', true], ['select_all', true]]],
  ];
  for (const [what, ctx, want] of cases) assert.deepEqual(menuItems(ctx), want, what);
});

test('text fields are found from the element clicked; buttons and check boxes are none', () => {
  const doc = page('<input id="a"><input id="b" type="checkbox"><textarea id="c"></textarea>' +
    '<div contenteditable="true" id="d"><span id="e">x</span></div><button id="f">b</button><input id="g" type="search">');
  const cases = [['a', 'a'], ['b', null], ['c', 'c'], ['e', 'd'], ['f', null], ['g', 'g']];
  for (const [id, want] of cases) assert.equal(fieldOf(doc.getElementById(id))?.id ?? null, want, id);
});

test('cut, copy, paste and select all act on the field\'s selection, and the field hears of each change', async () => {
  const doc = page('<textarea id="t">Water the plants</textarea>');
  const field = doc.getElementById('t');
  const inputs = [];
  field.addEventListener('input', () => inputs.push(field.value));
  const clipboard = clipboardOf();
  field.setSelectionRange(10, 16);
  assert.equal(selectedText(field, doc), 'plants');
  await runItem('copy', {field, doc, clipboard});
  assert.equal(clipboard.text, 'plants');
  assert.equal(field.value, 'Water the plants', 'copy leaves the text');
  field.setSelectionRange(0, 6);
  await runItem('cut', {field, doc, clipboard});
  assert.equal(clipboard.text, 'Water ');
  assert.equal(field.value, 'the plants');
  field.setSelectionRange(10, 10);
  await runItem('paste', {field, doc, clipboard});
  assert.equal(field.value, 'the plantsWater ');
  assert.equal(field.selectionStart, 16, 'the caret stands after the pasted text');
  assert.deepEqual(inputs, ['the plants', 'the plantsWater ']);
  await runItem('select_all', {field, doc, clipboard});
  assert.deepEqual([field.selectionStart, field.selectionEnd], [0, 16]);
  // Nothing selected: cut and copy touch neither the clipboard nor the text.
  field.setSelectionRange(3, 3);
  const writes = clipboard.writes;
  await runItem('cut', {field, doc, clipboard});
  assert.equal(clipboard.writes, writes);
  assert.equal(field.value, 'the plantsWater ');
});

test('the menu opens at the pointer, stays inside the window and goes at Escape or a click outside', async () => {
  assert.deepEqual(menuPlace(100, 100, {width: 150, height: 120}, {width: 800, height: 600}), {left: 100, top: 100});
  assert.deepEqual(menuPlace(760, 560, {width: 150, height: 120}, {width: 800, height: 600}), {left: 610, top: 480});
  const doc = page('<p id="p">Some words</p><input id="i" value="abc">');
  const clipboard = clipboardOf('xyz');
  const stop = installContextMenu(doc, {label: (a) => a.toUpperCase(), clipboard});
  const right = (el) => {
    const e = new doc.defaultView.MouseEvent('contextmenu', {bubbles: true, cancelable: true, button: 2, clientX: 20, clientY: 30});
    el.dispatchEvent(e);
    return e;
  };
  // On the page without a selection: the engine's menu is kept away and ours does not open.
  assert.equal(right(doc.getElementById('p')).defaultPrevented, true);
  assert.equal(doc.getElementById('context-menu'), null);
  const input = doc.getElementById('i');
  input.focus();
  input.setSelectionRange(3, 3);
  right(input);
  const menu = doc.getElementById('context-menu');
  assert.deepEqual([...menu.querySelectorAll('button')].map((b) => [b.textContent, b.disabled]),
    [['CUT', true], ['COPY', true], ['PASTE', false], ['SELECT_ALL', false]]);
  menu.querySelector('[data-action="paste"]').click();
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(input.value, 'abcxyz');
  assert.equal(doc.getElementById('context-menu'), null, 'an item closes the menu');
  right(input);
  doc.dispatchEvent(new doc.defaultView.KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
  assert.equal(doc.getElementById('context-menu'), null);
  right(input);
  doc.getElementById('p').dispatchEvent(new doc.defaultView.Event('pointerdown', {bubbles: true}));
  assert.equal(doc.getElementById('context-menu'), null);
  stop();
});
