// The editor plugin's card tools in the chat: the agent proposes (a workflow project, an SSH key,
// a release, which git identity authors a repository's commits, a forge token) and the call is
// answered at once with the proposal, shown as a card on the answer. Nothing is done by the call:
// the card is stored with the answer, and only the user's decision on it runs the command that
// does the work. The turn never waits for that decision.
//
// Each card is kept under the message field of its kind (a list, one card per call), as the
// store keeps it: {call_id, status: 'proposed' | 'done' | 'declined' | 'failed', ...what it
// proposes, outcome (what the command answered, never a secret), error (in words)}. A token or a
// passphrase the user types on a card is sent to its command and never kept in the card.
import {FORGES, SELF_HOSTED} from './forge-tokens.js';

// Tool name -> the message field of its card.
export const CARD_FIELDS = Object.freeze({
  propose_workflow_project: 'workflow_proposal',
  ssh_setup: 'ssh_setup',
  forge_create_release: 'forge_release',
  git_identity_propose: 'git_identity',
  forge_pat_propose: 'proposal',
});
export const CARD_TOOLS = new Set(Object.keys(CARD_FIELDS));
// The fields in the order a message shows its cards.
export const CARD_ORDER = ['workflow_proposal', 'ssh_setup', 'git_identity', 'proposal', 'forge_release'];

const str = (what, extra = {}) => ({type: 'string', description: what, ...extra});
const FORGE = str('The forge: github, gitlab, codeberg, or a self-hosted gitea or forgejo (then give its host).',
  {enum: FORGES});

// The parameters the model is shown for the card tools.
export const CARD_SCHEMAS = Object.freeze({
  propose_workflow_project: {type: 'object', properties: {
    display_name: str('The project\'s title, as people call it.'),
    project_filename: str('The project folder\'s name (one folder name, no slash).'),
    repo_filename: str('The repository folder\'s name inside the project folder (default "repo").'),
    workflow_filename: str('The workflow folder\'s name inside the project folder (default "workflow").'),
    mode: str('"in_workspace": the folders are made inside the chat\'s folder; "dedicated": the project folder becomes a workspace of its own in container_path.',
      {enum: ['in_workspace', 'dedicated']}),
    container_path: str('For "dedicated": the existing folder (absolute) in which the project folder is made.')},
  required: ['display_name', 'project_filename']},
  ssh_setup: {type: 'object', properties: {
    label: str('A short name for the key (letters, digits, dashes): the key is ~/.ssh/id_ed25519_quillmere_<label>.'),
    alias: str('The Host alias to add to ~/.ssh/config for the key (with host).'),
    host: str('The host name the alias stands for, e.g. codeberg.org (with alias).'),
    comment: str('The key\'s comment (default "quillmere-<label>").')},
  required: ['label']},
  forge_create_release: {type: 'object', properties: {
    forge: FORGE,
    host: str('The instance\'s host, for a self-hosted forge (or a GitLab of its own).'),
    owner: str('The repository\'s owner (user or organisation).'),
    repo: str('The repository\'s name.'),
    tag: str('The tag the release is for.'),
    title: str('The release\'s title.'),
    body: str('The release notes (Markdown).'),
    artifacts: {type: 'array', items: {type: 'string'}, description: 'Files to attach, relative to the chat\'s repository folder.'},
    target_commitish: str('The branch or commit the tag is made from when it does not exist yet.')},
  required: ['forge', 'owner', 'repo', 'tag', 'title']},
  git_identity_propose: {type: 'object', properties: {
    identity_id: str('The identity\'s id, as git_identities lists it.'),
    remote: str('The remote whose commits it authors (a name or an address), as shown to the user.'),
    reason: str('Why this identity, in one sentence for the user.')},
  required: ['identity_id']},
  forge_pat_propose: {type: 'object', properties: {
    forge: FORGE,
    name: str('A name for the token (no ":" and at most 64 characters), e.g. "release ci".'),
    host: str('The instance\'s host, for a self-hosted forge.'),
    scopes: {type: 'array', items: {type: 'string'}, description: 'What the token should allow, as the forge names it (e.g. "repo"), shown to the user.'},
    reason: str('Why the token is needed, in one sentence for the user.')},
  required: ['forge', 'name']},
});

const text = (v) => (typeof v === 'string' ? v : '');
const trimmed = (v) => text(v).trim();
const texts = (v) => (Array.isArray(v) ? v.filter((s) => typeof s === 'string') : []);
const LINE_BREAK = /[\r\n]/;

// The key label as the SSH assistant makes it (lower-case letters and digits, dashes between).
export function sanitizeLabel(label) {
  let out = '';
  for (const ch of text(label)) {
    if (/^[A-Za-z0-9]$/.test(ch)) out += ch.toLowerCase();
    else if (out && !out.endsWith('-')) out += '-';
  }
  return out.replace(/^-+|-+$/g, '');
}

// A folder name of the scaffold, or the refusal the scaffold itself gives.
function nameProblem(value, label) {
  const name = text(value).trim();
  if (!name || name === '.' || name === '..' || /[/\\\0]/.test(name)) return `Invalid ${label}: '${text(value)}'`;
  return null;
}

