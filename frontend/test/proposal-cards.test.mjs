// The editor plugin's card tools in the chat: each call's proposal checked as the command that
// acts on it would check it (and a secret in the arguments refused), the call answered at once
// without running anything, the card stored with the answer under its field, and the requests
// the user's decisions send.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {CARD_FIELDS, CARD_SCHEMAS, cardAnswer, keygenRequest, messageCards, proposeCard, releaseHost, releaseRequest,
  sanitizeLabel, scaffoldRequest, storedTokenOutcome, testTarget, wantsToken, withCard} from '../src/proposal-cards.js';
import {sendTurn} from '../src/turn.js';
import {TOOL_SCHEMAS} from '../src/tools.js';

const FOLDER = '/home/ada/Projects/alpha';
const IDENTITIES = [{id: 'id-work', label: 'Work', name: 'Ada L', email: 'ada@work.example', role: 'forge'},
  {id: 'id-box', label: 'Build box', name: '', email: '', role: 'server'}];
const RELEASE = {forge: 'github', owner: 'ada', repo: 'engine', tag: 'v1.0', title: 'First'};

test('each card tool checks its proposal and answers with the reason when it does not hold', () => {
  const cases = [
    // [tool, arguments, folder, the error it starts with (null: a card)]
    ['forge_create_release', RELEASE, null, null],
    ['forge_create_release', {...RELEASE, forge: 'bitbucket'}, FOLDER, 'unsupported forge: bitbucket'],
    ['forge_create_release', {...RELEASE, tag: '  '}, FOLDER, 'the owner, the repo and the tag are all required'],
    ['forge_create_release', {...RELEASE, forge: 'gitea'}, FOLDER, 'gitea requires an explicit host'],
    ['forge_create_release', {...RELEASE, forge: 'forgejo', host: 'git.example'}, FOLDER, null],
    ['forge_create_release', {...RELEASE, artifacts: ['dist/app.tar.gz']}, null, 'artifacts come only from the repository'],
    ['forge_create_release', {...RELEASE, artifacts: ['/etc/passwd']}, FOLDER, "the artifact '/etc/passwd' is not relative"],
    ['forge_create_release', {...RELEASE, artifacts: ['~/.ssh/id_ed25519']}, FOLDER, "the artifact '~/.ssh/id_ed25519' is not relative"],
    ['forge_create_release', {...RELEASE, artifacts: ['dist/../../x']}, FOLDER, "the artifact 'dist/../../x' leaves"],
    ['forge_create_release', {...RELEASE, artifacts: 'dist/app'}, FOLDER, 'artifacts must be a list'],
    ['forge_create_release', {...RELEASE, token: 'ghp_x'}, FOLDER, 'the token is never a tool parameter'],
    ['ssh_setup', {label: ' Work Key! '}, null, null],
    ['ssh_setup', {label: '--!!--'}, null, 'The key label is empty after sanitization'],
    ['ssh_setup', {label: 'k', alias: 'cb'}, null, 'the alias and the host are both required'],
    ['ssh_setup', {label: 'k', alias: 'cb\nHost *', host: 'codeberg.org'}, null, 'the alias and the host must be one line'],
    ['ssh_setup', {label: 'k', passphrase: 'hunter2'}, null, 'a passphrase is never a tool parameter'],
    ['git_identity_propose', {identity_id: 'id-work'}, FOLDER, null],
    ['git_identity_propose', {identity_id: 'id-nope'}, FOLDER, 'git identity: no identity with id id-nope'],
    ['git_identity_propose', {identity_id: 'id-box'}, FOLDER, 'the identity id-box is a server login'],
    ['git_identity_propose', {identity_id: 'id-work'}, null, 'this chat has no folder bound'],
    ['forge_pat_propose', {forge: 'gitlab', name: 'release ci'}, null, null],
    ['forge_pat_propose', {forge: 'github', name: 'a:b'}, null, "the PAT name must not contain ':'"],
    ['forge_pat_propose', {forge: 'github', name: 'x'.repeat(65)}, null, 'the PAT name is too long'],
    ['forge_pat_propose', {forge: 'forgejo', name: 'home'}, null, 'forgejo requires an explicit host'],
    ['forge_pat_propose', {forge: 'github', name: 'ci', token: 'ghp_x'}, null, 'the token is never a tool parameter'],
    ['propose_workflow_project', {display_name: 'Lighthouse', project_filename: 'lighthouse'}, FOLDER, null],
    ['propose_workflow_project', {display_name: 'L', project_filename: '../up'}, FOLDER, "Invalid project filename: '../up'"],
    ['propose_workflow_project', {display_name: 'L', project_filename: 'l', repo_filename: '.'}, FOLDER, "Invalid repo filename: '.'"],
    ['propose_workflow_project', {display_name: 'L', project_filename: 'l', mode: 'elsewhere'}, FOLDER, "Invalid mode: 'elsewhere'"],
    ['propose_workflow_project', {display_name: 'L', project_filename: 'l'}, null, 'this chat has no folder bound'],
    ['propose_workflow_project', {display_name: 'L', project_filename: 'l', mode: 'dedicated'}, FOLDER, 'a dedicated project needs container_path'],
    ['propose_workflow_project', {display_name: 'L', project_filename: 'l', mode: 'dedicated', container_path: 'rel'}, FOLDER, 'container_path must be absolute'],
  ];
  for (const [tool, args, folder, error] of cases) {
    const out = proposeCard(tool, args, {folder, identities: IDENTITIES});
    if (error === null) assert.ok(out.card && out.card.status === 'proposed', `${tool} ${JSON.stringify(args)}: ${out.error}`);
    else assert.ok(out.error && out.error.startsWith(error), `${tool} ${JSON.stringify(args)}: ${JSON.stringify(out)}`);
  }
});

