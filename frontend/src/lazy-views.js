// The main frame's views, each with the panels behind it, are loaded when first opened: the frame
// after a login shows the sidebar and the agents' list, and keeping every other view's code (an
// agent's own page included) in the page from the start only costs its memory.
const LOADERS = {
  agent: () => import('./screens/agent-page.jsx').then((m) => m.AgentDetail),
  session: () => import('./screens/session.jsx').then((m) => m.SessionView),
  workspaces: () => import('./screens/workspaces.jsx').then((m) => m.WorkspacesView),
  settings: () => import('./screens/settings.jsx').then((m) => m.SettingsView),
  tasks: () => import('./screens/tasks.jsx').then((m) => m.TasksView),
  calendar: () => import('./screens/calendar.jsx').then((m) => m.CalendarView),
  apps: () => import('./screens/companion-apps.jsx').then((m) => m.CompanionAppsView),
  files: () => import('./screens/files.jsx').then((m) => m.FilesView),
  models: () => import('./screens/models.jsx').then((m) => m.ModelsView),
  setup: () => import('./screens/setup.jsx').then((m) => m.SetupView),
};

const loading = new Map();
const loaded = new Map();

// The view's component once it has loaded, else null.
export function loadedView(name) {
  return loaded.get(name) ?? null;
}

// Resolves with the view's component; a failed load is tried again on the next call. `loaders`
// stands in for the page's own modules in tests.
export function viewReady(name, loaders = LOADERS) {
  let pending = loading.get(name);
  if (!pending) {
    const load = loaders[name];
    if (!load) return Promise.reject(new Error('no such view: ' + name));
    pending = load().then((view) => { loaded.set(name, view); return view; });
    pending.catch(() => { loading.delete(name); });
    loading.set(name, pending);
  }
  return pending;
}
