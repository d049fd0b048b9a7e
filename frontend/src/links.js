import {call} from './api.js';

// Links in rendered content never navigate the application's view: a click on any anchor is
// stopped, and a web link opens in the user's default browser (the back end lets only http and
// https addresses through); when it cannot be opened there it is copied to the clipboard instead.
export function installLinkGuard(doc, open = (url) => call('open_external_url', {url})) {
  doc.addEventListener('click', (e) => {
    const copy = e.target.closest && e.target.closest('button[data-copy-code]');
    if (copy) {
      const code = copy.parentElement && copy.parentElement.querySelector('code');
      if (code && navigator.clipboard) navigator.clipboard.writeText(code.textContent).catch(() => {});
      return;
    }
    const a = e.target.closest && e.target.closest('a');
    if (!a) return;
    e.preventDefault();
    const href = a.getAttribute('href');
    if (href && a.getAttribute('data-external') === '1') {
      Promise.resolve().then(() => open(href)).catch(() => {
        if (navigator.clipboard) navigator.clipboard.writeText(href).catch(() => {});
      });
    }
  }, true);
}
