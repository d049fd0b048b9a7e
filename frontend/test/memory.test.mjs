// The agent's memory on the page: the status summary, the ingestion line, and the recall card
// of a memory search (what was recalled, by which lane, with what score), painted as text only.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {JSDOM} from 'jsdom';
import {ingestionLine, memorySummary, sessionsOf} from '../src/memory-view.js';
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
