// Providers in the settings (keys masked, a live key test, the user's own OpenAI-compatible
// providers and their models) and an agent's model assignments with its default model.
import {useEffect, useState} from 'preact/hooks';
import {providers} from '../api.js';
import {SYNC_PROVIDERS, refreshProviderModels} from '../catalog-sync.js';
import {ConfirmDialog, ErrorLine, Field, useAction} from '../components.jsx';
import {t} from '../i18n.js';
import {parseTokenCount} from '../models.js';
import {justConnected, loadProviderModels, ownFirst, preferredProvider} from '../provider-models.js';

function ProviderRow({row, onChanged}) {
  const id = row.provider.provider_id;
  const name = row.provider.label || id;
  const [masked, setMasked] = useState(null);
  const [key, setKey] = useState('');
  const [outcome, setOutcome] = useState(null);
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  useEffect(() => {
    if (row.has_api_key) providers.maskedKey(id).then(setMasked, setError);
    else setMasked(null);
  }, [id, row]);
  const inputId = 'key-' + id.replace(/[^A-Za-z0-9_-]/g, '-');
  const [address, setAddress] = useState(row.provider.base_url || '');
  useEffect(() => { setAddress(row.provider.base_url || ''); }, [row.provider.base_url]);
  const saveAddress = (e) => {
    e.preventDefault();
    run(async () => {
      const p = row.provider;
      await providers.saveConfig({provider_id: id, label: p.label || id, base_url: address.trim() || null,
        models: p.models || [], default_model: p.default_model ?? null, enabled: p.enabled !== false});
      setOutcome(t('agents.saved'));
      await onChanged();
    });
  };
  return (
    <li class="provider" data-provider={id}>
      <details>
        <summary>
          <strong>{name}</strong>{' '}
          <span class="muted small key-state">
            {row.has_api_key ? t('prov.key_set', {masked: masked || '…'}) : t('prov.no_key')}
          </span>
        </summary>
        <form class="row" onSubmit={(e) => {
          e.preventDefault();
          run(async () => {
            await providers.setKey(id, key.trim()); setKey(''); setOutcome(null);
            justConnected.value = id;
            await onChanged();
          });
        }}>
          <label class="visually-hidden" for={inputId}>{t('prov.key', {name})}</label>
          <input id={inputId} type="password" autocomplete="off" spellcheck={false} value={key}
            placeholder={t('prov.api_key')} onInput={(e) => setKey(e.currentTarget.value)} />
          <button type="submit" disabled={busy || !key.trim()}>{t('prov.save_key')}</button>
          <button type="button" class="test-key" disabled={busy || !row.has_api_key} onClick={() => run(async () => {
            setOutcome(null);
            const status = await providers.testKey(id);
            setOutcome(status && status.has_api_key ? t('prov.key_ok', {name}) : t('prov.key_refused', {name}));
          })}>{t('prov.test_key')}</button>
          <button type="button" disabled={busy || !row.has_api_key}
            onClick={() => run(async () => { await providers.removeKey(id); setOutcome(null); await onChanged(); })}>
            {t('prov.remove_key')}
          </button>
          {SYNC_PROVIDERS.includes(id) ? (
            <button type="button" class="refresh-models" disabled={busy} onClick={() => run(async () => {
              setOutcome(null);
              const c = await refreshProviderModels(id);
              setOutcome(t('cat.refreshed', {added: c.added.length, removed: c.removed.length, repriced: c.repriced.length}));
            })}>{t('cat.refresh')}</button>
          ) : null}
        </form>
        <form class="row" onSubmit={saveAddress}>
          <label class="visually-hidden" for={inputId + '-url'}>{t('prov.address', {name})}</label>
          <input id={inputId + '-url'} class="provider-url" type="url" spellcheck={false} value={address}
            placeholder={t('prov.base_url')} onInput={(e) => setAddress(e.currentTarget.value)} />
          <button type="submit" class="save-url" disabled={busy || address.trim() === (row.provider.base_url || '')}>
            {t('prov.save_address')}
          </button>
        </form>
        {outcome ? <p class="ok key-outcome" role="status">{outcome}</p> : null}
        <ErrorLine error={error} />
      </details>
    </li>
  );
}

