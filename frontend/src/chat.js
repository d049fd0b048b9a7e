// The chat's streamed turns, kept apart from the screens: one run per session at most, held by
// the page rather than by the session's view, so that an answer keeps arriving while the user
// looks at another session and is there when they come back.
//
// A run takes the stream deltas of one turn ({"kind": "text" | "thinking" | "tool_call_start" |
// "tool_call_delta" | "tool_call_end" | "usage" | "turn_done" | "error" | "lane_phase", ...}),
// folds them into its answer and tells its one painter that something changed.

export class ChatRun {
  constructor(sessionId, requestId) {
    this.sessionId = sessionId;
    this.requestId = requestId;
    this.text = '';
    this.thinking = '';
    this.tools = [];          // [{id, name, args, done}] in the order they started
    this.usage = null;        // {prompt, completion}
    this.error = null;        // {code, message}
    this.phase = null;        // {lane, phase, progress}
    this.finished = false;    // turn_done, an error, or the call's answer came
    this.stopped = false;     // the user stopped it
    this.pending = [];        // arrival times of deltas not painted yet
    this.onChange = null;     // the painter of the view that shows this run, when one does
  }

  // Folds one delta in. Unknown kinds are ignored (a newer back end may send more).
  apply(delta, arrivedAt) {
    if (!delta || typeof delta !== 'object') return;
    switch (delta.kind) {
      case 'text': this.text += String(delta.content ?? ''); break;
      case 'thinking': this.thinking += String(delta.content ?? ''); break;
      case 'tool_call_start': this.tools.push({id: delta.id, name: delta.name, args: '', done: false}); break;
      case 'tool_call_delta': {
        const call = this.tool(delta.id);
        if (call) call.args += String(delta.args_delta ?? '');
        break;
      }
      case 'tool_call_end': {
        const call = this.tool(delta.id);
        if (call) call.done = true;
        break;
      }
      case 'usage': this.usage = {prompt: delta.prompt ?? 0, completion: delta.completion ?? 0}; break;
      case 'lane_phase': this.phase = {lane: delta.lane, phase: delta.phase, progress: delta.progress ?? null}; break;
      case 'error': this.error = {code: delta.code, message: delta.message}; this.finished = true; break;
      case 'turn_done': this.finished = true; break;
      default: return;
    }
    if (arrivedAt !== undefined) this.pending.push(arrivedAt);
    if (this.onChange) this.onChange(this);
  }

  tool(id) {
    // The newest call of that id: a provider may reuse ids across turns.
    for (let i = this.tools.length - 1; i >= 0; i--) if (this.tools[i].id === id) return this.tools[i];
    return undefined;
  }
}

// The runs of the page, by session id.
const runs = new Map();
let lastRequest = 0;

export function runOf(sessionId) {
  return runs.get(sessionId);
}

export function allRuns() {
  return runs;
}

export function newRequestId(sessionId, now = Date.now()) {
  lastRequest += 1;
  return `${sessionId}-${now}-${lastRequest}`;
}

// Starts a turn of `sessionId` through `start(onDelta, requestId)`, which runs the streaming command
// and resolves with its answer. Resolves with {run, answer} once the call answered; the answer is
// whatever the command gave (null when it threw, the error kept on the run).
export async function startRun(sessionId, start, now = () => performance.now()) {
  const existing = runs.get(sessionId);
  if (existing && !existing.finished) throw new Error('this session is already answering');
  const run = new ChatRun(sessionId, newRequestId(sessionId));
  runs.set(sessionId, run);
  let answer = null;
  try {
    answer = await start((delta) => run.apply(delta, now()), run.requestId);
  } catch (e) {
    if (!run.error) run.error = {code: 'failed', message: e && e.message ? e.message : String(e)};
  }
  run.finished = true;
  if (run.onChange) run.onChange(run);
  return {run, answer};
}

// Stops the run of `sessionId` through `cancel(requestId)`; the back end answers the call with its
// abort and sends the "aborted" error delta, so the run ends the usual way.
export async function stopRun(sessionId, cancel) {
  const run = runs.get(sessionId);
  if (!run || run.finished) return false;
  run.stopped = true;
  await cancel(run.requestId);
  return true;
}

export function forgetRun(sessionId) {
  const run = runs.get(sessionId);
  if (run && run.finished) runs.delete(sessionId);
}

// What a key press in the composer means: 'send' (Enter), 'newline' (Shift+Enter: the text area
// breaks the line itself), 'stop' (Escape), or null. Enter while an input method is composing a
// character belongs to the input method.
export function composerKey(e) {
  if (e.isComposing || e.keyCode === 229) return null;
  if (e.key === 'Escape') return 'stop';
  if (e.key !== 'Enter') return null;
  if (e.shiftKey) return 'newline';
  if (e.ctrlKey || e.altKey || e.metaKey) return null;
  return 'send';
}

// The arguments of a parsed tool call: its JSON, or the text as it came when it is not JSON.
export function toolArguments(text) {
  if (!text) return {};
  try { return JSON.parse(text); } catch { return text; }
}

// What the session stores for a finished run: the assistant message with its usage and, when the
// model thought or called tools, its transcript.
export function assistantRecord(run, sessionId) {
  const record = {session_id: sessionId, content: run.text};
  if (run.usage) {
    record.prompt_tokens = run.usage.prompt;
    record.completion_tokens = run.usage.completion;
  }
  if (run.error && run.error.code !== 'aborted') record.error = true;
  if (run.thinking || run.tools.length) {
    const step = {role: 'assistant', content: run.text || null};
    if (run.thinking) step.reasoning = run.thinking;
    if (run.tools.length) step.tool_calls = run.tools.map((c) => ({id: c.id, name: c.name, arguments: toolArguments(c.args)}));
    record.transcript = [step];
  }
  record.run_id = run.requestId;
  return record;
}
