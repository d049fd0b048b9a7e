// The editor window's side of the language servers: which server a file goes to, the commands
// that drive them, and the pure conversions between their answers and what the window shows.
// Positions are the servers' own: lines from 0, characters in UTF-16 code units, which is how
// JavaScript strings (and so CodeMirror's offsets) count.
import {call} from './api.js';

const SERVER_LANGUAGES = {
  rs: 'rust', py: 'python', ts: 'typescript', tsx: 'typescript', js: 'javascript', jsx: 'javascript', go: 'go',
  c: 'c', h: 'c', cpp: 'cpp', cc: 'cpp', cxx: 'cpp', hpp: 'cpp', hxx: 'cpp',
};

// The server language of a file name, or null (the back end maps the same extensions).
export function lspLanguageOf(name) {
  const dot = name.lastIndexOf('.');
  if (dot < 0) return null;
  return SERVER_LANGUAGES[name.slice(dot + 1).toLowerCase()] ?? null;
}

// The file's path below the workspace root, or null for a file outside it.
export function relativeTo(root, path) {
  const r = root.replace(/\/+$/, '');
  return path.startsWith(r + '/') ? path.slice(r.length + 1) : null;
}

export const lsp = {
  registerWindow: (windowLabel, workspaceRoot) => call('lsp_register_window_usage', {windowLabel, workspaceRoot}),
  unregisterWindow: (windowLabel) => call('lsp_unregister_window_usage', {windowLabel}),
  open: (filePath, content, language, workspaceRoot) => call('lsp_did_open', {filePath, content, language, workspaceRoot}),
  change: (filePath, content, language, version, workspaceRoot) =>
    call('lsp_did_change', {filePath, content, language, version, workspaceRoot}),
  close: (filePath, language, workspaceRoot) => call('lsp_did_close', {filePath, language, workspaceRoot}),
  diagnostics: (filePath) => call('lsp_get_diagnostics_for_file', {filePath}),
  hover: (workspaceRoot, relativePath, line, column, content) =>
    call('lsp_hover', {workspaceRoot, relativePath, line, column, content}),
  completion: (workspaceRoot, relativePath, line, column, content) =>
    call('lsp_completion', {workspaceRoot, relativePath, line, column, content}),
  definition: (workspaceRoot, relativePath, line, column, content, symbolName) =>
    call('lsp_goto_definition', {workspaceRoot, relativePath, line, symbolName, content, column}),
  references: (workspaceRoot, relativePath, line1, symbolName) =>
    call('lsp_find_references', {workspaceRoot, relativePath, line: line1, symbolName}),
  rename: (workspaceRoot, relativePath, line1, symbolName, newName) =>
    call('lsp_rename_symbol', {workspaceRoot, relativePath, line: line1, symbolName, newName}),
  codeActions: (workspaceRoot, relativePath, line1, symbolName) =>
    call('lsp_get_code_actions', {workspaceRoot, relativePath, line: line1, symbolName}),
  applyCodeAction: (codeAction) => call('lsp_apply_code_action', {codeAction}),
  status: (language) => call('lsp_get_server_status', {language}),
  install: (language, workspaceRoot = null) => call('lsp_install_server', {language, workspaceRoot}),
};

// The status bar's state of a server status ("installing", {ready}, {missing}, {error}).
export function statusView(status) {
  if (status === 'installing') return {kind: 'installing'};
  if (status && status.ready) return {kind: 'ready', text: status.ready.source};
  if (status && status.error) {
    const lines = String(status.error.detail).split('\n');
    return {kind: 'error', text: lines[0], lines: lines.slice(1)};
  }
  const detail = status && status.missing ? status.missing.detail : '';
  return {kind: 'missing', text: detail};
}

// Only Python and Rust servers can be installed by the program.
export const installable = (language) => language === 'python' || language === 'rust';

const SEVERITIES = {error: 'error', warning: 'warning', info: 'info', hint: 'hint'};

