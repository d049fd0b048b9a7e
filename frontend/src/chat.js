// The chat's streamed turns, kept apart from the screens: one run per session at most, held by
// the page rather than by the session's view, so that an answer keeps arriving while the user
// looks at another session and is there when they come back.
//
// A run takes the stream deltas of one turn ({"kind": "text" | "thinking" | "tool_call_start" |
// "tool_call_delta" | "tool_call_end" | "usage" | "turn_done" | "error" | "lane_phase" | "retry_wait", ...}),
// folds them into its answer and tells its one painter that something changed.

import {isShortcut} from './shortcuts.js';
import {cardFields} from './proposal-cards.js';

export class ChatRun {
  constructor(sessionId, requestId) {
    this.sessionId = sessionId;
    this.requestId = requestId;
    this.text = '';
    this.thinking = '';
    this.tools = [];          // [{id, name, args, done, result?, awaiting?, decide?}] of every round, in order
    this.steps = [];          // the turn's finished tool rounds: assistant steps and tool results
    this.cardStates = [];     // [{field, card}]: the cards the turn's card tools proposed, stored with the answer
    this.round = 0;           // provider calls made so far in this turn
    this.roundText = '';      // what the current provider call said and thought
    this.roundTexts = [];     // what each provider call said, by round
    this.roundStarts = [0];   // where each round's cards begin in `tools`
    this.roundThinking = '';
    this.notice = null;       // a sentence about the turn as a whole (its round bound, tools not offered)
    this.roundToolsStart = 0; // where the current call's cards begin in `tools`
    this.roundStepped = false; // the current call's step and its tool results are in `steps`
    this.usage = null;        // {prompt, completion}
    this.usageCounted = false; // the current call asked for tools, so the turn counted its usage
    this.error = null;        // {code, message}
    this.phase = null;        // {lane, phase, progress}
    this.waiting = null;      // {attempt, delayMs, reason, maxAttempts, until}: the back end waits to ask the provider again
    this.finished = false;    // the current call ended: turn_done, an error, or the call's answer came
    this.done = false;        // the whole turn is over (every round and its tools)
    this.stopped = false;     // the user stopped it
    this.pending = [];        // arrival times of deltas not painted yet
    this.onChange = null;     // the painter of the view that shows this run, when one does
    this.onText = null;       // hears the answer's text each time it grows (a call speaks it as it comes)
    this.startedAt = typeof performance !== 'undefined' ? performance.now() : Date.now();
    this.userId = null;       // the id of the user's message this turn answers
    this.userText = '';
  }

  // Nothing of the answer has arrived yet.
  get silent() {
    return !this.text && !this.thinking && !this.tools.length && !this.phase;
  }

  // Folds one delta in. Unknown kinds are ignored (a newer back end may send more).
  apply(delta, arrivedAt) {
    if (!delta || typeof delta !== 'object') return;
    switch (delta.kind) {
      case 'text':
        this.text = joinRound(this.text, this.roundText, delta.content);
        this.roundText += String(delta.content ?? '');
        this.roundTexts[this.round] = this.roundText;
        if (this.onText) this.onText(this.text);
        break;
      case 'thinking': this.thinking = joinRound(this.thinking, this.roundThinking, delta.content); this.roundThinking += String(delta.content ?? ''); break;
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
      case 'retry_wait': {
        const delayMs = delta.delay_ms ?? 0;
        const from = arrivedAt ?? (typeof performance !== 'undefined' ? performance.now() : Date.now());
        this.waiting = {attempt: delta.attempt ?? 0, delayMs, reason: typeof delta.reason === 'string' ? delta.reason : null,
          maxAttempts: delta.max_attempts ?? null, until: from + delayMs};
        break;
      }
      // The first error is the one that says what went wrong; a later one repeats it as the
      // command's own failure ("LLM call failed: …").
      case 'error': if (!this.error) this.error = {code: delta.code, message: delta.message}; this.finished = true; break;
      case 'turn_done': this.finished = true; break;
      default: return;
    }
    // Anything else the provider sends means it answered: the wait is over.
    if (delta.kind !== 'retry_wait' && delta.kind !== 'usage') this.waiting = null;
    if (arrivedAt !== undefined) this.pending.push(arrivedAt);
    if (this.onChange) this.onChange(this);
  }

