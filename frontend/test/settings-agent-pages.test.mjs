// The settings' side list, the agent page's sections and tool names, the providers' order and
// the provider a model picker starts on, and errors said in words.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {currentSection} from '../src/settings-nav.js';
import {AGENT_TABS, nextTab, toolWords} from '../src/agent-sections.js';
import {ownFirst, preferredProvider} from '../src/provider-models.js';
import {errorHost, errorKind, errorWords} from '../src/plain-errors.js';
import {switchRows} from '../src/tools.js';
import {LANGUAGES, hasText, setLanguage, t} from '../src/i18n.js';
import './all-texts.mjs';

test('the side list marks the section whose heading has passed the reading line', () => {
  const tops = [{id: 'a', top: -900}, {id: 'b', top: -40}, {id: 'c', top: 300}, {id: 'd', top: 1200}];
  const cases = [
    // [tops, line, options, current]
    [tops, 80, {}, 'b'],
    [tops.map((s) => ({...s, top: s.top + 1000})), 80, {}, 'a'],  // scrolled to the top: nothing passed yet
    [[{id: 'a', top: 10}, {id: 'b', top: 80}], 80, {}, 'b'],     // exactly on the line counts as reached
    [tops, 80, {atEnd: true}, 'd'],                                // at the end a short last section is current
    [tops, 80, {atEnd: true, chosen: 'c', height: 800}, 'c'],      // ... unless the one chosen from the list is in view
    [tops, 80, {atEnd: true, chosen: 'b', height: 800}, 'd'],      // a chosen one scrolled above the view gives way
    [tops, 80, {atEnd: false, chosen: 'd'}, 'b'],                  // before the end, the scroll alone decides
    [[{id: 'a', top: NaN}, {id: 'b', top: -5}], 80, {}, 'b'],      // an unmeasured heading is skipped
    [[], 80, {}, null],
  ];
  for (const [list, line, options, want] of cases) assert.equal(currentSection(list, line, options), want, JSON.stringify([list, options]));
});

test('the agent page: its tabs in order, arrow keys wrap, tools named by their description in words', () => {
  assert.deepEqual(AGENT_TABS, ['profile', 'identity', 'models', 'plugins', 'memory', 'media', 'access']);
  assert.equal(nextTab('access', 1), 'profile');
  assert.equal(nextTab('profile', -1), 'access');
  assert.equal(nextTab('models', 1), 'plugins');
  const cases = [
    [{name: 'workspace_read_file', description: 'Read file content from the workspace'}, 'Read file content from the workspace'],
    [{name: 'search_apps', description: 'Search the installed applications by name (the .desktop catalogue). Pass a query.'},
      'Search the installed applications by name'],
    [{name: 'run_command', description: 'Run one non-interactive `sh -c` command (`command`, optional `cwd`). Asks first.'},
      'Run one non-interactive sh -c command'],
    [{name: 'move', description: 'Rename or move a file within the workspace.'}, 'Rename or move a file within the workspace'],
    [{name: 'open_file', description: 'Open a file (path, absolute or "~/") in the suitable application.'}, 'Open a file'],
    [{name: 'analyze_image', description: 'Analyze and describe an image (passive — auto-invoked when an image is attached. Never call it.'},
      'Analyze and describe an image'],
    [{name: 'close_app_force', description: ''}, 'Close app force'],
    [{name: 'close_app_force'}, 'Close app force'],
    [{name: 'x', description: 'Tag '.repeat(40)}, ('Tag '.repeat(20)).trim() + '…'],
  ];
  for (const [tool, words] of cases) assert.equal(toolWords(tool), words, tool.name);
  assert.ok(toolWords(cases.at(-1)[0]).length <= 80);
});