test('a proposal holds what its card shows, with defaults and the chat\'s folder, and never a secret', () => {
  assert.equal(sanitizeLabel(' Work Key! '), 'work-key');
  const ssh = proposeCard('ssh_setup', {label: 'Work Key', alias: 'cb', host: 'codeberg.org'}).card;
  assert.deepEqual(ssh, {call_id: null, status: 'proposed', label: 'work-key', filename: 'id_ed25519_quillmere_work-key',
    alias: 'cb', host: 'codeberg.org'});
  const project = proposeCard('propose_workflow_project', {display_name: ' Lighthouse ', project_filename: ' lighthouse '},
    {folder: FOLDER}).card;
  assert.deepEqual(scaffoldRequest(project, 'scribe'), {mode: 'in_workspace', container_path: FOLDER, project_filename: 'lighthouse',
    display_name: 'Lighthouse', repo_filename: 'repo', workflow_filename: 'workflow'});
  const dedicated = proposeCard('propose_workflow_project', {display_name: 'L', project_filename: 'l', mode: 'dedicated',
    container_path: '/home/ada/Projects'}, {folder: FOLDER}).card;
  assert.equal(scaffoldRequest(dedicated, 'scribe').agent_name, 'scribe');
  assert.equal(scaffoldRequest(dedicated, 'scribe').container_path, '/home/ada/Projects');
  const identity = proposeCard('git_identity_propose', {identity_id: 'id-work', remote: 'origin'}, {folder: FOLDER, identities: IDENTITIES}).card;
  assert.deepEqual([identity.label, identity.name, identity.email, identity.folder, identity.remote],
    ['Work', 'Ada L', 'ada@work.example', FOLDER, 'origin']);
  const pat = proposeCard('forge_pat_propose', {forge: 'gitea', name: ' home ', host: 'git.example', scopes: ['write:repository', 3]}).card;
  assert.deepEqual([pat.kind, pat.name, pat.host, pat.scopes], ['forge_pat', 'home', 'git.example', ['write:repository']]);
});

test('the release card\'s request: artefacts named in the chat\'s folder, its host, and which failures a pasted token mends', () => {
  const card = proposeCard('forge_create_release', {...RELEASE, title: ' First ', body: 'Notes', artifacts: ['dist/app.tar.gz'],
    target_commitish: 'main'}, {folder: FOLDER}).card;
  assert.deepEqual(releaseRequest(card), {forge: 'github', owner: 'ada', repo: 'engine', tag: 'v1.0', title: 'First', body: 'Notes',
    artifacts: ['dist/app.tar.gz'], target_commitish: 'main', workspace: FOLDER});
  assert.equal(releaseHost(card), 'api.github.com');
  const own = proposeCard('forge_create_release', {...RELEASE, forge: 'gitea', host: ' git.example '}, {folder: null}).card;
  assert.deepEqual(releaseRequest(own), {forge: 'gitea', owner: 'ada', repo: 'engine', tag: 'v1.0', title: 'First', body: '',
    artifacts: [], host: 'git.example'});
  assert.equal(releaseHost(own), 'git.example');
  assert.ok(wantsToken('No token is stored for github. The user adds a named PAT …'));
  assert.ok(wantsToken('The token lacks the write scope for this action (HTTP 403). …'));
  assert.ok(!wantsToken('Refused: a release for this tag already exists — https://x. Link the existing release'));
  // What the card keeps of a stored token.
  assert.deepEqual(storedTokenOutcome({introspected: true, account: 'ada', scopes: ['repo'], access: 'write', token: 'ghp_x'},
    {ok: true, is_default: true}), {account: 'ada', scopes: ['repo'], access: 'write', introspected: true, is_default: true});
  assert.deepEqual(keygenRequest({label: 'k', alias: 'cb', host: 'codeberg.org'}, ''), {label: 'k', alias: 'cb', host: 'codeberg.org'});
  assert.equal(keygenRequest({label: 'k', alias: '', host: ''}, 'pw').passphrase, 'pw');
  assert.equal(testTarget({alias: '', host: 'codeberg.org'}), 'codeberg.org');
});

