// The main frame and everything reached from it (the chats, the settings, every panel) are loaded
// apart from the page's entry: the first screen (a first run or the lock screen) needs none of it,
// and reading it all first held that screen's paint. Its texts (in the current language) come with
// it.
import {screenTextsReady} from './i18n.js';

let loading = null;

// Resolves with the main frame's module; a failed load is tried again on the next call.
export function mainFrameReady() {
  if (!loading) {
    loading = Promise.all([import('./screens/main-frame.jsx'), screenTextsReady()]).then(([m]) => m);
    loading.catch(() => { loading = null; });
  }
  return loading;
}
