// The Markdown renderer (marked, DOMPurify, highlight.js, KaTeX: most of the page's code) is
// loaded when the first session opens, not at start, so the first screen paints sooner.
import {escapeHtml} from './html.js';

let render = null;
let loading = null;

export function markdownReady() {
  if (!loading) {
    loading = import('./markdown.js').then((m) => { render = m.createMarkdown(window); });
    loading.catch(() => { loading = null; });
  }
  return loading;
}

// Sanitised HTML of untrusted Markdown; before the renderer has loaded, the text shown as it is.
export function markdown(text) {
  if (render) return render(text);
  return `<p>${escapeHtml(text)}</p>`;
}
