// The program's own windows that an agent opens with launch_app: the back end announces each with
// "qm-internal-window-open" ({surface, file?}) and starts no process; the page shows the screen
// (settings, agents, the calendar), brings the hub forward, or opens the editor window (on the
// file's folder with the file open, else on the Home workspace).
import {call, editorFiles, listen, workspaces} from './api.js';
import {EVENTS} from './events.js';
import {baseName, editorLabel, editorUrl, parentOf} from './editor-logic.js';
import {t} from './i18n.js';
import {notify, view} from './state.js';

export const SURFACE_VIEWS = Object.freeze({settings: 'settings', agents: 'agents', thimracalendar: 'calendar'});

export const SURFACE_ACTIONS = {
  show: (name) => { view.value = name; },
  focusMain: () => call('plugin:window|set_focus', {label: 'main'}),
  homeFolder: () => workspaces.homePath(),
  openEditor: (folder, file) => editorFiles.openWindow(folder, editorLabel(folder), editorUrl(folder, file),
    t('editor.title', {name: baseName(folder)})),
};

// Opens what the payload names; resolves to what it did ('view', 'hub', 'editor') or null for a
// surface this page does not know.
export async function openSurface(payload, actions = SURFACE_ACTIONS) {
  const surface = payload && typeof payload.surface === 'string' ? payload.surface : null;
  if (surface && Object.hasOwn(SURFACE_VIEWS, surface)) {
    actions.show(SURFACE_VIEWS[surface]);
    await actions.focusMain();
    return 'view';
  }
  if (surface === 'hub') {
    await actions.focusMain();
    return 'hub';
  }
  if (surface === 'thimraeditor') {
    const file = typeof payload.file === 'string' && payload.file ? payload.file : null;
    const folder = file ? parentOf(file) : await actions.homeFolder();
    if (typeof folder !== 'string' || !folder) throw new Error(t('desktop.editor_no_folder'));
    await actions.openEditor(folder, file);
    return 'editor';
  }
  return null;
}

export function followInternalWindows(subscribe = listen, actions = SURFACE_ACTIONS) {
  return subscribe(EVENTS.internalWindowOpen, (payload) => { openSurface(payload, actions).catch(notify); });
}
