// The main frame's views load when first opened: a view's code is read once, a failed load is
// tried again on the next opening, and a name the frame does not know is refused.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {loadedView, viewReady} from '../src/lazy-views.js';

test('a view loads once, is there at once afterwards, and a failed load is tried again', async () => {
  let calls = 0;
  let fail = true;
  const View = () => null;
  const loaders = {
    shelf: async () => {
      calls += 1;
      if (fail) throw new Error('cannot load the chunk');
      return View;
    },
  };
  assert.equal(loadedView('shelf'), null);
  await assert.rejects(viewReady('shelf', loaders), /cannot load the chunk/);
  assert.equal(loadedView('shelf'), null, 'nothing kept from a failed load');
  fail = false;
  const first = viewReady('shelf', loaders);
  assert.equal(viewReady('shelf', loaders), first, 'two openings while it loads share the load');
  assert.equal(await first, View);
  assert.equal(loadedView('shelf'), View);
  assert.equal(await viewReady('shelf', loaders), View);
  assert.equal(calls, 2, 'read once after the failure, not again');
});

test('an unknown view is refused', async () => {
  await assert.rejects(viewReady('no-such-view', {}), /no such view: no-such-view/);
});
