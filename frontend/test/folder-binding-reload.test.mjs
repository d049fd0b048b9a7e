// A chat's folders after a reload of the page: the page shows what it bound earlier in the window
// only once the back end confirms it, never binds a dropped folder binding again, rebuilds a held
// one exactly as the user made it, and never overwrites what the user does meanwhile.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {reloader, storage} from './page-reload.mjs';

// A fresh copy of the page's module state, as after a reload (the storage stays).
const reload = reloader('folder-binding.js');

// A back end that holds one whitelist (a list of read-write paths) per (agent, session), as the
// binding commands answer; `drop()` forgets every binding, as a restart of the program does.
function backEnd({workspaces = {w1: '/home/u/Notes'}, failAdd = null} = {}) {
  const held = new Map();
  const calls = [];
  const key = (a, s) => `${a}/${s}`;
  const api = {
    bindSession: async (a, s, w) => {
      calls.push(['bindSession', w]);
      if (!workspaces[w]) { held.delete(key(a, s)); return null; }
      held.set(key(a, s), [workspaces[w]]);
      return {folder: w, snapshot_hex: 'ab'};
    },
    bindFolder: async (a, s, f) => { calls.push(['bindFolder', f]); held.set(key(a, s), [f]); return {folder: f, snapshot_hex: 'cd'}; },
    addFolder: async (a, s, f) => {
      calls.push(['addFolder', f]);
      if (failAdd && failAdd(f, calls)) throw new Error('executor: snapshot mismatch after handshake');
      if (!held.has(key(a, s))) throw new Error('no current binding to elevate');
      held.get(key(a, s)).push(f);
      return {folder: f, snapshot_hex: 'ef'};
    },
    revoke: async (a, s) => { calls.push(['revoke']); held.delete(key(a, s)); },
  };
  return {api, calls, held: (s = 's1') => held.get(key('scribe', s)) || null, drop: () => held.clear()};
}
const access = (level = 'read_write') => ({fileAccess: async () => level});
const paths = (state) => (state ? state.folders.map((f) => [f.path, f.access]) : null);
const ws = {workspace_id: 'w1', name: 'Notes', last_known_path: '/home/u/Notes'};

test('after a reload the kept folders come back once the back end confirms them, exactly as bound', async () => {
  // Each binding as the user made it, then what the confirmation asks and what it shows.
  const cases = [
    {name: 'a folder and an added folder', make: (m, api) => m.bindFolder({agentname: 'scribe', sessionId: 's1', folder: '/p/one', api})
      .then(() => m.addFolder({agentname: 'scribe', sessionId: 's1', folder: '/p/two', api})),
    calls: [['addFolder', '/p/two'], ['bindFolder', '/p/one'], ['addFolder', '/p/two']],
    shown: [['/p/one', 'read_write'], ['/p/two', 'read_write']], held: ['/p/one', '/p/two']},
    {name: 'a workspace alone', make: (m, api) => m.bindWorkspace({agentname: 'scribe', sessionId: 's1', workspace: ws, api, access: access('read')}),
      calls: [['bindSession', 'w1']], shown: [['/home/u/Notes', 'read']], held: ['/home/u/Notes'], level: 'read'},
    {name: 'a workspace and an added folder', make: (m, api) => m.bindWorkspace({agentname: 'scribe', sessionId: 's1', workspace: ws, api, access: access()})
      .then(() => m.addFolder({agentname: 'scribe', sessionId: 's1', folder: '/p/two', api})),
    calls: [['addFolder', '/p/two'], ['bindSession', 'w1'], ['addFolder', '/p/two']],
    shown: [['/home/u/Notes', 'read_write'], ['/p/two', 'read_write']], held: ['/home/u/Notes', '/p/two']},
  ];
  for (const c of cases) {
    storage.clear();
    const back = backEnd();
    await c.make(await reload(), back.api);
    back.calls.length = 0;
    const page = await reload();
    assert.equal(page.bindingOf('s1'), null, `${c.name}: nothing is shown before the back end answers`);
    const state = await page.restoreBinding({agentname: 'scribe', sessionId: 's1', api: back.api, access: access(c.level)});
    assert.deepEqual(back.calls, c.calls, `${c.name}: what the confirmation asked`);
    assert.deepEqual(paths(state), c.shown, `${c.name}: the folders shown`);
    assert.deepEqual(paths(page.bindingOf('s1')), c.shown, `${c.name}: kept in the page`);
    assert.deepEqual(back.held(), c.held, `${c.name}: the back end holds what the user made, without the question's repeat`);
    back.calls.length = 0;
    assert.deepEqual(paths(await page.restoreBinding({agentname: 'scribe', sessionId: 's1', api: back.api, access: access(c.level)})), c.shown);
    assert.deepEqual(back.calls, [], `${c.name}: confirmed once per page`);
    // A second reload confirms it again, from the record the rebuild left.
    const again = await reload();
    assert.deepEqual(paths(await again.restoreBinding({agentname: 'scribe', sessionId: 's1', api: back.api, access: access(c.level)})), c.shown);
    assert.deepEqual(back.held(), c.held, `${c.name}: the same after a second reload`);
  }
});

