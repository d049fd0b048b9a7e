// The model catalogue in the settings: every model with its provider, context window, longest
// answer and prices, searched by name, and the catalogue's version; "Update the catalogue" asks
// every provider for its models, shows which provider is being asked, can be cancelled, and then
// shows per provider what changed or why it gave nothing, and which models it removed and why.
import {formatWhen} from '../dates.js';
import {useEffect, useMemo, useState} from 'preact/hooks';
import {catalog} from '../api.js';
import {cancelCatalogueUpdate, providerSteps, updateCatalogue} from '../catalog-sync.js';
import {ErrorLine} from '../components.jsx';
import {PlainError} from './plain-error.jsx';
import {t} from '../i18n.js';
import {filterCatalog, formatPrice, formatTokens} from '../models.js';

// A provider's outcome in words; a failure's reason said as what happened to that provider ("No
// connection to fal.ai"), its raw text under Details.
function OutcomeText({o, name}) {
  if (o.outcome === 'ok') return <span>{t('cat.outcome.ok')}</span>;
  if (o.outcome === 'partial' || o.outcome === 'failed') {
    return (
      <span class="catalog-outcome-why">
        {t(o.outcome === 'partial' ? 'cat.outcome.partial_kept' : 'cat.outcome.failed_kept')}{' '}
        <PlainError error={o.reason} name={name} inline />
      </span>
    );
  }
  return <span>{t('cat.outcome.unknown')}</span>;
}

function removalText(r) {
  const values = {name: r.label, count: r.models.length, address: r.address || '—'};
  if (r.reason === 'provider_superseded') return t('cat.removed.superseded', values);
  if (r.reason === 'custom_model_removed') return t('cat.removed.custom', values);
  return t('cat.removed.unlisted', values);
}

// Every model the update took out, per provider, with why; nothing leaves without a word.
function Removals({removed}) {
  if (!removed || removed.length === 0) return null;
  return (
    <ul class="catalog-sync-removed" aria-label={t('cat.removed.title')}>
      {removed.map((r) => (
        <li key={r.id + '|' + r.reason} data-provider={r.id} data-reason={r.reason}>
          <strong>{r.label}</strong> <span>{removalText(r)}</span>{' '}
          <span class="muted small">{r.models.join(', ')}</span>
        </li>
      ))}
    </ul>
  );
}

// The run while it goes (each provider waiting, being asked or asked) and its outcome after.
function UpdatePanel({job, outcomes, removed, label}) {
  if (outcomes) {
    return (
      <>
        <ul class="catalog-sync-outcomes" aria-label={t('cat.sync')}>
          {outcomes.map((o) => (
            <li key={o.id} data-provider={o.id} data-outcome={o.outcome} class={o.outcome === 'failed' ? 'error' : ''}>
              <strong>{label(o.id)}</strong>{' '}
              <OutcomeText o={o} name={label(o.id)} />{' '}
              <span class="muted small">
                {t('cat.changes', {added: o.added.length, removed: o.removed.length, repriced: o.repriced.length})}
              </span>
            </li>
          ))}
        </ul>
        <Removals removed={removed} />
      </>
    );
  }
  return (
    <ol class="catalog-sync-steps" aria-live="polite">
      {providerSteps(job).map((s) => (
        <li key={s.id} data-provider={s.id} data-step={s.state}>
          {label(s.id)} <span class="muted small">{t(`cat.step.${s.state}`)}</span>
        </li>
      ))}
    </ol>
  );
}

const PAGE = 100;

export function CatalogSection() {
  const [data, setData] = useState(null);
  const [search, setSearch] = useState('');
  const [shown, setShown] = useState(PAGE);
  const [error, setError] = useState(null);
  const [updating, setUpdating] = useState(false);
  const [job, setJob] = useState(null);
  const [outcomes, setOutcomes] = useState(null);
  const [removed, setRemoved] = useState(null);
  const [note, setNote] = useState(null);
  const update = async () => {
    setUpdating(true);
    setJob(null);
    setOutcomes(null);
    setRemoved(null);
    setNote(null);
    setError(null);
    try {
      const result = await updateCatalogue(setJob);
      setOutcomes(result.outcomes);
      setRemoved(result.removed);
      setData(result.after);
    } catch (e) {
      if (e && e.name === 'AbortError') setNote(t('cat.cancelled'));
      else setError(e);
    } finally {
      setUpdating(false);
    }
  };
  const load = async () => {
    try { setData(await catalog.get()); setError(null); } catch (e) { setError(e); }
  };
  useEffect(() => { load(); }, []);
  const rows = useMemo(() => filterCatalog(data ? data.models : [], search), [data, search]);
  useEffect(() => { setShown(PAGE); }, [search]);
  const providerLabel = (id) => (data && data.providers && data.providers[id] && data.providers[id].label) || id;
  return (
    <section class="catalog" aria-labelledby="settings-catalog">
      <h2 id="settings-catalog">{t('cat.title')}</h2>
      {data ? <p class="muted small">{t('cat.version', {version: data.catalog_version, date: formatWhen(data.updated_at, 'date', {none: data.updated_at || ''})})}</p> : null}
      <div class="row">
        <button type="button" id="catalog-update" class="primary" disabled={updating} onClick={update}>
          {updating ? t('cat.updating') : t('cat.sync')}
        </button>
        {updating ? (
          <button type="button" id="catalog-update-cancel" onClick={cancelCatalogueUpdate}>{t('cat.cancel')}</button>
        ) : null}
      </div>
      {updating || outcomes ? <UpdatePanel job={job} outcomes={outcomes} removed={removed} label={providerLabel} /> : null}
      {note ? <p class="muted" role="status">{note}</p> : null}
      <div class="row">
        <input type="search" id="catalog-search" aria-label={t('cat.search')} placeholder={t('cat.search')} value={search}
          onInput={(e) => setSearch(e.currentTarget.value)} />
      </div>
      <ErrorLine error={error} />
      {data ? (
        <>
            <p class="muted small" role="status">{t('cat.count', {shown: Math.min(shown, rows.length), total: rows.length})}</p>
            <div class="table-scroll" tabindex="0" role="region" aria-labelledby="settings-catalog">
              <table class="catalog-table">
                <thead>
                  <tr>
                    <th scope="col">{t('cat.provider')}</th>
                    <th scope="col">{t('cat.model')}</th>
                    <th scope="col" class="num">{t('cat.context')}</th>
                    <th scope="col" class="num">{t('cat.output')}</th>
                    <th scope="col" class="num">{t('cat.input_price')}</th>
                    <th scope="col" class="num">{t('cat.output_price')}</th>
                  </tr>
                </thead>
                <tbody>
                  {rows.slice(0, shown).map((m) => (
                    <tr key={m.provider_id + '|' + m.model_id} data-model={m.provider_id + '/' + m.model_id}>
                      <td>{providerLabel(m.provider_id)}</td>
                      <td title={m.description || ''}>{m.label || m.model_id} <code class="small muted">{m.model_id}</code></td>
                      <td class="num">{formatTokens(m.context_window)}</td>
                      <td class="num">{formatTokens(m.max_output_tokens)}</td>
                      <td class="num">{formatPrice(m.pricing && m.pricing.input_per_1m_tokens, t('cat.free'))}</td>
                      <td class="num">{formatPrice(m.pricing && m.pricing.output_per_1m_tokens, t('cat.free'))}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
            {rows.length > shown ? (
              <button type="button" class="link" onClick={() => setShown(shown + PAGE)}>{t('cat.more')}</button>
            ) : null}
        </>
      ) : null}
    </section>
  );
}
