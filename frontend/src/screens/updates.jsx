// Settings → Updates: how the program was installed, whether to look for updates, a check with
// what it found, what is new in the offered version (the changelog, as sanitised Markdown), and
// the hand-off to the system's software manager, where the update is installed.
import {useEffect, useMemo, useState} from 'preact/hooks';
import {desktop, updateLine} from '../desktop.js';
import {ErrorLine} from '../components.jsx';
import {formatWhen} from '../dates.js';
import {t} from '../i18n.js';
import {markdown, markdownReady} from '../lazy-markdown.js';

const CHANNELS = {deb: 'upd.channel_deb', rpm: 'upd.channel_rpm', dev: 'upd.channel_dev'};

function Changelog({text}) {
  const [ready, setReady] = useState(false);
  useEffect(() => { markdownReady().then(() => setReady(true), () => {}); }, []);
  const html = useMemo(() => markdown(text), [text, ready]);
  return <div class="message-body update-changelog" id="update-changelog" dangerouslySetInnerHTML={{__html: html}} />;
}

export function UpdatesSection() {
  const [channel, setChannel] = useState(null);
  const [prefs, setPrefs] = useState(null);
  const [checking, setChecking] = useState(false);
  const [view, setView] = useState(null);
  const [changes, setChanges] = useState(undefined);  // undefined: not asked; null: none
  const [note, setNote] = useState(null);
  const [error, setError] = useState(null);

  // A check the user asked for says why it failed; the automatic one only shows an offer.
  const check = async (quiet = false) => {
    setError(null); setNote(null); setChecking(true); setChanges(undefined);
    try {
      const v = await desktop.updateCheck();
      setView(v);
      if (v && v.available) setChanges(await desktop.changelog(v.current_version, v.new_version).catch(() => null));
    } catch (e) { setView(null); if (!quiet) setError(e); } finally { setChecking(false); }
  };

  useEffect(() => {
    desktop.updateChannel().then(setChannel, setError);
    desktop.updatePrefs().then((p) => {
      setPrefs(p);
      if (p && p.check_updates) check(true);
    }, setError);
  }, []);

  const toggle = async (on) => {
    setError(null);
    try { await desktop.setUpdatePrefs(on); setPrefs({check_updates: on}); } catch (e) { setError(e); }
  };
  const openManager = async () => {
    setError(null); setNote(null);
    try { await desktop.openSoftwareManager(); setNote(t('upd.manager_opened')); } catch (e) { setError(e); }
  };
  const line = updateLine(view);
  return (
    <section aria-labelledby="settings-updates">
      <h2 id="settings-updates">{t('upd.title')}</h2>
      <p class="muted">{t('upd.hint')}</p>
      {CHANNELS[channel] ? <p id="update-channel">{t('upd.channel', {channel: t(CHANNELS[channel])})}</p> : null}
      <div class="pref">
        <label class="switch" for="update-auto">
          <input type="checkbox" role="switch" id="update-auto" checked={!!(prefs && prefs.check_updates)} disabled={!prefs}
            onChange={(e) => toggle(e.currentTarget.checked)} />
          {t('upd.auto')}
        </label>
      </div>
      <div class="row">
        <button type="button" id="update-check" disabled={checking || channel === 'dev'} onClick={() => check()}>
          {checking ? t('upd.checking') : t('upd.check')}
        </button>
        <button type="button" id="update-open-manager" onClick={openManager}>{t('upd.open_manager')}</button>
      </div>
      {line ? <p id="update-result" role="status">{t(line[0], line[1])}</p> : null}
      {view && view.available && view.pub_date ? <p class="muted small">{t('upd.published', {date: formatWhen(view.pub_date)})}</p> : null}
      {view && view.available ? (
        <div class="update-news">
          <h3>{t('upd.whats_new')}</h3>
          {view.notes ? <p id="update-notes">{view.notes}</p> : null}
          {changes ? <Changelog text={changes} /> : changes === null ? <p class="muted" id="update-no-changelog">{t('upd.no_changelog')}</p> : null}
        </div>
      ) : null}
      {note ? <p class="muted" role="status" id="update-note">{note}</p> : null}
      <ErrorLine error={error} />
    </section>
  );
}
