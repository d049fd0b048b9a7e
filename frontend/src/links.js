// Links in rendered content never navigate the application's view: a click on any anchor is
// stopped, and a web link is copied to the clipboard instead (the user opens it outside).
export function installLinkGuard(doc) {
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
    if (href && a.getAttribute('data-external') === '1' && navigator.clipboard) {
      navigator.clipboard.writeText(href).catch(() => {});
    }
  }, true);
}
