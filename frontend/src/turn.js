// One chat turn from the composer to the stored answer: the streamed calls of its tool loop, the
// stop, and the storing of what arrived (the command stores the user's message, the page stores
// the answer), done by the page whether or not the session is on screen.
//
// The tool loop: each provider call is one streamed command call. When the answer asks for tools,
// the page runs each call through the tool dispatcher, shows its result on its card, and calls
// again with the conversation of the turn so far (the user's message, which the back end knows by
// its id and does not store twice, then every assistant step with its calls and their results),
// until an answer asks for none, the user stops, or the turn reaches its bound of calls. A tool
// whose plugin asks for approval runs only once the user allowed the call on its card. A card
// tool (a release, an SSH key, ...) is answered at once with its proposal, kept as a card on the
// answer, where the user's later decision is what acts: the loop never waits for it. An edit
// first computes its change, which writes nothing; its card shows that change, and the file is
// written (by the plugin's apply tool) only once the user allowed it.
import {chat, gitIdentities, plugins} from './api.js';
import {assistantRecord, assistantStep, newRequestId, openRun, requestMessage, runCall, runOf, stopRun} from './chat.js';
import {t} from './i18n.js';
import {PROOF_TOOLS, approvalProof} from './run-approval.js';
import {WEB_PLUGIN} from './web-search.js';
import {STOPPABLE_TOOLS, liveRun, stoppedContent, watchRun} from './run-cards.js';
import {MEDIA_TOOLS, liveMedia, stoppedMediaContent, watchMedia} from './media-cards.js';
import {showAgentShell} from './terminals.js';
import {NO_TOOLS, loadToolOffer, runToolCall} from './tools.js';
import {CARD_FIELDS, CARD_TOOLS, cardAnswer, proposeCard} from './proposal-cards.js';
import {bindingOf} from './folder-binding.js';
import {noteToolOutcome} from './device-view.js';

// Provider calls in one turn at most: a model that keeps calling tools ends here.
export const MAX_CALLS_PER_TURN = 10;

// The answer's data, with the run brought up to date; null when the call failed or was stopped.
function takeAnswer(run, answer) {
  if (!answer || typeof answer !== 'object' || !('ok' in answer)) return null;
  if (!answer.ok) {
    if (!run.error) {
      const e = answer.error || {};
      run.error = {code: String(e.code || 'failed').toLowerCase(), message: e.message || 'the turn failed'};
    }
    return null;
  }
  const data = answer.data;
  if (!data) return null;
  // The result repeats the answer in one piece: it stands in for deltas that were lost.
  if (!run.roundText && typeof data.content === 'string' && data.content) {
    run.apply({kind: 'text', content: data.content});
  }
  if (data.usage) run.usage = {prompt: data.usage.prompt_tokens ?? 0, completion: data.usage.completion_tokens ?? 0};
  // An answer that asks for tools is counted in the session's totals by the turn itself.
  run.usageCounted = !!data.needs_tool_response;
  run.answer = data;
  return data;
}

// The cards of the call's tool calls, as the result names them (the deltas may have lost some).
function cardsOf(run, calls) {
  return calls.map((c) => {
    let card = run.roundTools().find((k) => k.id === c.id && !k.taken);
    if (!card) {
      card = {id: c.id, name: c.name, args: '', done: true};
      run.tools.push(card);
    }
    card.taken = true;
    card.done = true;
    if (!card.args) card.args = JSON.stringify(c.arguments ?? {});
    return card;
  });
}

// Tools whose call only proposes a change, and the tool of the same plugin that writes it.
export const PROPOSING_TOOLS = Object.freeze({workspace_edit_file: 'workspace_apply_edit'});

// The proposal of an edit's result text ({relative_path, original, proposed}), or null.
function proposalOf(content) {
  try {
    const r = JSON.parse(content);
    return r && typeof r.original === 'string' && typeof r.proposed === 'string' ? r : null;
  } catch { return null; }
}

