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

// The kinds of entry the page names; any other is an "entry".
const KINDS = ['fact', 'lesson', 'qa_chunk', 'summary', 'handoff'];
export function kindKey(kind) {
  return 'memory.kind.' + (KINDS.includes(kind) ? kind : 'other');
}

// The memory's own tool run for the page, on the agent's memory: the tool's result, or its error
// as a thrown Error (a failed tool call answers with success false and an error text).
async function runMemoryTool(execute, agentname, tool, parameters) {
  const answer = await execute({id: 'page-' + tool, plugin_id: 'memory', tool_name: tool, parameters, agent_id: agentname});
  if (!answer || answer.success !== true) throw new Error((answer && answer.error) || `${tool} gave no answer`);
  return answer.result;
}

// The entries of the agent's memory that match `query`, best first, each {id, kind, text,
// session, date (effective date or null)}; none for a blank query. `execute` runs a tool call
// (the plugin_execute_tool command).
export async function searchMemory(execute, agentname, query, limit = 25) {
  const q = String(query ?? '').trim();
  if (!q) return [];
  const result = await runMemoryTool(execute, agentname, 'memory_search', {query: q, limit});
  return (Array.isArray(result) ? result : []).filter((h) => h && Number.isInteger(h.entry_id)).map((h) => ({
    id: h.entry_id, kind: typeof h.kind === 'string' ? h.kind : '', text: typeof h.text === 'string' ? h.text : '',
    session: typeof h.source_session === 'string' ? h.source_session : '',
    date: typeof h.effective_date === 'string' && h.effective_date ? h.effective_date : null,
  }));
}

// One entry in full: {id, kind, text, session, date, created (Unix seconds or null), entities:
// [names]}.
export async function readMemoryEntry(execute, agentname, id) {
  const g = await runMemoryTool(execute, agentname, 'memory_read', {entry_id: id});
  if (!g || typeof g !== 'object') throw new Error(`Memory entry ${id} not found.`);
  return {
    id, kind: typeof g.kind === 'string' ? g.kind : '', text: typeof g.text === 'string' ? g.text : '',
    session: typeof g.source_session === 'string' ? g.source_session : '',
    date: typeof g.effective_date === 'string' && g.effective_date ? g.effective_date : null,
    created: typeof g.created_at === 'number' && g.created_at > 0 ? g.created_at : null,
    entities: Array.isArray(g.entities) ? g.entities.map((e) => e && e.name).filter((n) => typeof n === 'string' && n) : [],
  };
}

// The name the page gives an entry's source session: the session's label when it is among
// `sessions`, else its id.
export function sessionName(sessions, id) {
  const s = (Array.isArray(sessions) ? sessions : []).find((x) => x && x.session_id === id);
  return (s && s.label) || id;
}
