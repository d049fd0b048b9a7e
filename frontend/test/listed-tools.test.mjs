// Tools offered with the parameters their plugins read: the vision plugin's three tools and the
// editor's watch tool, each in a turn in which the model calls it and is told the result.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {runOf} from '../src/chat.js';
import {TOOL_SCHEMAS, toolOffer} from '../src/tools.js';
import {sendTurn} from '../src/turn.js';
import {oneCallBackEnd} from './one-call-turn.mjs';

const tool = (name, description, extra = {}) => ({name, description, category: 'read', requires_approval: false,
  required_access: 'read_only', takes_workspace_root: false, ...extra});
// The descriptions as the program gives them.
const VISION = {id: 'vision', name: 'Vision', version: '1.0.0', plugin_type: 'built_in', tools: [
  tool('analyze_image', 'Analyze and describe an image (passive — auto-invoked when an image is attached)'),
  tool('analyze_video', 'Analyze and describe a video (passive — auto-invoked when a video is attached)'),
  tool('extract_text', 'Extract text from an image (OCR)')]};
const EDITOR = {id: 'thimraeditor', name: 'ThimraEditor', version: '1.0.0', plugin_type: 'built_in', tools: [
  tool('workspace_read_file', 'Read a file', {takes_workspace_root: true}),
  tool('watch_path', 'Watch a directory for filesystem changes during a time window', {takes_workspace_root: true})]};
const described = new Map([['vision', VISION], ['thimraeditor', EDITOR]]);
const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const MODEL = {provider_id: 'openai', model_id: 'gpt-4o'};

test('the vision tools and the watch tool are offered with their parameters, and a call of each reaches its plugin', async () => {
  const cases = [
    {plugin: 'vision', name: 'analyze_image', args: {image_data: PNG, ...MODEL, prompt: 'Which animal?'},
      required: ['image_data', 'provider_id', 'model_id'], optional: ['prompt'], result: {description: 'A cat on a mat.'}},
    {plugin: 'vision', name: 'analyze_video', args: {video_data: 'data:video/mp4;base64,AAAA', ...MODEL},
      required: ['video_data', 'provider_id', 'model_id'], optional: ['prompt'], result: {description: 'A car passes.'}},
    {plugin: 'vision', name: 'extract_text', args: {image_data: PNG, ...MODEL},
      required: ['image_data', 'provider_id', 'model_id'], optional: [], result: {description: 'EXIT'}},
    {plugin: 'thimraeditor', name: 'watch_path', args: {relative_path: 'src', duration_ms: 2000, recursive: false},
      required: ['relative_path'], optional: ['duration_ms', 'recursive'],
      result: {watched_path: 'src', dirs: [{dir: 'src', creates: 1, removes: 0, modifies: 0, sample: ['src/a.txt']}],
        total_events: 1, duration_ms: 2000}},
  ];
  for (const c of cases) {
    const sessionId = `s-listed-${c.name}`;
    const b = oneCallBackEnd({id: `c-${c.name}`, name: c.name, arguments: c.args, args_truncated: null},
      async () => ({success: true, result: c.result}));
    const offer = async () => toolOffer({bindings: [{plugin_id: 'vision'}, {plugin_id: 'thimraeditor'}]}, described);
    await sendTurn({sessionId, agentname: 'ada', text: 'go', api: b.api, offer, execute: b.execute});

    const offered = b.requests[0].tools.find((d) => d.name === c.name);
    assert.ok(offered, `${c.name}: offered to the model`);
    assert.equal(offered.parameters.type, 'object', c.name);
    assert.deepEqual(offered.parameters.required, c.required, `${c.name}: what the tool requires`);
    assert.deepEqual(Object.keys(offered.parameters.properties), [...c.required, ...c.optional], `${c.name}: what it reads`);
    assert.deepEqual(offered.parameters, TOOL_SCHEMAS[c.plugin][c.name], c.name);
    assert.equal(b.executed.length, 1, `${c.name}: the call runs without asking`);
    assert.deepEqual(b.executed[0].plugin_id, c.plugin, c.name);
    assert.equal(b.executed[0].tool_name, c.name);
    assert.deepEqual(b.executed[0].parameters, c.args, `${c.name}: the arguments reach the plugin as the model gave them`);
    assert.equal(b.told(), JSON.stringify(c.result), `${c.name}: the model is told the result`);
    assert.equal(runOf(sessionId).tools[0].result.error, false, c.name);
  }
});
