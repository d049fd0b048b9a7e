// The agent's memory on its page: what it holds, whether the embedding engine is up and where its
// model is looked for, the ingestion of one of its sessions now, and a search of its entries
// (each with its kind, its source session, its date and the names it is about).
import {useEffect, useState} from 'preact/hooks';
import {memory, plugins} from '../api.js';
import {ErrorLine, Field, useAction} from '../components.jsx';
import {language, t} from '../i18n.js';
import {ingestionLine, kindKey, memorySummary, readMemoryEntry, searchMemory, sessionName, sessionsOf} from '../memory-view.js';
import {sessionList} from '../data.js';

// An entry's date as the interface writes dates: its own date when it has one (a fact's), else
// when it was stored.
function entryDate(entry) {
  const lang = language.value;
  if (entry.date && /^\d{4}-\d{2}-\d{2}$/.test(entry.date)) {
    return new Intl.DateTimeFormat(lang, {dateStyle: 'medium', timeZone: 'UTC'}).format(new Date(entry.date + 'T00:00:00Z'));
  }
  if (entry.date) return entry.date;
  return entry.created ? new Intl.DateTimeFormat(lang, {dateStyle: 'medium', timeStyle: 'short'}).format(new Date(entry.created * 1000)) : null;
}

// The search of the agent's memory and what it found. The entries' text is shown as text.
function MemorySearch({agentname, sessions}) {
  const [query, setQuery] = useState('');
  const [hits, setHits] = useState(null);
  const [asked, setAsked] = useState('');
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  useEffect(() => { setQuery(''); setHits(null); setAsked(''); }, [agentname]);
  const execute = (call) => plugins.execute(call);
  const search = (e) => {
    e.preventDefault();
    const q = query.trim();
    if (!q) return;
    run(async () => {
      const found = await searchMemory(execute, agentname, q);
      // Each hit read in full for its date and the names it is about; a hit that cannot be read
      // is still listed with what the search gave.
      const full = await Promise.all(found.map((h) => readMemoryEntry(execute, agentname, h.id).then(
        (entry) => ({...h, ...entry, text: h.text}), () => ({...h, created: null, entities: []}))));
      setAsked(q); setHits(full);
    });
  };
  return (
    <div class="memory-search">
      <form class="row" role="search" onSubmit={search} aria-label={t('memory.search')}>
        <label class="visually-hidden" for="agent-memory-query">{t('memory.search')}</label>
        <input id="agent-memory-query" type="search" placeholder={t('memory.search')} value={query}
          onInput={(e) => setQuery(e.currentTarget.value)} />
        <button type="submit" id="agent-memory-search" disabled={busy || !query.trim()}>
          {busy ? t('memory.searching') : t('memory.search_go')}
        </button>
      </form>
      <ErrorLine error={error} />
      {hits && hits.length === 0 ? <p class="muted" role="status" id="agent-memory-none">{t('memory.no_hits', {query: asked})}</p> : null}
      {hits && hits.length ? (
        <ul class="memory-hits" id="agent-memory-hits" aria-label={t('memory.search')}>
          {hits.map((h) => {
            const date = entryDate(h);
            return (
              <li class="memory-hit" key={h.id} data-entry={h.id} data-kind={h.kind}>
                <div class="memory-meta">
                  <strong>{t(kindKey(h.kind))}</strong>
                  {h.session ? <> · <span class="memory-session">{t('memory.hit_from', {session: sessionName(sessions, h.session)})}</span></> : null}
                  {date ? <> · <span class="memory-date">{t('memory.hit_date', {date})}</span></> : null}
                </div>
                <p class="memory-text">{h.text}</p>
                {h.entities.length ? <p class="memory-meta">{t('memory.about', {names: h.entities.join(', ')})}</p> : null}
              </li>
            );
          })}
        </ul>
      ) : null}
    </div>
  );
}

export function AgentMemorySection({agentname}) {
  const [summary, setSummary] = useState(null);
  const [error, setError] = useState(null);
  const [line, setLine] = useState(null);
  const [chosen, setChosen] = useState('');
  const [busy, run] = useAction(setError);
  const load = () => memory.status(agentname).then((s) => setSummary(memorySummary(s)), setError);
  useEffect(() => { setSummary(null); setLine(null); setChosen(''); load(); }, [agentname]);
  const sessions = sessionsOf(sessionList.items.value, agentname);
  const session = chosen || (sessions[0] ? sessions[0].session_id : '');
  const ingest = () => run(async () => {
    setLine(null);
    setLine(ingestionLine(await memory.ingest(session)));
    await load();
  });
  return (
    <section aria-labelledby="agent-memory-title" id="agent-memory">
      <h2 id="agent-memory-title">{t('memory.title')}</h2>
      {summary ? (
        <div class="memory-status" role="status">
          {summary.storeError ? <p class="error">{t('memory.unavailable', {why: summary.storeError})}</p> : null}
          <p>
            {t('memory.entries', {n: summary.total})} · {t('memory.lessons', {n: summary.lessons})} ·{' '}
            {t('memory.entities', {n: summary.entities})} · {t('memory.sessions', {n: summary.sessions})}
          </p>
          {summary.kinds.length ? (
            <p class="muted small">{t('memory.by_kind')} {summary.kinds.map(([kind, n]) => `${kind} ${n}`).join(', ')}</p>
          ) : null}
          <p class="muted small" id="agent-memory-last">
            {summary.last === null ? t('memory.never') : t('memory.last', {when: new Date(summary.last * 1000).toLocaleString()})}
          </p>
          <p id="agent-memory-engine" data-ready={summary.ready ? 'yes' : 'no'}>
            {t(summary.ready ? 'memory.engine_ready' : 'memory.engine_absent', {folder: summary.folder})}
          </p>
          <p class="muted small">{t('memory.folder_hint')}</p>
        </div>
      ) : null}
      {sessions.length ? (
        <div class="row">
          <Field id="agent-memory-session" label={t('memory.session')}>
            <select id="agent-memory-session" value={session} onChange={(e) => setChosen(e.currentTarget.value)}>
              {sessions.map((s) => <option value={s.session_id} key={s.session_id}>{s.label || s.session_id}</option>)}
            </select>
          </Field>
          <button type="button" id="agent-memory-ingest" disabled={busy || !session} onClick={ingest}>
            {busy ? t('memory.ingesting') : t('memory.ingest')}
          </button>
        </div>
      ) : <p class="muted small">{t('memory.no_sessions')}</p>}
      {line ? <p class="ok" role="status" id="agent-memory-result">{t(line.key, line.values)}</p> : null}
      <ErrorLine error={error} />
      <MemorySearch agentname={agentname} sessions={sessions} />
    </section>
  );
}
