// Settings: the account (profile, password change, stay logged in, authentication preferences,
// window layout, shortcuts, wipe), the providers, web search, the model catalogue and the interface
// language.
import {useEffect, useRef, useState} from 'preact/hooks';
import {account} from '../api.js';
import {ConfirmDialog, ErrorLine, Field, LanguageSelect, useAction} from '../components.jsx';
import {passwordStrength} from '../flow.js';
import {language, t} from '../i18n.js';
import {screen, user} from '../state.js';
import {currentSection} from '../settings-nav.js';
import {HomeGrantsSection} from './access.jsx';
import {BackupSection} from './backup.jsx';
import {UpdatesSection} from './updates.jsx';
import {WindowsSection} from './windows.jsx';
import {MailSection} from './mail.jsx';
import {CatalogSection} from './catalog.jsx';
import {FocusSection} from './focus.jsx';
import {OfficeSection} from './office.jsx';
import {ContactsBook, IdentityDocuments} from './identity.jsx';
import {GitSection} from './git.jsx';
import {ForgesSection} from './forges.jsx';
import {InternetSection} from './internet.jsx';
import {VoiceSection} from './voice-settings.jsx';
import {ProvidersSection} from './providers.jsx';
import {ShortcutPreferences} from './key-shortcuts.jsx';

function ProfileSection() {
  const [profile, setProfile] = useState(null);
  const [error, setError] = useState(null);
  const [saved, setSaved] = useState(false);
  const [busy, run] = useAction(setError);
  useEffect(() => { account.profile().then(setProfile, setError); }, []);
  if (!profile) return <ErrorLine error={error} />;
  const c = profile.config;
  const edit = (key) => (e) => { setSaved(false); setProfile({...profile, config: {...c, [key]: e.currentTarget.value}}); };
  const save = (e) => {
    e.preventDefault();
    run(async () => {
      const next = await account.saveProfile({
        config: {
          display_name: c.display_name, preferred_language: language.value, native_language: c.native_language,
          timezone: c.timezone, communication_style: c.communication_style,
          share_user_context_by_default: c.share_user_context_by_default, share_profile_default: c.share_profile_default,
        },
        profile_md: profile.profile_md,
      });
      setProfile(next); setSaved(true);
    });
  };
  return (
    <form onSubmit={save} aria-labelledby="settings-profile">
      <h2 id="settings-profile">{t('settings.profile')}</h2>
      <Field id="profile-display" label={t('first.display_name')}>
        <input id="profile-display" value={c.display_name} onInput={edit('display_name')} />
      </Field>
      <Field id="profile-tz" label={t('quick.timezone')}>
        <input id="profile-tz" value={c.timezone} onInput={edit('timezone')} />
      </Field>
      <Field id="profile-md" label={t('settings.profile_md')}>
        <textarea id="profile-md" rows="4" value={profile.profile_md}
          onInput={(e) => { setSaved(false); setProfile({...profile, profile_md: e.currentTarget.value}); }} />
      </Field>
      <button type="submit" class="primary" disabled={busy}>{t('agents.save')}</button>
      <ErrorLine error={error} />
      {saved ? <p class="ok" role="status">{t('agents.saved')}</p> : null}
    </form>
  );
}

function PasswordSection() {
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [again, setAgain] = useState('');
  const [error, setError] = useState(null);
  const [done, setDone] = useState(false);
  const [busy, run] = useAction(setError);
  const submit = (e) => {
    e.preventDefault();
    setDone(false);
    if (next !== again) return setError(t('first.mismatch'));
    return run(async () => {
      await account.changePassword(current, next);
      setCurrent(''); setNext(''); setAgain(''); setDone(true);
    });
  };
  return (
    <form onSubmit={submit} aria-labelledby="settings-password">
      <h2 id="settings-password">{t('settings.change_password')}</h2>
      <Field id="pw-current" label={t('settings.current_password')}>
        <input id="pw-current" type="password" autocomplete="current-password" required value={current}
          onInput={(e) => setCurrent(e.currentTarget.value)} />
      </Field>
      <Field id="pw-new" label={t('settings.new_password')} hint={t('strength.' + passwordStrength(next))}>
        <input id="pw-new" type="password" autocomplete="new-password" required value={next}
          onInput={(e) => setNext(e.currentTarget.value)} />
      </Field>
      <Field id="pw-again" label={t('first.password_again')}>
        <input id="pw-again" type="password" autocomplete="new-password" required value={again}
          onInput={(e) => setAgain(e.currentTarget.value)} />
      </Field>
      <button type="submit" class="primary" id="pw-submit" disabled={busy}>{t('settings.change_password')}</button>
      {busy ? <p role="status" class="muted"><progress aria-label={t('settings.password_changing')} /> {t('settings.password_changing')}</p> : null}
      {done ? <p role="status" class="ok">{t('settings.password_changed')}</p> : null}
      <ErrorLine error={error} />
    </form>
  );
}

