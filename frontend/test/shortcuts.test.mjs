// The keyboard shortcuts: how a key press is named, how the user's keys share the shortcuts
// preference with the apps offered in chats, which keys are refused, and that the window's
// handler and the composer follow the keys the user chose.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {composerKey} from '../src/chat.js';
import {bindingProblem, bindings, bindingsOf, joinPreference, keysLabel, keysOf, shortcutOf, splitPreference}
  from '../src/shortcuts.js';
import {setLanguage} from '../src/i18n.js';
import './all-texts.mjs';

const DEFAULT_APPS = ['code-editor', 'onlyoffice', 'thunderbird', 'thimra-calendar'];

test('a key press is named the way bindings are written', () => {
  const cases = [
    [{key: 'n', ctrlKey: true}, 'Ctrl+N'],
    [{key: 'N', ctrlKey: true, shiftKey: true}, 'Ctrl+Shift+N'],
    [{key: 'PageDown', ctrlKey: true}, 'Ctrl+Page Down'],
    [{key: 'PageDown', ctrlKey: true, shiftKey: true}, 'Ctrl+Shift+Page Down'],
    [{key: ',', ctrlKey: true}, 'Ctrl+,'],
    [{key: '<', ctrlKey: true, shiftKey: true}, 'Ctrl+<'],  // Shift is part of the sign
    [{key: ' ', ctrlKey: true, altKey: true}, 'Ctrl+Alt+Space'],
    [{key: 'Escape'}, 'Escape'],
    [{key: 'F5', shiftKey: true}, 'Shift+F5'],
    [{key: 'Control', ctrlKey: true}, null],
    [{key: 'Shift', shiftKey: true}, null],
    [{key: 'Dead'}, null],
  ];
  for (const [event, expected] of cases) assert.equal(keysOf(event), expected, JSON.stringify(event));
});

test('the user\'s keys and the apps share the preference without either losing the other', () => {
  // Nothing changed: the list is the apps alone, as the preference has always held them.
  assert.deepEqual(joinPreference(DEFAULT_APPS, {}), DEFAULT_APPS);
  assert.deepEqual(joinPreference(DEFAULT_APPS, {new_chat: 'Ctrl+N'}), DEFAULT_APPS, 'a default binding is not stored');

  const keys = {new_chat: 'Ctrl+J', settings: 'Ctrl+Alt+,', stop: 'Ctrl+.'};
  const stored = joinPreference(DEFAULT_APPS, keys);
  assert.equal(stored.length, 5);
  assert.ok(stored[0].startsWith('keys:'));
  assert.deepEqual(stored.slice(1), DEFAULT_APPS);
  // Each entry survives the store's cleaning (trimmed, non-empty): no white space at its ends.
  for (const entry of stored) assert.equal(entry, entry.trim());
  assert.deepEqual(splitPreference(stored), {apps: DEFAULT_APPS, keys});
  assert.equal(bindingsOf(stored).new_chat, 'Ctrl+J');
  assert.equal(bindingsOf(stored).search, 'Ctrl+K');

  // The store keeps seven entries: the keys' entry comes first, so it is an app that gives way.
  const seven = ['a', 'b', 'c', 'd', 'e', 'f', 'g'];
  const full = joinPreference(seven, keys);
  assert.equal(full.length, 7);
  assert.deepEqual(splitPreference(full), {apps: seven.slice(0, 6), keys});
  // An app line that looks like the keys' entry is not stored as one.
  assert.deepEqual(joinPreference(['keys:stop=F1', 'a'], {}), ['a']);
});

test('a damaged or foreign keys entry leaves the defaults in force', () => {
  const cases = [
    [['keys:'], {}],
    [['keys:unknown=Ctrl%2BQ&search='], {}],
    [['keys:%%%', 'a'], {}],
    [['keys:search=Ctrl%2BL', 'keys:search=Ctrl%2BM'], {search: 'Ctrl+L'}],
    [['keys:search=Ctrl%2BL&search=Ctrl%2BM'], {search: 'Ctrl+L'}],
    [null, {}],
  ];
  for (const [list, keys] of cases) assert.deepEqual(splitPreference(list).keys, keys, JSON.stringify(list));
});

test('keys that typing makes, the keys of text editing and keys another action holds are refused', () => {
  const current = bindingsOf([]);
  const cases = [
    ['new_chat', 'Ctrl+J', null],
    ['new_chat', 'Alt+N', null],
    ['stop', 'Escape', null],
    ['stop', 'F2', null],
    ['stop', 'Shift+F2', null],
    ['new_chat', 'J', /alone/],
    ['new_chat', 'Shift+J', /alone/],
    ['new_chat', 'Space', /alone/],
    ['new_chat', 'Page Down', /alone/],
    ['new_chat', 'Ctrl+K', /Search sessions/],
    ['new_chat', 'Ctrl+V', /edits text/],
    ['new_chat', 'Ctrl+Shift+Z', /edits text/],
    ['new_chat', 'Ctrl+Left', /edits text/],
    ['new_chat', 'Ctrl+Alt+V', null],
    ['search', 'Ctrl+K', null],  // its own keys again
  ];
  for (const [action, keys, problem] of cases) {
    const found = bindingProblem(action, keys, current);
    if (problem) assert.match(found ?? '', problem, `${action} ${keys}`);
    else assert.equal(found, null, `${action} ${keys}`);
  }
});

test('the window and the composer follow the keys the user chose', () => {
  try {
    bindings.value = bindingsOf(joinPreference([], {new_chat: 'Ctrl+J', stop: 'Ctrl+.'}));
    assert.equal(shortcutOf({key: 'j', ctrlKey: true}), 'new_chat');
    assert.equal(shortcutOf({key: 'n', ctrlKey: true}), null, 'the old keys do nothing');
    assert.equal(shortcutOf({key: 'k', ctrlKey: true}), 'search');
    assert.equal(shortcutOf({key: '.', ctrlKey: true}), null, 'stop is left to the composer and the session');
    assert.equal(shortcutOf({key: 'j', ctrlKey: true, repeat: true}), null);
    assert.equal(composerKey({key: '.', ctrlKey: true}), 'stop');
    assert.equal(composerKey({key: 'Escape'}), null);
  } finally {
    bindings.value = bindingsOf([]);
  }
});

test('keys are shown with the key names of the interface language, and stored in English', () => {
  const cases = [
    ['en', 'Ctrl+Page Down', 'Ctrl+Page Down'],
    ['de', 'Ctrl+Page Down', 'Strg+Bild ab'],
    ['de', 'Ctrl+Shift+N', 'Strg+Umschalt+N'],
    ['fr', 'Escape', 'Échap'],
    ['es', 'Ctrl+Alt+Space', 'Ctrl+Alt+Espacio'],
    ['it', 'Ctrl++', 'Ctrl++'],  // the plus key keeps its sign
    ['de', 'Ctrl+,', 'Strg+,'],
    ['de', 'Shift+F5', 'Umschalt+F5'],
    ['en', '', ''],
  ];
  try {
    for (const [language, keys, shown] of cases) {
      setLanguage(language);
      assert.equal(keysLabel(keys), shown, `${language}: ${keys}`);
    }
    setLanguage('de');
    assert.match(bindingProblem('new_chat', 'Ctrl+Page Up', {search: 'Ctrl+Page Up'}), /^Strg\+Bild auf /,
      'a refusal names the keys as the user reads them');
  } finally {
    setLanguage('en');
  }
});
