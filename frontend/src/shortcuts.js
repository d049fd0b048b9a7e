// The page's keyboard shortcuts: what each key does, the text that names it in tooltips and in the
// settings, and the one key handler of the window that runs them.
import {t} from './i18n.js';

// [action, key description, test of a keydown event]
export const SHORTCUTS = [
  ['new_chat', 'Ctrl+N', (e) => e.ctrlKey && !e.shiftKey && !e.altKey && e.key.toLowerCase() === 'n'],
  ['search', 'Ctrl+K', (e) => e.ctrlKey && !e.shiftKey && !e.altKey && e.key.toLowerCase() === 'k'],
  ['next_session', 'Ctrl+Page Down', (e) => e.ctrlKey && !e.altKey && e.key === 'PageDown'],
  ['previous_session', 'Ctrl+Page Up', (e) => e.ctrlKey && !e.altKey && e.key === 'PageUp'],
  ['settings', 'Ctrl+,', (e) => e.ctrlKey && !e.altKey && e.key === ','],
  ['stop', 'Escape', (e) => e.key === 'Escape' && !e.ctrlKey && !e.altKey],
];

export function shortcutKeys(action) {
  const row = SHORTCUTS.find(([a]) => a === action);
  return row ? row[1] : '';
}

// "Search sessions (Ctrl+K)", for a tooltip.
export function shortcutHint(action) {
  return `${t('shortcut.' + action)} (${shortcutKeys(action)})`;
}

// The action a key press asks for, or null. Escape belongs to the composer and to dialogs, which
// handle it themselves; the window handler leaves it to them.
export function shortcutOf(e) {
  if (e.isComposing || e.repeat) return null;
  for (const [action, , test] of SHORTCUTS) {
    if (action !== 'stop' && test(e)) return action;
  }
  return null;
}

// Installs the window's handler: `actions[action]()` runs for each shortcut pressed.
export function installShortcuts(target, actions) {
  const onKey = (e) => {
    const action = shortcutOf(e);
    if (!action || !actions[action]) return;
    e.preventDefault();
    actions[action]();
  };
  target.addEventListener('keydown', onKey);
  return () => target.removeEventListener('keydown', onKey);
}