// An edit: computes the proposal, shows it on the card, asks when the tool asks for approval,
// then writes it with the file's text as proposed and the text it was proposed against, so the
// write is refused when the file changed meanwhile.
async function proposeAndApply(run, card, call, {routes, sessionId, agentname, execute}) {
  card.running = true;
  if (run.onChange) run.onChange(run);
  const proposed = await runToolCall(call, {routes, sessionId, agentname, execute});
  card.running = false;
  const proposal = proposed.error ? null : proposalOf(proposed.content);
  if (!proposal) return proposed;
  card.proposal = {original: proposal.original, proposed: proposal.proposed};
  if (needsApproval(routes, call) && !(await approval(run, card))) {
    return run.stopped ? NOT_RUN_STOPPED : {content: 'Not applied: the user declined this change; the file was not changed.', error: true};
  }
  const route = routes.get(call.name);
  const apply = PROPOSING_TOOLS[call.name];
  const args = call.arguments && typeof call.arguments === 'object' ? call.arguments : {};
  card.running = true;
  if (run.onChange) run.onChange(run);
  const written = await runToolCall({id: call.id, name: apply, arguments: {
    ...(typeof args.workspace_root === 'string' ? {workspace_root: args.workspace_root} : {}),
    relative_path: typeof proposal.relative_path === 'string' ? proposal.relative_path : args.relative_path,
    proposed: proposal.proposed, original: proposal.original}},
  {routes: new Map([[apply, {plugin_id: route.plugin_id, tool_name: apply, requires_approval: false}]]), sessionId, agentname, execute});
  card.running = false;
  return written;
}

// What a card tool's proposal is checked against: the chat's folder (the first it is bound to)
// and, for the identity picker, the user's git identities.
export const CARD_CONTEXT = Object.freeze({
  folder: (sessionId) => {
    const state = bindingOf(sessionId);
    const first = state && Array.isArray(state.folders) ? state.folders[0] : null;
    return first && typeof first.path === 'string' ? first.path : null;
  },
  identities: () => gitIdentities.list(),
});

// A card tool's call: answered at once with its proposal, which becomes a card on the answer;
// nothing else is done until the user decides on the card. A proposal that does not hold is
// answered with the reason, and no card is made.
async function proposeCall(run, call, sessionId, context) {
  const args = call.arguments && typeof call.arguments === 'object' ? call.arguments : {};
  let identities = [];
  if (call.name === 'git_identity_propose') {
    try { identities = await context.identities(); } catch (e) {
      return {content: `The identities could not be read: ${e && e.message ? e.message : String(e)}`, error: true};
    }
  }
  const proposed = proposeCard(call.name, args, {folder: context.folder(sessionId), identities});
  if (proposed.error) return {content: proposed.error, error: true};
  const state = {...proposed.card, call_id: call.id};
  run.cardStates.push({field: CARD_FIELDS[call.name], card: state});
  return {content: cardAnswer(call.name, state), error: false};
}

const NOT_RUN_STOPPED = Object.freeze({content: 'Not run: the user stopped the turn.', error: true});

function needsApproval(routes, call) {
  const route = routes.get(call.name);
  return !!route && (route.requires_approval || Object.hasOwn(PROOF_TOOLS, call.name));
}

// Runs a call whose tool runs only with the user's proof: the card shows what will run (a
// command line as it will run, with the environment it adds and, for the editor's unconfined run,
// its folder), and on Allow the call carries the user's proof for exactly that.
async function runApprovedCommand(run, card, call, options) {
  const asked = PROOF_TOOLS[call.name](call);
  if (asked.shown !== undefined) card.command = asked.shown;
  if (asked.folder !== undefined) card.folder = asked.folder;
  if (!(await approval(run, card))) {
    return run.stopped ? NOT_RUN_STOPPED : {content: 'Not run: the user declined this call.', error: true};
  }
  let proof = null;
  try {
    // A command call that names no command gets no proof; the back end answers it as malformed.
    if (asked.shown !== null) proof = await approvalProof(asked.token);
  } catch (e) {
    return {content: `Not run: ${e && e.message ? e.message : String(e)}`, error: true};
  }
  return execCall(run, card, call, {...options, approval: proof});
}

// Runs a call that asks the user first, once allowed on its card; a tool that runs only with the
// user's proof (its route says so, or a web call that its agent's switch gates) gets the proof
// with the call.
async function runAllowed(run, card, call, options) {
  if (!(await approval(run, card))) {
    return run.stopped ? NOT_RUN_STOPPED : {content: 'Not run: the user declined this call.', error: true};
  }
  const route = options.routes.get(call.name);
  const proof = route && (route.proof || route.plugin_id === WEB_PLUGIN);
  return execCall(run, card, call, proof ? {...options, approval: await approvalProof(null)} : options);
}

