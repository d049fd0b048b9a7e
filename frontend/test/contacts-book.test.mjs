// The page's form of the contact book's entries: visibility round trips, networks follow the kind.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {blankEntry, entryNumberOf, storedVisibility, visibilityRow, withKind} from '../src/contacts-book.js';

test('visibility survives the edit form in each of its four forms', () => {
  const cases = [
    ['none', {mode: 'none', ids: ''}],
    ['all_agents', {mode: 'all_agents', ids: ''}],
    [{agents: ['ivra', 'veska']}, {mode: 'agents', ids: 'ivra, veska'}],
    [{workspaces: []}, {mode: 'workspaces', ids: ''}],
  ];
  for (const [stored, row] of cases) {
    assert.deepEqual(visibilityRow(stored), row);
    assert.deepEqual(storedVisibility(row), stored);
  }
  assert.deepEqual(storedVisibility({mode: 'agents', ids: ' a ,, b '}), {agents: ['a', 'b']});
});

test('a kind change keeps only a network the new kind carries', () => {
  assert.equal(blankEntry('email').network, null);
  assert.equal(withKind({...blankEntry('social'), network: 'custom'}, 'messenger').network, 'custom');
  assert.equal(withKind({...blankEntry('social'), network: 'github'}, 'messenger').network, 'telegram');
  assert.equal(withKind(blankEntry('social'), 'phone').network, null);
});

test('the entry a save refused is found from its message', () => {
  assert.equal(entryNumberOf('entry #3 (Bo): the value is empty.'), 3);
  assert.equal(entryNumberOf('agent-owned contact entry references an unknown agent: x'), null);
});