test('a binding the back end no longer holds is not shown and not made again', async () => {
  const cases = [
    {name: 'a dropped folder binding', make: (m, api) => m.bindFolder({agentname: 'scribe', sessionId: 's1', folder: '/p/one', api}),
      calls: [['addFolder', '/p/one']]},
    {name: 'a dropped workspace with an added folder', make: (m, api) => m.bindWorkspace({agentname: 'scribe', sessionId: 's1', workspace: ws, api, access: access()})
      .then(() => m.addFolder({agentname: 'scribe', sessionId: 's1', folder: '/p/two', api})), calls: [['addFolder', '/p/two']]},
  ];
  for (const c of cases) {
    storage.clear();
    const back = backEnd();
    await c.make(await reload(), back.api);
    back.drop();
    back.calls.length = 0;
    const page = await reload();
    assert.equal(await page.restoreBinding({agentname: 'scribe', sessionId: 's1', api: back.api, access: access()}), null, c.name);
    assert.deepEqual(back.calls, c.calls, `${c.name}: only the question was asked`);
    assert.equal(back.held(), null, `${c.name}: the back end was not bound again`);
    assert.equal(page.bindingOf('s1'), null);
    const later = await reload();
    assert.equal(await later.restoreBinding({agentname: 'scribe', sessionId: 's1', api: back.api, access: access()}), null);
    assert.equal(back.calls.length, c.calls.length, `${c.name}: the record is forgotten`);
  }

  // A workspace whose scope no longer resolves leaves the chat unbound.
  storage.clear();
  const back = backEnd({workspaces: {w1: '/home/u/Notes'}});
  await (await reload()).bindWorkspace({agentname: 'scribe', sessionId: 's1', workspace: ws, api: back.api, access: access()});
  const gone = backEnd({workspaces: {}});
  assert.equal(await (await reload()).restoreBinding({agentname: 'scribe', sessionId: 's1', api: gone.api, access: access()}), null);
  assert.equal(await (await reload()).restoreBinding({agentname: 'scribe', sessionId: 's1', api: back.api, access: access()}), null);

  // The session's binding made for another agent is not this chat's.
  storage.clear();
  await (await reload()).bindFolder({agentname: 'scribe', sessionId: 's1', folder: '/p/one', api: back.api});
  back.calls.length = 0;
  assert.equal(await (await reload()).restoreBinding({agentname: 'other', sessionId: 's1', api: back.api, access: access()}), null);
  assert.deepEqual(back.calls, [], 'nothing asked for another agent');

  // Unbinding forgets the record; another session keeps its own.
  storage.clear();
  let page = await reload();
  await page.bindFolder({agentname: 'scribe', sessionId: 's1', folder: '/p/one', api: back.api});
  await page.bindFolder({agentname: 'scribe', sessionId: 's2', folder: '/p/two', api: back.api});
  await page.unbind({agentname: 'scribe', sessionId: 's1', api: back.api});
  page = await reload();
  assert.equal(await page.restoreBinding({agentname: 'scribe', sessionId: 's1', api: back.api, access: access()}), null);
  assert.deepEqual(paths(await page.restoreBinding({agentname: 'scribe', sessionId: 's2', api: back.api, access: access()})), [['/p/two', 'read_write']]);
});

