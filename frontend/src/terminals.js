// The terminals of the window: the user's own shells, opened in a folder, and the agents' shells,
// shown read-only until the user takes one over. Each session is fed from its pseudo-terminal's
// output events (pty-output-<id>) and ends with its exit event (pty-exit-<id>); what arrived
// before a view was attached is kept, so a view opened later shows the session's history.
import {signal} from '@preact/signals';
import {call, listen} from './api.js';
import {EVENTS, eventName} from './events.js';

// Lines a terminal view keeps to scroll back through.
export const SCROLLBACK_LINES = 5000;
// Output kept for a view that is not attached yet (the back end keeps the last 64 KiB too).
export const HISTORY_CHARS = 256 * 1024;

export const terminalApi = {
  spawn: (cwd, cols, rows) => call('pty_spawn', cwd ? {cwd, cols, rows} : {cols, rows}),
  write: (id, data) => call('pty_write', {id, data}),
  resize: (id, cols, rows) => call('pty_resize', {id, cols, rows}),
  kill: (id) => call('pty_kill', {id}),
  buffered: (id) => call('pty_buffered_output', {id}),
  // An agent's own shells and runs, as the agent's shell_list tool answers them.
  agentShells: (agent) => call('plugin_execute_tool', {call: {id: 'terminals-panel-list', plugin_id: 'thimraeditor',
    tool_name: 'shell_list', parameters: {}, agent_id: agent}}),
  listen,
};

// The text to show after `buffered`, the session's output as the back end kept it, given `queued`,
// the events that arrived while it was fetched. The back end keeps each chunk before it sends its
// event, so the kept text ends with the first few queued events, whole, and the rest came after:
// the longest run of leading events that the kept text ends with is dropped.
export function mergeBuffered(buffered, queued) {
  const b = String(buffered ?? '');
  for (let k = queued.length; k > 0; k--) {
    const head = queued.slice(0, k).join('');
    if (head && b.endsWith(head)) return b + queued.slice(k).join('');
  }
  return b + queued.join('');
}

export class TerminalSession {
  constructor(id, {kind, agent = null, command = null, cwd = null}, api) {
    this.id = id;
    this.kind = kind;           // 'user' | 'agent'
    this.agent = agent;
    this.command = command;
    this.cwd = cwd;
    this.readOnly = kind === 'agent';
    this.exited = false;
    this.exitCode = null;
    this.size = null;
    // The output as it came, cut down to its last HISTORY_CHARS characters only once twice that
    // much has piled up: a busy terminal copies its text about once per HISTORY_CHARS received
    // instead of once per chunk (every echo of a key paid for a copy of the whole history).
    this.chunks = [];
    this.chunkChars = 0;
    this.sink = null;
    this.onChange = null;
    this.api = api;
    this.unlisten = [];
    this.queue = null;          // events held while the kept output is fetched
  }

  // Starts following the session's events; with `fetchKept`, what the back end kept so far is
  // shown first (the events of a session opened elsewhere started before this page listened).
  async follow(fetchKept) {
    this.unlisten.push(this.api.listen(eventName(EVENTS.ptyOutput, this.id), (text) => this.output(String(text ?? ''))));
    this.unlisten.push(this.api.listen(eventName(EVENTS.ptyExit, this.id), (payload) => this.ended(payload)));
    if (!fetchKept) return true;
    this.queue = [];
    let kept = '';
    let held = true;
    try { kept = await this.api.buffered(this.id); } catch { held = false; /* gone already: its exit event tells */ }
    const queued = this.queue;
    this.queue = null;
    this.deliver(mergeBuffered(kept, queued));
    return held;
  }

  output(text) {
    if (this.queue) this.queue.push(text);
    else this.deliver(text);
  }

  deliver(text) {
    if (!text) return;
    this.chunks.push(text);
    this.chunkChars += text.length;
    if (this.chunkChars > 2 * HISTORY_CHARS) {
      const kept = this.history;
      this.chunks = [kept];
      this.chunkChars = kept.length;
    }
    if (this.sink) this.sink(text);
  }

  // The last HISTORY_CHARS characters of the output.
  get history() {
    const all = this.chunks.length === 1 ? this.chunks[0] : this.chunks.join('');
    return all.length > HISTORY_CHARS ? all.slice(-HISTORY_CHARS) : all;
  }

  ended(payload) {
    this.exited = true;
    this.exitCode = payload && typeof payload.exit_code === 'number' ? payload.exit_code : null;
    for (const stop of this.unlisten.splice(0)) stop();
    if (this.kind === 'user') forgetUserTerminal(this.id);
    if (this.onChange) this.onChange(this);
  }

  // A view writes what arrives to `sink`; it first gets the history.
  attach(sink) {
    this.sink = sink;
    if (sink && this.history) sink(this.history);
  }

  // Keys typed in the view; an agent's shell ignores them until the user takes it over.
  async input(data) {
    if (this.readOnly || this.exited || !data) return;
    await this.api.write(this.id, data);
  }

  takeOver() {
    this.readOnly = false;
    if (this.onChange) this.onChange(this);
  }

