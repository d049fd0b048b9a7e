// Command runs in the window: an unconfined run asks with its exact command line and starts only
// with the user's proof for that line.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {JSDOM} from 'jsdom';
import {runOf} from '../src/chat.js';
import {createMarkdown} from '../src/markdown.js';
import {approvalToken, commandOf} from '../src/run-approval.js';
import {StreamPainter} from '../src/stream-paint.js';
import {toolOffer} from '../src/tools.js';
import {sendTurn} from '../src/turn.js';

// The back end's token of "echo hi; pwd" (the same vector is checked there).
const ECHO_TOKEN = 'sha256:6f302add846c508148e0720e035bb2f6de8ffff461343741f6a1f81a744e348e';

test('the approval token is the SHA-256 of the command line without its surrounding white space', async () => {
  assert.equal(await approvalToken('echo hi; pwd'), ECHO_TOKEN);
  assert.equal(await approvalToken(' \techo hi; pwd\n\u00a0'), ECHO_TOKEN, 'white space around the line is not part of it');
  assert.notEqual(await approvalToken('echo hi;  pwd'), ECHO_TOKEN, 'white space inside it is');
  assert.equal(commandOf({arguments: JSON.stringify({command: '  ls -l \n'})}), 'ls -l');
  for (const args of [{}, {command: '   '}, {command: 7}, 'not json']) assert.equal(commandOf({arguments: args}), null);
});

const shellTool = (approval) => ({name: 'shell_run_privileged', description: 'runs', category: 'execute',
  requires_approval: approval, required_access: 'read_only', takes_workspace_root: true});
const SCHEMAS = {thimraeditor: {shell_run_privileged: {type: 'object', properties: {}}}};

function privilegedBackEnd(command) {
  const requests = [];
  const executed = [];
  const api = {
    async stream(req, onDelta) {
      requests.push(structuredClone(req));
      await new Promise((r) => setTimeout(r, 1));
      if (requests.length > 1) return {ok: true, data: {session_id: req.session_id, content: 'ok', tool_calls: [], needs_tool_response: false}};
      const call = {id: 'p1', name: 'shell_run_privileged', arguments: {command}, args_truncated: null};
      onDelta({kind: 'tool_call_start', id: call.id, name: call.name});
      onDelta({kind: 'tool_call_end', id: call.id});
      return {ok: true, data: {session_id: req.session_id, content: '', tool_calls: [call], needs_tool_response: true}};
    },
    async cancel() {},
    async persistAssistant() { return {ok: true}; },
  };
  const execute = async (c) => {
    executed.push(c);
    return {success: true, result: {exit_code: 0, output: 'hi\n'}};
  };
  return {api, execute, requests, executed};
}

test('an unconfined run shows its exact command, runs only once allowed, and carries the proof of that command', async () => {
  const dom = new JSDOM('<div id="slot"></div>');
  globalThis.requestAnimationFrame = (cb) => setTimeout(() => cb(0), 0);
  const cases = [
    {what: 'allowed: the call carries the proof', approval: true, answer: 'allow', runs: true},
    {what: 'denied: nothing runs and the model is told', approval: true, answer: 'deny', runs: false},
    {what: 'a binding that waives approvals still asks for this tool', approval: false, answer: 'allow', runs: true},
  ];
  for (const c of cases) {
    const sessionId = `s-priv-${c.answer}-${c.approval}`;
    const b = privilegedBackEnd('  echo hi; pwd ');
    const offer = async () => toolOffer({bindings: [{plugin_id: 'thimraeditor'}]},
      new Map([['thimraeditor', {id: 'thimraeditor', name: 'E', version: '1', plugin_type: 'built_in', tools: [shellTool(c.approval)]}]]),
      SCHEMAS);
    const painter = new StreamPainter(dom.window.document.getElementById('slot'), createMarkdown(dom.window),
      {thinking: 'T', tool: 'Tool', stopped: 'S', ask: 'Run?', askCommand: 'Run unconfined?', usage: () => '', error: (m) => m});
    const before = Date.now();
    const turn = sendTurn({sessionId, agentname: 'scribe', text: 'deploy', api: b.api, offer, execute: b.execute});
    const run = runOf(sessionId);
    painter.attach(run);
    for (let waited = 0; !(run.tools[0] && run.tools[0].awaiting); waited++) {
      assert.ok(waited < 2000, `${c.what}: never asked`);
      await new Promise((r) => setTimeout(r, 1));
    }
    painter.paint(0);
    const card = painter.root.querySelector('.tool-card');
    assert.equal(card.querySelector('.tool-ask span').textContent, 'Run unconfined?', c.what);
    const shown = card.querySelector('.tool-ask .tool-command');
    assert.ok(!shown.hidden, c.what);
    assert.equal(shown.textContent, 'echo hi; pwd', `${c.what}: the card shows the line as it will run`);
    assert.equal(b.executed.length, 0, `${c.what}: nothing runs while it asks`);
    card.querySelector(c.answer === 'allow' ? '.tool-allow' : '.tool-deny').click();
    await turn;
    painter.remove();
    if (c.runs) {
      assert.equal(b.executed.length, 1, c.what);
      const {approval} = b.executed[0];
      assert.equal(approval.approved_by, 'user');
      assert.equal(approval.approval_token, ECHO_TOKEN, c.what);
      assert.ok(Date.parse(approval.approved_at) >= before - 1000, 'approved_at is the moment of the decision');
      assert.deepEqual(b.executed[0].parameters, {command: '  echo hi; pwd '}, 'the agent\'s parameters are passed as they are');
    } else {
      assert.equal(b.executed.length, 0, c.what);
      assert.match(b.requests[1].messages.find((m) => m.tool_call_id === 'p1').content, /declined/);
    }
  }
});