// A switch with its label and, under it, a line that says what it does.
function Toggle({id, label, hint, checked, onChange}) {
  return (
    <div class="pref">
      <label class="switch" for={id}>
        <input id={id} type="checkbox" role="switch" checked={checked} aria-describedby={hint ? id + '-hint' : undefined}
          onChange={(e) => onChange(e.currentTarget.checked)} />
        {label}
      </label>
      {hint ? <small id={id + '-hint'} class="hint">{hint}</small> : null}
    </div>
  );
}

// The stored interface flags that this page acts on. The others (sounds, opening and closing
// screens, the shutdown question, the arrangement of child windows and panels) have nothing to act
// on in this build, so they are not offered; their stored values are kept as they are.
const AUTH_KEYS = ['show_logout_guard'];

function PreferencesSection() {
  const [stay, setStay] = useState(null);
  const [prefs, setPrefs] = useState(null);
  const [error, setError] = useState(null);
  useEffect(() => {
    account.stayLoggedInEnabled().then(setStay, setError);
    account.authPreferences().then(setPrefs, setError);
  }, []);
  const apply = async (action) => { try { setError(null); await action(); } catch (e) { setError(e); } };
  return (
    <section aria-labelledby="settings-prefs">
      <h2 id="settings-prefs">{t('settings.prefs')}</h2>
      {stay === null ? null : (
        <Toggle id="pref-stay" label={t('first.stay')} hint={t('pref.stay_hint')} checked={stay}
          onChange={(v) => apply(async () => { await account.setStayLoggedIn(v); setStay(v); })} />
      )}
      {prefs ? AUTH_KEYS.map((k) => (
        <Toggle key={k} id={'pref-' + k} label={t('pref.' + k)} hint={t('pref.' + k + '_hint')} checked={prefs[k]}
          onChange={(v) => apply(async () => { const n = {...prefs, [k]: v}; await account.setAuthPreferences(n); setPrefs(n); })} />
      )) : null}
      <ShortcutPreferences />
      <Field id="pref-language" label={t('settings.language')}>
        <LanguageSelect id="pref-language" onError={setError} />
      </Field>
      <ErrorLine error={error} />
    </section>
  );
}

function WipeSection() {
  const [confirming, setConfirming] = useState(false);
  const word = t('settings.wipe_word');
  return (
    <section class="danger-zone" aria-labelledby="settings-wipe">
      <h2 id="settings-wipe">{t('settings.wipe')}</h2>
      <p class="muted">{t('settings.wipe_hint', {word})}</p>
      <button type="button" class="danger" onClick={() => setConfirming(true)}>{t('settings.wipe')}</button>
      {confirming ? (
        <ConfirmDialog text={t('settings.wipe_hint', {word})} word={word} confirmLabel={t('settings.wipe')}
          onCancel={() => setConfirming(false)}
          onConfirm={async () => { await account.wipe(); user.value = null; screen.value = 'first-run'; }} />
      ) : null}
    </section>
  );
}

