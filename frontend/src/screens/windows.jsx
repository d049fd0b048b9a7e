// Settings → Windows: whether new windows are arranged beside the hub, arranging them now, and the
// desktop's tiling extension: its state in words, installed and switched on from here.
import {useEffect, useState} from 'preact/hooks';
import {extensionLine, tiling, withAutoArrange} from '../window-tiling.js';
import {ErrorLine} from '../components.jsx';
import {t} from '../i18n.js';

export function WindowsSection() {
  const [prefs, setPrefs] = useState(null);
  const [ext, setExt] = useState(null);
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState(null);
  const [error, setError] = useState(null);

  const readExtension = () => {
    setExt(null);
    tiling.extensionState().then(setExt, (e) => { setExt({phase: 'unavailable'}); setError(e); });
  };
  useEffect(() => {
    tiling.layout().then(setPrefs, setError);
    readExtension();
  }, []);

  const toggle = async (on) => {
    setError(null);
    const next = withAutoArrange(prefs, on);
    try { await tiling.saveLayout(next); setPrefs(next); } catch (e) { setError(e); }
  };
  const enable = async () => {
    setError(null); setBusy(true);
    try { setExt(await tiling.setExtensionEnabled(true)); } catch (e) { setError(e); } finally { setBusy(false); }
  };
  const arrange = async () => {
    setError(null); setNote(null); setBusy(true);
    try {
      const done = await tiling.arrangeNow();
      setNote(t('win.arranged', {count: done && typeof done.moved === 'number' ? done.moved : 0}));
    } catch (e) { setError(e); } finally { setBusy(false); }
  };
  const line = extensionLine(ext);
  return (
    <section aria-labelledby="settings-windows">
      <h2 id="settings-windows">{t('win.title')}</h2>
      <p class="muted">{t('win.hint')}</p>
      <div class="pref">
        <label class="switch" for="windows-auto">
          <input type="checkbox" role="switch" id="windows-auto" checked={!!(prefs && prefs.auto_arrange_children)}
            disabled={!prefs} onChange={(e) => toggle(e.currentTarget.checked)} />
          {t('win.auto')}
        </label>
      </div>
      <h3>{t('win.ext_title')}</h3>
      <p id="windows-extension" role="status" data-phase={ext ? ext.phase : ''}>{line ? t(line[0]) : t('win.ext_checking')}</p>
      <div class="row">
        {line && (line[1] === 'enable' || line[1] === 'install') ? (
          <button type="button" id="windows-extension-enable" disabled={busy} onClick={enable}>
            {t(line[1] === 'install' ? 'win.ext_install' : 'win.ext_enable')}
          </button>
        ) : null}
        <button type="button" id="windows-extension-recheck" disabled={busy || !ext} onClick={readExtension}>{t('win.ext_recheck')}</button>
        <button type="button" id="windows-arrange" disabled={busy || !ext || ext.phase !== 'linked'} onClick={arrange}>
          {busy ? t('win.arranging') : t('win.arrange')}
        </button>
      </div>
      {note ? <p class="muted" role="status" id="windows-note">{note}</p> : null}
      <ErrorLine error={error} />
    </section>
  );
}
