// The settings' keyboard shortcuts and apps offered in chats: both are kept in the one shortcuts
// preference (see shortcuts.js), so each change stores the other's part as it was read.
import {useEffect, useState} from 'preact/hooks';
import {account} from '../api.js';
import {Field} from '../components.jsx';
import {t} from '../i18n.js';
import {notify} from '../state.js';
import {ACTIONS, PREFERENCE_LIMIT, bindingProblem, bindings, bindingsOf, isDefault, joinPreference, keysLabel, keysOf,
  splitPreference} from '../shortcuts.js';

// Reads the stored preference and puts its bindings in force; a failed read keeps the defaults.
export async function loadShortcutPreference() {
  const list = await account.shortcuts();
  bindings.value = bindingsOf(list);
  return list;
}

// Stores the apps or the bindings (whichever `change` holds) beside the other part as stored now.
async function storePreference(change) {
  const now = splitPreference(await account.shortcuts());
  const apps = change.apps ?? now.apps;
  const keys = change.keys ?? now.keys;
  await account.saveShortcuts(joinPreference(apps, keys));
  return loadShortcutPreference();
}

export function ShortcutPreferences() {
  const [apps, setApps] = useState('');
  const [capturing, setCapturing] = useState(null);  // the action whose new keys are awaited
  const [busy, setBusy] = useState(false);
  const shown = (list) => setApps(splitPreference(list).apps.join('\n'));
  useEffect(() => { loadShortcutPreference().then(shown, notify); }, []);
  const store = async (change) => {
    setBusy(true);
    try { shown(await storePreference(change)); } catch (e) { notify(e); } finally { setBusy(false); }
  };
  const changed = (next) => Object.fromEntries(Object.entries(next).filter(([a, k]) => !isDefault(a, k)));
  const onCaptureKey = (action) => (e) => {
    if (e.key === 'Tab') { setCapturing(null); return; }
    e.preventDefault();
    e.stopPropagation();
    if (e.key === 'Escape' && !e.ctrlKey && !e.altKey && !e.metaKey) { setCapturing(null); return; }
    const keys = keysOf(e);
    if (keys === null) return;
    setCapturing(null);
    const problem = bindingProblem(action, keys);
    if (problem) { notify(problem); return; }
    store({keys: changed({...bindings.value, [action]: keys})});
  };
  const reset = (action) => {
    const next = {...bindings.value};
    delete next[action];
    store({keys: changed(next)});
  };
  const keysChanged = ACTIONS.some(([a]) => !isDefault(a, bindings.value[a]));
  return (
    <>
      <Field id="pref-shortcuts" label={t('pref.chat_apps')}
        hint={t('pref.chat_apps_hint', {n: PREFERENCE_LIMIT - (keysChanged ? 1 : 0)})}>
        <textarea id="pref-shortcuts" rows="4" value={apps} onInput={(e) => setApps(e.currentTarget.value)}
          onBlur={() => store({apps: apps.split('\n')})} />
      </Field>
      <h3 id="settings-keys">{t('shortcut.title')}</h3>
      <p class="hint" id="settings-keys-hint">{t('shortcut.how')}</p>
      <ul class="key-list" aria-labelledby="settings-keys" aria-describedby="settings-keys-hint">
        {ACTIONS.map(([action]) => {
          const keys = bindings.value[action];
          return (
            <li key={action} data-action={action}>
              <span class="key-name">{t('shortcut.' + action)}</span>
              <kbd>{keysLabel(keys)}</kbd>
              <span class="key-buttons">
                <button type="button" class="small key-change" disabled={busy}
                  aria-label={`${t('shortcut.change')}: ${t('shortcut.' + action)}`}
                  onClick={(e) => { e.currentTarget.focus(); setCapturing(action); }} onBlur={() => setCapturing(null)}
                  onKeyDown={capturing === action ? onCaptureKey(action) : undefined}>
                  {capturing === action ? t('shortcut.press') : t('shortcut.change')}
                </button>
                {isDefault(action, keys) ? null : (
                  <button type="button" class="link small key-reset" disabled={busy} onClick={() => reset(action)}
                    aria-label={`${t('shortcut.default')}: ${t('shortcut.' + action)}`}>
                    {t('shortcut.default')}
                  </button>
                )}
              </span>
            </li>
          );
        })}
      </ul>
    </>
  );
}