// An artefact path as the release card lists it: relative to the repository folder, inside it.
function artifactProblem(path) {
  if (!path.trim()) return 'an artifact path is empty';
  if (path.startsWith('/') || path.startsWith('~')) return `the artifact '${path}' is not relative to the repository's folder`;
  if (path.split(/[\\/]/).includes('..')) return `the artifact '${path}' leaves the repository's folder`;
  return null;
}

function patNameProblem(name) {
  if (!name.trim()) return 'the PAT name is empty: refuse';
  if ([...name].length > 64) return 'the PAT name is too long (64 chars max)';
  if (/[:\n]/.test(name)) return 'the PAT name must not contain \':\' or newlines';
  return null;
}

// The card a call proposes, or the error the model is answered with. `folder` is the chat's
// folder (the first it is bound to), or null; `identities` the user's git identities, for the
// identity picker. A call that carries a secret is refused: the secret never rides a parameter.
export function proposeCard(name, args, {folder = null, identities = []} = {}) {
  const a = args && typeof args === 'object' && !Array.isArray(args) ? args : {};
  const card = {call_id: null, status: 'proposed'};
  switch (name) {
    case 'propose_workflow_project': {
      const mode = a.mode === undefined ? 'in_workspace' : a.mode;
      if (mode !== 'in_workspace' && mode !== 'dedicated') {
        return {error: `Invalid mode: '${text(mode)}' (expected "in_workspace" or "dedicated")`};
      }
      const names = {project_filename: trimmed(a.project_filename), repo_filename: trimmed(a.repo_filename) || 'repo',
        workflow_filename: trimmed(a.workflow_filename) || 'workflow'};
      for (const [key, label] of [['project_filename', 'project filename'], ['repo_filename', 'repo filename'],
        ['workflow_filename', 'workflow filename']]) {
        const problem = nameProblem(a[key] === undefined && key !== 'project_filename' ? names[key] : a[key], label);
        if (problem) return {error: problem};
      }
      if (names.repo_filename === names.workflow_filename) return {error: 'the repo and workflow folders need two different names'};
      const container = mode === 'dedicated' ? trimmed(a.container_path) : folder;
      if (!container) {
        return {error: mode === 'dedicated' ? 'a dedicated project needs container_path: the existing folder it is made in'
          : 'this chat has no folder bound: bind the workspace first, or propose a dedicated project with its container_path'};
      }
      if (mode === 'dedicated' && !container.startsWith('/')) return {error: `container_path must be absolute: '${container}'`};
      return {card: {...card, mode, container_path: container, display_name: trimmed(a.display_name), ...names}};
    }
    case 'ssh_setup': {
      const label = sanitizeLabel(a.label);
      if (!label) return {error: 'The key label is empty after sanitization — pick a short name (letters, digits, dashes).'};
      const alias = trimmed(a.alias);
      const host = trimmed(a.host);
      if (!alias !== !host) return {error: 'the alias and the host are both required for the config block'};
      if (LINE_BREAK.test(text(a.alias)) || LINE_BREAK.test(text(a.host))) return {error: 'the alias and the host must be one line each'};
      if ('passphrase' in a || 'private_key' in a) return {error: 'a passphrase is never a tool parameter: the user types it on the card'};
      const out = {...card, label, filename: `id_ed25519_quillmere_${label}`, alias, host};
      if (typeof a.comment === 'string') out.comment = a.comment;
      return {card: out};
    }
    case 'forge_create_release': {
      if ('token' in a) return {error: 'the token is never a tool parameter: it rides ~/.git-credentials (the user adds it on the card or in Settings → Forges)'};
      const forge = text(a.forge);
      if (!FORGES.includes(forge)) return {error: `unsupported forge: ${forge}`};
      const [owner, repo, tag] = [trimmed(a.owner), trimmed(a.repo), trimmed(a.tag)];
      if (!owner || !repo || !tag) return {error: 'the owner, the repo and the tag are all required'};
      const host = trimmed(a.host);
      if (!host && SELF_HOSTED.includes(forge)) return {error: `${forge} requires an explicit host (self-hosted instance)`};
      if (a.artifacts !== undefined && !Array.isArray(a.artifacts)) return {error: 'artifacts must be a list of file paths'};
      const artifacts = (a.artifacts || []).map((p) => (typeof p === 'string' ? p : null));
      if (artifacts.includes(null)) return {error: 'artifacts must be a list of file paths'};
      for (const p of artifacts) {
        const problem = artifactProblem(p);
        if (problem) return {error: problem};
      }
      if (artifacts.length && !folder) {
        return {error: 'artifacts come only from the repository\'s folder, and this chat has no folder bound: bind it first'};
      }
      const out = {...card, forge, host, owner, repo, tag, title: trimmed(a.title), body: text(a.body), artifacts};
      if (folder) out.folder = folder;
      if (trimmed(a.target_commitish)) out.target_commitish = trimmed(a.target_commitish);
      return {card: out};
    }
    case 'git_identity_propose': {
      const id = trimmed(a.identity_id);
      if (!id) return {error: 'identity_id is required: git_identities lists the identities with their ids'};
      const identity = (Array.isArray(identities) ? identities : []).find((i) => i && i.id === id);
      if (!identity) return {error: `git identity: no identity with id ${id} (git_identities lists them)`};
      if (identity.role === 'server') return {error: `the identity ${id} is a server login, not an author of commits`};
      if (!folder) return {error: 'this chat has no folder bound: the identity is applied to the repository of the chat\'s folder'};
      return {card: {...card, identity_id: id, label: text(identity.label), name: text(identity.name), email: text(identity.email),
        remote: trimmed(a.remote), reason: trimmed(a.reason), folder}};
    }
    case 'forge_pat_propose': {
      if ('token' in a) return {error: 'the token is never a tool parameter: the user pastes it on the card'};
      const forge = text(a.forge);
      if (!FORGES.includes(forge)) return {error: `unsupported forge: ${forge}`};
      const problem = patNameProblem(text(a.name));
      if (problem) return {error: problem};
      const host = trimmed(a.host);
      if (!host && SELF_HOSTED.includes(forge)) return {error: `${forge} requires an explicit host (self-hosted instance)`};
      return {card: {...card, kind: 'forge_pat', forge, name: text(a.name).trim(), host, scopes: texts(a.scopes), reason: trimmed(a.reason)}};
    }
    default:
      return {error: `"${name}" is not a card tool`};
  }
}

