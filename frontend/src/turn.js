// One chat turn from the composer to the stored answer: the streamed call, the stop, and the
// storing of what arrived (the command stores the user's message, the page stores the answer),
// done by the page whether or not the session is on screen.
import {chat} from './api.js';
import {assistantRecord, runOf, startRun, stopRun} from './chat.js';

// Sends `text` in `sessionId` of `agentname`; resolves with the run once the answer is stored.
export async function sendTurn({sessionId, agentname, text, api = chat}) {
  const req = {session_id: sessionId, agentname, messages: [{role: 'user', content: text}], tools: []};
  const {run, answer} = await startRun(sessionId, (onDelta, requestId) => api.stream({...req, request_id: requestId}, onDelta));
  if (answer && typeof answer === 'object' && 'ok' in answer) {
    if (answer.ok && answer.data) {
      run.answer = answer.data;
      // The result repeats the answer in one piece: it stands in for deltas that were lost.
      if (!run.text && typeof answer.data.content === 'string') run.text = answer.data.content;
      if (!run.usage && answer.data.usage) {
        run.usage = {prompt: answer.data.usage.prompt_tokens ?? 0, completion: answer.data.usage.completion_tokens ?? 0};
      }
    } else if (!answer.ok && !run.error) {
      const e = answer.error || {};
      run.error = {code: String(e.code || 'failed').toLowerCase(), message: e.message || 'the turn failed'};
    }
  }
  // What arrived is kept, a stopped answer's part included; an answer with nothing in it is not.
  if (run.text || run.tools.length || run.thinking) {
    try {
      const stored = await api.persistAssistant(assistantRecord(run, sessionId));
      if (stored && typeof stored === 'object' && stored.ok === false) {
        run.saveError = new Error((stored.error && stored.error.message) || 'the answer was not stored');
      }
    } catch (e) {
      run.saveError = e;
    }
  }
  run.saved = true;
  if (run.onChange) run.onChange(run);
  return run;
}

export function stopTurn(sessionId, api = chat) {
  return stopRun(sessionId, (requestId) => api.cancel(requestId));
}

export function isAnswering(sessionId) {
  const run = runOf(sessionId);
  return !!run && !run.saved;
}