// The protocol's position in `text` as an offset (a line beyond the end is the end, a character
// beyond its line the line's end).
export function offsetOf(text, line, character) {
  let offset = 0;
  for (let l = 0; l < line; l++) {
    const nl = text.indexOf('\n', offset);
    if (nl < 0) return text.length;
    offset = nl + 1;
  }
  let end = text.indexOf('\n', offset);
  if (end < 0) end = text.length;
  return Math.min(offset + character, end);
}

// The position of an offset: {line, character}.
export function positionOf(text, offset) {
  const before = text.slice(0, offset);
  const line = before.split('\n').length - 1;
  return {line, character: offset - (before.lastIndexOf('\n') + 1)};
}

// The editor's diagnostics (CodeMirror's {from, to, severity, message, source}) of the back
// end's records for one file, kept inside the text.
export function editorDiagnostics(text, records) {
  return (records || []).map((d) => {
    const from = offsetOf(text, d.start_line, d.start_column);
    const to = Math.max(from, offsetOf(text, d.end_line, d.end_column));
    return {from, to, severity: SEVERITIES[d.severity] ?? 'info', message: d.message, source: d.source};
  });
}

// The word under (or just before) an offset: {name, line1} for the commands that take a symbol,
// or null on no word.
export function symbolAt(text, offset) {
  const isWord = (c) => /[\p{L}\p{N}_$]/u.test(c);
  let from = offset;
  let to = offset;
  while (from > 0 && isWord(text[from - 1])) from--;
  while (to < text.length && isWord(text[to])) to++;
  if (from === to) return null;
  return {name: text.slice(from, to), line1: positionOf(text, from).line + 1, from, to};
}

// A reference list grouped by file, the files in their first order: [{file, lines: [n…]}].
export function byFile(locations) {
  const groups = new Map();
  for (const l of locations || []) {
    if (!groups.has(l.file_path)) groups.set(l.file_path, []);
    groups.get(l.file_path).push(l.line + 1);
  }
  return [...groups].map(([file, lines]) => ({file, lines}));
}

// The files of a rename's preview (where the symbol's references are) that its edit left as they
// were, in the preview's order.
export function unchangedFiles(previewed, modified) {
  const written = new Set(modified || []);
  return (previewed || []).filter((f) => !written.has(f));
}

// The completion kinds of the protocol as CodeMirror's type names (icons).
const KINDS = {2: 'method', 3: 'function', 4: 'function', 5: 'property', 6: 'variable', 7: 'class', 8: 'interface',
  9: 'namespace', 10: 'property', 12: 'constant', 13: 'enum', 14: 'keyword', 21: 'constant', 22: 'class', 25: 'type'};

export function completionOptions(items) {
  return (items || []).map((i) => ({label: i.label, type: KINDS[i.kind_id] ?? 'text', detail: i.detail ?? undefined,
    apply: i.insert_text && !i.insert_text.includes('$') ? i.insert_text : undefined}));
}

// The edits of one open file on their way to its server: a change is sent after a pause in typing
// (`pause` ms), one at a time and in order (each command runs on a worker of its own, so two sent
// together could reach the server in either order), and `flush()` sends a waiting change at once
// and resolves when everything pushed so far has been sent: a request is asked only then, so the
// server answers about the text the editor shows. `send(text)` reports its own failures.
export class ChangeQueue {
  constructor(send, pause = 250) {
    this.send = send;
    this.pause = pause;
    this.waiting = null;
    this.timer = 0;
    this.sent = Promise.resolve();
  }

  push(text) {
    this.waiting = text;
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.flush(), this.pause);
  }

  flush() {
    clearTimeout(this.timer);
    if (this.waiting !== null) {
      const text = this.waiting;
      this.waiting = null;
      this.sent = this.sent.then(() => this.send(text)).catch(() => {});
    }
    return this.sent;
  }

  // A closed file: what was waiting is dropped.
  cancel() {
    clearTimeout(this.timer);
    this.waiting = null;
  }
}
