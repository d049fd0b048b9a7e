// The model catalogue in the settings: every model with its provider, context window, longest
// answer and prices, searched by name, and the catalogue's version. (An update from its source
// is offered once this build can synchronise the catalogue: its command only refuses so far.)
import {useEffect, useMemo, useState} from 'preact/hooks';
import {catalog} from '../api.js';
import {ErrorLine} from '../components.jsx';
import {t} from '../i18n.js';
import {filterCatalog, formatPrice, formatTokens} from '../models.js';

const PAGE = 100;

export function CatalogSection() {
  const [data, setData] = useState(null);
  const [search, setSearch] = useState('');
  const [shown, setShown] = useState(PAGE);
  const [error, setError] = useState(null);
  const load = async () => {
    try { setData(await catalog.get()); setError(null); } catch (e) { setError(e); }
  };
  useEffect(() => { load(); }, []);
  const rows = useMemo(() => filterCatalog(data ? data.models : [], search), [data, search]);
  useEffect(() => { setShown(PAGE); }, [search]);
  const providerLabel = (id) => (data && data.providers && data.providers[id] && data.providers[id].label) || id;
  return (
    <section aria-labelledby="settings-catalog">
      <h2 id="settings-catalog">{t('cat.title')}</h2>
      {data ? <p class="muted small">{t('cat.version', {version: data.catalog_version, date: data.updated_at})}</p> : null}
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
