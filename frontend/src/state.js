// What the whole page shares: which screen is up, the signed-in user, and the lists the sidebar
// shows. Screens change these; nothing else holds a second copy.
import {signal} from '@preact/signals';

// 'loading' | 'first-run' | 'quick-settings' | 'lock' | 'main' | 'failed'
export const screen = signal('loading');
export const startupError = signal(null);
// In the main frame: 'home' | 'agents' | 'agent' | 'session' | 'workspaces' | 'settings' | 'setup' | 'terminals' |
// 'tasks' | 'calendar'
export const view = signal('home');
export const selectedAgent = signal(null);
export const selectedSession = signal(null);
export const selectedWorkspace = signal(null);
export const user = signal(null);          // {username, first_name}
export const lockPrefill = signal(null);   // what logout handed back: {username, saved_password}
// Whom the lock screen greets before the login details are read: the name the program served it with.
export const lockGreeting = signal('');
export const agentList = signal([]);
export const workspaceList = signal([]);
// Errors that no form owns; each one shown until dismissed.
export const notices = signal([]);

export function notify(error) {
  const text = error && error.message ? error.message : String(error);
  notices.value = [...notices.value, {id: Date.now() + Math.random(), text}];
}

// A notice that informs (a reminder, a started task), shown beside the errors until dismissed,
// or for `timeout` milliseconds when one is given.
export function announce(text, {timeout = null} = {}) {
  const id = Date.now() + Math.random();
  notices.value = [...notices.value, {id, text: String(text), kind: 'info'}];
  if (timeout) setTimeout(() => dismiss(id), timeout);
}

export function dismiss(id) {
  notices.value = notices.value.filter((n) => n.id !== id);
}