test('plugins without tools are not offered, unless the agent has one switched on', () => {
  const described = [{id: 'web-search', name: 'Web', tools: [{name: 'web_search'}]}, {id: 'mind-control', name: 'Mind', tools: []},
    {id: 'voice-video-calls', name: 'Calls', tools: []}];
  const rows = switchRows({bindings: [{plugin_id: 'mind-control', enabled: true}, {plugin_id: 'voice-video-calls', enabled: false}]}, described);
  assert.deepEqual(rows.map((r) => [r.plugin_id, r.enabled]), [['mind-control', true], ['web-search', false]]);
});

test('the user\'s own providers come first; a model picker starts on the provider just connected', () => {
  const row = (id, key = false) => ({provider: {provider_id: id}, has_api_key: key});
  const rows = [row('deepseek'), row('openai', true), row('custom/loopback'), row('mistral'), row('custom/home', true)];
  assert.deepEqual(ownFirst(rows).map((r) => r.provider.provider_id),
    ['custom/loopback', 'custom/home', 'deepseek', 'openai', 'mistral']);
  const cases = [
    // [rows, just connected, picked]
    [rows, 'mistral', 'mistral'],                 // just connected, even without a key
    [rows, 'custom/home', 'custom/home'],
    [rows, 'gone', 'custom/loopback'],            // not listed (removed since): the user's own first
    [rows, null, 'custom/loopback'],
    [[row('deepseek'), row('openai', true)], null, 'openai'],
    [[row('deepseek'), row('mistral')], null, 'deepseek'],
    [[], 'openai', null],
  ];
  for (const [list, connected, want] of cases) assert.equal(preferredProvider(list, connected), want, String(connected));
});

test('errors in words: the kind, the host and the sentence, the raw text kept for Details', () => {
  const cases = [
    // [raw, kind, host]
    ['fal.ai fetch: page 0: Could not resolve host: api.fal.ai', 'unreachable', 'api.fal.ai'],
    ['DeepSeek fetch: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn\'t connect to server', 'unreachable', '127.0.0.1'],
    ['download of https://forge.example.org/app.deb: Timeout was reached', 'unreachable', 'forge.example.org'],
    ['Mistral API key not configured', 'no_key', null],
    ['TensorX fetch: HTTP 401', 'bad_key', null],
    ['fetch: api.z.ai/models: status code 429', 'rate_limited', null],
    ['Venice fetch: every model list failed (HTTP 503)', 'service_down', null],
    ['DeepSeek parse: unexpected token at 3', 'bad_answer', null],
    ['The release is not signed by the configured key.', 'other', null],
  ];
  for (const [raw, kind, host] of cases) {
    assert.equal(errorKind(raw), kind, raw);
    assert.equal(errorHost(raw), host, raw);
  }
  assert.deepEqual(errorWords(cases[0][0], 'fal.ai'), {key: 'err.unreachable', values: {name: 'fal.ai'}});
  assert.deepEqual(errorWords('Connection refused'), {key: 'err.unreachable_unnamed', values: {}});
  assert.deepEqual(errorWords(cases[2][0]), {key: 'err.unreachable', values: {name: 'forge.example.org'}});
  assert.equal(errorWords(cases[8][0], 'Forge'), null, 'an error without better words keeps its own');
  setLanguage('en');
  assert.equal(t('err.unreachable', {name: 'fal.ai'}), 'No connection to fal.ai.');
  // The sentences are chosen at run time, so the screens' scan of t('…') does not see them.
  const missing = [];
  for (const kind of ['unreachable', 'no_key', 'bad_key', 'rate_limited', 'service_down', 'not_found', 'bad_answer']) {
    for (const key of ['err.' + kind, 'err.' + kind + '_unnamed']) {
      if (!hasText(key)) { missing.push(key); continue; }
      for (const {code} of LANGUAGES) {
        setLanguage(code);
        const text = t(key, {name: 'fal.ai'});
        if (!text || (!key.endsWith('_unnamed') && !text.includes('fal.ai'))) missing.push(`${key} (${code})`);
      }
    }
  }
  setLanguage('en');
  assert.deepEqual(missing, []);
});
