// The agent's memory on the page: the status summary, the ingestion line, and the recall card
// of a memory search (what was recalled, by which lane, with what score), painted as text only.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {JSDOM} from 'jsdom';
import {ingestionLine, kindKey, memorySummary, readMemoryEntry, searchMemory, sessionName, sessionsOf} from '../src/memory-view.js';
import {callView, fillToolDetail} from '../src/tool-view.js';

test('the status summary reads what the command gives and tolerates what it lacks', () => {
  const s = memorySummary({agentname: 'ivra', counts_by_kind: [['fact', 4], ['lesson', 2], 'junk'], total_entries: 6,
    watermarked_sessions: 1, model: {state: 'ready', progress: null, dims: 384, folder: '/m/e5'}, entities: 3,
    last_ingestion_at: 1700000000, store_error: null});
  assert.deepEqual(s, {total: 6, lessons: 2, entities: 3, sessions: 1, kinds: [['fact', 4], ['lesson', 2]],
    last: 1700000000, ready: true, folder: '/m/e5', storeError: null});
  const empty = memorySummary({counts_by_kind: [], model: {state: 'absent'}, store_error: 'The instance is locked.'});
  assert.equal(empty.ready, false);
  assert.equal(empty.last, null);
  assert.equal(empty.storeError, 'The instance is locked.');
  assert.equal(memorySummary(null), null);
});

test('an ingestion reports its counts, or that nothing was new', () => {
  assert.deepEqual(ingestionLine({messages_ingested: 4, chunks: 1, entries_added: 3, lessons_added: 1, skipped: null}),
    {key: 'memory.ingested', values: {messages: 4, chunks: 1, entries: 3, lessons: 1}});
  assert.equal(ingestionLine({skipped: 'no new messages'}).key, 'memory.up_to_date');
  const sessions = [{session_id: 'a', agentname: 'ivra'}, {session_id: 'b', agentname: 'otto', agent_members: ['otto', 'ivra']},
    {session_id: 'c', agentname: 'otto'}];
  assert.deepEqual(sessionsOf(sessions, 'ivra').map((s) => s.session_id), ['a', 'b']);
});

test('a memory search card lists each hit with its lane and score, as text', () => {
  const hits = [{entry_id: 2, kind: 'fact', text: '<img src=x onerror=alert(1)> Anna grows tomatoes', source_session: 's1',
    effective_date: '2024-05-01', lane: 'lexical', score: 0.8333}, {entry_id: 5, kind: 'qa_chunk', text: 'greeting notes',
    source_session: 's2', effective_date: null, lane: 'vector', score: 0.644}];
  const view = callView('memory_search', {query: 'garden'}, JSON.stringify(hits));
  assert.deepEqual(view.recall.map((r) => [r.lane, r.score, r.kind, r.date]),
    [['lexical', '0.83', 'fact', '2024-05-01'], ['vector', '0.64', 'qa_chunk', null]]);
  const {document} = new JSDOM('<div id="d"></div>').window;
  const host = document.getElementById('d');
  const lanes = {lexical: 'by its words', vector: 'by meaning'};
  fillToolDetail(host, view, {path: 'Path:', recall: {none: 'Nothing was recalled.', lane: (l) => lanes[l] || l}});
  const items = [...host.querySelectorAll('li.recall-hit')];
  assert.equal(items.length, 2);
  assert.equal(items[0].dataset.lane, 'lexical');
  assert.match(items[0].textContent, /by its words · 0\.83 fact · 2024-05-01/);
  assert.equal(host.querySelector('img'), null, 'a hit is text, never markup');
  const none = document.createElement('div');
  fillToolDetail(none, callView('memory_search', {query: 'x'}, '[]'), {recall: {none: 'Nothing was recalled.', lane: (l) => l}});
  assert.equal(none.textContent, 'Nothing was recalled.');
  assert.equal(callView('memory_search', {query: 'x'}, 'Memory entry 9 not found.', {failed: true}).recall, undefined);
});

test('the memory searched and read for the page through the memory tool, on the agent\'s own memory', async () => {
  const calls = [];
  const answers = {
    memory_search: {success: true, result: [
      {entry_id: 7, kind: 'fact', text: 'Tomatoes on the south balcony', source_session: 'garden-1', effective_date: '2026-05-01', lane: 'lexical', score: 0.4},
      {entry_id: 'x', kind: 'fact', text: 'no id'},
      {entry_id: 9, kind: 'qa_chunk', text: 'User: hi', source_session: 'garden-1', effective_date: null}]},
    memory_read: {success: true, result: {entry_id: 7, kind: 'fact', text: 'Tomatoes on the south balcony, full', source_session: 'garden-1',
      effective_date: null, created_at: 1798820888, entities: [{id: 1, name: 'Tomatoes'}, {id: 2}], relations: []}},
  };
  const execute = async (call) => { calls.push(call); return answers[call.tool_name]; };
  assert.deepEqual(await searchMemory(execute, 'ivra', '   '), []);
  assert.equal(calls.length, 0, 'a blank search asks nothing');
  const hits = await searchMemory(execute, 'ivra', ' tomatoes ');
  assert.deepEqual(calls[0], {id: 'page-memory_search', plugin_id: 'memory', tool_name: 'memory_search',
    parameters: {query: 'tomatoes', limit: 25}, agent_id: 'ivra'});
  assert.deepEqual(hits, [
    {id: 7, kind: 'fact', text: 'Tomatoes on the south balcony', session: 'garden-1', date: '2026-05-01'},
    {id: 9, kind: 'qa_chunk', text: 'User: hi', session: 'garden-1', date: null}]);
  assert.deepEqual(await readMemoryEntry(execute, 'ivra', 7), {id: 7, kind: 'fact', text: 'Tomatoes on the south balcony, full',
    session: 'garden-1', date: null, created: 1798820888, entities: ['Tomatoes']});
  assert.deepEqual(calls[1].parameters, {entry_id: 7});
  const failing = async () => ({success: false, error: 'The instance is locked.'});
  await assert.rejects(searchMemory(failing, 'ivra', 'x'), /The instance is locked\./);
  await assert.rejects(readMemoryEntry(async () => null, 'ivra', 3), /gave no answer/);
  assert.deepEqual(['fact', 'lesson', 'qa_chunk', 'chunk'].map(kindKey),
    ['memory.kind.fact', 'memory.kind.lesson', 'memory.kind.qa_chunk', 'memory.kind.other']);
  assert.equal(sessionName([{session_id: 'garden-1', label: 'Garden plans'}], 'garden-1'), 'Garden plans');
  assert.equal(sessionName([], 'garden-1'), 'garden-1');
});
