// Which folders a chat may use, as this page bound them, and the file activity rows of a chat.
//
// A binding lives in the back end for as long as the program runs (its confined child and its
// token end with the program), and the back end has no command that lists it, so the page keeps
// what each bind answered: per session the folders with their access level. A bind replaces the
// list, adding a folder extends it, unbinding empties it; a failed command changes nothing.
//
// The page also keeps, in the window's session storage, how each chat got its folders (the
// workspace, the folder, the added folders), so that a reload of the page can show them again. A
// kept binding is shown as bound only once the back end has confirmed it (restoreBinding): the back
// end may have dropped it meanwhile, and a chat must never look bound when it is not; one that
// could not be checked is shown as not confirmed, so that it can still be unbound.
import {signal} from '@preact/signals';
import {access as accessApi, binder} from './api.js';

// sessionId -> {folders: [{path, name, access: 'read_write' | 'read', workspace: boolean}]}
const bound = new Map();
// Counts the changes of any chat's binding, so that a folder panel shows a bind made elsewhere
// (an agent's bind_workspace) at once.
export const bindingChanges = signal(0);
const changed = () => { bindingChanges.value += 1; };

// sessionId -> how many binding commands the user has started for it in this page, so that a
// confirmation still under way never overwrites what the user did meanwhile.
const touched = new Map();
// sessionId -> the confirmation under way.
const confirming = new Map();

// Kept per session: {agent, workspace: {workspace_id, name, last_known_path} | null,
// folder: string | null, added: [path], folders} (the `folders` of the shown binding).
const KEPT = 'qm-folder-bindings';
const NO_BINDING = /no current binding to elevate/;

function keptAll() {
  try {
    const all = JSON.parse(globalThis.sessionStorage.getItem(KEPT) || '{}');
    return all && typeof all === 'object' && !Array.isArray(all) ? all : {};
  } catch { return {}; }
}

function keep(sessionId, record) {
  try {
    const all = keptAll();
    if (record) all[sessionId] = record; else delete all[sessionId];
    globalThis.sessionStorage.setItem(KEPT, JSON.stringify(all));
  } catch { /* no storage: a reload shows no folders until the chat is bound again */ }
}

function kept(sessionId) {
  const r = keptAll()[sessionId];
  if (!r || typeof r !== 'object' || typeof r.agent !== 'string' || !Array.isArray(r.folders)) return null;
  return {...r, added: Array.isArray(r.added) ? r.added.filter((p) => typeof p === 'string') : []};
}

function show(sessionId, state, record) {
  if (state) bound.set(sessionId, state); else bound.delete(sessionId);
  keep(sessionId, state ? {...record, folders: state.folders} : null);
  changed();
  return state;
}

const touch = (sessionId) => touched.set(sessionId, (touched.get(sessionId) || 0) + 1);

export function bindingOf(sessionId) {
  return bound.get(sessionId) || null;
}

// The workspace a shown binding was made from (the one the workspace drop-down shows), or null.
export function boundWorkspaceId(state) {
  const folder = state && Array.isArray(state.folders) ? state.folders.find((f) => f.workspace && f.workspace_id) : null;
  return folder ? folder.workspace_id : null;
}

export function forgetBindings() {
  bound.clear();
  touched.clear();
  try { globalThis.sessionStorage.removeItem(KEPT); } catch { /* no storage */ }
}

// Binds the chat to `workspace` ({workspace_id, name, last_known_path}); the agent's access to it
// is its member level there. Null when no scope resolved: the chat is unbound then.
async function applyWorkspace({agentname, sessionId, workspace, api, access, still = () => true}) {
  const info = await api.bindSession(agentname, sessionId, workspace.workspace_id);
  if (!still()) return bindingOf(sessionId);
  if (!info) return show(sessionId, null);
  let level = 'read_write';
  try {
    level = (await access.fileAccess(workspace.workspace_id, agentname)) === 'read' ? 'read' : 'read_write';
  } catch { /* the level stays the default of a workspace without a recorded member level */ }
  if (!still()) return bindingOf(sessionId);
  const state = {folders: [{path: workspace.last_known_path || info.folder, name: workspace.name || null, access: level,
    workspace: true, workspace_id: workspace.workspace_id}]};
  const {workspace_id, name = null, last_known_path = null} = workspace;
  return show(sessionId, state, {agent: agentname, workspace: {workspace_id, name, last_known_path}, folder: null, added: []});
}

// Binds the chat to exactly `folder`, read and write, in place of whatever it had.
async function applyFolder({agentname, sessionId, folder, api, still = () => true}) {
  const info = await api.bindFolder(agentname, sessionId, folder);
  if (!still()) return bindingOf(sessionId);
  const state = {folders: [{path: info.folder, name: null, access: 'read_write', workspace: false}]};
  return show(sessionId, state, {agent: agentname, workspace: null, folder: info.folder, added: []});
}

