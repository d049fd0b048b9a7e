// The page's entry: decides the first screen and shows it inside the window's frame.
import {render} from 'preact';
import {useEffect} from 'preact/hooks';
import {account} from './api.js';
import {Notices, TitleBar} from './components.jsx';
import {decideStartScreen} from './flow.js';
import {setBackendCatalogue, setLanguage, t} from './i18n.js';
import {FirstRun, Lock, QuickSettings} from './screens/account.jsx';
import {MainFrame} from './screens/main-frame.jsx';
import {screen, startupError} from './state.js';
import {installLinkGuard} from './links.js';

function App() {
  useEffect(() => {
    decideStartScreen().then((s) => { screen.value = s; }, (e) => { startupError.value = e; screen.value = 'failed'; });
  }, []);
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
      <Notices />
      <div class="window-body">{body}</div>
    </div>
  );
}

fetch('/i18n/catalogue.json').then((r) => r.json()).then(setBackendCatalogue, () => {});
// The interface language of the account, when it can be read before the first screen.
account.profile().then((p) => setLanguage(p.config.preferred_language), () => {});
installLinkGuard(document);
render(<App />, document.getElementById('app'));
