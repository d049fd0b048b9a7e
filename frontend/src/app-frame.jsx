// The main window's frame around whichever screen is up: the title bar, the resize grips, the
// notices and the screen itself. Kept apart from the page's entry so that the build can draw the
// first-run and lock screens with it ahead of time (tools/first-screens.mjs), as the markup the
// program serves before any script runs.
import {hydrate, render} from 'preact';
import {signal} from '@preact/signals';
import {useEffect} from 'preact/hooks';
import {Notices, ResizeGrips, TitleBar} from './components.jsx';
import {setLanguage, t} from './i18n.js';
import {FirstRun, Lock, QuickSettings} from './screens/account.jsx';
import {mainFrameReady} from './lazy-main-frame.js';
import {servedScreen} from './served-screen.js';
import {lockGreeting, screen, startupError} from './state.js';

// The main frame's component once its module is in (see lazy-main-frame.js).
const mainFrame = signal(null);

function failed(e) {
  startupError.value = e;
  screen.value = 'failed';
}

// `start` resolves with the screen the program opens on (flow.js decideStartScreen).
export function App({start}) {
  useEffect(() => {
    start.then((s) => { screen.value = s; }, failed);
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

// Shows the frame in the page's element. When the program served the first screen as markup, it
// is on screen already: the page starts on it, in its language, and takes its elements over as
// they stand (nothing drawn twice); the start's answer still decides, and leaves it as it is when
// it agrees. Returns what was served, or null.
export function showMainWindow(doc, start) {
  const root = doc.getElementById('app');
  const served = servedScreen(doc);
  if (served) {
    setLanguage(served.language);
    lockGreeting.value = served.name;
    screen.value = served.screen;
    hydrate(<App start={start} />, root);
  } else {
    render(<App start={start} />, root);
  }
  return served;
}