test('the page describes every card tool\'s parameters, each requiring only what it describes', () => {
  for (const tool of Object.keys(CARD_FIELDS)) {
    const schema = TOOL_SCHEMAS.thimraeditor[tool];
    assert.equal(schema, CARD_SCHEMAS[tool], tool);
    for (const key of schema.required) assert.ok(key in schema.properties, `${tool} requires ${key}`);
    assert.ok(!('token' in schema.properties) && !('passphrase' in schema.properties), `${tool} asks for a secret`);
  }
});

// A turn whose model calls a card tool: the call is answered at once, nothing is dispatched, and
// the answer is stored with its card; a second call that does not hold gets its reason and no card.
test('a card tool is answered at once with its proposal and stored with the answer, and nothing runs', async () => {
  const sessionId = 's-cards';
  const requests = [];
  const stored = [];
  const dispatched = [];
  const calls = [
    {id: 'c1', name: 'forge_create_release', arguments: {...RELEASE, artifacts: ['dist/app.tar.gz']}, args_truncated: null},
    {id: 'c2', name: 'ssh_setup', arguments: {label: '!!'}, args_truncated: null},
  ];
  const api = {
    async stream(req, onDelta) {
      requests.push(structuredClone(req));
      if (requests.length > 1) return {ok: true, data: {session_id: sessionId, content: 'The release card waits for you.', tool_calls: [], needs_tool_response: false}};
      for (const c of calls) onDelta({kind: 'tool_call_start', id: c.id, name: c.name});
      return {ok: true, data: {session_id: sessionId, content: '', tool_calls: calls, needs_tool_response: true}};
    },
    async cancel() {},
    async persistAssistant(req) { stored.push(req); return {ok: true}; },
  };
  const route = (name) => [name, {plugin_id: 'thimraeditor', tool_name: name, requires_approval: false}];
  const offer = async () => ({definitions: [], routes: new Map([route('forge_create_release'), route('ssh_setup')])});
  const run = await sendTurn({sessionId, agentname: 'scribe', text: 'publish v1.0', api, offer,
    execute: async (call) => { dispatched.push(call); return {success: true, result: null}; },
    cardContext: {folder: () => FOLDER, identities: async () => IDENTITIES}});
  assert.deepEqual(dispatched, [], 'a card tool reached the dispatcher');
  const results = requests[1].messages.filter((m) => m.role === 'tool');
  const answer = JSON.parse(results[0].content);
  assert.equal(answer.card, 'forge_release');
  assert.equal(answer.status, 'proposed');
  assert.deepEqual(answer.proposal.artifacts, ['dist/app.tar.gz']);
  assert.match(answer.note, /Nothing was done/);
  assert.equal(results[1].content, 'The key label is empty after sanitization — pick a short name (letters, digits, dashes).');
  assert.equal(run.tools.find((c) => c.id === 'c2').result.error, true);
  assert.equal(stored.length, 1);
  assert.deepEqual(stored[0].forge_release, [{call_id: 'c1', status: 'proposed', forge: 'github', host: '', owner: 'ada', repo: 'engine',
    tag: 'v1.0', title: 'First', body: '', artifacts: ['dist/app.tar.gz'], folder: FOLDER}]);
  assert.equal(stored[0].ssh_setup, undefined, 'a refused proposal made a card');
  assert.equal(cardAnswer('forge_create_release', stored[0].forge_release[0]), results[0].content);
});

test('a stored message\'s cards in their order, and one card changed among others', () => {
  const message = {role: 'assistant', content: '', forge_release: [{call_id: 'a', status: 'proposed'}, {call_id: 'b', status: 'done'}],
    ssh_setup: [{call_id: 'k', status: 'declined'}], proposal: [{status: 'proposed'}, {call_id: 'p', status: 'proposed', kind: 'forge_pat'}],
    git_identity: 'not a list'};
  assert.deepEqual(messageCards(message).map(({field, card}) => `${field}:${card.call_id}`),
    ['ssh_setup:k', 'proposal:p', 'forge_release:a', 'forge_release:b']);
  const changed = withCard(message.forge_release, 'a', {status: 'done', outcome: {release_url: 'https://github.com/ada/engine/releases/tag/v1.0'}});
  assert.deepEqual(changed.map((c) => c.status), ['done', 'done']);
  assert.equal(message.forge_release[0].status, 'proposed', 'the stored list was changed in place');
});
