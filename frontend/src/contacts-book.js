// The contact book's entries as the page edits them and back: the visibility choice with its
// comma-separated ids, and the networks each kind may carry.
export const KINDS = ['email', 'social', 'messenger', 'phone'];
export const NETWORKS = {
  email: [],
  phone: [],
  social: ['x', 'linkedin', 'mastodon', 'bluesky', 'instagram', 'reddit', 'github', 'custom'],
  messenger: ['telegram', 'signal', 'session', 'matrix', 'discord', 'custom'],
};

// {mode, ids} of a stored visibility: "none", "all_agents", {workspaces: [...]} or {agents: [...]}.
export function visibilityRow(visibility) {
  if (visibility && typeof visibility === 'object') {
    if (Array.isArray(visibility.workspaces)) return {mode: 'workspaces', ids: visibility.workspaces.join(', ')};
    if (Array.isArray(visibility.agents)) return {mode: 'agents', ids: visibility.agents.join(', ')};
  }
  return {mode: visibility === 'all_agents' ? 'all_agents' : 'none', ids: ''};
}

export function storedVisibility({mode, ids}) {
  if (mode === 'workspaces' || mode === 'agents') {
    return {[mode]: String(ids || '').split(',').map((s) => s.trim()).filter(Boolean)};
  }
  return mode === 'all_agents' ? 'all_agents' : 'none';
}

// A new entry of a kind: e-mail and phone carry no network, the others their first one.
export function blankEntry(kind = 'email') {
  return {kind, value: '', network: NETWORKS[kind][0] || null, display_name: '', scope: 'personal',
    description: '', visibility: 'all_agents', owner: 'external', owner_name: ''};
}

// The entry with another kind: the network is kept only where the new kind allows it.
export function withKind(entry, kind) {
  const allowed = NETWORKS[kind];
  const network = allowed.includes(entry.network) ? entry.network : (allowed[0] || null);
  return {...entry, kind, network};
}

// The 1-based entry number a save's message names ("entry #3 (...)"), or null.
export function entryNumberOf(message) {
  const m = /^entry #(\d+) /.exec(String(message || ''));
  return m ? Number(m[1]) : null;
}
