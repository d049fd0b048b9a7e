// The Markdown renderer (marked, DOMPurify, highlight.js, KaTeX: most of the page's code) is
// loaded when the first session opens, not at start, so the first screen paints sooner.
import {escapeHtml} from './html.js';

let render = null;
let loading = null;

// The renderer's style sheets (KaTeX, and highlight.js in the scheme's colours) come with it: in
// the page's head they would hold back the first paint of every screen.
const STYLES = [
  ['/vendor/katex/katex.min.css', null],
  ['/vendor/hljs/light.css', '(prefers-color-scheme: light)'],
  ['/vendor/hljs/dark.css', '(prefers-color-scheme: dark)'],
];

// The load of each sheet still on its way, so that a later use waits for its outcome, a failure
// included (waiting for its load alone would wait for ever once it failed).
const loads = new WeakMap();

function loadStyles(doc) {
  return Promise.all(STYLES.map(([href, media]) => {
    const present = doc.head.querySelector(`link[rel="stylesheet"][href="${href}"]`);
    if (present) {
      if (present.dataset.loaded === 'yes') return null;
      return loads.get(present) ?? new Promise((done) => present.addEventListener('load', done, {once: true}));
    }
    const link = doc.createElement('link');
    link.rel = 'stylesheet';
    link.href = href;
    if (media) link.media = media;
    const loaded = new Promise((done, failed) => {
      link.addEventListener('load', () => { link.dataset.loaded = 'yes'; done(); }, {once: true});
      link.addEventListener('error', () => { link.remove(); failed(new Error('cannot load ' + href)); }, {once: true});
    });
    loads.set(link, loaded);
    doc.head.appendChild(link);
    return loaded;
  }));
}

// Resolves once the renderer and its style sheets are in place, so that rendered Markdown never
// shows unstyled; a failed load is tried again on the next call.
export function markdownReady(doc = document) {
  if (!loading) {
    loading = Promise.all([import('./markdown.js'), loadStyles(doc)])
      .then(([m]) => { render = m.createMarkdown(window); });
    loading.catch(() => { loading = null; });
  }
  return loading;
}

// Sanitised HTML of untrusted Markdown; before the renderer has loaded, the text shown as it is.
export function markdown(text) {
  if (render) return render(text);
  return `<p>${escapeHtml(text)}</p>`;
}