// Adds `folder`, read and write, to what the chat may use.
async function applyAdded({agentname, sessionId, folder, api, still = () => true}) {
  const info = await api.addFolder(agentname, sessionId, folder);
  if (!still()) return bindingOf(sessionId);
  const before = bound.get(sessionId) || {folders: []};
  const record = kept(sessionId) || {agent: agentname, workspace: null, folder: null, added: []};
  const state = {folders: [...before.folders.filter((f) => f.path !== info.folder),
    {path: info.folder, name: null, access: 'read_write', workspace: false}]};
  return show(sessionId, state, {...record, added: [...record.added.filter((p) => p !== info.folder), info.folder]});
}

// A command of the user waits for a confirmation of the same session still under way (which stops
// at its next step), so that the back end gets the user's command last.
async function settled(sessionId) {
  const pending = confirming.get(sessionId);
  if (pending) await pending.catch(() => {});
}

export async function bindWorkspace({agentname, sessionId, workspace, api = binder, access = accessApi}) {
  touch(sessionId);
  await settled(sessionId);
  return applyWorkspace({agentname, sessionId, workspace, api, access});
}

export async function bindFolder({agentname, sessionId, folder, api = binder}) {
  touch(sessionId);
  await settled(sessionId);
  return applyFolder({agentname, sessionId, folder, api});
}

export async function addFolder({agentname, sessionId, folder, api = binder}) {
  touch(sessionId);
  await settled(sessionId);
  return applyAdded({agentname, sessionId, folder, api});
}

export async function unbind({agentname, sessionId, api = binder}) {
  touch(sessionId);
  await settled(sessionId);
  await api.revoke(agentname, sessionId);
  return show(sessionId, null);
}

// The chat's folders after a reload of the page: what this page bound for the session earlier in
// this window, once the back end has confirmed it; null when nothing is kept or the back end no
// longer holds it.
//
// - A binding with a folder this page granted read and write (the bound folder or an added one)
//   is asked about by adding that folder again: for a session without a binding the back end
//   refuses ("no current binding to elevate") and changes nothing, so a dropped binding is never
//   bound again behind the user's back. For a bound session the access stays the same, and the
//   binding is then rebuilt as the user made it (the workspace or the folder, then each added
//   folder), which also drops the repeated entry of the question.
// - A workspace alone is bound again to the same workspace: for a session that still has that
//   scope the back end starts nothing and only renews its token, and answers with the binding.
//
// A failure shows what is known to be held and throws. When the check itself fails (a sandbox
// child that does not start, for instance), the back end keeps what it had, most likely the
// binding: the kept folders are then shown marked as not confirmed (`unconfirmed` holds the
// error), so that the user still sees them and can unbind them; the record stays for the next
// load. An answer that comes after the user bound or unbound the chat meanwhile is left out.
export function restoreBinding({agentname, sessionId, api = binder, access = accessApi}) {
  if (bound.has(sessionId)) return Promise.resolve(bound.get(sessionId));
  if (confirming.has(sessionId)) return confirming.get(sessionId);
  const record = kept(sessionId);
  if (!record) return Promise.resolve(null);
  const started = touched.get(sessionId) || 0;
  const overtaken = () => (touched.get(sessionId) || 0) !== started;
  const still = () => !overtaken();
  const run = async () => {
    // Another agent's binding of the session is not this chat's, and a record without a
    // workspace or a folder cannot be rebuilt.
    if (record.agent !== agentname || !(record.workspace || typeof record.folder === 'string')) return show(sessionId, null);
    const asked = record.added.at(-1) ?? record.folder;
    const unconfirmed = (e) => {
      if (overtaken()) return bindingOf(sessionId);
      bound.set(sessionId, {folders: record.folders, unconfirmed: String((e && e.message) || e)});
      changed();
      throw e;
    };
    if (typeof asked === 'string') {
      try {
        await api.addFolder(agentname, sessionId, asked);
      } catch (e) {
        if (overtaken()) return bindingOf(sessionId);
        if (NO_BINDING.test(String(e && e.message))) return show(sessionId, null);
        return unconfirmed(e);
      }
      if (overtaken()) return bindingOf(sessionId);
      bound.set(sessionId, {folders: record.folders});
      changed();
    }
    let state;
    if (record.workspace) {
      try {
        state = await applyWorkspace({agentname, sessionId, workspace: record.workspace, api, access, still});
      } catch (e) {
        // Binding the workspace again is the check itself when nothing was asked before it.
        if (typeof asked === 'string') throw e;
        return unconfirmed(e);
      }
    } else {
      state = await applyFolder({agentname, sessionId, folder: record.folder, api, still});
    }
    for (const folder of record.added) {
      if (!state || overtaken()) break;
      state = await applyAdded({agentname, sessionId, folder, api, still});
    }
    return overtaken() ? bindingOf(sessionId) : state;
  };
  const confirmation = run().finally(() => confirming.delete(sessionId));
  confirming.set(sessionId, confirmation);
  return confirmation;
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
