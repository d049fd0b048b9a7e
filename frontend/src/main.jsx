// The page's entry: decides the first screen and shows it inside the window's frame.
import {render} from 'preact';
import {signal} from '@preact/signals';
import {useEffect} from 'preact/hooks';
import {account} from './api.js';
import {Notices, ResizeGrips, TitleBar} from './components.jsx';
import {decideStartScreen} from './flow.js';
import {setBackendCatalogue, setLanguage, t} from './i18n.js';
import {FirstRun, Lock, QuickSettings} from './screens/account.jsx';
import {mainFrameReady} from './lazy-main-frame.js';
import {notify, screen, startupError} from './state.js';
import {installContextMenu} from './context-menu.js';
import {installLinkGuard} from './links.js';
import {keepWindowRect, restoreWindowRect} from './window-layout.js';
import {editorFileOf, editorFolderOf} from './editor-logic.js';

// The main frame's component once its module is in (see lazy-main-frame.js).
const mainFrame = signal(null);

// Which screen comes first (see below).
let startScreen = null;

function failed(e) {
  startupError.value = e;
  screen.value = 'failed';
}

function App() {
  useEffect(() => {
    startScreen.then((s) => { screen.value = s; }, failed);
  }, []);
  useEffect(() => {
    if (screen.value === 'loading') return;
    if (screen.value === 'main' && !mainFrame.value) {
      mainFrameReady().then((m) => { mainFrame.value = m.MainFrame; }, failed);
      return;
    }
    if (screen.value === 'first-run' || screen.value === 'lock') {
      // The moment the first screen a user can act on is on screen, for the start-up measurement:
      // a task queued from the frame callback runs once that frame is painted. (These screens read
      // the main frame when the user sends them, see account.jsx.)
      if (!performance.getEntriesByName('qm-first-screen').length) {
        requestAnimationFrame(() => setTimeout(() => performance.mark('qm-first-screen'), 0));
      }
    } else {
      // Any other screen leads to the main one: it is read from now on.
      mainFrameReady().then((m) => { mainFrame.value = m.MainFrame; }, () => {});
    }
  }, [screen.value]);
  // The main screen waits on the loading line until its module is in.
  const shown = screen.value === 'main' && !mainFrame.value ? 'loading' : screen.value;
  const MainFrame = mainFrame.value;
  let body;
  switch (shown) {
    case 'first-run': body = <FirstRun />; break;
    case 'quick-settings': body = <QuickSettings />; break;
    case 'lock': body = <Lock />; break;
    case 'main': body = <MainFrame />; break;
    case 'failed': body = <p class="error" role="alert">{startupError.value && startupError.value.message}</p>; break;
    default: body = <p class="muted" role="status">{t('app.loading')}</p>;
  }
  return (
    <div class={'window screen-' + shown} data-screen={shown}>
      <TitleBar />
      <ResizeGrips />
      <Notices />
      <div class="window-body">{body}</div>
    </div>
  );
}

fetch('/i18n/catalogue.json').then((r) => r.json()).then(setBackendCatalogue, () => {});
// The interface language of the account, when it can be read before the first screen.
account.profile().then((p) => setLanguage(p.config.preferred_language), () => {});
installLinkGuard(document);
// The page's own menu of text in place of the web engine's (Back, Reload, Inspect).
installContextMenu(document, {label: (action) => t('menu.' + action), onError: () => notify(t('menu.clipboard_refused'))});
// An editor window shows one folder (its address names it); every other window is the main one.
const editorFolder = editorFolderOf(location.hash);
if (editorFolder) {
  import('./screens/editor.jsx').then(({EditorWindow}) => {
    render(<EditorWindow root={editorFolder} file={editorFileOf(location.hash)} />, document.getElementById('app'));
  });
} else {
  // Asked before the first render: the effects of a render run only after its frame is painted,
  // and the first screen waits for this answer.
  startScreen = decideStartScreen();
  render(<App />, document.getElementById('app'));
  // The window where it was left last time; from then on its place and size are kept.
  restoreWindowRect().catch(() => {}).finally(() => keepWindowRect());
}
