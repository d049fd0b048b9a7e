// The build's drawing of the screens the program can serve as markup (first-screens.mjs): the
// page's own frame and screens, rendered into a document of the build's own.
import {render} from 'preact';
import {App, showMainWindow} from '../src/app-frame.jsx';
import {setLanguage} from '../src/i18n.js';
import {NAME_SLOT} from '../src/served-screen.js';
import {lockGreeting, screen} from '../src/state.js';

export {showMainWindow};

// Takes a frame shown with showMainWindow out of its element again: its effects and its
// subscriptions to the page's state end with it.
export function takeDown(root) {
  render(null, root);
}

// The markup of the frame showing `which` in `language`, as the page renders it before any of
// its effects ran; the lock screen greets NAME_SLOT.
export function draw(doc, which, language) {
  setLanguage(language);
  lockGreeting.value = which === 'lock' ? NAME_SLOT : '';
  screen.value = which;
  const root = doc.createElement('div');
  render(<App start={new Promise(() => {})} />, root);
  // A chosen option is a property of the list, not markup: said in the markup, so that the list
  // shows it before the script sets it again.
  for (const option of root.querySelectorAll('option')) if (option.selected) option.setAttribute('selected', '');
  const html = root.innerHTML;
  render(null, root);
  return html;
}
