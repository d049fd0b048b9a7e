// What the agent's page shows of its memory, from memory_status: the counts, the last ingestion,
// the embedding engine's state and where its model is looked for; and the line that reports an
// ingestion (memory_ingest_session's report). Plain functions, so the page's logic is tested
// without a window.

// {total, lessons, entities, sessions, kinds: [[kind, n]], last (Unix seconds or null), ready,
// folder, storeError}; null for a status that is not an object.
export function memorySummary(status) {
  if (!status || typeof status !== 'object') return null;
  const kinds = Array.isArray(status.counts_by_kind)
    ? status.counts_by_kind.filter((p) => Array.isArray(p) && typeof p[0] === 'string' && typeof p[1] === 'number') : [];
  const lessons = kinds.find(([kind]) => kind === 'lesson');
  const model = status.model && typeof status.model === 'object' ? status.model : {};
  return {
    total: typeof status.total_entries === 'number' ? status.total_entries : 0,
    lessons: lessons ? lessons[1] : 0,
    entities: typeof status.entities === 'number' ? status.entities : 0,
    sessions: typeof status.watermarked_sessions === 'number' ? status.watermarked_sessions : 0,
    kinds,
    last: typeof status.last_ingestion_at === 'number' ? status.last_ingestion_at : null,
    ready: model.state === 'ready',
    folder: typeof model.folder === 'string' ? model.folder : '',
    storeError: typeof status.store_error === 'string' ? status.store_error : null,
  };
}

// The sessions of `agentname` among the recent ones: its own and those it takes part in.
export function sessionsOf(sessions, agentname) {
  return (Array.isArray(sessions) ? sessions : []).filter((s) => s && (s.agentname === agentname
    || (Array.isArray(s.agent_members) && s.agent_members.includes(agentname))));
}

// The text key and values of an ingestion's report.
export function ingestionLine(report) {
  if (!report || typeof report !== 'object' || report.skipped) return {key: 'memory.up_to_date', values: {}};
  return {key: 'memory.ingested', values: {messages: report.messages_ingested ?? 0, chunks: report.chunks ?? 0,
    entries: report.entries_added ?? 0, lessons: report.lessons_added ?? 0}};
}
