// The desktop assistant's tools that the page carries out itself (the back end only answers them
// as a backstop): open_url opens a web address in the machine's default browser, open_file a file
// in the suitable application or the one named, and bind_workspace binds this chat to a workspace
// the agent is a member of. Also: which desktop calls ask the user first, and what a desktop
// call's card shows of what the agent asked for.
import {call, workspaces} from './api.js';
import {bindWorkspace} from './folder-binding.js';

export const PAGE_API = {
  urlOptions: () => call('desktop_url_open_options'),
  openUrlWith: (url, appId) => call('desktop_open_url_with', {url, appId}),
  fileGuard: (path) => call('desktop_open_file_guard', {path}),
  openDefault: (path) => call('desktop_open_default_app', {path}),
  openWith: (path, appId) => call('desktop_open_with', {path, appId}),
  workspaces: () => workspaces.recent(),
  members: (workspaceId) => workspaces.members(workspaceId),
  bind: (args) => bindWorkspace(args),
};

// A refusal written for the agent: the tool's error text.
export class PageToolError extends Error {}

const text = (args, key) => (args && typeof args[key] === 'string' ? args[key].trim() : '');
function required(args, key) {
  const value = text(args, key);
  if (!value) throw new PageToolError(`Missing required parameter: ${key}`);
  return value;
}

export const PAGE_TOOLS = {
  async open_url(args, {api}) {
    const url = required(args, 'url');
    const options = await api.urlOptions();
    const browser = options && options.default;
    if (!browser || typeof browser.app_id !== 'string') {
      throw new PageToolError('No default web browser is set on this machine: tell the user the address instead.');
    }
    // The back end checks the address (http and https only, no control characters).
    await api.openUrlWith(url, browser.app_id);
    return {app_id: browser.app_id, name: browser.name ?? browser.app_id, opened: true, url};
  },

  async open_file(args, {api}) {
    const path = required(args, 'path');
    const guard = await api.fileGuard(path);
    if (guard && guard.denied) {
      throw new PageToolError(`Path '${path}' is a protected location — the Desktop Assistant never routes credential stores or the Quillmere vault.`);
    }
    if (!guard || !guard.exists) throw new PageToolError(`No such file: ${path}`);
    const app = text(args, 'app');
    if (app) await api.openWith(guard.absolute, app);
    else await api.openDefault(guard.absolute);
    return app ? {app, opened: true, path: guard.absolute} : {opened: true, path: guard.absolute};
  },

  async bind_workspace(args, {api, agentname, sessionId}) {
    const name = required(args, 'workspace_name');
    if (!sessionId) throw new PageToolError('bind_workspace binds a chat: this call came from no chat session.');
    const list = await api.workspaces();
    const wanted = name.toLowerCase();
    const named = (Array.isArray(list) ? list : []).filter((w) => w && typeof w.name === 'string' && w.name.trim().toLowerCase() === wanted);
    const mine = [];
    for (const w of named) {
      const members = await api.members(w.workspace_id);
      if (Array.isArray(members) && members.some((m) => m && m.agentname === agentname)) mine.push(w);
    }
    if (!named.length) throw new PageToolError(`No workspace is named '${name}': ask the user which workspace they mean.`);
    if (!mine.length) {
      throw new PageToolError(`You are not a member of the workspace '${name}': the user can add you to it on the workspace's page.`);
    }
    if (mine.length > 1) throw new PageToolError(`Several of your workspaces are named '${name}': ask the user which one they mean.`);
    const state = await api.bind({agentname, sessionId, workspace: mine[0]});
    if (!state) throw new PageToolError(`The workspace '${name}' gave no folder to bind: the chat is unbound now.`);
    const folder = state.folders[0];
    return {access: folder.access, bound: true, folder: folder.path, workspace_id: mine[0].workspace_id, workspace_name: mine[0].name};
  },
};

// Runs one of the page's tools; {content, error} as the model is answered.
export async function runPageTool(name, args, context) {
  try {
    let parsed = args;
    if (typeof parsed === 'string') { try { parsed = JSON.parse(parsed); } catch { parsed = {}; } }
    const result = await PAGE_TOOLS[name](parsed && typeof parsed === 'object' ? parsed : {}, {api: PAGE_API, ...context});
    return {content: JSON.stringify(result), error: false};
  } catch (e) {
    if (e instanceof PageToolError) return {content: e.message, error: true};
    return {content: `${name} failed: ${e && e.message ? e.message : String(e)}`, error: true};
  }
}

// The desktop calls that change something outside the agent's folders or capture the screen: each
// waits on its card for the user's Allow (unless the agent's binding waives a tool's approval;
// run_command and take_screenshot never run without the user's proof).
export const DESKTOP_ASKS = new Set(['launch_app', 'close_app', 'close_app_force', 'open_url', 'open_file', 'open_files',
  'take_screenshot', 'run_command']);

// What a desktop call's card shows of what the agent asked for: rows [kind, value] (kind one of
// 'app', 'window', 'file', 'files', 'url', 'workspace'), and the captured picture's path once a
// capture came back. Null for any other tool.
export function desktopAsked(name, args, result) {
  const a = args && typeof args === 'object' ? args : {};
  const rows = [];
  const add = (kind, value) => { if (typeof value === 'string' && value.trim()) rows.push([kind, value.trim()]); };
  switch (name) {
    case 'launch_app': add('app', a.app_id); add('file', a.file); break;
    case 'focus_app': case 'close_app': case 'close_app_force': add('window', a.app); break;
    case 'open_file': add('file', a.path); add('app', a.app); break;
    case 'open_url': add('url', a.url); break;
    case 'bind_workspace': add('workspace', a.workspace_name); break;
    case 'open_files': {
      const paths = typeof a.paths === 'string' ? [a.paths] : Array.isArray(a.paths) ? a.paths.filter((p) => typeof p === 'string') : [];
      if (paths.length) rows.push(['files', paths.map((p) => p.trim()).filter(Boolean).join('\n')]);
      break;
    }
    case 'take_screenshot': break;
    default: return null;
  }
  const image = name === 'take_screenshot' && result && typeof result.path === 'string' && result.path ? result.path : null;
  return {rows, image};
}
