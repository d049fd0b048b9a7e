// A fired task worked by the page: its agents answer in the task's session one after the other,
// and the run is settled with what happened, in words when it failed.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {fireText, followTaskFires, taskAuthor, taskSessionId, workFire} from '../src/task-runs.js';
import {sendTurn} from '../src/turn.js';
import {NO_TOOLS} from '../src/tools.js';

const FIRE = {task_id: 'task-17', run_id: 'run-3', session_id: null, title: 'Water the plants',
  description: 'Check the soil first.', assignments: [{agentname: 'ivra', role: 'gardener'}, {agentname: 'scribe', role: ''}],
  late: false, scheduled_at: null, open_tab_on_fire: true};

// The back end as the commands answer, recording what the page asked.
function backEnd(turns = {}) {
  const calls = [];
  return {
    calls,
    api: {
      ensure: async (...a) => { calls.push(['ensure', ...a]); return {ok: true, data: {session_id: a[0], created: true}}; },
      setSession: async (...a) => { calls.push(['setSession', ...a]); return {}; },
      finish: async (...a) => { calls.push(['finish', ...a]); return null; },
    },
    send: async ({sessionId, agentname, text}) => {
      calls.push(['send', sessionId, agentname, text]);
      const turn = turns[agentname];
      if (turn instanceof Error) throw turn;
      return {text: 'done', ...(turn || {})};
    },
  };
}

test('every agent answers in the task\'s own session, then the run is settled as completed', async () => {
  const b = backEnd();
  const outcome = await workFire(FIRE, {api: b.api, send: b.send, now: () => 1700000000});
  assert.deepEqual(outcome, {kind: 'completed', class: 'answered'});
  const session = taskSessionId('task-17');
  assert.deepEqual(b.calls, [
    ['ensure', session, 'ivra', 'Water the plants'],
    ['setSession', 'task-17', session],
    ['send', session, 'ivra', 'Water the plants\n\nCheck the soil first.\n\nYour role: gardener'],
    ['send', session, 'scribe', 'Water the plants\n\nCheck the soil first.'],
    ['finish', 'run-3', outcome, 1700000000],
  ]);
});

test('a task that has its session keeps it', async () => {
  const b = backEnd();
  await workFire({...FIRE, session_id: 'chat-9', assignments: [{agentname: 'ivra'}]}, {api: b.api, send: b.send});
  assert.deepEqual(b.calls.map((c) => c[0]), ['send', 'finish']);
  assert.equal(b.calls[0][1], 'chat-9');
});

test('a turn that fails, stops or throws settles the run with what happened, and later agents do not run', async () => {
  const cases = [
    [{ivra: {error: {code: 'provider_error', message: 'LLM call failed: Provider HTTP 500: boom'}}},
      {kind: 'failed', class: 'provider_error', reason: 'ivra: LLM call failed: Provider HTTP 500: boom'}],
    [{ivra: {stopped: true}}, {kind: 'aborted'}],
    [{ivra: {saveError: new Error('disk full')}}, {kind: 'failed', class: 'not_stored', reason: 'ivra: the answer was not stored: disk full'}],
    [{ivra: new Error('the program did not answer')}, {kind: 'failed', class: 'failed', reason: 'the program did not answer'}],
  ];
  for (const [turns, expected] of cases) {
    const b = backEnd(turns);
    const outcome = await workFire(FIRE, {api: b.api, send: b.send});
    assert.deepEqual(outcome, expected);
    assert.equal(b.calls.filter((c) => c[0] === 'send').length, 1, JSON.stringify(expected));
    assert.deepEqual(b.calls.at(-1).slice(0, 3), ['finish', 'run-3', expected]);
  }
});

test('a task without agents, or whose session cannot be made, fails in words without a turn', async () => {
  const none = backEnd();
  assert.equal((await workFire({...FIRE, assignments: []}, {api: none.api, send: none.send})).reason, 'the task has no assigned agent');
  const b = backEnd();
  b.api.ensure = async () => ({ok: false, error: {message: 'Invalid agent reference'}});
  assert.deepEqual(await workFire(FIRE, {api: b.api, send: b.send}), {kind: 'failed', class: 'failed', reason: 'Invalid agent reference'});
  assert.ok(!b.calls.some((c) => c[0] === 'send'));
});

test('a run handed out twice is worked once', () => {
  let handler;
  const worked = [];
  followTaskFires((name, h) => { assert.equal(name, 'task-fire'); handler = h; }, (fire) => worked.push(fire.run_id));
  handler(FIRE);
  handler(FIRE);
  handler({...FIRE, run_id: 'run-4'});
  handler(null);
  assert.deepEqual(worked, ['run-3', 'run-4']);
});

test('the fire text leaves out what the task does not have', () => {
  assert.equal(fireText({title: ' Report ', description: ''}, '  '), 'Report');
});

test('a run\'s message goes to the chat marked as the task\'s, and the chat names the task as its author', async () => {
  const requests = [];
  const api = {
    async stream(req) {
      requests.push(structuredClone(req));
      return {ok: true, data: {session_id: req.session_id, content: 'Watered.', tool_calls: [], needs_tool_response: false}};
    },
    async cancel() {},
    async persistAssistant() { return {ok: true}; },
  };
  const b = backEnd();
  const send = (args) => sendTurn({...args, api, offer: async () => NO_TOOLS});
  const outcome = await workFire({...FIRE, session_id: 'chat-9', assignments: [{agentname: 'ivra'}]}, {api: b.api, send});
  assert.equal(outcome.kind, 'completed');
  const user = requests[0].messages[0];
  assert.equal(user.role, 'user');
  assert.deepEqual(user.task_run, {task_id: 'task-17', run_id: 'run-3', title: 'Water the plants'});
  const cases = [
    ['the stored message of a run', {role: 'user', content: 'x', task_run: user.task_run}, {title: 'Water the plants'}],
    ['a run whose title was lost', {role: 'user', task_run: {task_id: 'task-17', title: ' '}}, {title: 'task-17'}],
    ['the user\'s own message', {role: 'user', content: 'hi'}, null],
    ['an answer never is the task\'s', {role: 'assistant', task_run: user.task_run}, null],
    ['a value that is no run', {role: 'user', task_run: 'yes'}, null],
  ];
  for (const [what, message, want] of cases) assert.deepEqual(taskAuthor(message), want, what);
});
