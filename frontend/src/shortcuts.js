// The page's keyboard shortcuts: what each key does, the keys the user chose for it, the text that
// names it in tooltips and in the settings, and the one key handler of the window that runs them.
//
// The user's choices are kept in the shortcuts preference of the user configuration, the list that
// also holds the apps offered in chats: one entry of that list, "keys:" followed by the changed
// bindings in URL query form ("keys:new_chat=Ctrl%2BJ&stop=Ctrl%2B."), comes first so the list's
// limit of seven never drops it; every other entry is an app. Keys left at their default are not
// stored, so a user who changed nothing has no such entry.
import {signal} from '@preact/signals';
import {t} from './i18n.js';

// [action, default keys], in the order the settings list them.
export const ACTIONS = [
  ['new_chat', 'Ctrl+N'],
  ['search', 'Ctrl+K'],
  ['next_session', 'Ctrl+Page Down'],
  ['previous_session', 'Ctrl+Page Up'],
  ['settings', 'Ctrl+,'],
  ['stop', 'Escape'],
];
const DEFAULTS = Object.fromEntries(ACTIONS);
const KEYS_PREFIX = 'keys:';
export const PREFERENCE_LIMIT = 7;

// The keys in force for every action.
export const bindings = signal({...DEFAULTS});

const MODIFIERS = new Set(['Control', 'Alt', 'AltGraph', 'Shift', 'Meta', 'Super', 'Hyper', 'OS', 'CapsLock', 'NumLock',
  'Fn', 'Dead', 'Unidentified', 'Process', 'Compose']);
const NAMED = {PageDown: 'Page Down', PageUp: 'Page Up', ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left',
  ArrowRight: 'Right', ' ': 'Space'};

// The text of a key press as bindings write it ("Ctrl+Shift+N", "Ctrl+Page Down", "Escape"), or
// null for a press of a modifier alone. Shift is named only for letters and named keys: for a sign
// it is already part of the sign typed.
export function keysOf(e) {
  const key = e.key;
  if (!key || MODIFIERS.has(key)) return null;
  const name = NAMED[key] || (key.length === 1 ? key.toUpperCase() : key);
  const shiftCounts = key.length > 1 || key.toLowerCase() !== key.toUpperCase();
  return (e.ctrlKey ? 'Ctrl+' : '') + (e.altKey ? 'Alt+' : '') + (e.metaKey ? 'Super+' : '')
    + (shiftCounts && e.shiftKey ? 'Shift+' : '') + name;
}

export function isDefault(action, keys) {
  return DEFAULTS[action] === keys;
}

// Splits the stored list into the apps and the changed bindings ({action: keys}); entries of the
// bindings that name no action or no keys are passed over, so a damaged entry means the defaults.
export function splitPreference(list) {
  const apps = [];
  const keys = {};
  let seen = false;
  for (const entry of Array.isArray(list) ? list : []) {
    if (typeof entry !== 'string') continue;
    if (!entry.startsWith(KEYS_PREFIX)) { apps.push(entry); continue; }
    if (seen) continue;
    seen = true;
    for (const [action, value] of new URLSearchParams(entry.slice(KEYS_PREFIX.length))) {
      if (action in DEFAULTS && value && !(action in keys)) keys[action] = value;
    }
  }
  return {apps, keys};
}

// The list to store for these apps and bindings: the bindings' entry first (only when a binding
// differs from its default), then as many apps as the limit leaves room for.
export function joinPreference(apps, keys) {
  const changed = Object.entries(keys).filter(([action, value]) => action in DEFAULTS && value && !isDefault(action, value));
  const head = changed.length ? [KEYS_PREFIX + new URLSearchParams(changed).toString()] : [];
  return [...head, ...apps.filter((a) => !a.trim().startsWith(KEYS_PREFIX))].slice(0, PREFERENCE_LIMIT);
}

// The bindings in force for a stored list: the defaults with the stored changes over them.
export function bindingsOf(list) {
  return {...DEFAULTS, ...splitPreference(list).keys};
}

// The keys with which every text field selects, copies, pastes, undoes and moves by words: a
// shortcut on them would take them from every field.
const EDITING = /^Ctrl\+(Shift\+)?(A|C|V|X|Z|Y|Insert|Backspace|Delete|Left|Right|Up|Down|Home|End)$/;

// Why `keys` cannot be the binding of `action` given the bindings now in force, or null. Keys that
// typing makes (a letter, a sign, Space, Enter) need Ctrl, Alt or Super, the keys of text editing
// stay the fields', and each keys text serves one action only.
export function bindingProblem(action, keys, current = bindings.value) {
  const base = keys.replace(/^((Ctrl|Alt|Super|Shift)\+)*/, '');
  const held = /^(Ctrl|Alt|Super)\+/.test(keys);
  if (!held && !(base === 'Escape' || /^F\d{1,2}$/.test(base))) return t('shortcut.needs_modifier', {keys: keysLabel(keys)});
  if (EDITING.test(keys)) return t('shortcut.editing', {keys: keysLabel(keys)});
  for (const [other, value] of Object.entries(current)) {
    if (other !== action && value === keys) return t('shortcut.taken', {keys: keysLabel(keys), action: t('shortcut.' + other)});
  }
  return null;
}

export function shortcutKeys(action) {
  return bindings.value[action] || '';
}

// The part names a keys text is written with ("Ctrl+Page Down"), mapped to their text keys.
const KEY_NAMES = {Ctrl: 'ctrl', Shift: 'shift', Escape: 'escape', 'Page Down': 'page_down', 'Page Up': 'page_up',
  Space: 'space', Enter: 'enter', Backspace: 'backspace', Delete: 'delete', Insert: 'insert', Home: 'home', End: 'end',
  Up: 'up', Down: 'down', Left: 'left', Right: 'right'};

// A keys text as the user reads it in the interface language ("Strg+Bild ab" for "Ctrl+Page Down"
// in German). Keys stay stored with their English names; only what is shown changes. A "+" key
// itself ("Ctrl++") keeps its sign.
export function keysLabel(keys) {
  if (!keys) return '';
  const parts = keys.split('+');
  const names = [];
  for (let i = 0; i < parts.length; i++) {
    if (parts[i] === '' && i === parts.length - 1) { names.push('+'); continue; }
    if (parts[i] === '') continue;
    names.push(KEY_NAMES[parts[i]] ? t('keyname.' + KEY_NAMES[parts[i]]) : parts[i]);
  }
  return names.join('+');
}

// The keys of `action` as the user reads them.
export function shortcutLabel(action) {
  return keysLabel(shortcutKeys(action));
}

// "Search sessions (Ctrl+K)", for a tooltip.
export function shortcutHint(action) {
  return `${t('shortcut.' + action)} (${shortcutLabel(action)})`;
}

// Whether a key press is the binding of `action`.
export function isShortcut(action, e) {
  if (e.isComposing || e.keyCode === 229) return false;
  const keys = keysOf(e);
  return keys !== null && keys === bindings.value[action];
}

// The action a key press asks for, or null. Stop belongs to the composer, the session and dialogs,
// which handle it themselves; the window handler leaves it to them.
export function shortcutOf(e) {
  if (e.isComposing || e.repeat) return null;
  const keys = keysOf(e);
  if (keys === null) return null;
  for (const [action] of ACTIONS) {
    if (action !== 'stop' && bindings.value[action] === keys) return action;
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
