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
const HISTORY_CHARS = 256 * 1024;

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
    this.history = '';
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
    if (!fetchKept) return;
    this.queue = [];
    let kept = '';
    try { kept = await this.api.buffered(this.id); } catch { /* gone already: its exit event tells */ }
    const queued = this.queue;
    this.queue = null;
    this.deliver(mergeBuffered(kept, queued));
  }

  output(text) {
    if (this.queue) this.queue.push(text);
    else this.deliver(text);
  }

  deliver(text) {
    if (!text) return;
    this.history = (this.history + text).slice(-HISTORY_CHARS);
    if (this.sink) this.sink(text);
  }

  ended(payload) {
    this.exited = true;
    this.exitCode = payload && typeof payload.exit_code === 'number' ? payload.exit_code : null;
    for (const stop of this.unlisten.splice(0)) stop();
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
  await session.follow(true);
  activeTerminal.value = session.id;
  return session;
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
    terminals.value = terminals.value.filter((s) => s !== session);
    if (activeTerminal.value === session.id) activeTerminal.value = terminals.value.length ? terminals.value[0].id : null;
  }
}
