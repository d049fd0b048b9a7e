// A fired task is worked here: on "task-fire" each agent assigned to the task answers it in the
// task's chat session, one after the other, through the same chat turn as the composer (tool loop,
// approvals and the stored answer included), and the run is then settled in the task's ledger:
// completed when every agent answered, failed with the error in words when one could not, aborted
// when the user stopped a turn. A task without a session gets one, kept on the task, so its runs
// share one conversation and the run history can link to it.
import {listen, sessions, taskRuns} from './api.js';
import {EVENTS} from './events.js';

// The chat turn (and the chat's code behind it) is read when a task first fires, not with the main
// frame that follows the fires.
const sendTurn = (turn) => import('./turn.js').then((m) => m.sendTurn(turn));

const nowSeconds = () => Math.floor(Date.now() / 1000);

// The chat session of a task's own runs; a task id is letters, digits and "-".
export function taskSessionId(taskId) {
  return 'task-' + String(taskId).replace(/[^A-Za-z0-9_-]/g, '_').slice(0, 120);
}

// What the agent is asked: the task's title and instructions, and its role on the task.
export function fireText(fire, role) {
  const parts = [String(fire.title || '').trim(), String(fire.description || '').trim()].filter(Boolean);
  if (role && String(role).trim()) parts.push(`Your role: ${String(role).trim()}`);
  return parts.join('\n\n');
}

// The ledger's outcome of one agent's turn, or null when it answered.
function turnOutcome(agentname, run) {
  if (run.stopped) return {kind: 'aborted'};
  if (run.error) {
    return {kind: 'failed', class: run.error.code || 'failed', reason: `${agentname}: ${run.error.message || run.error.code}`};
  }
  if (run.saveError) {
    return {kind: 'failed', class: 'not_stored',
      reason: `${agentname}: the answer was not stored: ${run.saveError.message || String(run.saveError)}`};
  }
  return null;
}

// Works one fire to its settled run; resolves with the outcome sent to the ledger. Nothing here
// throws: a failure on the way settles the run as failed with what went wrong.
export async function workFire(fire, {api = {ensure: sessions.ensure, ...taskRuns}, send = sendTurn, now = nowSeconds} = {}) {
  const startedAt = now();
  const agentsOf = Array.isArray(fire.assignments) ? fire.assignments.filter((a) => a && a.agentname) : [];
  let outcome;
  try {
    if (!agentsOf.length) throw new Error('the task has no assigned agent');
    let sessionId = fire.session_id;
    if (!sessionId) {
      sessionId = taskSessionId(fire.task_id);
      const made = await api.ensure(sessionId, agentsOf[0].agentname, fire.title || sessionId);
      if (made && made.ok === false) throw new Error((made.error && made.error.message) || 'the session was not made');
      await api.setSession(fire.task_id, sessionId);
    }
    for (const a of agentsOf) {
      const run = await send({sessionId, agentname: a.agentname, text: fireText(fire, a.role),
        taskRun: {task_id: fire.task_id, run_id: fire.run_id, title: String(fire.title || '').trim()}});
      outcome = turnOutcome(a.agentname, run);
      if (outcome) break;
    }
    outcome = outcome || {kind: 'completed', class: 'answered'};
  } catch (e) {
    outcome = {kind: 'failed', class: 'failed', reason: e && e.message ? e.message : String(e)};
  }
  try {
    await api.finish(fire.run_id, outcome, startedAt);
  } catch (e) {
    // The run stays in flight; the store's heal settles it as interrupted later.
    if (typeof console !== 'undefined') console.error(`task run ${fire.run_id} was not settled: ${e && e.message}`);
  }
  return outcome;
}

// Follows "task-fire" from the first call on; a run handed out twice is worked once.
const seen = new Set();
let following = false;
export function followTaskFires(subscribe = listen, work = workFire) {
  if (following) return;
  following = true;
  subscribe(EVENTS.taskFire, (fire) => {
    if (!fire || !fire.run_id || seen.has(fire.run_id)) return;
    seen.add(fire.run_id);
    work(fire);
  });
}

// The task a stored user message came from, as the chat names its author: {title}, or null for a
// message the user wrote.
export function taskAuthor(message) {
  const run = message && message.role === 'user' ? message.task_run : null;
  if (!run || typeof run !== 'object') return null;
  const title = typeof run.title === 'string' ? run.title.trim() : '';
  return {title: title || String(run.task_id || '').trim() || '?'};
}