function CustomModelForm({providerId, onAdded}) {
  const [model, setModel] = useState('');
  const [context, setContext] = useState('');
  const [output, setOutput] = useState('');
  const [tools, setTools] = useState(true);
  const [thinking, setThinking] = useState(false);
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const base = 'cm-' + providerId.replace(/[^A-Za-z0-9_-]/g, '-');
  const submit = (e) => {
    e.preventDefault();
    const window = parseTokenCount(context);
    const longest = parseTokenCount(output);
    if (window === undefined) return setError(t('prov.number', {field: t('prov.context')}));
    if (longest === undefined) return setError(t('prov.number', {field: t('prov.max_output')}));
    return run(async () => {
      await providers.addCustomModel({
        provider_id: providerId, model_name: model.trim(), max_completion_tokens: null,
        max_output_tokens: longest ?? 0, max_tokens: window ?? null, supports_tools: tools, supports_vision: false,
        supports_parallel_tool_calls: false, supports_prompt_cache_key: false, supports_chat_completions: true,
        uses_max_tokens_for_output: false, supports_thinking: thinking,
      });
      setModel(''); setContext(''); setOutput('');
      await onAdded(model.trim());
    });
  };
  return (
    <form class="custom-model" onSubmit={submit} aria-label={t('prov.add_model')}>
      <div class="row">
        <Field id={base + '-name'} label={t('prov.model_name')}>
          <input id={base + '-name'} class="custom-model-name" required value={model}
            onInput={(e) => setModel(e.currentTarget.value)} />
        </Field>
        <Field id={base + '-context'} label={t('prov.context')}>
          <input id={base + '-context'} inputmode="numeric" value={context} onInput={(e) => setContext(e.currentTarget.value)} />
        </Field>
        <Field id={base + '-output'} label={t('prov.max_output')}>
          <input id={base + '-output'} inputmode="numeric" value={output} onInput={(e) => setOutput(e.currentTarget.value)} />
        </Field>
      </div>
      <label class="switch"><input type="checkbox" checked={tools} onChange={(e) => setTools(e.currentTarget.checked)} />{t('prov.tools')}</label>
      <label class="switch"><input type="checkbox" checked={thinking} onChange={(e) => setThinking(e.currentTarget.checked)} />{t('prov.thinking')}</label>
      <ErrorLine error={error} />
      <button type="submit" class="custom-model-add" disabled={busy || !model.trim()}>{t('prov.add_model')}</button>
    </form>
  );
}

function CustomProviders({models, onChanged}) {
  const [list, setList] = useState([]);
  const [name, setName] = useState('');
  const [url, setUrl] = useState('');
  const [key, setKey] = useState('');
  const [removing, setRemoving] = useState(null);
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const load = async () => { try { setList(await providers.custom()); } catch (e) { setError(e); } };
  useEffect(() => { load(); }, []);
  const changed = async () => { await load(); await onChanged(); };
  const create = (e) => {
    e.preventDefault();
    run(async () => {
      const created = await providers.createCustom({provider_name: name.trim(), base_url: url.trim(), compatible_api: 'openai',
        api_key: key.trim(), icon_path: null});
      setName(''); setUrl(''); setKey('');
      if (created && created.provider_id) justConnected.value = created.provider_id;
      await changed();
    });
  };
  return (
    <section aria-labelledby="custom-title">
      <h3 id="custom-title">{t('prov.custom')}</h3>
      <ul class="custom-providers">
        {list.map((c) => (
          <li key={c.provider_id} class="custom-provider" data-provider={c.provider_id}>
            <div class="row">
              <strong>{c.label}</strong> <code class="small">{c.base_url}</code>
              <button type="button" class="danger" onClick={() => setRemoving(c)}>{t('prov.remove_custom')}</button>
            </div>
            {/* The key of a provider of one's own is stored with the provider and has no command of
                its own to change it: the one line says whether it has one and how to use another. */}
            <p class="muted small key-state" data-has-key={c.api_key_set ? 'yes' : 'no'}>
              {c.api_key_set ? t('prov.custom_key_line_set') : t('prov.custom_key_line_none')}
            </p>
            <p class="muted small custom-models">{t('prov.models')}: {(models[c.provider_id] || []).join(', ') || '—'}</p>
            <CustomModelForm providerId={c.provider_id} onAdded={changed} />
          </li>
        ))}
      </ul>
      <form class="inline-form" onSubmit={create} aria-label={t('prov.add_custom')}>
        <Field id="custom-name" label={t('prov.custom_name')}>
          <input id="custom-name" required value={name} onInput={(e) => setName(e.currentTarget.value)} />
        </Field>
        <Field id="custom-url" label={t('prov.base_url')}>
          <input id="custom-url" type="url" required value={url} onInput={(e) => setUrl(e.currentTarget.value)} />
        </Field>
        <Field id="custom-key" label={t('prov.api_key')}>
          <input id="custom-key" type="password" autocomplete="off" value={key} onInput={(e) => setKey(e.currentTarget.value)} />
        </Field>
        <ErrorLine error={error} />
        <button type="submit" id="custom-add" class="primary" disabled={busy}>{t('prov.add_custom')}</button>
      </form>
      {removing ? (
        <ConfirmDialog text={t('prov.remove_confirm', {name: removing.label})} confirmLabel={t('prov.remove_custom')}
          onCancel={() => setRemoving(null)}
          onConfirm={async () => { await providers.removeCustom(removing.provider_id); setRemoving(null); await changed(); }} />
      ) : null}
    </section>
  );
}

