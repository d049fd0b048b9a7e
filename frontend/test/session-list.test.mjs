// The sidebar's sessions list: each change the page makes or the back end reports shows at once,
// a reload then puts the store's own answer in place, and a stale answer never overwrites a newer.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {SessionList} from '../src/session-list.js';

// A store of sessions behind the list's loader, newest first, with the search it was asked.
function store(sessions) {
  const calls = [];
  const load = async (args) => {
    calls.push(args);
    const found = sessions.filter((s) => !args.search || s.label.includes(args.search));
    return {sessions: found.slice(args.offset, args.offset + args.limit), has_more: found.length > args.offset + args.limit};
  };
  return {load, calls, sessions};
}

const queued = () => {
  const jobs = [];
  return {delay: (fn) => jobs.push(fn), run: async () => { while (jobs.length) await jobs.shift()(); }};
};

test('each change shows at once, before the confirming reload', async () => {
  const cases = [
    ['created', {kind: 'created', session_id: 'c', session: {session_id: 'c', label: 'New'}}, (l) => l.map((s) => s.session_id), ['c', 'a', 'b']],
    ['answered', {kind: 'answered', session_id: 'b'}, (l) => l.map((s) => s.session_id), ['b', 'a']],
    ['renamed', {kind: 'renamed', session_id: 'b', label: 'Trip plans'}, (l) => l[1].label, 'Trip plans'],
    ['archived', {kind: 'archived', session_id: 'a', archived: true}, (l) => l[0].archived, true],
    ['moved', {kind: 'moved', session_id: 'a', workspace_id: 'ws-1'}, (l) => l[0].workspace_id, 'ws-1'],
    ['deleted', {kind: 'deleted', session_id: 'a'}, (l) => l.map((s) => s.session_id), ['b']],
    ['unknown session', {kind: 'renamed', session_id: 'zz', label: 'x'}, (l) => l.map((s) => s.label), ['A', 'B']],
  ];
  for (const [name, change, read, want] of cases) {
    const s = store([{session_id: 'a', label: 'A'}, {session_id: 'b', label: 'B'}]);
    const q = queued();
    const list = new SessionList(s.load, {delay: q.delay});
    await list.reload();
    list.apply(change);
    assert.deepEqual(read(list.items.value), want, name);
  }
});

test('the reload after a change shows what the store holds, and one reload serves many changes', async () => {
  const s = store([{session_id: 'a', label: 'A'}]);
  const q = queued();
  const list = new SessionList(s.load, {delay: q.delay});
  await list.reload();
  // The first answer of a new chat: the store has it, and a generated title renames it.
  s.sessions.unshift({session_id: 'n', label: 'Chat with Veska'});
  list.apply({kind: 'created', session_id: 'n', session: {session_id: 'n', label: 'Chat with Veska'}});
  s.sessions[0] = {session_id: 'n', label: 'Rome in three days'};
  list.apply({kind: 'renamed', session_id: 'n', label: 'Rome in three days'});
  assert.equal(s.calls.length, 1);
  await q.run();
  assert.equal(s.calls.length, 2, 'the two changes are confirmed by one reload');
  assert.deepEqual(list.items.value.map((x) => x.label), ['Rome in three days', 'A']);
});

test('events of the back end reach the list: a generated title and the other session changes', async () => {
  const s = store([{session_id: 'a', label: 'Chat with Veska'}]);
  const handlers = new Map();
  const list = new SessionList(s.load, {delay: () => {}});
  await list.reload();
  const stop = list.follow((name, fn) => { handlers.set(name, fn); return () => handlers.delete(name); });
  handlers.get('qm-chat-label-changed')({session_id: 'a', label: 'Budget review'});
  assert.equal(list.items.value[0].label, 'Budget review');
  handlers.get('qm-chat-session-changed')({session_id: 'a', change: 'archived', label: null, archived: true, workspace_id: null});
  assert.equal(list.items.value[0].archived, true);
  handlers.get('qm-chat-session-changed')({session_id: 'a', change: 'deleted', label: null, archived: null, workspace_id: null});
  assert.deepEqual(list.items.value, []);
  stop();
  assert.equal(handlers.size, 0);
});

