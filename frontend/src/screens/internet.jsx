// Settings → Internet: the web-search provider and the results per search, the keys of the two
// keyed search services (shown masked, never read back whole), a test search, and the limits a
// page fetch works within.
import {useEffect, useState} from 'preact/hooks';
import {internet} from '../api.js';
import {ErrorLine, Field, useAction} from '../components.jsx';
import {t} from '../i18n.js';
import {SEARCH_PROVIDERS, internetForm} from '../internet-settings.js';

const KEYED = [['brave', 'Brave'], ['serper', 'Serper']];
const providerName = (p) => ({auto: t('inet.p_auto'), brave: t('inet.p_brave'), serper: t('inet.p_serper'),
  duckduckgo: t('inet.p_duckduckgo'), none: t('inet.p_none')}[p] ?? p);

function SearchKey({provider, name, settings, onChanged}) {
  const [key, setKey] = useState('');
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const stored = settings['has_' + provider + '_key'];
  const masked = settings[provider + '_key_masked'];
  const inputId = 'internet-key-' + provider;
  return (
    <li class="provider" data-search-provider={provider}>
      <strong>{name}</strong>{' '}
      <span class="muted small key-state">{stored ? t('prov.key_set', {masked: masked || '…'}) : t('prov.no_key')}</span>
      <form class="row" onSubmit={(e) => {
        e.preventDefault();
        run(async () => { await internet.setKey(provider, key.trim()); setKey(''); await onChanged(); });
      }}>
        <label class="visually-hidden" for={inputId}>{t('prov.key', {name})}</label>
        <input id={inputId} type="password" autocomplete="off" spellcheck={false} value={key}
          placeholder={t('prov.api_key')} onInput={(e) => setKey(e.currentTarget.value)} />
        <button type="submit" disabled={busy || !key.trim()}>{t('prov.save_key')}</button>
        <button type="button" disabled={busy || !stored}
          onClick={() => run(async () => { await internet.removeKey(provider); await onChanged(); })}>
          {t('prov.remove_key')}
        </button>
      </form>
      <ErrorLine error={error} />
    </li>
  );
}

export function InternetSection() {
  const [settings, setSettings] = useState(null);
  const [provider, setProvider] = useState('auto');
  const [count, setCount] = useState('5');
  const [error, setError] = useState(null);
  const [saved, setSaved] = useState(false);
  const [test, setTest] = useState(null);
  const [busy, run] = useAction(setError);
  const take = (s) => { const form = internetForm(s); setSettings({...s, warning: form.warning});
    setProvider(form.provider); setCount(form.count); };
  const load = () => internet.settings().then(take, setError);
  useEffect(() => { load(); }, []);
  const save = (e) => {
    e.preventDefault();
    setSaved(false);
    const n = Number.parseInt(count, 10);
    if (!Number.isFinite(n) || n < 1 || n > 20) return setError(t('inet.count_range'));
    return run(async () => { take(await internet.save(provider, n)); setSaved(true); });
  };
  return (
    <section aria-labelledby="settings-internet" id="internet-settings">
      <h2 id="settings-internet">{t('inet.title')}</h2>
      {settings ? (
        <>
          {settings.warning ? <p class="error" role="alert" id="internet-file-warning">{settings.warning}</p> : null}
          <form onSubmit={save}>
            <Field id="internet-provider" label={t('inet.provider')}>
              <select id="internet-provider" value={provider} onChange={(e) => { setSaved(false); setProvider(e.currentTarget.value); }}>
                {SEARCH_PROVIDERS.map((p) => <option value={p} key={p}>{providerName(p)}</option>)}
              </select>
            </Field>
            <Field id="internet-count" label={t('inet.max_results')}>
              <input id="internet-count" type="number" min="1" max="20" value={count}
                onInput={(e) => { setSaved(false); setCount(e.currentTarget.value); }} />
            </Field>
            <p class="muted small" id="internet-active" data-active={settings.active_provider}>
              {t('inet.active', {name: providerName(settings.active_provider)})}
            </p>
            <button type="submit" class="primary" id="internet-save" disabled={busy}>{t('agents.save')}</button>
            {saved ? <p class="ok" role="status">{t('agents.saved')}</p> : null}
          </form>
          <ul class="providers">
            {KEYED.map(([id, name]) => <SearchKey key={id} provider={id} name={name} settings={settings} onChanged={load} />)}
          </ul>
          <button type="button" id="internet-test" disabled={busy} onClick={() => run(async () => {
            setTest(null);
            const out = await internet.testSearch();
            setTest(t('inet.test_ok', {name: providerName(out.provider), n: out.results.length}));
          })}>{t('inet.test')}</button>
          {test ? <p class="ok" role="status" id="internet-test-outcome">{test}</p> : null}
          <h3>{t('inet.fetch')}</h3>
          <p class="muted small" id="internet-fetch-limits">{t('inet.fetch_limits', {chars: 16000, max: 32000, mib: 10})}</p>
        </>
      ) : null}
      <ErrorLine error={error} />
    </section>
  );
}
