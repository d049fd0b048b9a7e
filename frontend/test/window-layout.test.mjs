// The window's saved rectangle: restored in the window's logical pixels, saved as it reports it.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {rectSaver, restoreWindowRect} from '../src/window-layout.js';

test('the window rectangle: restored in logical pixels, saved in physical pixels only when it changed', async () => {
  const calls = [];
  const state = {rect: {x: -300, y: 40, width: 2400, height: 1600}, scale: 2, pos: {x: 10, y: 20}, size: {width: 800, height: 600}};
  const invoke = async (name, args) => {
    calls.push([name, args]);
    switch (name) {
      case 'read_window_rect': return state.rect;
      case 'plugin:window|scale_factor': return state.scale;
      case 'plugin:window|outer_position': return state.pos;
      case 'plugin:window|inner_size': return state.size;
      default: return null;
    }
  };
  assert.equal(await restoreWindowRect(invoke), true);
  assert.deepEqual(calls.filter(([n]) => n.endsWith('set_size') || n.endsWith('set_position')),
    [['plugin:window|set_size', {width: 1200, height: 800}], ['plugin:window|set_position', {x: -150, y: 20}]]);
  state.rect = null;
  assert.equal(await restoreWindowRect(invoke), false);

  const save = rectSaver(invoke);
  calls.length = 0;
  assert.equal(await save(), true);
  assert.equal(await save(), false, 'an unchanged rectangle is not saved again');
  state.pos = {x: 11, y: 20};
  assert.equal(await save(), true);
  assert.deepEqual(calls.filter(([n]) => n === 'save_window_rect').map(([, a]) => a),
    [{x: 10, y: 20, width: 800, height: 600}, {x: 11, y: 20, width: 800, height: 600}]);
});
