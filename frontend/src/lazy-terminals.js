// The terminals panel and its terminal emulator are loaded when the panel is first opened, with
// the emulator's style sheet, so that the start of the page does not wait for them.
const STYLE = '/vendor/xterm/xterm.css';

let loading = null;

function loadStyle(doc) {
  if (doc.head.querySelector(`link[rel="stylesheet"][href="${STYLE}"]`)) return Promise.resolve();
  const link = doc.createElement('link');
  link.rel = 'stylesheet';
  link.href = STYLE;
  const loaded = new Promise((done, failed) => {
    link.addEventListener('load', done, {once: true});
    link.addEventListener('error', () => { link.remove(); failed(new Error('cannot load ' + STYLE)); }, {once: true});
  });
  doc.head.appendChild(link);
  return loaded;
}

// Resolves with the panel's module; a failed load is tried again on the next call.
export function terminalsReady(doc = document) {
  if (!loading) {
    loading = Promise.all([import('./screens/terminals.jsx'), loadStyle(doc)]).then(([m]) => m);
    loading.catch(() => { loading = null; });
  }
  return loading;
}
