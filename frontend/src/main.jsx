// The page's entry: decides the first screen and shows it inside the window's frame.
import {render} from 'preact';
import {useEffect} from 'preact/hooks';
import {account} from './api.js';
import {Notices, ResizeGrips, TitleBar} from './components.jsx';
import {decideStartScreen} from './flow.js';
import {setBackendCatalogue, setLanguage, t} from './i18n.js';
import {FirstRun, Lock, QuickSettings} from './screens/account.jsx';
import {MainFrame} from './screens/main-frame.jsx';
import {screen, startupError} from './state.js';
import {installLinkGuard} from './links.js';
import {keepWindowRect, restoreWindowRect} from './window-layout.js';
import {editorFileOf, editorFolderOf} from './editor-logic.js';

function App() {
  useEffect(() => {
    decideStartScreen().then((s) => { screen.value = s; }, (e) => { startupError.value = e; screen.value = 'failed'; });
  }, []);
  // The moment the first screen a user can act on (first run or lock) is on screen, for the
  // start-up measurement: a task queued from the frame callback runs once that frame is painted.
  useEffect(() => {
    if ((screen.value === 'first-run' || screen.value === 'lock') && !performance.getEntriesByName('qm-first-screen').length) {
      requestAnimationFrame(() => setTimeout(() => performance.mark('qm-first-screen'), 0));
    }
  }, [screen.value]);
  let body;
  switch (screen.value) {
    case 'first-run': body = <FirstRun />; break;
    case 'quick-settings': body = <QuickSettings />; break;
    case 'lock': body = <Lock />; break;
    case 'main': body = <MainFrame />; break;
    case 'failed': body = <p class="error" role="alert">{startupError.value && startupError.value.message}</p>; break;
    default: body = <p class="muted" role="status">{t('app.loading')}</p>;
  }
  return (
    <div class={'window screen-' + screen.value} data-screen={screen.value}>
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
// The web engine's own menu (Back, Reload, Inspect) has no place in the application; text fields
// keep theirs for cutting and pasting.
document.addEventListener('contextmenu', (e) => {
  if (!(e.target.closest && e.target.closest('input, textarea'))) e.preventDefault();
});
// An editor window shows one folder (its address names it); every other window is the main one.
const editorFolder = editorFolderOf(location.hash);
if (editorFolder) {
  import('./screens/editor.jsx').then(({EditorWindow}) => {
    render(<EditorWindow root={editorFolder} file={editorFileOf(location.hash)} />, document.getElementById('app'));
  });
} else {
  render(<App />, document.getElementById('app'));
  // The window where it was left last time; from then on its place and size are kept.
  restoreWindowRect().catch(() => {}).finally(() => keepWindowRect());
}