test('a failed confirmation shows only what is known to be held; the user acting meanwhile wins', async () => {
  // The question itself fails (a child that did not start): the kept folders are shown as not
  // confirmed, and the record stays for the next reload.
  storage.clear();
  let back = backEnd({failAdd: (f, calls) => calls.length === 1});
  await (await reload()).bindFolder({agentname: 'scribe', sessionId: 's1', folder: '/p/one', api: back.api});
  back.calls.length = 0;
  let page = await reload();
  await assert.rejects(page.restoreBinding({agentname: 'scribe', sessionId: 's1', api: back.api, access: access()}), /snapshot mismatch/);
  assert.deepEqual(paths(page.bindingOf('s1')), [['/p/one', 'read_write']], 'an unchecked binding stays in view');
  assert.match(page.bindingOf('s1').unconfirmed, /snapshot mismatch/, 'marked as not confirmed, with why');
  page = await reload();
  assert.deepEqual(paths(await page.restoreBinding({agentname: 'scribe', sessionId: 's1', api: back.api, access: access()})), [['/p/one', 'read_write']]);

  // Held, but rebuilding the added folder fails: the folders known to be held stay shown.
  storage.clear();
  back = backEnd({failAdd: (f, calls) => calls.length === 3});
  page = await reload();
  await page.bindFolder({agentname: 'scribe', sessionId: 's1', folder: '/p/one', api: back.api});
  await page.addFolder({agentname: 'scribe', sessionId: 's1', folder: '/p/two', api: back.api});
  back.calls.length = 0;
  page = await reload();
  await assert.rejects(page.restoreBinding({agentname: 'scribe', sessionId: 's1', api: back.api, access: access()}), /snapshot mismatch/);
  assert.deepEqual(paths(page.bindingOf('s1')), [['/p/one', 'read_write']], 'what the back end holds after the failed step');
  assert.equal(page.bindingOf('s1').unconfirmed, undefined, 'a binding the check confirmed is not marked');

  // The user binds another folder while the confirmation is under way: the user's command goes
  // last to the back end, and the confirmation's answer does not replace its result.
  storage.clear();
  back = backEnd();
  page = await reload();
  await page.bindFolder({agentname: 'scribe', sessionId: 's1', folder: '/p/one', api: back.api});
  back.calls.length = 0;
  page = await reload();
  const confirmation = page.restoreBinding({agentname: 'scribe', sessionId: 's1', api: back.api, access: access()});
  const mine = page.bindFolder({agentname: 'scribe', sessionId: 's1', folder: '/p/mine', api: back.api});
  await confirmation;
  assert.deepEqual(paths(await mine), [['/p/mine', 'read_write']]);
  assert.deepEqual(paths(page.bindingOf('s1')), [['/p/mine', 'read_write']]);
  assert.deepEqual(back.calls.at(-1), ['bindFolder', '/p/mine'], 'the user\'s command reached the back end last');
  assert.deepEqual(back.held(), ['/p/mine']);
  page = await reload();
  assert.deepEqual(paths(await page.restoreBinding({agentname: 'scribe', sessionId: 's1', api: back.api, access: access()})), [['/p/mine', 'read_write']],
    'the next reload shows what the user bound');
});

