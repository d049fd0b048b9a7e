// The agent's memory on its page: what it holds, whether the embedding engine is up and where its
// model is looked for, and the ingestion of one of its sessions now.
import {useEffect, useState} from 'preact/hooks';
import {memory} from '../api.js';
import {ErrorLine, Field, useAction} from '../components.jsx';
import {t} from '../i18n.js';
import {ingestionLine, memorySummary, sessionsOf} from '../memory-view.js';
import {sessionList} from '../data.js';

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
    </section>
  );
}
