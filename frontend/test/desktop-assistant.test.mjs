// The desktop assistant in the window: its tools offered to the model with their parameters, and
// the agent's switches of the plugin and of each of its tools.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {TOOL_SCHEMAS, toolOffer} from '../src/tools.js';

// The tools as the back end describes them (the two that ask the user first marked).
const ASKING = new Set(['close_app_force', 'take_screenshot', 'run_command']);
const NAMES = ['search_apps', 'launch_app', 'list_running_apps', 'focus_app', 'close_app', 'close_app_force',
  'search_files', 'find_recent', 'list_directory', 'read_file', 'system_info', 'take_screenshot', 'open_files',
  'run_command', 'place_search'];
const DESKTOP = {id: 'desktop-assistant', name: 'Desktop Assistant', version: '1.0.0', plugin_type: 'built_in',
  tools: NAMES.map((name) => ({name, description: `does ${name}`, category: 'read', requires_approval: ASKING.has(name),
    required_access: 'read_only', takes_workspace_root: false}))};
const described = new Map([[DESKTOP.id, DESKTOP]]);

test('the desktop tools are offered with object schemas whose required names are described parameters', () => {
  const offer = toolOffer({bindings: [{plugin_id: 'desktop-assistant'}]}, described);
  assert.deepEqual(offer.definitions.map((d) => d.name), NAMES, 'every tool the back end describes is offered');
  for (const d of offer.definitions) {
    assert.equal(d.parameters.type, 'object', d.name);
    for (const key of d.parameters.required ?? []) assert.ok(Object.hasOwn(d.parameters.properties, key), `${d.name}: ${key}`);
  }
  const cases = [
    ['run_command', ['command'], ['cwd', 'env', 'timeout_s', 'head_lines', 'tail_lines']],
    ['open_files', ['paths'], []],
    ['launch_app', ['app_id'], ['file']],
    ['close_app_force', ['app'], []],
    ['take_screenshot', [], []],
  ];
  for (const [name, required, optional] of cases) {
    const schema = TOOL_SCHEMAS['desktop-assistant'][name];
    assert.deepEqual(schema.required ?? [], required, name);
    assert.deepEqual(Object.keys(schema.properties).sort(), [...required, ...optional].sort(), name);
  }
  assert.equal(TOOL_SCHEMAS['desktop-assistant'].run_command.properties.env.additionalProperties.type, 'string',
    'the environment is an object of strings, as the command runner takes it');
  for (const name of NAMES) assert.equal(offer.routes.get(name).requires_approval, ASKING.has(name), name);
});
