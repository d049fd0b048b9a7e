// Settings → Focus: the guidance text an agent gets while the user chats inside one of the
// program's applications, per application mode; the user's own text or the built-in one, edited,
// saved, and reset to the built-in text.
import {useEffect, useState} from 'preact/hooks';
import {call} from '../api.js';
import {ConfirmDialog, ErrorLine, Field, useAction} from '../components.jsx';
import {FOCUS_MODES, focusShown} from '../file-explorer.js';
import {t} from '../i18n.js';

const focus = {
  load: (appMode) => call('app_focus_load', {appMode}),
  save: (appMode, content) => call('app_focus_save', {appMode, content}),
  reset: (appMode) => call('app_focus_reset', {appMode}),
  builtIn: (appMode) => call('app_focus_default', {appMode}),
};

const SOURCE_TEXT = {custom: 'focus.source_custom', default: 'focus.source_default', none: 'focus.source_none'};

export function FocusSection() {
  const [mode, setMode] = useState(FOCUS_MODES[0].mode);
  const [shown, setShown] = useState(null);  // {text, source} as stored
  const [text, setText] = useState('');
  const [status, setStatus] = useState(null);
  const [asking, setAsking] = useState(false);
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const load = async (m) => {
    const [custom, builtIn] = await Promise.all([focus.load(m), focus.builtIn(m)]);
    const s = focusShown(custom, builtIn);
    setShown(s); setText(s.text);
  };
  useEffect(() => { setShown(null); setStatus(null); load(mode).catch(setError); }, [mode]);
  const label = t((FOCUS_MODES.find((m) => m.mode === mode) || FOCUS_MODES[0]).key);
  const save = (e) => {
    e.preventDefault();
    run(async () => { await focus.save(mode, text); await load(mode); setStatus(t('focus.saved')); });
  };
  return (
    <form onSubmit={save} aria-labelledby="settings-focus" class="focus-settings">
      <h2 id="settings-focus">{t('focus.title')}</h2>
      <p class="muted">{t('focus.intro')}</p>
      <Field id="focus-mode" label={t('focus.mode')}>
        <select id="focus-mode" value={mode} onChange={(e) => setMode(e.currentTarget.value)}>
          {FOCUS_MODES.map((m) => <option key={m.mode} value={m.mode}>{t(m.key)}</option>)}
        </select>
      </Field>
      {shown ? (
        <>
          <Field id="focus-text" label={t('focus.text')} hint={t(SOURCE_TEXT[shown.source])}>
            <textarea id="focus-text" rows="12" data-source={shown.source} value={text}
              aria-describedby="focus-text-hint" onInput={(e) => { setStatus(null); setText(e.currentTarget.value); }} />
          </Field>
          <div class="actions">
            <button type="submit" class="primary" id="focus-save" disabled={busy}>{t('focus.save')}</button>
            <button type="button" id="focus-reset" disabled={busy || shown.source !== 'custom'}
              onClick={() => setAsking(true)}>{t('focus.reset')}</button>
          </div>
        </>
      ) : null}
      {status ? <p class="ok" role="status" id="focus-status">{status}</p> : null}
      <ErrorLine error={error} />
      {asking ? (
        <ConfirmDialog text={t('focus.reset_confirm', {mode: label})} confirmLabel={t('focus.reset')}
          onCancel={() => setAsking(false)}
          onConfirm={async () => {
            await focus.reset(mode);
            setAsking(false);
            await load(mode);
            setStatus(t('focus.was_reset'));
          }} />
      ) : null}
    </form>
  );
}
