// The companion apps' tools in the window: offered under their namespaced names, switched one by
// one on the agent's page, and those that ask waiting on their card for Allow or Deny, the call
// then carrying the user's proof.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {JSDOM} from 'jsdom';
import {runOf} from '../src/chat.js';
import {createMarkdown} from '../src/markdown.js';
import {StreamPainter} from '../src/stream-paint.js';
import {COMPANION_PARAMETERS, toolOffer} from '../src/tools.js';
import {toolSwitches, withToolSwitch} from '../src/tool-switches.js';
import {sendTurn} from '../src/turn.js';
import {oneCallBackEnd, untilAsked} from './one-call-turn.mjs';

const tool = (name, category = 'read', asks = false) => ({name, description: `does ${name}`, category,
  requires_approval: asks, required_access: category === 'read' ? 'read_only' : 'read_write', takes_workspace_root: false});
const GRID = {id: 'gridtessel', name: 'GridTessel', version: '1.0.0', plugin_type: 'built_in',
  tools: [tool('read_range'), tool('set_cell', 'write')]};
const PDF = {id: 'pdftessel', name: 'PdfTessel', version: '1.0.0', plugin_type: 'built_in',
  tools: [tool('doc_list'), tool('js_run', 'write', true)]};
const described = new Map([[GRID.id, GRID], [PDF.id, PDF]]);

test('companion tools are offered as "<plugin>_<tool>" with an open object of parameters; a switched-off tool is not', () => {
  const cases = [
    ['both apps, every tool', [{plugin_id: 'gridtessel'}, {plugin_id: 'pdftessel'}],
      ['gridtessel_read_range', 'gridtessel_set_cell', 'pdftessel_doc_list', 'pdftessel_js_run']],
    ['a tool switched off by its own name', [{plugin_id: 'gridtessel', tool_overrides: {set_cell: {enabled: false}}}],
      ['gridtessel_read_range']],
    ['a disabled app offers nothing', [{plugin_id: 'pdftessel', enabled: false}], []],
  ];
  for (const [what, bindings, expected] of cases) {
    assert.deepEqual(toolOffer({bindings}, described).definitions.map((d) => d.name), expected, what);
  }
  const offer = toolOffer({bindings: [{plugin_id: 'gridtessel'}, {plugin_id: 'pdftessel'}]}, described);
  assert.deepEqual(offer.definitions[0], {name: 'gridtessel_read_range', description: 'does read_range', parameters: COMPANION_PARAMETERS});
  assert.deepEqual(offer.routes.get('gridtessel_read_range'),
    {plugin_id: 'gridtessel', tool_name: 'gridtessel_read_range', requires_approval: false});
  assert.deepEqual(offer.routes.get('pdftessel_js_run'),
    {plugin_id: 'pdftessel', tool_name: 'pdftessel_js_run', requires_approval: true, proof: true});
  // The binding cannot waive the question of a tool the app's plugin marks as asking.
  const waived = toolOffer({bindings: [{plugin_id: 'pdftessel', tool_overrides: {js_run: {requires_approval: false}}}]}, described);
  assert.equal(waived.routes.get('pdftessel_js_run').requires_approval, true);
});

