// The sidebar: its width dragged by its edge (bounded, kept), and its tips, which name a row cut
// short and stand beside it rather than over the row below.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {MAX_WIDTH, MIN_WIDTH, clampWidth, followDrag, storedWidth, widthForKey} from '../src/sidebar-width.js';
import {cutText, tipPlace} from '../src/side-tips.js';

test('the width stays between its bounds and leaves the content most of the window', () => {
  const cases = [
    [300, 1920, 300], [50, 1920, MIN_WIDTH], [2000, 1920, MAX_WIDTH], [400, 800, 320],
    [400, 480, 192], [300, 300, MIN_WIDTH], ['abc', 1920, MIN_WIDTH], [250.6, 1920, 251],
  ];
  for (const [wanted, windowWidth, want] of cases) assert.equal(clampWidth(wanted, windowWidth), want, `${wanted} in ${windowWidth}`);
  assert.deepEqual(['ArrowRight', 'ArrowLeft', 'Home', 'End', 'a'].map((k) => widthForKey(k, 200)), [216, 184, MIN_WIDTH, MAX_WIDTH, null]);
});

function fakeTarget() {
  const handlers = new Map();
  return {
    addEventListener: (name, fn) => handlers.set(name, fn),
    removeEventListener: (name, fn) => { if (handlers.get(name) === fn) handlers.delete(name); },
    fire: (name, e = {}) => handlers.get(name)?.(e),
    listening: () => [...handlers.keys()],
  };
}

function memoryStorage(broken = false) {
  const data = new Map();
  return {
    getItem: (k) => { if (broken) throw new Error('denied'); return data.has(k) ? data.get(k) : null; },
    setItem: (k, v) => { if (broken) throw new Error('denied'); data.set(k, v); },
  };
}

test('a drag follows the pointer within the bounds, keeps the last width, and lets go of the window', () => {
  const target = fakeTarget();
  const storage = memoryStorage();
  const applied = [];
  followDrag(target, {startX: 172, startWidth: 172, windowWidth: () => 1920, apply: (w) => applied.push(w), storage});
  target.fire('pointermove', {clientX: 300});
  target.fire('pointermove', {clientX: 1900});
  target.fire('pointermove', {clientX: 360});
  assert.deepEqual(applied, [300, MAX_WIDTH, 360]);
  assert.equal(storedWidth(storage), null, 'nothing is kept before the drag ends');
  target.fire('pointerup');
  assert.equal(storedWidth(storage), 360);
  assert.deepEqual(target.listening(), [], 'the drag stops listening when it ends');
  target.fire('pointermove', {clientX: 500});
  assert.equal(applied.length, 3);
  // Storage that refuses: the drag still works and nothing throws.
  const refusing = memoryStorage(true);
  const t2 = fakeTarget();
  followDrag(t2, {startX: 0, startWidth: 200, windowWidth: () => 1920, apply: () => {}, storage: refusing});
  t2.fire('pointerup');
  assert.equal(storedWidth(refusing), null);
});

test('a tip names only a row cut short', () => {
  const label = (text, scrollWidth, clientWidth) => ({textContent: text, scrollWidth, clientWidth});
  assert.equal(cutText(label('Trip to Rome in three days', 240, 150)), 'Trip to Rome in three days');
  assert.equal(cutText(label('Rome', 40, 150)), null, 'a name that fits repeats nothing');
  assert.equal(cutText(label('Rome', 151, 150)), null, 'a pixel of rounding is no cut');
  assert.equal(cutText(label('   ', 400, 10)), null);
  assert.equal(cutText(null), null);
});

test('a tip stands beside its row, level with it, inside the window', () => {
  const view = {width: 1000, height: 700};
  const tip = {width: 200, height: 24};
  const cases = [
    ['right of the row', {left: 10, right: 172, top: 100, bottom: 124}, {left: 178, top: 100}],
    ['left when the right has no room', {left: 700, right: 900, top: 100, bottom: 124}, {left: 494, top: 100}],
    ['kept inside at the bottom', {left: 10, right: 172, top: 690, bottom: 714}, {left: 178, top: 676}],
    ['kept inside at the top', {left: 10, right: 172, top: -20, bottom: 4}, {left: 178, top: 0}],
  ];
  for (const [what, row, want] of cases) {
    const place = tipPlace(row, tip, view);
    assert.deepEqual(place, want, what);
    // Never over the row below: the tip does not reach under this row's bottom edge on the row's side.
    const overlapsBelow = place.left < row.right && place.left + tip.width > row.left && place.top + tip.height > row.bottom;
    assert.equal(overlapsBelow, false, what);
  }
});
