// The first screen the program may serve as markup inside the page, before any script runs: the
// first run or the lock screen, drawn by the build in each language (tools/first-screens.mjs) and
// chosen by the program from the account's state. The page's element then says which screen it
// holds (data-first-screen) and whom the lock screen greets (data-name), and the document's
// language is the one it was drawn in; the script takes that markup over as it stands.

export const SERVED_SCREENS = ['first-run', 'lock'];
// Where the lock screen's markup names the user; the program puts the name there.
export const NAME_SLOT = '@@qm-login-name@@';

// {screen, language, name} of the markup `doc` was served with, or null for an empty page.
export function servedScreen(doc) {
  const root = doc.getElementById('app');
  if (!root || !root.firstElementChild) return null;
  const screen = root.dataset.firstScreen;
  if (!SERVED_SCREENS.includes(screen)) return null;
  return {screen, language: doc.documentElement.lang || 'en', name: root.dataset.name || ''};
}

// What was typed into a served screen's field before the script took the screen over (its fields
// take typing from the first paint): the screen's state starts from it, so that it is neither lost
// nor shown while something else is sent. '' (false for a box) when there is no such field.
export function typedValue(id) {
  const field = typeof document === 'undefined' ? null : document.getElementById(id);
  return field ? field.value : '';
}

export function typedChecked(id) {
  const field = typeof document === 'undefined' ? null : document.getElementById(id);
  return field ? field.checked : false;
}