test('a binding the check could not confirm stays in view, not confirmed, and unbinding it leaves the back end holding nothing', async () => {
  // Each binding as the user made it, and a back end whose check fails while it still holds it.
  const failing = () => { throw new Error('executor: Landlock restrict failed — failed to open "/p/one": Too many levels of symbolic links'); };
  const cases = [
    {name: 'a folder', make: (m, api) => m.bindFolder({agentname: 'scribe', sessionId: 's1', folder: '/p/one', api}),
      fail: (api) => { api.addFolder = failing; }, shown: [['/p/one', 'read_write']], held: ['/p/one']},
    {name: 'a folder and an added folder', make: (m, api) => m.bindFolder({agentname: 'scribe', sessionId: 's1', folder: '/p/one', api})
      .then(() => m.addFolder({agentname: 'scribe', sessionId: 's1', folder: '/p/two', api})),
    fail: (api) => { api.addFolder = failing; }, shown: [['/p/one', 'read_write'], ['/p/two', 'read_write']], held: ['/p/one', '/p/two']},
    {name: 'a workspace alone', make: (m, api) => m.bindWorkspace({agentname: 'scribe', sessionId: 's1', workspace: ws, api, access: access('read')}),
      fail: (api) => { api.bindSession = failing; }, shown: [['/home/u/Notes', 'read']], held: ['/home/u/Notes'], workspace: 'w1'},
  ];
  for (const c of cases) {
    storage.clear();
    const back = backEnd();
    await c.make(await reload(), back.api);
    const working = {...back.api};
    c.fail(back.api);
    let page = await reload();
    await assert.rejects(page.restoreBinding({agentname: 'scribe', sessionId: 's1', api: back.api, access: access()}), /Landlock restrict failed/,
      `${c.name}: the failed check is reported`);
    const state = page.bindingOf('s1');
    assert.deepEqual(paths(state), c.shown, `${c.name}: what the back end still holds is shown`);
    assert.match(state.unconfirmed, /Too many levels/, `${c.name}: marked as not confirmed, with the error`);
    assert.equal(page.boundWorkspaceId(state), c.workspace ?? null, `${c.name}: the workspace it came from`);
    assert.deepEqual(back.held(), c.held, `${c.name}: the back end is unchanged by the failed check`);
    assert.equal(await page.restoreBinding({agentname: 'scribe', sessionId: 's1', api: back.api, access: access()}), state,
      `${c.name}: not asked again in the same page`);

    // Unbinding it works from there: the back end holds nothing, and the next load asks nothing.
    await page.unbind({agentname: 'scribe', sessionId: 's1', api: working});
    assert.equal(page.bindingOf('s1'), null, `${c.name}: unbound`);
    assert.equal(back.held(), null, `${c.name}: the back end holds nothing the page does not show`);
    back.calls.length = 0;
    page = await reload();
    assert.equal(await page.restoreBinding({agentname: 'scribe', sessionId: 's1', api: working, access: access()}), null);
    assert.deepEqual(back.calls, [], `${c.name}: the record went with the unbinding`);
  }

  // A check that fails once is made again on the next load, which confirms the binding.
  storage.clear();
  const back = backEnd();
  await (await reload()).bindWorkspace({agentname: 'scribe', sessionId: 's1', workspace: ws, api: back.api, access: access()});
  const bindSession = back.api.bindSession;
  back.api.bindSession = async () => { throw new Error('executor: snapshot mismatch after handshake'); };
  await assert.rejects((await reload()).restoreBinding({agentname: 'scribe', sessionId: 's1', api: back.api, access: access()}));
  back.api.bindSession = bindSession;
  const page = await reload();
  const state = await page.restoreBinding({agentname: 'scribe', sessionId: 's1', api: back.api, access: access()});
  assert.deepEqual(paths(state), [['/home/u/Notes', 'read_write']]);
  assert.equal(state.unconfirmed, undefined, 'confirmed this time');
});

test('the workspace a chat is bound to is the same before and after a reload', async () => {
  // The drop-down shows the workspace of the binding: a workspace bound by hand sets no workspace
  // of the chat, so after a reload it can come only from the binding.
  const cases = [
    {name: 'a workspace', make: (m, api) => m.bindWorkspace({agentname: 'scribe', sessionId: 's1', workspace: ws, api, access: access()}), workspace: 'w1'},
    {name: 'a workspace and an added folder', make: (m, api) => m.bindWorkspace({agentname: 'scribe', sessionId: 's1', workspace: ws, api, access: access()})
      .then(() => m.addFolder({agentname: 'scribe', sessionId: 's1', folder: '/p/two', api})), workspace: 'w1'},
    {name: 'a folder', make: (m, api) => m.bindFolder({agentname: 'scribe', sessionId: 's1', folder: '/p/one', api}), workspace: null},
    {name: 'a workspace, then a folder in its place', make: (m, api) => m.bindWorkspace({agentname: 'scribe', sessionId: 's1', workspace: ws, api, access: access()})
      .then(() => m.bindFolder({agentname: 'scribe', sessionId: 's1', folder: '/p/one', api})), workspace: null},
  ];
  for (const c of cases) {
    storage.clear();
    const back = backEnd();
    const before = await reload();
    await c.make(before, back.api);
    assert.equal(before.boundWorkspaceId(before.bindingOf('s1')), c.workspace, `${c.name}: before the reload`);
    const page = await reload();
    const state = await page.restoreBinding({agentname: 'scribe', sessionId: 's1', api: back.api, access: access()});
    assert.equal(page.boundWorkspaceId(state), c.workspace, `${c.name}: after the reload`);
  }
  assert.equal((await reload()).boundWorkspaceId(null), null);
});
