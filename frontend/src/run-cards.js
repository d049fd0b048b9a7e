// The live side of a command run's card in the chat: the run the back end started for a tool call
// (run-command-started names the call), its output as it streams (run-output-<run_id>), and the
// line the card shows once the run ended: its exit code and time, or that its budget or the user
// stopped it.
import {listen} from './api.js';
import {EVENTS, eventName} from './events.js';

// The tools whose calls are command runs with a card of their own.
export const RUN_TOOLS = new Set(['shell_run', 'shell_run_privileged']);
// The calls a card can stop while they run: the command runs and the SDK's provisioning.
export const STOPPABLE_TOOLS = new Set([...RUN_TOOLS, 'android_sdk_bootstrap']);
// Output a card keeps while the run streams (the result carries the whole, sliced, output).
const CARD_CHARS = 64 * 1024;

const byCall = new Map();   // call id -> live run
const watchers = new Map(); // call id -> function called on each change
let following = null;

// Follows the run events from now on (once per page); `on` is the bridge's listen.
export function followRuns(on = listen) {
  if (following) return following;
  following = on(EVENTS.runCommandStarted, (payload) => {
    if (!payload || typeof payload.call_id !== 'string' || typeof payload.run_id !== 'string') return;
    const live = {runId: payload.run_id, command: payload.command ?? '', timeout: payload.timeout_s ?? null,
      sandboxed: !!payload.sandbox_applied, started: Date.now(), output: '', stop: null};
    live.stop = on(eventName(EVENTS.runOutput, payload.run_id), (chunk) => {
      if (!chunk || typeof chunk.chunk !== 'string') return;
      live.output = (live.output + chunk.chunk).slice(-CARD_CHARS);
      changed(payload.call_id);
    });
    byCall.set(payload.call_id, live);
    changed(payload.call_id);
  });
  return following;
}

function changed(callId) {
  const watch = watchers.get(callId);
  if (watch) watch();
}

export function liveRun(callId) {
  return byCall.get(callId) || null;
}

// Calls `onChange` on each change of the call's run until the returned function is called, which
// also stops following its output.
export function watchRun(callId, onChange) {
  watchers.set(callId, onChange);
  return () => {
    watchers.delete(callId);
    const live = byCall.get(callId);
    if (live && live.stop) { live.stop(); live.stop = null; }
  };
}

const seconds = (ms) => `${(ms / 1000).toFixed(ms < 10000 ? 1 : 0)} s`;

// What the card's status line says: {state: 'running' | 'done' | 'failed' | 'budget' | 'stopped',
// exitCode, duration (ms)}. `result` is the run's JSON result (absent while it runs); `stopped`
// is set when the user's Stop ended the call.
export function runStatus(live, result, {stopped = false, now = Date.now()} = {}) {
  if (stopped) return {state: 'stopped', exitCode: null, duration: live ? now - live.started : null};
  if (!result) return {state: 'running', exitCode: null, duration: live ? now - live.started : null};
  const duration = typeof result.duration_ms === 'number' ? result.duration_ms : null;
  const exitCode = typeof result.exit_code === 'number' ? result.exit_code : null;
  if (result.killed_by_timeout) return {state: 'budget', exitCode, duration};
  if (result.killed_by_user) return {state: 'stopped', exitCode, duration};
  return {state: exitCode === 0 ? 'done' : 'failed', exitCode, duration};
}

// The status line in words; `texts` gives {running(time), exit(code, time), budget(time, limit),
// stopped(time), signal(time)}.
export function statusText(status, texts, limit = null) {
  const time = status.duration === null ? '' : seconds(status.duration);
  switch (status.state) {
    case 'running': return texts.running(time);
    case 'budget': return texts.budget(time, limit);
    case 'stopped': return texts.stopped(time);
    default: return status.exitCode === null ? texts.signal(time) : texts.exit(status.exitCode, time);
  }
}

// What the model is told of a call the user stopped: that, and for a command run the output seen
// until then.
export function stoppedContent(live) {
  if (!live) return 'Stopped by the user before it finished.';
  const tail = live.output ? live.output.slice(-4000) : '';
  return `Stopped by the user before it finished; it was killed (the whole process group).${tail ? `\nOutput until then:\n${tail}` : ''}`;
}

// For tests: forgets every run.
export function forgetRuns() {
  for (const live of byCall.values()) if (live.stop) live.stop();
  byCall.clear();
  watchers.clear();
  if (typeof following === 'function') following();
  following = null;
}
