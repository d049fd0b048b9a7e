// What a failed turn says, and the cut of "Truncate from here", retry and edit: exactly the
// messages from the chosen one on go, every earlier one stays.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {cutPlan, failureKind, isKeyProblem, isStopMarker, questionOf, withSameSecondLoaded} from '../src/turn-outcome.js';
import {hasText, LANGUAGES, setLanguage, t} from '../src/i18n.js';
import './all-texts.mjs';

test('a failure is told by its kind, from the texts the back end gives', () => {
  const cases = [
    ["No model assignment for agent 'ivra'.", 'no_model'],
    ['LLM call failed: No API key stored for provider: openai', 'no_key'],
    ['Provider HTTP 401: {"error":{"message":"Incorrect API key provided"}}', 'bad_key'],
    ['Provider HTTP 403: forbidden', 'bad_key'],
    ['Provider HTTP 402: payment required', 'no_credit'],
    ['Provider HTTP 429: {"error":{"code":"insufficient_quota"}}', 'no_credit'],
    ['Provider HTTP 429: slow down', 'rate_limited'],
    ['Provider HTTP 503: upstream unavailable', 'provider_down'],
    ['LLM call failed: Provider HTTP 500: boom', 'provider_down'],
    ['Provider transport error: Couldn\'t connect to server', 'unreachable'],
    ['Provider HTTP 400: bad request', 'failed'],
    ['', 'failed'],
    [undefined, 'failed'],
  ];
  for (const [text, kind] of cases) assert.equal(failureKind(text), kind, String(text));
  assert.deepEqual(['no_key', 'bad_key', 'no_credit', 'rate_limited', 'unreachable'].map(isKeyProblem), [true, true, true, false, false]);
});

test('every kind of failure has its sentence in every language', () => {
  for (const kind of ['no_model', 'no_key', 'bad_key', 'no_credit', 'rate_limited', 'provider_down', 'unreachable', 'failed']) {
    assert.ok(hasText('turn.' + kind), kind);
    for (const {code} of LANGUAGES) {
      setLanguage(code);
      assert.ok(!t('turn.' + kind, {name: 'Veska'}).includes('{'), `${kind} (${code})`);
    }
  }
  setLanguage('en');
});

// A session as the store holds it: a question and its answer stored in the same second, then a
// later turn.
const session = [
  {role: 'user', content: 'q1', ts: '1700000000', id: 'u1'},
  {role: 'assistant', content: 'a1', ts: '1700000000', id: 'a1', usage: {prompt_tokens: 3, completion_tokens: 5}},
  {role: 'user', content: 'q2', ts: '1700000009', id: 'u2'},
  {role: 'assistant', content: 'a2', ts: '1700000010', id: 'a2'},
];

test('the cut from a message keeps the earlier messages of the same second', () => {
  const cases = [
    // [index, before_ts, ids kept at the cut, messages removed]
    [1, '1700000000', ['u1'], 3],      // the answer: its question, stored in the same second, stays
    [0, '1700000000', [], 4],
    [2, '1700000009', [], 2],
    [3, '1700000010', [], 1],
  ];
  for (const [index, ts, kept, removed] of cases) {
    const plan = cutPlan(session, index);
    assert.equal(plan.before_ts, ts, `index ${index}`);
    assert.deepEqual(plan.keep.map((m) => m.id), kept, `index ${index}`);
    assert.equal(plan.removed, removed, `index ${index}`);
  }
  // The store compares time stamps as text: "999" sorts after "1000", so the cut would take it
  // too and it is counted among those kept; a message before the cut is not.
  assert.equal(cutPlan([{role: 'user', ts: '999'}, {role: 'user', ts: '1000'}], 1).keep.length, 1);
  assert.deepEqual(cutPlan([{role: 'user', ts: '1699999999'}, {role: 'user', ts: '1700000000'}], 1).keep, []);
});

// A session of 120 messages without ids, 60 to 69 stored in one second; the newest 55 loaded.
test('a cut by time stamp first reads the older pages that hold messages of the same second', async () => {
  const all = Array.from({length: 120}, (_, i) => ({role: i % 2 ? 'assistant' : 'user', content: `m${i}`,
    ts: String(1700000000 + (i < 60 ? i : i < 70 ? 60 : i - 9))}));
  const reads = [];
  const loadOlder = async (offset, limit) => { reads.push([offset, limit]); return all.slice(offset, offset + limit); };
  const cases = [
    // [first loaded, cut at (in the session), pages read, messages kept at the cut]
    [65, 65, [[15, 50]], ['m60', 'm61', 'm62', 'm63', 'm64']],
    [65, 70, [], []],                    // the second before the cut is loaded already
    [62, 62, [[12, 50]], ['m60', 'm61']],
    [60, 61, [[10, 50]], ['m60']],       // the first loaded message is of that second: read on
    [0, 65, [], ['m60', 'm61', 'm62', 'm63', 'm64']],  // everything loaded
  ];
  for (const [start, cut, pages, kept] of cases) {
    reads.length = 0;
    const loaded = all.slice(start);
    const wide = await withSameSecondLoaded(loaded, cut - start, start, loadOlder, 50);
    assert.deepEqual(reads, pages, `start ${start} cut ${cut}`);
    assert.equal(wide.list[wide.index], all[cut], `start ${start} cut ${cut}`);
    assert.deepEqual(cutPlan(wide.list, wide.index).keep.map((m) => m.content), kept, `start ${start} cut ${cut}`);
  }
});

test('the question of an answer, and the stop marker', () => {
  assert.equal(questionOf(session, 3).message.id, 'u2');
  assert.equal(questionOf(session, 1).index, 0);
  assert.equal(questionOf([{role: 'assistant'}], 0), null);
  assert.equal(isStopMarker({role: 'system', content: '\u23F9 Stopped by Ada'}), true);
  assert.equal(isStopMarker({role: 'assistant', content: '\u23F9 Stopped by Ada'}), false);
  assert.equal(isStopMarker({role: 'system', content: 'Summary'}), false);
});
