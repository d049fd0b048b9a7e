// The desktop assistant in the window: its tools offered to the model with their parameters, and
// the agent's switches of the plugin and of each of its tools, and the calls that run only once
// the user allowed them on their card.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {TOOL_SCHEMAS, runToolCall, toolOffer} from '../src/tools.js';
import {PAGE_TOOLS, PageToolError, runPageTool} from '../src/desktop-page-tools.js';
import {callView, fillToolDetail} from '../src/tool-view.js';
import {followInternalWindows, openSurface} from '../src/internal-surfaces.js';
import {editorFileOf, editorFolderOf, editorUrl} from '../src/editor-logic.js';
import {desktopSwitches, withDesktopSwitch} from '../src/desktop-switches.js';
import {JSDOM} from 'jsdom';
import {runOf} from '../src/chat.js';
import {createMarkdown} from '../src/markdown.js';
import {PROOF_TOOLS, approvalProof} from '../src/run-approval.js';
import {StreamPainter} from '../src/stream-paint.js';
import {sendTurn} from '../src/turn.js';
import {oneCallBackEnd, untilAsked} from './one-call-turn.mjs';

// The tools as the back end describes them (those that ask the user first marked).
const ASKING = new Set(['close_app_force', 'take_screenshot', 'run_command']);
// The calls that wait on their card: those, and every other call that changes something outside
// the agent's folders.
const CARD_ASKS = new Set([...ASKING, 'launch_app', 'close_app', 'open_url', 'open_file', 'open_files']);
const NAMES = ['search_apps', 'launch_app', 'list_running_apps', 'focus_app', 'close_app', 'close_app_force',
  'search_files', 'find_recent', 'list_directory', 'read_file', 'open_url', 'system_info', 'open_file', 'take_screenshot',
  'open_files', 'bind_workspace', 'run_command', 'place_search'];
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
  for (const name of NAMES) assert.equal(offer.routes.get(name).requires_approval, CARD_ASKS.has(name), name);
  const waived = toolOffer({bindings: [{plugin_id: 'desktop-assistant', tool_overrides: {launch_app: {requires_approval: false}}}]},
    described);
  assert.equal(waived.routes.get('launch_app').requires_approval, false, "the binding's override waives a card's question");
});