export function ProvidersSection() {
  const [state, setState] = useState(null);
  const [error, setError] = useState(null);
  const load = async () => { try { setState(await loadProviderModels()); setError(null); } catch (e) { setError(e); } };
  useEffect(() => { load(); }, []);
  const builtIn = state ? state.rows.filter((r) => !r.provider.provider_id.startsWith('custom/')) : [];
  return (
    <section aria-labelledby="settings-providers">
      <h2 id="settings-providers">{t('prov.title')}</h2>
      <p class="muted">{t('prov.hint')}</p>
      <ErrorLine error={error} />
      {/* The user's own providers first: they are what a user who added one comes back for. */}
      {state ? <CustomProviders models={state.models} onChanged={load} /> : null}
      <ul class="providers">
        {builtIn.map((r) => <ProviderRow key={r.provider.provider_id} row={r} onChanged={load} />)}
      </ul>
    </section>
  );
}

export function AgentModelsSection({agentname}) {
  const [assigned, setAssigned] = useState([]);
  const [def, setDef] = useState(null);
  const [choices, setChoices] = useState(null);
  const [provider, setProvider] = useState('');
  const [model, setModel] = useState('');
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const load = async () => {
    try {
      setAssigned(await providers.assignments(agentname));
      setDef(await providers.defaultModel(agentname));
    } catch (e) { setError(e); }
  };
  const connected = justConnected.value;
  useEffect(() => { load(); }, [agentname]);
  // The choices again whenever a provider is connected (the setup page's first step), starting on
  // the one just connected.
  useEffect(() => {
    loadProviderModels().then((c) => {
      setChoices({...c, rows: ownFirst(c.rows)});
      const first = preferredProvider(c.rows, connected);
      if (first) setProvider(first);
    }, setError);
  }, [agentname, connected]);
  const isDefault = (a) => def && def.provider_id === a.provider_id && def.model === a.model;
  const offered = choices ? choices.models[provider] || [] : [];
  return (
    <section aria-labelledby="agent-models-title">
      <h2 id="agent-models-title">{t('models.title')}</h2>
      {assigned.length === 0 ? <p class="muted">{t('models.none')}</p> : null}
      <ul class="assignments">
        {assigned.map((a) => (
          <li key={a.provider_id + '|' + a.model} class="row">
            <span><code>{a.provider_id}</code> · {a.model}</span>
            {isDefault(a) ? <span class="badge default-model" data-default="yes">{t('models.default_mark')}</span> : (
              <button type="button" disabled={busy}
                onClick={() => run(async () => { setDef(await providers.setDefault(agentname, a.provider_id, a.model)); })}>
                {t('models.make_default')}
              </button>
            )}
            <button type="button" disabled={busy}
              onClick={() => run(async () => { await providers.unassign(agentname, a.provider_id, a.model); await load(); })}>
              {t('models.unassign')}
            </button>
          </li>
        ))}
      </ul>
      {choices ? (
        <form class="row" aria-label={t('models.assign')} onSubmit={(e) => {
          e.preventDefault();
          run(async () => { setAssigned(await providers.assign(agentname, provider, model.trim())); setModel(''); await load(); });
        }}>
          <label class="visually-hidden" for="assign-provider">{t('models.provider')}</label>
          <select id="assign-provider" value={provider} onChange={(e) => setProvider(e.currentTarget.value)}>
            {choices.rows.map((r) => (
              <option key={r.provider.provider_id} value={r.provider.provider_id}>
                {(r.provider.label || r.provider.provider_id) + (r.has_api_key ? '' : ' (' + t('prov.no_key') + ')')}
              </option>
            ))}
          </select>
          <label class="visually-hidden" for="assign-model">{t('models.model')}</label>
          <input id="assign-model" list="assign-model-list" placeholder={t('models.model')} value={model}
            onInput={(e) => setModel(e.currentTarget.value)} />
          <datalist id="assign-model-list">{offered.map((m) => <option key={m} value={m} />)}</datalist>
          <button type="submit" id="assign-submit" disabled={busy || !provider || !model.trim()}>{t('models.assign')}</button>
        </form>
      ) : null}
      <ErrorLine error={error} />
    </section>
  );
}