// The settings' sections in page order, each reached from the side list: [id of its heading, text].
const SECTIONS = [
  ['settings-profile', 'settings.profile'], ['user-identity-title', 'identity.documents'], ['contacts-title', 'identity.contacts'],
  ['settings-password', 'settings.change_password'], ['settings-prefs', 'settings.prefs'], ['settings-providers', 'prov.title'],
  ['settings-internet', 'inet.title'], ['settings-voice', 'voice.title'], ['settings-git', 'git.title'], ['settings-forges', 'forges.title'], ['settings-catalog', 'cat.title'], ['settings-focus', 'focus.title'], ['settings-office', 'office.title'], ['settings-mail', 'mail.title'], ['grants-title', 'access.home'],
  ['settings-backup', 'backup.title'], ['settings-updates', 'upd.title'], ['settings-windows', 'win.title'], ['settings-wipe', 'settings.wipe'],
];

// How far below the top of the scrolled area a heading counts as reached: the section whose
// heading is past this line is the one being read. Where the list sits above the sections (a
// narrow window) the line and the place a chosen heading is scrolled to are below the list.
const READ_LINE = 80;
// Only a list that stays in view (sticky) covers the top of the scrolled area.
const navAbove = (nav) => !!nav && !!nav.parentElement && nav.offsetWidth > nav.parentElement.offsetWidth * 0.6 &&
  getComputedStyle(nav).position === 'sticky';
const headingRoom = (nav) => (navAbove(nav) ? nav.offsetHeight + 8 : 8);

// The side list: one entry per section, the one being read marked (aria-current) as the page
// scrolls. It stays in view beside the sections (sticky in the scrolled area).
function SettingsNav() {
  const [current, setCurrent] = useState(SECTIONS[0][0]);
  const chosen = useRef(null);
  const navRef = useRef(null);
  useEffect(() => {
    const scroller = document.querySelector('.settings')?.closest('.content') || document.scrollingElement;
    if (!scroller) return undefined;
    let frame = 0;
    const measure = () => {
      frame = 0;
      const origin = scroller === document.scrollingElement ? 0 : scroller.getBoundingClientRect().top;
      const tops = SECTIONS.map(([id]) => {
        const el = document.getElementById(id);
        return el ? {id, top: el.getBoundingClientRect().top - origin} : null;
      }).filter(Boolean);
      const atEnd = scroller.scrollTop > 0 && scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 2;
      const line = READ_LINE + (navAbove(navRef.current) ? navRef.current.offsetHeight : 0);
      const id = currentSection(tops, line, {atEnd, chosen: chosen.current, height: scroller.clientHeight});
      if (id) setCurrent(id);
    };
    const later = () => { if (!frame) frame = requestAnimationFrame(measure); };
    scroller.addEventListener('scroll', later, {passive: true});
    window.addEventListener('resize', later);
    later();
    return () => {
      scroller.removeEventListener('scroll', later);
      window.removeEventListener('resize', later);
      if (frame) cancelAnimationFrame(frame);
    };
  }, []);
  const go = (id) => {
    const el = document.getElementById(id);
    if (!el) return;
    el.style.scrollMarginTop = headingRoom(navRef.current) + 'px';
    el.scrollIntoView({block: 'start'});
    el.setAttribute('tabindex', '-1');
    el.focus({preventScroll: true});
    chosen.current = id;
    setCurrent(id);
  };
  return (
    <nav class="settings-nav" ref={navRef} aria-label={t('settings.sections')}>
      <ul>
        {SECTIONS.map(([id, key]) => (
          <li key={id}>
            <a href={'#' + id} data-section={id} aria-current={current === id ? 'location' : undefined}
              onClick={(e) => { e.preventDefault(); go(id); }}>{t(key)}</a>
          </li>
        ))}
      </ul>
    </nav>
  );
}

export function SettingsView() {
  return (
    <div class="page settings">
      <h1>{t('nav.settings')}</h1>
      <div class="settings-layout">
        <SettingsNav />
        <div class="settings-main">
          <ProfileSection />
          <IdentityDocuments targetKind="user" targetId="user" idPrefix="user-identity" />
          <ContactsBook />
          <PasswordSection />
          <PreferencesSection />
          <ProvidersSection />
          <InternetSection />
          <VoiceSection />
          <GitSection />
          <ForgesSection />
          <CatalogSection />
          <FocusSection />
          <OfficeSection />
          <MailSection />
          <HomeGrantsSection />
          <BackupSection />
          <UpdatesSection />
          <WindowsSection />
          <WipeSection />
        </div>
      </div>
    </div>
  );
}