  tool(id) {
    // The newest call of that id: a provider may reuse ids across turns.
    for (let i = this.tools.length - 1; i >= 0; i--) if (this.tools[i].id === id) return this.tools[i];
    return undefined;
  }

  // The cards of the current call.
  roundTools() {
    return this.tools.slice(this.roundToolsStart);
  }

  // A further provider call of the same turn, after the tools of the last one ran.
  nextRound(requestId) {
    this.requestId = requestId;
    this.round += 1;
    this.roundText = '';
    this.roundThinking = '';
    this.roundToolsStart = this.tools.length;
    this.roundStarts[this.round] = this.tools.length;
    this.roundStepped = false;
    this.usage = null;        // the usage shown and stored is the last call's
    this.usageCounted = false;
    this.finished = false;
    if (this.onChange) this.onChange(this);
  }
}

// The local runtime's status of a model (the event {id, state}) beside the run of a turn on that
// model (`model`: {provider_id, model}): while its server starts the run shows the phase
// "starting" until the server is ready or gone. True when the run changed.
export function noteLocalRuntime(run, status, model) {
  if (!run || run.finished || !status || !model || model.provider_id !== 'local' || status.id !== model.model) return false;
  if (status.state === 'starting') {
    if (run.text || run.tools.length) return false;
    run.phase = {lane: 'local', phase: 'starting', progress: null};
  } else if (run.phase && run.phase.phase === 'starting') {
    run.phase = null;
  } else {
    return false;
  }
  if (run.onChange) run.onChange(run);
  return true;
}

// A later round's first piece of text starts a paragraph of its own after the earlier rounds'.
function joinRound(all, round, piece) {
  const text = String(piece ?? '');
  return all && !round && text ? `${all}\n\n${text}` : all + text;
}

// The round (provider call) of the run's card at `index`.
export function roundOf(run, index) {
  const starts = run.roundStarts || [0];
  let round = 0;
  for (let r = 0; r < starts.length; r++) if (starts[r] !== undefined && starts[r] <= index) round = r;
  return round;
}

// The order in which the model acted, for the streamed answer: `leads`, what each call that asked
// for tools said before its cards (by round), and `body`, what the calls without tools said (the
// answer), joined as the run's text joins them.
export function answerLayout(run) {
  const roundTexts = run.roundTexts || [];
  const withCards = new Set(run.tools.map((c, i) => roundOf(run, i)));
  const leads = new Map();
  const rest = [];
  roundTexts.forEach((text, round) => {
    if (!text) return;
    if (withCards.has(round)) leads.set(round, text);
    else rest.push(text);
  });
  return {leads, body: rest.join('\n\n')};
}

