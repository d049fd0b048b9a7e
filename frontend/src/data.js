// Reloads of the lists the sidebar and the screens share.
import {agents, workspaces} from './api.js';
import {agentList, notify, workspaceList} from './state.js';

export async function refreshAgents() {
  try { agentList.value = await agents.list(); } catch (e) { notify(e); }
}

export async function refreshWorkspaces() {
  try { workspaceList.value = await workspaces.recent(); } catch (e) { notify(e); }
}
