// Which folders a chat may use, as this page bound them, and the file activity rows of a chat.
//
// A binding lives in the back end for as long as the program runs (its confined child and its
// token end with the program), and the back end has no command that lists it, so the page keeps
// what each bind answered: per session the folders with their access level. A bind replaces the
// list, adding a folder extends it, unbinding empties it; a failed command changes nothing.
import {signal} from '@preact/signals';
import {access as accessApi, binder} from './api.js';

// sessionId -> {folders: [{path, name, access: 'read_write' | 'read', workspace: boolean}]}
const bound = new Map();

// Counts the changes of any chat's binding, so that a folder panel shows a bind made elsewhere
// (an agent's bind_workspace) at once.
export const bindingChanges = signal(0);
const changed = () => { bindingChanges.value += 1; };

export function bindingOf(sessionId) {
  return bound.get(sessionId) || null;
}

export function forgetBindings() {
  bound.clear();
}

// Binds the chat to `workspace` ({workspace_id, name, last_known_path}); the agent's access to it
// is its member level there. Null when no scope resolved: the chat is unbound then.
export async function bindWorkspace({agentname, sessionId, workspace, api = binder, access = accessApi}) {
  const info = await api.bindSession(agentname, sessionId, workspace.workspace_id);
  if (!info) {
    bound.delete(sessionId);
    changed();
    return null;
  }
  let level = 'read_write';
  try {
    level = (await access.fileAccess(workspace.workspace_id, agentname)) === 'read' ? 'read' : 'read_write';
  } catch { /* the level stays the default of a workspace without a recorded member level */ }
  const state = {folders: [{path: workspace.last_known_path || info.folder, name: workspace.name || null, access: level,
    workspace: true}]};
  bound.set(sessionId, state);
  changed();
  return state;
}

// Binds the chat to exactly `folder`, read and write, in place of whatever it had.
export async function bindFolder({agentname, sessionId, folder, api = binder}) {
  const info = await api.bindFolder(agentname, sessionId, folder);
  const state = {folders: [{path: info.folder, name: null, access: 'read_write', workspace: false}]};
  bound.set(sessionId, state);
  changed();
  return state;
}

// Adds `folder`, read and write, to what the chat may use.
export async function addFolder({agentname, sessionId, folder, api = binder}) {
  const info = await api.addFolder(agentname, sessionId, folder);
  const before = bound.get(sessionId) || {folders: []};
  const state = {folders: [...before.folders.filter((f) => f.path !== info.folder),
    {path: info.folder, name: null, access: 'read_write', workspace: false}]};
  bound.set(sessionId, state);
  changed();
  return state;
}

export async function unbind({agentname, sessionId, api = binder}) {
  await api.revoke(agentname, sessionId);
  bound.delete(sessionId);
  changed();
  return null;
}

// The rows of the file-activity view from the audit listing: {key, time (a Date), op, path,
// allowed, reason (the deny reason's name or null)}; rows of another agent of the session are
// kept (the session's activity is all of it).
export function activityRows(records) {
  return (Array.isArray(records) ? records : []).map((r) => ({
    key: r.chain_index,
    time: new Date(Number(r.ts_secs) * 1000),
    op: String(r.op),
    path: String(r.path),
    allowed: r.decision === 'Allow',
    reason: r.decision === 'Allow' ? null : (r.deny_reason ?? null),
    agent: r.agent_id,
  }));
}
