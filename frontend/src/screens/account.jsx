// The account screens: first run (create the account), the onboarding's quick settings, and the
// lock screen.
import {useEffect, useState} from 'preact/hooks';
import {account} from '../api.js';
import {ErrorLine, Field, LanguageSelect, useAction, useFocusOnShow} from '../components.jsx';
import {createAccount, isValidUsername, passwordStrength} from '../flow.js';
import {firstNameOf, supportedZones, systemZone, zoneChoices} from '../sign-in.js';
import {LANGUAGES, language, t} from '../i18n.js';
import {mainFrameReady} from '../lazy-main-frame.js';
import {typedChecked, typedValue} from '../served-screen.js';
import {lockGreeting, lockPrefill, notify, screen, user, view} from '../state.js';

// The time zones offered, with the system's own zone chosen first.
function ZoneSelect({id, value, onChange}) {
  const {zones} = zoneChoices(supportedZones(), value);
  return (
    <select id={id} value={value} required onChange={(e) => onChange(e.currentTarget.value)}>
      {zones.map((z) => <option key={z} value={z}>{z.replace(/_/g, ' ')}</option>)}
    </select>
  );
}

function LanguageChoice({id}) {
  return <LanguageSelect id={id} onError={(e) => notify(e.message || String(e))} />;
}

export function FirstRun() {
  const [username, setUsername] = useState(() => typedValue('first-username').trim());
  const [displayName, setDisplayName] = useState(() => typedValue('first-display'));
  const [password, setPassword] = useState(() => typedValue('first-password'));
  const [again, setAgain] = useState(() => typedValue('first-again'));
  const [stay, setStay] = useState(() => typedChecked('first-stay'));
  const [error, setError] = useState(null);
  // A field's own error stands under that field: {username?, again?}.
  const [fieldError, setFieldError] = useState({});
  useFocusOnShow('first-username');
  const [busy, run] = useAction(setError);
  const strength = passwordStrength(password);

  const submit = (e) => {
    e.preventDefault();
    const found = {};
    if (!isValidUsername(username)) found.username = t('first.username_invalid');
    if (password !== again) found.again = t('first.mismatch');
    setFieldError(found);
    if (found.username || found.again) {
      const first = document.getElementById(found.username ? 'first-username' : 'first-again');
      if (first) first.focus();
      return undefined;
    }
    // The main frame is read while the account is made.
    mainFrameReady().catch(() => {});
    return run(async () => {
      const {stayError} = await createAccount({
        username, display_name: displayName || username, password,
        ...(firstNameOf(displayName) ? {first_name: firstNameOf(displayName)} : {}),
        preferred_language: language.value, timezone: systemZone(),
      }, stay);
      if (stayError) notify(stayError);
      user.value = {username, first_name: ''};
      screen.value = 'quick-settings';
    });
  };

  return (
    <form class="card account" method="dialog" onSubmit={submit} aria-labelledby="first-title">
      <h1 id="first-title">{t('first.title')}</h1>
      <p class="muted">{t('first.intro')}</p>
      <Field id="first-username" label={t('first.username')} hint={t('first.username_hint')}>
        <input id="first-username" name="username" autocomplete="username" required autofocus value={username}
          aria-describedby="first-username-hint" aria-invalid={fieldError.username ? 'true' : undefined}
          onInput={(e) => setUsername(e.currentTarget.value.trim())} />
        <ErrorLine error={fieldError.username} />
      </Field>
      <Field id="first-display" label={t('first.display_name')}>
        <input id="first-display" name="display_name" value={displayName}
          onInput={(e) => setDisplayName(e.currentTarget.value)} />
      </Field>
      <Field id="first-password" label={t('first.password')} hint={t('strength.' + strength)}>
        <input id="first-password" name="password" type="password" autocomplete="new-password" required
          value={password} aria-describedby="first-password-hint"
          onInput={(e) => setPassword(e.currentTarget.value)} />
      </Field>
      {/* Red for a weak password, amber for a fair one, green only for a strong one. */}
      <meter class={'strength ' + strength} min="0" max="3" low="1.5" high="2.5" optimum="3" aria-hidden="true"
        value={{empty: 0, weak: 1, fair: 2, strong: 3}[strength]} />
      <Field id="first-again" label={t('first.password_again')}>
        <input id="first-again" name="password_again" type="password" autocomplete="new-password" required
          value={again} aria-invalid={fieldError.again ? 'true' : undefined} onInput={(e) => setAgain(e.currentTarget.value)} />
        <ErrorLine error={fieldError.again} />
      </Field>
      <Field id="first-language" label={t('first.language')}><LanguageChoice id="first-language" /></Field>
      <label class="check">
        <input type="checkbox" id="first-stay" checked={stay} onChange={(e) => setStay(e.currentTarget.checked)} />
        {t('first.stay')}
      </label>
      <button type="submit" class="primary" id="first-create" disabled={busy}>
        {busy ? t('first.creating') : t('first.create')}
      </button>
      <ErrorLine error={error} />
    </form>
  );
}