test('a tool switch changes only its override of the first binding of that app; without a binding one is added, off', () => {
  const bindings = {version: 2, bindings: [
    {plugin_id: 'gridtessel', enabled: true, config: {keep: 1}, tool_overrides: {read_range: {requires_approval: true}}},
    {plugin_id: 'gridtessel', enabled: true}]};
  const next = withToolSwitch(bindings, 'gridtessel', 'read_range', false);
  assert.deepEqual(next, {version: 2, bindings: [
    {plugin_id: 'gridtessel', enabled: true, config: {keep: 1}, tool_overrides: {read_range: {requires_approval: true, enabled: false}}},
    {plugin_id: 'gridtessel', enabled: true}]});
  assert.deepEqual(bindings.bindings[0].tool_overrides.read_range, {requires_approval: true}, 'the record passed in is unchanged');
  assert.deepEqual(toolSwitches(next, 'gridtessel', GRID).map((s) => [s.name, s.enabled, s.writes]),
    [['read_range', false, false], ['set_cell', true, true]]);
  assert.deepEqual(toolOffer({bindings: [next.bindings[0]]}, described).definitions.map((d) => d.name), ['gridtessel_set_cell']);
  assert.deepEqual(withToolSwitch({bindings: []}, 'pdftessel', 'js_run', false),
    {bindings: [{plugin_id: 'pdftessel', enabled: false, tool_overrides: {js_run: {enabled: false}}}]});
  assert.deepEqual(toolSwitches({bindings: []}, 'pdftessel', PDF).map((s) => [s.name, s.enabled, s.asks]),
    [['doc_list', true, false], ['js_run', true, true]]);
  assert.throws(() => withToolSwitch(bindings, 'gridtessel', '', true), /Unknown tool switch/);
});

// The back end of one turn whose model calls `call` once, then answers.
const backEnd = (call) => oneCallBackEnd(call, async () => ({success: true, result: {content: [{type: 'text', text: 'ran'}], isError: false}}),
  {answer: 'done'});

test('a companion tool that asks waits on its card showing its arguments; Allow runs it with the proof, Deny does not', async () => {
  const dom = new JSDOM('<div id="slot"></div>');
  globalThis.requestAnimationFrame = (cb) => setTimeout(() => cb(0), 0);
  const cases = [
    {answer: 'allow', name: 'pdftessel_js_run', args: {script: 'app.alert(1)'}, asks: true},
    {answer: 'deny', name: 'pdftessel_js_run', args: {script: 'app.alert(2)'}, asks: true},
    {answer: null, name: 'gridtessel_read_range', args: {range: 'A1:B2'}, asks: false},
  ];
  for (const c of cases) {
    const sessionId = `s-companion-${c.name}-${c.answer}`;
    const b = backEnd({id: 'k1', name: c.name, arguments: c.args, args_truncated: null});
    const offer = async () => toolOffer({bindings: [{plugin_id: 'gridtessel'}, {plugin_id: 'pdftessel'}]}, described);
    const painter = new StreamPainter(dom.window.document.getElementById('slot'), createMarkdown(dom.window),
      {thinking: 'T', tool: 'Tool', stopped: 'S', ask: 'Allow?', usage: () => '', error: (m) => m});
    const turn = sendTurn({sessionId, agentname: 'ada', text: 'go', api: b.api, offer, execute: b.execute});
    const run = runOf(sessionId);
    painter.attach(run);
    if (c.asks) {
      await untilAsked(run, c.answer);
      painter.paint(0);
      const card = painter.root.querySelector('.tool-card');
      assert.equal(card.querySelector('.tool-ask').hidden, false);
      assert.deepEqual(JSON.parse(card.querySelector('.tool-args').textContent), c.args, 'the card shows the arguments');
      assert.equal(b.executed.length, 0, 'nothing runs while it asks');
      card.querySelector(c.answer === 'allow' ? '.tool-allow' : '.tool-deny').click();
    }
    await turn;
    painter.paint(0);
    const result = painter.root.querySelector('.tool-card .tool-result').textContent;
    painter.remove();
    assert.equal(b.told(), result, `${c.name} ${c.answer}: the model is told what the card shows`);
    if (c.answer === 'deny') {
      assert.equal(b.executed.length, 0);
      assert.match(result, /declined/);
      continue;
    }
    assert.equal(b.executed.length, 1);
    const sent = b.executed[0];
    assert.deepEqual([sent.plugin_id, sent.tool_name, sent.parameters], [c.name.split('_')[0], c.name, c.args]);
    if (c.asks) {
      assert.equal(sent.approval.approved_by, 'user');
      assert.ok(!Number.isNaN(Date.parse(sent.approval.approved_at)));
    } else {
      assert.equal(sent.approval, undefined, 'a call that asked nothing carries no proof');
    }
    assert.match(result, /"text":"ran"/, 'the result shows on the card');
  }
});
