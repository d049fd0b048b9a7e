// The desktop assistant in the window: its tools offered to the model with their parameters, and
// the agent's switches of the plugin and of each of its tools.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {TOOL_SCHEMAS, toolOffer} from '../src/tools.js';
import {desktopSwitches, withDesktopSwitch} from '../src/desktop-switches.js';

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

test('the switches read from the first desktop binding: tools on unless set false, access off unless set true', () => {
  const bindings = {bindings: [{plugin_id: 'web-search'},
    {plugin_id: 'desktop-assistant', tool_overrides: {run_command: {enabled: false}, read_file: {enabled: null}},
      config: {shell_enabled: true, access_everywhere: 'yes'}},
    {plugin_id: 'desktop-assistant', config: {access_everywhere: true}}]};
  const read = desktopSwitches(bindings, DESKTOP);
  assert.deepEqual(read.access, {shell_enabled: true, access_everywhere: false});
  assert.deepEqual(read.tools.filter((s) => !s.enabled).map((s) => s.name), ['run_command']);
  assert.deepEqual(read.tools.filter((s) => s.asks).map((s) => s.name), [...ASKING]);
  const none = desktopSwitches({bindings: []}, DESKTOP);
  assert.deepEqual(none.access, {shell_enabled: false, access_everywhere: false});
  assert.ok(none.tools.every((s) => s.enabled));
});

test('a switch changes only its key of the first desktop binding; the offer and the back end see the change', () => {
  const first = {plugin_id: 'desktop-assistant', enabled: true, extra: 1,
    tool_overrides: {take_screenshot: {requires_approval: true}}, config: {shell_enabled: false, mic_access: true}};
  const second = {plugin_id: 'desktop-assistant', enabled: false};
  const bindings = {version: 2, bindings: [{plugin_id: 'web-search'}, first, second]};
  const cases = [
    ['a tool off keeps its approval override', {tool: 'take_screenshot', on: false},
      {...first, tool_overrides: {take_screenshot: {requires_approval: true, enabled: false}}}],
    ['a tool on again', {tool: 'run_command', on: true},
      {...first, tool_overrides: {...first.tool_overrides, run_command: {enabled: true}}}],
    ['shell access on keeps the other config keys', {access: 'shell_enabled', on: true},
      {...first, config: {shell_enabled: true, mic_access: true}}],
  ];
  for (const [what, change, expected] of cases) {
    const next = withDesktopSwitch(bindings, change);
    assert.deepEqual(next, {version: 2, bindings: [{plugin_id: 'web-search'}, expected, second]}, what);
  }
  assert.deepEqual(bindings.bindings[1], first, 'the record it was given is left as it was');
  const off = withDesktopSwitch(bindings, {tool: 'run_command', on: false});
  assert.ok(!toolOffer(off, described).routes.has('run_command'));
  assert.throws(() => withDesktopSwitch(bindings, {access: 'enabled', on: true}), /Unknown desktop switch/);
});

test('a switch of an agent without a desktop binding adds one that stays off', () => {
  const next = withDesktopSwitch({bindings: [{plugin_id: 'web-search'}]}, {access: 'access_everywhere', on: true});
  assert.deepEqual(next.bindings, [{plugin_id: 'web-search'},
    {plugin_id: 'desktop-assistant', enabled: false, config: {access_everywhere: true}}]);
  assert.deepEqual(toolOffer(next, described).definitions, []);
});
