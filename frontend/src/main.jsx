// The page's entry: decides the first screen and shows it inside the window's frame.
import {render} from 'preact';
import {account} from './api.js';
import {showMainWindow} from './app-frame.jsx';
import {decideStartScreen} from './flow.js';
import {screenTextsReady, setBackendCatalogue, setLanguage, t} from './i18n.js';
import {notify} from './state.js';
import {installContextMenu} from './context-menu.js';
import {installLinkGuard} from './links.js';
import {keepWindowRect, restoreWindowRect} from './window-layout.js';
import {editorFileOf, editorFolderOf} from './editor-logic.js';

fetch('/i18n/catalogue.json').then((r) => r.json()).then(setBackendCatalogue, () => {});
// The interface language of the account, when it can be read before the first screen.
account.profile().then((p) => setLanguage(p.config.preferred_language), () => {});
installLinkGuard(document);
// The page's own menu of text in place of the web engine's (Back, Reload, Inspect).
installContextMenu(document, {label: (action) => t('menu.' + action), onError: () => notify(t('menu.clipboard_refused'))});
// An editor window shows one folder (its address names it); every other window is the main one.
const editorFolder = editorFolderOf(location.hash);
if (editorFolder) {
  Promise.all([import('./screens/editor.jsx'), screenTextsReady()]).then(([{EditorWindow}]) => {
    render(<EditorWindow root={editorFolder} file={editorFileOf(location.hash)} />, document.getElementById('app'));
  });
} else {
  // Asked before the first render: the effects of a render run only after its frame is painted,
  // and the first screen waits for this answer.
  showMainWindow(document, decideStartScreen());
  // The window where it was left last time; from then on its place and size are kept.
  restoreWindowRect().catch(() => {}).finally(() => keepWindowRect());
}