// What the model is told of a proposed card: the proposal as shown, and that nothing is done
// until the user decides on it.
export function cardAnswer(name, card) {
  const {status, call_id: _callId, ...proposal} = card;
  return JSON.stringify({card: CARD_FIELDS[name], status, proposal,
    note: 'The card is shown to the user in the chat. Nothing was done: only the user\'s decision on the card acts, and its '
      + 'outcome is shown there. Do not call the tool again for this proposal; tell the user what the card asks of them.'});
}

// The card fields of an answer's record from its cards ({field: [card]}).
export function cardFields(cards) {
  const out = {};
  for (const {field, card} of Array.isArray(cards) ? cards : []) (out[field] ||= []).push(card);
  return out;
}

// The cards a stored message carries, in the order it shows them: [{field, card}].
export function messageCards(message) {
  const out = [];
  for (const field of CARD_ORDER) {
    const list = message ? message[field] : null;
    for (const card of Array.isArray(list) ? list : []) {
      if (card && typeof card === 'object' && typeof card.status === 'string' && (field !== 'proposal' || card.kind === 'forge_pat')) {
        out.push({field, card});
      }
    }
  }
  return out;
}

// The field's list with the card of `callId` changed; the other cards as they were.
export function withCard(list, callId, change) {
  return (Array.isArray(list) ? list : []).map((c) => (c && c.call_id === callId ? {...c, ...change} : c));
}

// The requests of the decisions.

export function scaffoldRequest(card, agentname) {
  const req = {mode: card.mode, container_path: card.container_path, project_filename: card.project_filename,
    display_name: card.display_name, repo_filename: card.repo_filename, workflow_filename: card.workflow_filename};
  if (card.mode === 'dedicated' && agentname) req.agent_name = agentname;
  return req;
}

export function keygenRequest(card, passphrase) {
  const req = {label: card.label};
  if (typeof card.comment === 'string') req.comment = card.comment;
  if (card.alias && card.host) { req.alias = card.alias; req.host = card.host; }
  if (passphrase) req.passphrase = passphrase;
  return req;
}

// What the key's test connects to: the alias of its block, else the host.
export function testTarget(card) {
  return card.alias || card.host || '';
}

export function releaseRequest(card) {
  const req = {forge: card.forge, owner: card.owner, repo: card.repo, tag: card.tag, title: card.title, body: card.body || '',
    artifacts: Array.isArray(card.artifacts) ? card.artifacts : []};
  if (card.host) req.host = card.host;
  if (card.target_commitish) req.target_commitish = card.target_commitish;
  if (card.folder) req.workspace = card.folder;
  return req;
}

// The host a release's token is read for: the one the card names, else the forge's own.
export function releaseHost(card) {
  if (card.host) return card.host;
  return {github: 'api.github.com', gitlab: 'gitlab.com', codeberg: 'codeberg.org'}[card.forge] || '';
}

// A failed publish that a token pasted on the card may mend: none stored, or one without the
// write scope (the forge's own words say so).
export function wantsToken(error) {
  return /No token is stored for|lacks the write scope/.test(text(error));
}

// The token form of a card as the token commands take it (Settings → Forges uses the same).
export function tokenForm(card, token) {
  return {forge: card.forge, name: card.name || `release ${card.tag || ''}`.trim(), token, account: '', host: card.host || ''};
}

// What the card keeps of a stored token: never the token.
export function storedTokenOutcome(seen, added) {
  const ok = seen && seen.introspected === true;
  return {account: ok ? text(seen.account) : '', scopes: ok ? texts(seen.scopes) : [], access: ok ? text(seen.access) : '',
    introspected: !!ok, is_default: !!(added && added.is_default)};
}