// Runs one call on its card. A command run streams its output into the card while it runs; it and
// the SDK's provisioning can be stopped from the card (or with the turn), which ends them; an
// agent's new shell is shown in the terminals.
async function execCall(run, card, call, options) {
  card.running = true;
  if (run.onChange) run.onChange(run);
  let outcome;
  if (MEDIA_TOOLS.has(call.name)) {
    // A generation waits on the queue for minutes: its card shows each step and can cancel it
    // (so can the turn's Stop), which ends the wait in the back end at once.
    const controller = new AbortController();
    card.stop = () => controller.abort();
    run.cancelTool = card.stop;
    const unwatch = watchMedia(call.id, () => { if (run.onChange) run.onChange(run); });
    try {
      outcome = await runToolCall(call, {...options, signal: controller.signal});
    } finally {
      unwatch();
      card.stop = null;
      run.cancelTool = null;
    }
    if (outcome.aborted) {
      card.stopped = true;
      outcome = {content: stoppedMediaContent(liveMedia(call.id)), error: true};
    }
  } else if (STOPPABLE_TOOLS.has(call.name)) {
    const controller = new AbortController();
    card.stop = () => controller.abort();
    run.cancelTool = card.stop;
    const repaint = () => { if (run.onChange) run.onChange(run); };
    const unwatch = watchRun(call.id, repaint);
    // The card's running time goes on while the command prints nothing.
    const ticking = setInterval(repaint, 1000);
    try {
      outcome = await runToolCall(call, {...options, signal: controller.signal});
    } finally {
      clearInterval(ticking);
      unwatch();
      card.stop = null;
      run.cancelTool = null;
    }
    if (outcome.aborted) {
      card.stopped = true;
      outcome = {content: stoppedContent(liveRun(call.id)), error: true};
    }
  } else {
    outcome = await runToolCall(call, options);
  }
  card.running = false;
  if (call.name === 'shell_run_interactive' && !outcome.error) {
    try { await showAgentShell(JSON.parse(outcome.content), options.agentname); } catch { /* shown by the card only */ }
  }
  return outcome;
}

// Asks the user on the call's card whether it may run; resolves true or false, and false when
// the turn is stopped meanwhile. The question waits for the user also while the session is not
// on screen: its card asks again when the session is opened.
function approval(run, card) {
  return new Promise((resolve) => {
    const settle = (yes) => {
      card.awaiting = false;
      card.decide = null;
      run.cancelApproval = null;
      resolve(!!yes && !run.stopped);
      if (run.onChange) run.onChange(run);
    };
    card.awaiting = true;
    card.decide = settle;
    run.cancelApproval = () => settle(false);
    if (run.onChange) run.onChange(run);
  });
}

