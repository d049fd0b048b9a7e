// Stand-ins for tests of a chat turn in which the model calls one tool.
import assert from 'node:assert/strict';

// The back end of a turn whose model calls `call` ({id, name, arguments, args_truncated}) once: the
// first request is answered with that call (its start and end streamed first), every later one
// with the text `answer`. It keeps each request as it was sent (`requests`) and each call the page
// runs (`executed`); `run(call, options)` answers those calls.
export function oneCallBackEnd(call, run, {answer = 'ok'} = {}) {
  const requests = [];
  const executed = [];
  const api = {
    async stream(req, onDelta) {
      requests.push(structuredClone(req));
      await new Promise((r) => setTimeout(r, 1));
      if (requests.length > 1) {
        return {ok: true, data: {session_id: req.session_id, content: answer, tool_calls: [], needs_tool_response: false}};
      }
      onDelta({kind: 'tool_call_start', id: call.id, name: call.name});
      onDelta({kind: 'tool_call_end', id: call.id});
      return {ok: true, data: {session_id: req.session_id, content: '', tool_calls: [call], needs_tool_response: true}};
    },
    async cancel() {},
    async persistAssistant() { return {ok: true}; },
  };
  const execute = (c, options) => { executed.push(c); return run(c, options); };
  // What the model was told of the call `id` in the request after the call: the tool's result, a
  // refusal or a decline (undefined when that request carries none).
  const told = (id = call.id) => requests[1]?.messages.find((m) => m.tool_call_id === id)?.content;
  return {api, execute, requests, executed, told};
}

// Waits until the run's tool call `i` asks the user for Allow or Deny; fails, naming `what`, when
// it never does.
export async function untilAsked(run, what, i = 0) {
  for (let waited = 0; !(run.tools[i] && run.tools[i].awaiting); waited++) {
    assert.ok(waited < 2000, `${what}: never asked`);
    await new Promise((r) => setTimeout(r, 1));
  }
}