test('an answer to an older reload never replaces a newer one; a search keeps new chats out until found', async () => {
  let release;
  const slow = new Promise((r) => { release = r; });
  let first = true;
  const list = new SessionList(async (args) => {
    if (first) { first = false; await slow; return {sessions: [{session_id: 'old', label: 'stale'}], has_more: false}; }
    return {sessions: [{session_id: 'fresh', label: args.search || 'all'}], has_more: false};
  }, {delay: () => {}});
  const older = list.reload();
  await list.setSearch('  trip ');
  release();
  await older;
  assert.deepEqual(list.items.value, [{session_id: 'fresh', label: 'trip'}]);
  list.apply({kind: 'created', session_id: 'x', session: {session_id: 'x', label: 'Chat'}});
  assert.deepEqual(list.items.value.map((s) => s.session_id), ['fresh']);
});

test('more pages add what is not listed yet; a failed reload keeps the list and says why', async () => {
  const all = Array.from({length: 25}, (_, i) => ({session_id: `s${i}`, label: `S${i}`}));
  const s = store(all);
  const list = new SessionList(s.load, {delay: () => {}});
  await list.reload();
  assert.equal(list.items.value.length, 20);
  assert.equal(list.hasMore.value, true);
  await list.more();
  assert.equal(list.items.value.length, 25);
  assert.equal(new Set(list.items.value.map((x) => x.session_id)).size, 25);
  // A reload keeps as many entries as are shown.
  await list.reload();
  assert.equal(list.items.value.length, 25);
  list.load = async () => { throw new Error('The vault is locked.'); };
  await list.reload();
  assert.equal(list.items.value.length, 25);
  assert.equal(list.error.value.message, 'The vault is locked.');
});

test('a new chat made while a search is shown clears the search, and the new chat is listed', async () => {
  const s = store([{session_id: 'a', label: 'Hostile answers'}, {session_id: 'b', label: 'Other'}]);
  const list = new SessionList(s.load, {delay: () => {}});
  list.query.value = 'Hostile';
  await list.setSearch('Hostile');
  assert.deepEqual(list.items.value.map((x) => x.session_id), ['a']);
  s.sessions.unshift({session_id: 'n', label: 'Chat with Scribe'});
  list.clearSearch();
  list.apply({kind: 'created', session_id: 'n', session: {session_id: 'n', label: 'Chat with Scribe'}});
  assert.equal(list.query.value, '');
  assert.equal(list.items.value[0].session_id, 'n');
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(list.items.value.map((x) => x.session_id), ['n', 'a', 'b']);
});

test('a new chat from the keyboard finds the empty chat of its agent, and a chat that got an answer is no longer empty', async () => {
  const s = store([
    {session_id: 'old-empty-archived', agentname: 'ivra', label: 'Chat with Ivra', message_count: 0, archived: true},
    {session_id: 'talk', agentname: 'ivra', label: 'Rome', message_count: 4},
    {session_id: 'veska-empty', agentname: 'veska', label: 'Chat with Veska', message_count: 0},
    {session_id: 'ivra-empty', agentname: 'ivra', label: 'Chat with Ivra', message_count: 0},
    {session_id: 'unknown-count', agentname: 'ivra', label: 'From an older store'},
  ]);
  const q = queued();
  const list = new SessionList(s.load, {delay: q.delay});
  await list.reload();
  const cases = [['ivra', 'ivra-empty'], ['veska', 'veska-empty'], ['scribe', null]];
  for (const [agent, want] of cases) assert.equal(list.emptyChat(agent)?.session_id ?? null, want, agent);
  // The first message of the empty chat: it is a conversation now, before the store confirms it.
  list.apply({kind: 'answered', session_id: 'ivra-empty'});
  assert.equal(list.emptyChat('ivra'), null);
  assert.equal(list.items.value[0].message_count, 1);
  // A chat made here starts empty and is found at once.
  list.apply({kind: 'created', session_id: 'n', session: {session_id: 'n', agentname: 'ivra', label: 'Chat with Ivra', message_count: 0}});
  assert.equal(list.emptyChat('ivra')?.session_id, 'n');
});
