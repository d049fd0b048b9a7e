// Reloads of the lists the sidebar and the screens share.
import {agents, listen, sessions, workspaces} from './api.js';
import {t} from './i18n.js';
import {SessionList} from './session-list.js';
import {agentList, notify, selectedSession, view, workspaceList} from './state.js';

export async function refreshAgents() {
  try { agentList.value = await agents.list(); } catch (e) { notify(e); }
}

export async function refreshWorkspaces() {
  try { workspaceList.value = await workspaces.recent(); } catch (e) { notify(e); }
}

// The sidebar's sessions; it follows the back end's session events from the first use on.
export const sessionList = new SessionList((args) => agents.recentSessions(args));
let following = false;
export function followSessionEvents() {
  if (following) return;
  following = true;
  try { sessionList.follow(listen); } catch { following = false; }
}

// The name the interface shows for an agent: its display name, else its agent name.
export function agentName(agentname) {
  if (!agentname) return '';
  const agent = agentList.value.find((a) => a.agentname === agentname);
  return (agent && agent.display_name) || agentname;
}

// Opens a new chat with `agentname`; its entry is first in the sessions list at once. With
// `reuse`, a chat with that agent that is still empty is opened instead of making another.
export async function newChat(agentname, {reuse = false} = {}) {
  const empty = reuse ? sessionList.emptyChat(agentname) : null;
  if (empty) {
    sessionList.clearSearch();
    selectedSession.value = empty;
    view.value = 'session';
    return empty;
  }
  const label = t('chat.new_label', {name: agentName(agentname)});
  const session_id = 'chat-' + Date.now();
  const answer = await sessions.ensure(session_id, agentname, label);
  if (answer && answer.ok === false) throw new Error((answer.error && answer.error.message) || 'the session was not made');
  const summary = {session_id, agentname, label, archived: false, message_count: 0,
    updated_at: String(Math.floor(Date.now() / 1000))};
  sessionList.clearSearch();
  sessionList.apply({kind: 'created', session_id, session: summary});
  selectedSession.value = summary;
  view.value = 'session';
  return summary;
}