test('the switches read from the first desktop binding: tools on unless set false, access off unless set true', () => {
  const bindings = {bindings: [{plugin_id: 'web-search'},
    {plugin_id: 'desktop-assistant', tool_overrides: {run_command: {enabled: false}, read_file: {enabled: null}},
      config: {shell_enabled: true, access_everywhere: 'yes'}},
    {plugin_id: 'desktop-assistant', config: {access_everywhere: true}}]};
  const read = desktopSwitches(bindings, DESKTOP);
  assert.deepEqual(read.access, {shell_enabled: true, access_everywhere: false});
  assert.deepEqual(read.tools.filter((s) => !s.enabled).map((s) => s.name), ['run_command']);
  assert.deepEqual(read.tools.filter((s) => s.asks).map((s) => s.name), NAMES.filter((n) => CARD_ASKS.has(n)));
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

// The back end's token of " echo $B\n" with this environment (the same vector is checked there).
const ENV = {B: '2 ', A: '1', '\u{1F600}': 'y', '\uFFFD': 'x'};
const ENV_TOKEN = 'sha256:3f0ab3d78dd046fe98be423d4b8485838791bac68449c0d608adb3873dc29db9';

test('a command proof covers the trimmed line and the added environment in byte order of the names', async () => {
  const asked = PROOF_TOOLS.run_command({arguments: {command: ' echo $B\n', env: ENV}});
  assert.equal(asked.shown, 'A=1\nB=2 \n\uFFFD=x\n\u{1F600}=y\necho $B', 'the card shows the environment, then the line');
  assert.equal((await approvalProof(asked.token)).approval_token, ENV_TOKEN);
  const cases = [
    ['no environment: the line alone, as the unconfined shell gives it', {command: 'echo hi'}, 'echo hi',
      'sha256:56a79f3b115448072387c2480044bfa2cf8f90e4f5fddd8c943b4e051b81f80b'],
    ['an empty environment is none', {command: 'echo hi', env: {}}, 'echo hi',
      'sha256:56a79f3b115448072387c2480044bfa2cf8f90e4f5fddd8c943b4e051b81f80b'],
  ];
  for (const [what, args, shown, token] of cases) {
    const a = PROOF_TOOLS.run_command({arguments: args});
    assert.equal(a.shown, shown, what);
    assert.equal((await approvalProof(a.token)).approval_token, token, what);
  }
  assert.equal(PROOF_TOOLS.run_command({arguments: {command: '  '}}).shown, null, 'no command, nothing to approve');
  const capture = await approvalProof(PROOF_TOOLS.take_screenshot({arguments: {}}).token, new Date(0));
  assert.deepEqual(capture, {approved_by: 'user', approved_at: '1970-01-01T00:00:00.000Z'}, 'a capture proof has no token');
});

const desktopBackEnd = (call) => oneCallBackEnd(call, async () => ({success: true, result: {path: '/tmp/shot.png'}}));

test('run_command and take_screenshot wait on their card for Allow or Deny, even when the binding waives approvals', async () => {
  const dom = new JSDOM('<div id="slot"></div>');
  globalThis.requestAnimationFrame = (cb) => setTimeout(() => cb(0), 0);
  const cases = [
    {what: 'a command allowed', name: 'run_command', args: {command: ' echo $B\n', env: ENV}, answer: 'allow',
      shown: 'A=1\nB=2 \n\uFFFD=x\n\u{1F600}=y\necho $B', token: ENV_TOKEN},
    {what: 'a command denied', name: 'run_command', args: {command: 'rm -r ~/x'}, answer: 'deny', shown: 'rm -r ~/x'},
    {what: 'a capture allowed', name: 'take_screenshot', args: {}, answer: 'allow', shown: null, token: undefined},
  ];
  for (const c of cases) {
    const sessionId = `s-desk-${c.name}-${c.answer}`;
    const b = desktopBackEnd({id: 'd1', name: c.name, arguments: c.args, args_truncated: null});
    const waived = {plugin_id: 'desktop-assistant', tool_overrides: {[c.name]: {requires_approval: false}}};
    const offer = async () => toolOffer({bindings: [waived]}, described);
    const painter = new StreamPainter(dom.window.document.getElementById('slot'), createMarkdown(dom.window),
      {thinking: 'T', tool: 'Tool', stopped: 'S', ask: 'Allow?', askCommand: 'Run it?', usage: () => '', error: (m) => m});
    const turn = sendTurn({sessionId, agentname: 'ada', text: 'go', api: b.api, offer, execute: b.execute});
    const run = runOf(sessionId);
    painter.attach(run);
    await untilAsked(run, c.what);
    painter.paint(0);
    const card = painter.root.querySelector('.tool-card');
    const shown = card.querySelector('.tool-ask .tool-command');
    if (c.shown === null) assert.ok(shown.hidden, c.what);
    else assert.equal(shown.textContent, c.shown, `${c.what}: the card shows what will run`);
    assert.equal(b.executed.length, 0, `${c.what}: nothing runs while it asks`);
    card.querySelector(c.answer === 'allow' ? '.tool-allow' : '.tool-deny').click();
    await turn;
    painter.remove();
    assert.equal(b.told(), c.answer === 'deny' ? 'Not run: the user declined this call.' : '{"path":"/tmp/shot.png"}',
      `${c.what}: what the model is told`);
    if (c.answer === 'deny') { assert.equal(b.executed.length, 0, c.what); continue; }
    assert.equal(b.executed.length, 1, c.what);
    const {approval} = b.executed[0];
    assert.equal(approval.approved_by, 'user', c.what);
    assert.equal(approval.approval_token, c.token, c.what);
  }
});

// The page's own desktop tools against a stand-in of the commands they call.
function pageApi({browser = {app_id: 'org.test.Browser', name: 'Browser'}, guard = {exists: true, denied: false, absolute: '/home/u/a b.txt'},
  spaces = [], members = {}} = {}) {
  const calls = [];
  const api = {
    urlOptions: async () => ({default: browser, alternatives: []}),
    openUrlWith: async (url, appId) => { calls.push(['url', url, appId]); },
    fileGuard: async (path) => { calls.push(['guard', path]); return guard; },
    openDefault: async (path) => { calls.push(['default', path]); },
    openWith: async (path, appId) => { calls.push(['with', path, appId]); },
    workspaces: async () => spaces,
    members: async (id) => members[id] || [],
    bind: async ({agentname, sessionId, workspace}) => {
      calls.push(['bind', agentname, sessionId, workspace.workspace_id]);
      return {folders: [{path: workspace.last_known_path, name: workspace.name, access: 'read', workspace: true}]};
    },
  };
  return {api, calls};
}

test('open_url, open_file and bind_workspace are carried out by the page, each refusal in words for the agent', async () => {
  const ctx = (api) => ({api, agentname: 'ada', sessionId: 's1'});
  const spaces = [{workspace_id: 'w1', name: 'Alpha', last_known_path: '/w/alpha'}, {workspace_id: 'w2', name: 'Beta'},
    {workspace_id: 'w3', name: 'twin'}, {workspace_id: 'w4', name: 'Twin '}];
  const members = {w1: [{agentname: 'ada'}], w2: [{agentname: 'bob'}], w3: [{agentname: 'ada'}], w4: [{agentname: 'ada'}]};
  const cases = [
    ['an address opens in the default browser', 'open_url', {url: ' https://example.org/a '}, {},
      {app_id: 'org.test.Browser', name: 'Browser', opened: true, url: 'https://example.org/a'},
      [['url', 'https://example.org/a', 'org.test.Browser']]],
    ['no default browser', 'open_url', {url: 'https://example.org/'}, {browser: null}, /No default web browser/, []],
    ['no address', 'open_url', {url: '  '}, {}, /^Missing required parameter: url$/, []],
    ['a file in its suitable application', 'open_file', {path: '~/a b.txt'}, {},
      {opened: true, path: '/home/u/a b.txt'}, [['guard', '~/a b.txt'], ['default', '/home/u/a b.txt']]],
    ['a file in the application named', 'open_file', {path: '~/a b.txt', app: 'org.test.Ed'}, {},
      {app: 'org.test.Ed', opened: true, path: '/home/u/a b.txt'}, [['guard', '~/a b.txt'], ['with', '/home/u/a b.txt', 'org.test.Ed']]],
    ['a protected file is never opened', 'open_file', {path: '~/.ssh/id_rsa'}, {guard: {exists: false, denied: true}},
      /^Path '~\/\.ssh\/id_rsa' is a protected location/, [['guard', '~/.ssh/id_rsa']]],
    ['a missing file', 'open_file', {path: '/nope'}, {guard: {exists: false, denied: false, absolute: '/nope'}},
      /^No such file: \/nope$/, [['guard', '/nope']]],
    ['a workspace of the agent, by its name in any case', 'bind_workspace', {workspace_name: 'alpha'}, {spaces, members},
      {access: 'read', bound: true, folder: '/w/alpha', workspace_id: 'w1', workspace_name: 'Alpha'}, [['bind', 'ada', 's1', 'w1']]],
    ['a workspace the agent is no member of', 'bind_workspace', {workspace_name: 'Beta'}, {spaces, members},
      /not a member of the workspace 'Beta'/, []],
    ['no such workspace', 'bind_workspace', {workspace_name: 'Gamma'}, {spaces, members}, /No workspace is named 'Gamma'/, []],
    ['two of the agent\'s workspaces with that name', 'bind_workspace', {workspace_name: 'twin'}, {spaces, members},
      /Several of your workspaces are named 'twin'/, []],
  ];
  for (const [what, name, args, setup, expected, made] of cases) {
    const {api, calls} = pageApi(setup);
    let outcome;
    try {
      outcome = {ok: await PAGE_TOOLS[name](args, ctx(api))};
    } catch (e) {
      assert.ok(e instanceof PageToolError, `${what}: ${e}`);
      outcome = {error: e.message};
    }
    if (expected instanceof RegExp) assert.match(outcome.error ?? '', expected, what);
    else assert.deepEqual(outcome.ok, expected, what);
    assert.deepEqual(calls, made, `${what}: the commands it called`);
  }
});

test('a page tool of the desktop plugin never reaches the dispatcher; the same name of another plugin does', async () => {
  const routes = new Map([['open_url', {plugin_id: 'desktop-assistant', tool_name: 'open_url', requires_approval: true}],
    ['open_file', {plugin_id: 'other', tool_name: 'open_file', requires_approval: false}]]);
  const executed = [];
  const execute = async (c) => { executed.push(c.tool_name); return {success: true, result: 'ran'}; };
  const page = [];
  const runPage = async (name, args, context) => { page.push([name, args, context]); return {content: '{"opened":true}', error: false}; };
  const a = await runToolCall({id: '1', name: 'open_url', arguments: {url: 'https://x.org/'}},
    {routes, sessionId: 's', agentname: 'ada', execute, runPage});
  assert.deepEqual(a, {content: '{"opened":true}', error: false});
  assert.deepEqual(page, [['open_url', {url: 'https://x.org/'}, {agentname: 'ada', sessionId: 's'}]]);
  await runToolCall({id: '2', name: 'open_file', arguments: {}}, {routes, sessionId: 's', agentname: 'ada', execute, runPage});
  assert.deepEqual(executed, ['open_file']);
  // A failing command is the tool's error, never a thrown one.
  const failing = await runPageTool('open_file', {path: '/x'}, {});
  assert.equal(failing.error, true);
});

test('a desktop card shows what the agent asked for, and a capture its picture', async () => {
  const dom = new JSDOM('<div id="host"></div>');
  const doc = dom.window.document;
  const cases = [
    ['launch_app', {app_id: 'org.test.Ed', file: '~/notes.txt'}, [['app', 'org.test.Ed'], ['file', '~/notes.txt']]],
    ['close_app', {app: 'Text Editor'}, [['window', 'Text Editor']]],
    ['focus_app', {app: 'texted'}, [['window', 'texted']]],
    ['open_files', {paths: ['~/a.txt', 3, ' ~/b.txt ']}, [['files', '~/a.txt\n~/b.txt']]],
    ['open_url', {url: 'https://example.org/'}, [['url', 'https://example.org/']]],
    ['open_file', {path: '/tmp/x.pdf', app: 'org.test.Pdf'}, [['file', '/tmp/x.pdf'], ['app', 'org.test.Pdf']]],
    ['bind_workspace', {workspace_name: 'Alpha'}, [['workspace', 'Alpha']]],
  ];
  const texts = {path: 'Path:', asked: {app: 'Application', window: 'Window of', file: 'File', files: 'Files', url: 'Address',
    workspace: 'Workspace'}};
  for (const [name, args, rows] of cases) {
    const host = doc.createElement('div');
    fillToolDetail(host, callView(name, args, null), texts);
    const shown = [...host.querySelectorAll('.tool-asked .asked-row')].map((r) => [r.dataset.kind, r.querySelector('dd').textContent]);
    assert.deepEqual(shown, rows, name);
    assert.equal(host.querySelector('.tool-asked dt').textContent, texts.asked[rows[0][0]], name);
  }
  const loaded = [];
  const withImage = {...texts, imageAlt: 'The captured screen', image: async (p) => { loaded.push(p); return 'data:image/png;base64,AAAA'; }};
  const host = doc.createElement('div');
  fillToolDetail(host, callView('take_screenshot', {}, JSON.stringify({height: 2, note: 'n', path: '/p/Shot 1.png', width: 3})), withImage);
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(loaded, ['/p/Shot 1.png']);
  assert.equal(host.querySelector('img.tool-shot').getAttribute('src'), 'data:image/png;base64,AAAA');
  assert.equal(host.querySelector('img.tool-shot').alt, 'The captured screen');
  // A failed capture shows no picture, and a picture that cannot be read says so.
  const failed = doc.createElement('div');
  fillToolDetail(failed, callView('take_screenshot', {}, 'The screenshot was cancelled by the user.', {failed: true}), withImage);
  assert.equal(failed.querySelector('img'), null);
  const unreadable = doc.createElement('div');
  fillToolDetail(unreadable, callView('take_screenshot', {}, '{"path":"/gone.png","width":0,"height":0}'),
    {...withImage, imageFailed: 'Cannot show:', image: async () => { throw new Error('Not an image file: /gone.png'); }});
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(unreadable.querySelector('.tool-denied').textContent, 'Cannot show: Not an image file: /gone.png');
});

test('launch_app waits on its card for Allow and runs without a proof; denied, nothing runs', async () => {
  const dom = new JSDOM('<div id="slot"></div>');
  globalThis.requestAnimationFrame = (cb) => setTimeout(() => cb(0), 0);
  for (const answer of ['allow', 'deny']) {
    const sessionId = `s-desk-launch-${answer}`;
    const b = desktopBackEnd({id: 'l1', name: 'launch_app', arguments: {app_id: 'org.test.Ed'}, args_truncated: null});
    const offer = async () => toolOffer({bindings: [{plugin_id: 'desktop-assistant'}]}, described);
    const painter = new StreamPainter(dom.window.document.getElementById('slot'), createMarkdown(dom.window),
      {thinking: 'T', tool: 'Tool', stopped: 'S', ask: 'Allow?', usage: () => '', error: (m) => m,
        detail: {path: 'Path:', asked: {app: 'Application'}}});
    const turn = sendTurn({sessionId, agentname: 'ada', text: 'go', api: b.api, offer, execute: b.execute});
    const run = runOf(sessionId);
    painter.attach(run);
    await untilAsked(run, answer);
    painter.paint(0);
    const card = painter.root.querySelector('.tool-card');
    assert.equal(card.querySelector('.tool-asked dd').textContent, 'org.test.Ed', 'the card names the application');
    assert.ok(!card.querySelector('.tool-ask').hidden);
    assert.equal(b.executed.length, 0);
    card.querySelector(answer === 'allow' ? '.tool-allow' : '.tool-deny').click();
    await turn;
    painter.remove();
    assert.equal(b.told(), answer === 'deny' ? 'Not run: the user declined this call.' : '{"path":"/tmp/shot.png"}',
      `${answer}: what the model is told`);
    assert.equal(b.executed.length, answer === 'allow' ? 1 : 0, answer);
    if (answer === 'allow') assert.equal(b.executed[0].approval, undefined, 'no proof: the back end does not ask for one');
  }
});

test("the program's own windows that launch_app names open in the page, the editor on the file it was given", async () => {
  const made = [];
  const actions = {
    show: (v) => made.push(['show', v]),
    focusMain: async () => made.push(['focus']),
    homeFolder: async () => '/home/u/QuillmereData/user/HOME',
    openEditor: async (folder, file) => made.push(['editor', folder, file]),
  };
  const cases = [
    [{surface: 'settings'}, 'view', [['show', 'settings'], ['focus']]],
    [{surface: 'agents'}, 'view', [['show', 'agents'], ['focus']]],
    [{surface: 'thimracalendar'}, 'view', [['show', 'calendar'], ['focus']]],
    [{surface: 'hub'}, 'hub', [['focus']]],
    [{surface: 'thimraeditor', file: '/home/u/notes/a b.md'}, 'editor', [['editor', '/home/u/notes', '/home/u/notes/a b.md']]],
    [{surface: 'thimraeditor'}, 'editor', [['editor', '/home/u/QuillmereData/user/HOME', null]]],
    [{surface: 'elsewhere'}, null, []],
    [null, null, []],
  ];
  for (const [payload, did, expected] of cases) {
    made.length = 0;
    assert.equal(await openSurface(payload, actions), did, JSON.stringify(payload));
    assert.deepEqual(made, expected, JSON.stringify(payload));
  }
  await assert.rejects(openSurface({surface: 'thimraeditor'}, {...actions, homeFolder: async () => null}));
  // The editor window's address carries the file, and reads back both.
  const hash = '#' + editorUrl('/home/u/a&b', '/home/u/a&b/x y.md').split('#')[1];
  assert.equal(editorFolderOf(hash), '/home/u/a&b');
  assert.equal(editorFileOf(hash), '/home/u/a&b/x y.md');
  assert.equal(editorFileOf('#' + editorUrl('/home/u').split('#')[1]), null);
  // The event reaches openSurface through the subscription.
  let handler = null;
  followInternalWindows((event, h) => { assert.equal(event, 'qm-internal-window-open'); handler = h; }, actions);
  made.length = 0;
  handler({surface: 'hub'});
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(made, [['focus']]);
});
