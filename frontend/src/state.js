// What the whole page shares: which screen is up, the signed-in user, and the lists the sidebar
// shows. Screens change these; nothing else holds a second copy.
import {signal} from '@preact/signals';

// 'loading' | 'first-run' | 'quick-settings' | 'lock' | 'main' | 'failed'
export const screen = signal('loading');
export const startupError = signal(null);
// In the main frame: 'home' | 'agents' | 'agent' | 'session' | 'workspaces' | 'settings' | 'setup' | 'terminals'
export const view = signal('home');
export const selectedAgent = signal(null);
export const selectedSession = signal(null);
export const selectedWorkspace = signal(null);
export const user = signal(null);          // {username, first_name}
export const lockPrefill = signal(null);   // what logout handed back: {username, saved_password}
export const agentList = signal([]);
export const workspaceList = signal([]);
// Errors that no form owns; each one shown until dismissed.
export const notices = signal([]);

export function notify(error) {
  const text = error && error.message ? error.message : String(error);
  notices.value = [...notices.value, {id: Date.now() + Math.random(), text}];
}

export function dismiss(id) {
  notices.value = notices.value.filter((n) => n.id !== id);
}
