// Small pieces every screen uses: the frameless window's title bar, error lines, busy buttons and
// a confirmation dialog that states what will happen before it does.
import {useEffect, useRef, useState} from 'preact/hooks';
import {windowControls} from './api.js';
import {LANGUAGES, language, setLanguage, t} from './i18n.js';
import {dismiss, notices} from './state.js';

export function TitleBar({title}) {
  const onMouseDown = (e) => {
    if (e.button === 0 && e.target.closest('button') === null) windowControls.startDragging().catch(() => {});
  };
  return (
    <header class="titlebar" id="titlebar" onMouseDown={onMouseDown}>
      <span class="titlebar-title">{title || 'Quillmere'}</span>
      <button type="button" id="minimize" title={t('app.minimize')} aria-label={t('app.minimize')}
        onClick={() => windowControls.minimize().catch(() => {})}>&#8211;</button>
      <button type="button" id="close" title={t('app.close')} aria-label={t('app.close')}
        onClick={() => windowControls.close().catch(() => {})}>&#215;</button>
    </header>
  );
}

// The frameless window's edges and corners: a press there resizes the window from that side.
const GRIPS = ['North', 'South', 'East', 'West', 'NorthEast', 'NorthWest', 'SouthEast', 'SouthWest'];

export function ResizeGrips() {
  return (
    <div class="grips" aria-hidden="true">
      {GRIPS.map((edge) => (
        <div key={edge} class={'grip grip-' + edge} data-edge={edge} onMouseDown={(e) => {
          if (e.button !== 0) return;
          e.preventDefault();
          windowControls.startResizeDragging(edge).catch(() => {});
        }} />
      ))}
    </div>
  );
}

export function ErrorLine({error}) {
  if (!error) return null;
  const text = typeof error === 'string' ? error : error.message;
  return <p class="error" role="alert">{text}</p>;
}

export function Notices() {
  if (!notices.value.length) return null;
  return (
    <div class="notices" aria-live="assertive">
      {notices.value.map((n) => (
        <div class={'notice' + (n.kind === 'info' ? ' info' : '')} role={n.kind === 'info' ? 'status' : 'alert'} key={n.id}>
          <span>{n.text}</span>
          <button type="button" onClick={() => dismiss(n.id)} aria-label={t('common.dismiss')}>&#215;</button>
        </div>
      ))}
    </div>
  );
}

// Puts the focus on the element of `id` when the screen first shows (where the user types next).
export function useFocusOnShow(id) {
  useEffect(() => {
    const el = document.getElementById(id);
    if (el && document.activeElement !== el) el.focus();
  }, []);
}

// Runs `action` with the button busy; its error goes to `onError` (the form's error line).
export function useAction(onError) {
  const [busy, setBusy] = useState(false);
  const run = async (action) => {
    if (busy) return undefined;
    setBusy(true);
    onError && onError(null);
    try {
      return await action();
    } catch (e) {
      if (onError) onError(e); else throw e;
      return undefined;
    } finally {
      setBusy(false);
    }
  };
  return [busy, run];
}

export function Field({label, hint, id, children}) {
  return (
    <div class="field">
      <label for={id}>{label}</label>
      {children}
      {hint ? <small id={id + '-hint'} class="hint">{hint}</small> : null}
    </div>
  );
}

// A modal that says what will happen; `word`, when given, must be typed before it confirms.
export function ConfirmDialog({text, confirmLabel, word, onConfirm, onCancel}) {
  const [typed, setTyped] = useState('');
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const ref = useRef(null);
  useEffect(() => { ref.current && ref.current.focus(); }, []);
  const ready = !word || typed === word;
  return (
    <div class="dialog-backdrop" onKeyDown={(e) => e.key === 'Escape' && onCancel()}>
      <div class="dialog" role="alertdialog" aria-modal="true" aria-labelledby="confirm-text">
        <p id="confirm-text">{text}</p>
        {word ? (
          <input ref={ref} aria-label={word} value={typed} onInput={(e) => setTyped(e.currentTarget.value)} />
        ) : null}
        <ErrorLine error={error} />
        <div class="actions">
          <button type="button" ref={word ? undefined : ref} onClick={onCancel}>{t('common.cancel')}</button>
          <button type="button" class="danger" disabled={!ready || busy}
            onClick={() => run(async () => { await onConfirm(); })}>
            {busy ? t('common.working') : (confirmLabel || t('common.confirm'))}
          </button>
        </div>
      </div>
    </div>
  );
}

// The interface language's list. Once the screens past the first have been read, a switch waits
// for that language's texts: the list shows the language chosen meanwhile, and when its texts cannot
// be loaded it goes back to the one shown and `onError` gets the failure.
export function LanguageSelect({id, onError}) {
  const [chosen, setChosen] = useState(null);
  const choose = (code) => {
    setChosen(code);
    setLanguage(code).catch(onError).finally(() => setChosen((c) => (c === code ? null : c)));
  };
  return (
    <select id={id} value={chosen ?? language.value} onChange={(e) => choose(e.currentTarget.value)}>
      {LANGUAGES.map((l) => <option value={l.code} key={l.code}>{l.name}</option>)}
    </select>
  );
}