// Sends `text` in `sessionId` of `agentname`; resolves with the run once the answer is stored.
// `offer(agentname)` gives the tools offered in this turn.
// `userId` sends the turn again for a user message already stored under that id (a retry: the
// back end does not store it twice); `model` ({provider_id, model}) answers with that model of
// the agent for this turn only; `taskRun` ({task_id, run_id, title}) marks a turn a task's run began.
// `attachedFiles` (the `attached_files` payloads) go with the turn's first call only: the back end
// stores them with the user's message, and the later rounds of the same turn must not again.
export async function sendTurn({sessionId, agentname, text, userId = null, model = null, taskRun = null, attachedFiles = [], api = chat,
  offer = loadToolOffer, execute = plugins.execute, cardContext = CARD_CONTEXT}) {
  const run = openRun(sessionId);
  const user = {role: 'user', content: text, id: userId || `user-${run.requestId}`};
  // A task's run says so on its message, which the chat then shows as the task's, not the user's.
  if (taskRun) user.task_run = taskRun;
  run.userId = user.id;
  // The answer is stored under an id of its own, so that a cut from it ("Truncate from here",
  // "Answer again") can name it exactly.
  run.answerId = `assistant-${run.requestId}`;
  run.userText = text;
  run.attachedFiles = attachedFiles || [];
  const chosen = model && model.provider_id && model.model ? {provider_id: model.provider_id, model: model.model} : {};
  let tools = NO_TOOLS;
  try {
    tools = await offer(agentname);
  } catch (e) {
    run.notice = t('chat.tools_unavailable', {message: e && e.message ? e.message : String(e)});
  }
  const conversation = [user];
  let files = attachedFiles && attachedFiles.length ? {attached_files: attachedFiles} : {};
  for (;;) {
    // A stop while the offer was read ends the turn before its first call (the cancel found no
    // call to end); later rounds check the stop before they start.
    if (run.stopped) {
      run.finished = true;
      break;
    }
    const answer = await runCall(run, (onDelta, requestId) => api.stream({session_id: sessionId, agentname,
      ...chosen, ...files, messages: conversation, tools: tools.definitions, request_id: requestId}, onDelta));
    files = {};
    const data = takeAnswer(run, answer);
    const calls = data && data.needs_tool_response && Array.isArray(data.tool_calls) ? data.tool_calls : [];
    if (!calls.length || run.stopped) break;
    const cards = cardsOf(run, calls);
    const bounded = run.round + 1 >= MAX_CALLS_PER_TURN;
    const results = [];
    for (let i = 0; i < calls.length; i++) {
      let outcome;
      if (bounded) outcome = {content: `Not run: this turn reached its limit of ${MAX_CALLS_PER_TURN} model calls.`, error: true};
      else if (run.stopped) outcome = NOT_RUN_STOPPED;
      else if (CARD_TOOLS.has(calls[i].name) && tools.routes.has(calls[i].name)) {
        outcome = await proposeCall(run, calls[i], sessionId, cardContext);
      } else if (Object.hasOwn(PROPOSING_TOOLS, calls[i].name) && tools.routes.has(calls[i].name)) {
        outcome = await proposeAndApply(run, cards[i], calls[i], {routes: tools.routes, sessionId, agentname, execute});
      } else if (Object.hasOwn(PROOF_TOOLS, calls[i].name) && tools.routes.has(calls[i].name)) {
        outcome = await runApprovedCommand(run, cards[i], calls[i], {routes: tools.routes, sessionId, agentname, execute});
      } else if (needsApproval(tools.routes, calls[i])) {
        outcome = await runAllowed(run, cards[i], calls[i], {routes: tools.routes, sessionId, agentname, execute});
      } else {
        outcome = await execCall(run, cards[i], calls[i], {routes: tools.routes, sessionId, agentname, execute});
      }
      cards[i].result = outcome;
      noteToolOutcome(sessionId, (tools.routes.get(calls[i].name) || {}).tool_name || calls[i].name, outcome);
      results.push({role: 'tool', tool_call_id: calls[i].id, name: calls[i].name, content: outcome.content, error: outcome.error});
      if (run.onChange) run.onChange(run);
    }
    const step = assistantStep(run.roundText, calls, run.roundThinking);
    run.steps.push(step, ...results);
    run.roundStepped = true;
    conversation.push(requestMessage(step), ...results.map(requestMessage));
    if (bounded) {
      run.notice = t('chat.tool_limit', {n: MAX_CALLS_PER_TURN});
      break;
    }
    if (run.stopped) break;
    run.nextRound(newRequestId(sessionId));
  }
  run.done = true;
  // What arrived is kept, a stopped answer's part included. A failure with nothing in it is kept
  // as the turn's error message once the back end had stored the user's message (the provider
  // was called), so that the session shows what went wrong where it went wrong; a stop is kept
  // as the store's stop marker.
  const record = run.text || run.tools.length || run.thinking ? assistantRecord(run, sessionId)
    : reachedProvider(run) ? {session_id: sessionId, id: run.answerId, content: run.error.message || run.error.code, error: true,
      run_id: run.requestId}
      : null;
  try {
    if (record) {
      const stored = await api.persistAssistant(record);
      if (stored && typeof stored === 'object' && stored.ok === false) {
        run.saveError = new Error((stored.error && stored.error.message) || 'the answer was not stored');
      }
    }
    if (run.stopped && api.stopMarker) await api.stopMarker(sessionId);
  } catch (e) {
    run.saveError = e;
  }
  run.saved = true;
  if (run.onChange) run.onChange(run);
  return run;
}

// The turn failed after its user message was stored: the provider (or the way to it) failed, not
// the turn's preparation (an agent without a model, a provider without a key).
function reachedProvider(run) {
  if (!run.error || run.error.code === 'aborted' || run.stopped) return false;
  return run.error.code === 'provider_error' || /^LLM call failed/.test(run.error.message || '');
}

export function stopTurn(sessionId, api = chat, timing = undefined) {
  return stopRun(sessionId, (requestId) => api.cancel(requestId), timing);
}

export function isAnswering(sessionId) {
  const run = runOf(sessionId);
  return !!run && !run.saved;
}