// The same for a stored answer: its parts in the order the model acted, {text} and {cards} (the
// cards as transcriptCards gives them). A transcript whose texts do not add up to the stored
// answer (an older record, a turn that broke off) keeps the cards first and the answer after them.
export function answerSegments(transcript, content) {
  const steps = Array.isArray(transcript) ? transcript : [];
  const segments = [];
  const texts = [];
  let open = [];
  for (const step of steps) {
    if (step.role === 'assistant') {
      if (typeof step.content === 'string' && step.content) {
        segments.push({text: step.content});
        texts.push(step.content);
      }
      open = (Array.isArray(step.tool_calls) ? step.tool_calls : []).map((c) => ({id: c.id, name: c.name, arguments: c.arguments, result: null}));
      if (open.length) segments.push({cards: open});
    } else if (step.role === 'tool') {
      const card = open.find((c) => c.id === step.tool_call_id && !c.result);
      if (card) card.result = {content: step.content, error: !!step.error};
    }
  }
  const cards = segments.flatMap((s) => s.cards || []);
  if (texts.join('\n\n') !== String(content ?? '')) {
    return [...(cards.length ? [{cards}] : []), ...(content ? [{text: content}] : [])];
  }
  return segments;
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

// Opens the run of a new turn of `sessionId`; a session answers one turn at a time.
export function openRun(sessionId) {
  const existing = runs.get(sessionId);
  if (existing && !existing.done) throw new Error('this session is already answering');
  const run = new ChatRun(sessionId, newRequestId(sessionId));
  runs.set(sessionId, run);
  return run;
}

// One provider call of `run` through `start(onDelta, requestId)`, which runs the streaming command
// and resolves with its answer. Resolves with whatever the command gave (null when it threw, the
// error kept on the run).
export async function runCall(run, start, now = () => performance.now()) {
  let answer = null;
  try {
    answer = await start((delta) => run.apply(delta, now()), run.requestId);
  } catch (e) {
    if (!run.error) run.error = {code: 'failed', message: e && e.message ? e.message : String(e)};
  }
  run.finished = true;
  if (run.onChange) run.onChange(run);
  return answer;
}

// Stops the run of `sessionId`: the call in flight through `cancel(requestId)` (the back end
// answers the call with its abort and sends the "aborted" error delta, so the run ends the usual
// way), and no further round of the turn starts. A cancel that reaches the back end before the
// call has registered itself finds nothing to end, so while the call goes on the cancel is sent
// again every `retryMs`, at most `tries` times.
export async function stopRun(sessionId, cancel, {retryMs = 250, tries = 20} = {}) {
  const run = runs.get(sessionId);
  if (!run || run.done || run.stopped) return false;
  run.stopped = true;
  if (run.cancelApproval) run.cancelApproval();
  // A command that runs is stopped with the turn.
  if (run.cancelTool) run.cancelTool();
  if (run.onChange) run.onChange(run);
  if (!run.finished) await cancel(run.requestId);
  for (let i = 0; i < tries && !run.finished; i++) {
    await new Promise((r) => setTimeout(r, retryMs));
    if (!run.finished && run.requestId) await cancel(run.requestId);
  }
  return true;
}

// What the turn's wait for the provider shows at `now` (the clock of the run's arrival times):
// {reason, next (the attempt that comes), of (the attempts at most, or null), seconds (to the next
// try, 0 once it is due)}; null while the turn does not wait.
export function waitView(waiting, now) {
  if (!waiting) return null;
  return {reason: waiting.reason, next: waiting.attempt + 1, of: waiting.maxAttempts || null,
    seconds: Math.max(0, Math.ceil((waiting.until - now) / 1000))};
}

// The error text a turn ends with when the user stops waiting for the provider: what the last
// attempt met, said so that the chat names the failure as it would have once the attempts ran out.
export function gaveUpMessage(waiting) {
  const after = `the user stopped waiting after attempt ${waiting.attempt}${waiting.maxAttempts ? ` of ${waiting.maxAttempts}` : ''}`;
  switch (waiting.reason) {
    case 'rate_limited': return `LLM call failed: Provider HTTP 429 (rate limited); ${after}`;
    case 'unreachable': return `LLM call failed: Provider transport error (could not connect); ${after}`;
    case 'interrupted': return `LLM call failed: Provider transport error (the answer broke off); ${after}`;
    default: return `LLM call failed: Provider server error; ${after}`;
  }
}

// Ends the run of `sessionId` that waits to ask the provider again, at once and with the failure
// it waits after (not as a stop): the call is cancelled as a stop cancels it, and the turn stores
// and shows that failure. False when the run does not wait.
export async function stopWaiting(sessionId, cancel, {retryMs = 250, tries = 20} = {}) {
  const run = runs.get(sessionId);
  if (!run || run.done || run.stopped || !run.waiting || run.finished) return false;
  run.error = {code: 'provider_error', message: gaveUpMessage(run.waiting)};
  run.gaveUp = true;
  run.waiting = null;
  if (run.onChange) run.onChange(run);
  await cancel(run.requestId);
  for (let i = 0; i < tries && !run.finished; i++) {
    await new Promise((r) => setTimeout(r, retryMs));
    if (!run.finished && run.requestId) await cancel(run.requestId);
  }
  return true;
}

// The call of the run that waits for the user's Allow or Deny, or null.
export function awaitingCall(run) {
  return (run && run.tools.find((c) => c.awaiting)) || null;
}

export function forgetRun(sessionId) {
  const run = runs.get(sessionId);
  if (run && run.done) runs.delete(sessionId);
}

// What a key press in the composer means: 'send' (Enter), 'newline' (Shift+Enter: the text area
// breaks the line itself), 'stop' (the stop shortcut, Escape unless the user chose other keys), or
// null. Enter while an input method is composing a character belongs to the input method.
export function composerKey(e) {
  if (e.isComposing || e.keyCode === 229) return null;
  if (isShortcut('stop', e)) return 'stop';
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

// The arguments as the provider wants them back: the compact JSON text of the parsed value.
function argumentText(value) {
  return typeof value === 'string' ? value : JSON.stringify(value ?? {});
}

// The assistant step of one finished call: what it said, its tool calls, its reasoning.
export function assistantStep(text, calls, reasoning) {
  const step = {role: 'assistant', content: text || null};
  if (reasoning) step.reasoning = reasoning;
  if (calls && calls.length) step.tool_calls = calls.map((c) => ({id: c.id, name: c.name, arguments: c.arguments}));
  return step;
}

// A transcript step in the form of a request message (the continuation of a tool loop).
export function requestMessage(step) {
  if (step.role === 'tool') return {role: 'tool', tool_call_id: step.tool_call_id, content: step.content};
  const message = {role: 'assistant', content: step.content};
  if (step.tool_calls) {
    message.tool_calls = step.tool_calls.map((c) => ({id: c.id, type: 'function',
      function: {name: c.name, arguments: argumentText(c.arguments)}}));
  }
  return message;
}

// The tool cards of a stored transcript: each call with the result that answers it, paired
// within its own step (a provider may reuse a call id in a later round).
export function transcriptCards(transcript) {
  const cards = [];
  let open = [];
  for (const step of Array.isArray(transcript) ? transcript : []) {
    if (step.role === 'assistant') {
      open = (Array.isArray(step.tool_calls) ? step.tool_calls : []).map((c) => ({
        id: c.id, name: c.name, arguments: c.arguments, result: null}));
      cards.push(...open);
    } else if (step.role === 'tool') {
      const card = open.find((c) => c.id === step.tool_call_id && !c.result);
      if (card) card.result = {content: step.content, error: !!step.error};
    }
  }
  return cards;
}

// What the session stores for a finished run: the assistant message with the usage of its last
// call (the turn counts the usage of the calls that asked for tools itself, so a turn that ended
// on such a call, stopped or at its bound, stores no usage: storing counts it) and, when the model
// thought or called tools, its transcript: the tool rounds, then the last call's step, which
// holds the answer the model gave; and the cards its card tools proposed, under their fields.
export function assistantRecord(run, sessionId) {
  const record = {session_id: sessionId, content: run.text};
  if (run.answerId) record.id = run.answerId;
  if (run.usage && !run.usageCounted) {
    record.prompt_tokens = run.usage.prompt;
    record.completion_tokens = run.usage.completion;
  }
  if (run.error && run.error.code !== 'aborted') record.error = true;
  const transcript = [...run.steps];
  if (!run.roundStepped) {
    // The last call's step, unless it asked for tools and is among the rounds already.
    const pending = run.roundTools().filter((c) => !c.result);
    if (transcript.length || run.roundThinking || pending.length) {
      const calls = pending.map((c) => ({id: c.id, name: c.name, arguments: toolArguments(c.args)}));
      const tail = assistantStep(run.roundText, calls, run.roundThinking);
      if (tail.content !== null || tail.reasoning || tail.tool_calls) transcript.push(tail);
    }
  }
  if (transcript.length) record.transcript = transcript;
  Object.assign(record, cardFields(run.cardStates));
  record.run_id = run.requestId;
  return record;
}