export function QuickSettings() {
  const [timezone, setTimezone] = useState(systemZone());
  const [native, setNative] = useState(language.value);
  useFocusOnShow('quick-tz');
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const submit = (e) => {
    e.preventDefault();
    run(async () => {
      await account.quickSettings({timezone, preferred_language: language.value, native_language: native});
      await account.finishOnboarding();
      // The first run goes on to connecting a provider and choosing the default agent's model.
      view.value = 'setup';
      screen.value = 'main';
    });
  };
  return (
    <form class="card account" onSubmit={submit} aria-labelledby="quick-title">
      <h1 id="quick-title">{t('quick.title')}</h1>
      <Field id="quick-tz" label={t('quick.timezone')}>
        <ZoneSelect id="quick-tz" value={timezone} onChange={setTimezone} />
      </Field>
      <Field id="quick-lang" label={t('first.language')}><LanguageChoice id="quick-lang" /></Field>
      <Field id="quick-native" label={t('quick.native')}>
        <select id="quick-native" value={native} onChange={(e) => setNative(e.currentTarget.value)}>
          {LANGUAGES.map((l) => <option value={l.code} key={l.code}>{l.name}</option>)}
        </select>
      </Field>
      <ErrorLine error={error} />
      <button type="submit" class="primary" id="quick-finish" disabled={busy}>{t('quick.finish')}</button>
    </form>
  );
}

export function Lock() {
  const prefill = lockPrefill.value;
  const [password, setPassword] = useState(() => (prefill && prefill.saved_password ? prefill.saved_password : typedValue('lock-password')));
  const [name, setName] = useState(prefill ? prefill.username : lockGreeting.value);
  useFocusOnShow('lock-password');
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);

  useEffect(() => {
    account.loginInfo().then((info) => setName(info.first_name || info.username)).catch(() => {});
  }, []);

  const submit = (e) => {
    e.preventDefault();
    // The main frame is read while the password is checked.
    mainFrameReady().catch(() => {});
    run(async () => {
      const ok = await account.login(password);
      // A wrong password is cleared and the field takes the focus again, ready for the next try.
      if (!ok) {
        setError(t('lock.wrong'));
        setPassword('');
        const field = document.getElementById('lock-password');
        if (field) field.focus();
        return;
      }
      lockPrefill.value = null;
      user.value = await account.loginInfo().catch(() => null);
      screen.value = (await account.isOnboardingComplete()) ? 'main' : 'quick-settings';
    });
  };

  return (
    <form class="card account" method="dialog" onSubmit={submit} aria-labelledby="lock-title">
      <h1 id="lock-title">{t('lock.title')}</h1>
      {name ? <p class="muted">{t('lock.hello', {name})}</p> : null}
      <Field id="lock-password" label={t('first.password')}>
        <input id="lock-password" name="password" type="password" autocomplete="current-password" required autofocus
          value={password} onInput={(e) => setPassword(e.currentTarget.value)} />
      </Field>
      <button type="submit" class="primary" id="lock-login" disabled={busy}>
        {busy ? t('lock.checking') : t('lock.login')}
      </button>
      <ErrorLine error={error} />
    </form>
  );
}