  async resize(cols, rows) {
    if (this.exited || !(cols > 0 && rows > 0)) return;
    if (this.size && this.size.cols === cols && this.size.rows === rows) return;
    this.size = {cols, rows};
    await this.api.resize(this.id, cols, rows);
  }

  async close() {
    for (const stop of this.unlisten.splice(0)) stop();
    if (!this.exited) await this.api.kill(this.id);
    this.exited = true;
  }
}

// The open sessions, in the order they were opened, and the one on screen.
export const terminals = signal([]);
export const activeTerminal = signal(null);

// The user's own terminals this window opened, kept in the window's session storage (it outlives
// a reload of the page) in the order they were opened: [{id, cwd}]. A terminal leaves the list when
// the user closes it or it ends; the back end has no list of them to ask.
const KEPT = 'qm-user-terminals';

function keptTerminals() {
  try {
    const all = JSON.parse(globalThis.sessionStorage.getItem(KEPT) || '[]');
    return Array.isArray(all)
      ? all.filter((r) => r && Number.isInteger(r.id) && r.id >= 0 && (r.cwd === null || typeof r.cwd === 'string'))
      : [];
  } catch { return []; }
}

function keepTerminals(list) {
  try {
    if (list.length) globalThis.sessionStorage.setItem(KEPT, JSON.stringify(list));
    else globalThis.sessionStorage.removeItem(KEPT);
  } catch { /* no storage: a reload shows the user's terminals no more */ }
}

function keepUserTerminal(session) {
  keepTerminals([...keptTerminals().filter((r) => r.id !== session.id), {id: session.id, cwd: session.cwd ?? null}]);
}

function forgetUserTerminal(id) {
  const list = keptTerminals();
  if (list.some((r) => r.id === id)) keepTerminals(list.filter((r) => r.id !== id));
}

function track(session) {
  session.onChange = () => { terminals.value = [...terminals.value]; };
  terminals.value = [...terminals.value, session];
  return session;
}

// A new shell of the user's in `cwd` (none: the home folder), of cols x rows.
export async function openTerminal({cwd = null, cols = 80, rows = 24} = {}, api = terminalApi) {
  const answer = await api.spawn(cwd, cols, rows);
  const session = new TerminalSession(answer.id, {kind: 'user', cwd}, api);
  session.size = {cols, rows};
  track(session);
  keepUserTerminal(session);
  await session.follow(true);
  activeTerminal.value = session.id;
  return session;
}

// The user's terminals of an earlier page of this window that the back end still has, shown again
// in the order they were opened, each with what it printed so far (its kept output, which also
// confirms it) and following its events again; one the back end no longer has is dropped from the
// list without a word. Calls made while one is under way share it.
let recovering = null;

export function recoverUserTerminals(api = terminalApi) {
  if (!recovering) recovering = recoverKept(api).finally(() => { recovering = null; });
  return recovering;
}

async function recoverKept(api) {
  for (const row of keptTerminals()) {
    if (terminals.value.some((s) => s.id === row.id)) continue;
    const session = new TerminalSession(row.id, {kind: 'user', cwd: row.cwd}, api);
    if (!(await session.follow(true)) || session.exited) {
      for (const stop of session.unlisten.splice(0)) stop();
      forgetUserTerminal(row.id);
      continue;
    }
    track(session);
    if (activeTerminal.value === null) activeTerminal.value = session.id;
  }
}

// An agent's shell, as its tool call answered ({pty_id, command, cwd, cols, rows}); shown once.
export async function showAgentShell(result, agent, api = terminalApi) {
  if (!result || typeof result.pty_id !== 'number') return null;
  const known = terminals.value.find((s) => s.id === result.pty_id);
  if (known) return known;
  const session = new TerminalSession(result.pty_id, {kind: 'agent', agent, command: result.command ?? null,
    cwd: result.cwd ?? null}, api);
  if (result.cols > 0 && result.rows > 0) session.size = {cols: result.cols, rows: result.rows};
  track(session);
  await session.follow(true);
  if (activeTerminal.value === null) activeTerminal.value = session.id;
  return session;
}

// The agents' shells that are still open in the back end but not on this page: a page loaded anew
// (after a reload) knows none of them, so each agent's list of its shells is asked for and every
// shell in it is shown again, oldest first, with what it printed so far. An agent whose list
// cannot be had is skipped.
export async function recoverAgentShells(agents, api = terminalApi) {
  for (const agent of agents) {
    let answer;
    try { answer = await api.agentShells(agent); } catch { continue; }
    const rows = answer && answer.success && answer.result && Array.isArray(answer.result.ptys) ? answer.result.ptys : [];
    for (const row of [...rows].reverse()) {
      try { await showAgentShell(row, agent, api); } catch { /* ended meanwhile */ }
    }
  }
}

export async function closeTerminal(session) {
  try {
    await session.close();
  } finally {
    if (session.kind === 'user') forgetUserTerminal(session.id);
    terminals.value = terminals.value.filter((s) => s !== session);
    if (activeTerminal.value === session.id) activeTerminal.value = terminals.value.length ? terminals.value[0].id : null;
  }
}
