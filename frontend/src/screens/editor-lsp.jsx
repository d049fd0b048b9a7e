// The editor window's language-server part: one session per window that registers the window's
// workspace root, keeps the server told of the open file, turns its diagnostics into underlines
// and a problems list, and runs definition, references, rename (after a preview of the files it
// changes) and code actions; and the bar that shows the server's state (starting, ready, not
// installed with an install button, failed with its last lines) with those lists.
import {useEffect, useState} from 'preact/hooks';
import {describeError, listen} from '../api.js';
import {editorLabel} from '../editor-logic.js';
import {EVENTS} from '../events.js';
import {t} from '../i18n.js';
import {
  ChangeQueue, byFile, completionOptions, editorDiagnostics, installable, lsp, lspLanguageOf, offsetOf, relativeTo, statusView, symbolAt,
  unchangedFiles,
} from '../lsp-client.js';

const LANGUAGE_NAMES = {rust: 'Rust', python: 'Python', typescript: 'TypeScript', javascript: 'JavaScript', go: 'Go',
  c: 'C', cpp: 'C++'};

export class LspSession {
  constructor(root, openFile) {
    this.root = root.replace(/\/+$/, '');
    this.label = editorLabel(root);
    this.openFile = openFile;  // (path) => Promise: opens a file in the window
    this.file = null;  // {path, language, rel, version}
    this.editor = null;
    this.view = {status: null, problems: [], panel: null, error: null};
    this.listeners = new Set();
    this.changes = null;  // the open file's ChangeQueue
    this.enabled = this.root.startsWith('/');
    if (!this.enabled) return;
    lsp.registerWindow(this.label, this.root).catch(() => {});
    try {
      this.stop = listen(EVENTS.lspDiagnostics, (p) => {
        if (this.file && p && p.file_path === this.file.path) this.refreshDiagnostics();
      });
    } catch { /* a page without the program's bridge has no events */ }
    this.onUnload = () => { lsp.unregisterWindow(this.label).catch(() => {}); };
    window.addEventListener('beforeunload', this.onUnload);
  }

  dispose() {
    if (this.changes) this.changes.cancel();
    if (this.stop) this.stop();
    if (this.onUnload) window.removeEventListener('beforeunload', this.onUnload);
    if (this.enabled) lsp.unregisterWindow(this.label).catch(() => {});
  }

  subscribe(fn) { this.listeners.add(fn); return () => this.listeners.delete(fn); }
  set(patch) {
    this.view = {...this.view, ...patch};
    for (const fn of this.listeners) fn(this.view);
  }
  fail(e) { this.set({error: describeError(e)}); }

  // The editor's server extensions for a file, or null when no server serves it.
  serverFor(path) {
    const language = lspLanguageOf(path);
    const rel = this.enabled && language ? relativeTo(this.root, path) : null;
    if (!rel) return null;
    const at = (pos) => {
      const text = this.editor.text();
      const before = text.slice(0, pos);
      const line = before.split('\n').length - 1;
      return {text, line, column: pos - (before.lastIndexOf('\n') + 1)};
    };
    return {
      complete: async (pos) => {
        const {text, line, column} = at(pos);
        try { await this.ready(); return completionOptions(await lsp.completion(this.root, rel, line, column, text)); } catch { return null; }
      },
      hover: async (pos) => {
        const {text, line, column} = at(pos);
        try { await this.ready(); const h = await lsp.hover(this.root, rel, line, column, text); return h ? h.contents : null; } catch { return null; }
      },
      keys: [
        {key: 'F12', run: () => { this.definition(); return true; }},
        {key: 'Shift-F12', run: () => { this.references(); return true; }},
        {key: 'F2', run: () => { this.startRename(); return true; }},
        {key: 'Mod-.', run: () => { this.actions(); return true; }},
      ],
    };
  }

  // A file opened in the editor: the server is told, and its state shown.
  async attach(editor, path, text) {
    const language = lspLanguageOf(path);
    const rel = this.enabled && language ? relativeTo(this.root, path) : null;
    if (this.file) lsp.close(this.file.path, this.file.language, this.root).catch(() => {});
    if (this.changes) this.changes.cancel();
    this.editor = editor;
    const file = rel ? {path, language, rel, version: 1} : null;
    this.file = file;
    this.changes = file ? new ChangeQueue((changed) => {
      file.version += 1;
      return lsp.change(file.path, changed, file.language, file.version, this.root).catch((e) => {
        this.fail(e);
        this.refreshStatus();
      });
    }) : null;
    this.set({problems: [], panel: null, error: null, status: rel ? {kind: 'starting', language} : null});
    if (!rel) return;
    try {
      await lsp.open(path, text, language, this.root);
    } catch (e) { this.fail(e); }
    await this.refreshStatus();
    await this.refreshDiagnostics();
  }

  async refreshStatus() {
    if (!this.file) return;
    const language = this.file.language;
    try { this.set({status: {...statusView(await lsp.status(language)), language}}); } catch (e) { this.fail(e); }
  }

  // Every edit goes to the server after a pause in typing; a request first sends what waits.
  changed(text) {
    if (this.changes) this.changes.push(text);
  }

  ready() {
    return this.changes ? this.changes.flush() : Promise.resolve();
  }

  // The commands that name a symbol by its line find it in the file on disk, while the server
  // answers about the text it was last sent: both are brought to the editor's text first (the
  // open file's unsaved edits are saved), so that a line typed since the last save is found.
  async onDisk() {
    if (this.beforeWrite) await this.beforeWrite();
    await this.ready();
  }

  async refreshDiagnostics() {
    if (!this.file || !this.editor) return;
    try {
      const records = await lsp.diagnostics(this.file.path);
      const list = editorDiagnostics(this.editor.text(), records);
      this.editor.setDiagnostics(list);
      this.set({problems: records});
    } catch (e) { this.fail(e); }
  }

  async install() {
    if (!this.file) return;
    this.set({status: {kind: 'installing', language: this.file.language}, error: null});
    try {
      await lsp.install(this.file.language, this.root);
      await this.attach(this.editor, this.file.path, this.editor.text());
    } catch (e) { this.fail(e); await this.refreshStatus(); }
  }

  symbol() {
    const s = this.file && this.editor ? symbolAt(this.editor.text(), this.editor.cursor()) : null;
    if (!s) this.set({error: t('lsp.no_symbol')});
    return s;
  }

  // Opens a location (another file too) with the cursor on it.
  async goTo(location) {
    if (location.file_path !== this.file?.path) await this.openFile(location.file_path);
    if (this.editor) this.editor.goTo(offsetOf(this.editor.text(), location.line, location.column));
  }

  async definition() {
    if (!this.file) return;
    await this.ready();
    const text = this.editor.text();
    const pos = this.editor.cursor();
    const before = text.slice(0, pos);
    const line = before.split('\n').length - 1;
    const column = pos - (before.lastIndexOf('\n') + 1);
    try {
      const found = await lsp.definition(this.root, this.file.rel, line, column, text, '');
      if (found.length === 0) this.set({error: t('lsp.no_definition')});
      else await this.goTo(found[0]);
    } catch (e) { this.fail(e); }
  }

  async references() {
    const s = this.symbol();
    if (!s) return;
    await this.onDisk();
    try {
      const found = await lsp.references(this.root, this.file.rel, s.line1, s.name);
      this.set({panel: {kind: 'references', name: s.name, locations: found}, error: null});
    } catch (e) { this.fail(e); }
  }

  // The rename's preview: the files that hold the symbol's references.
  async startRename() {
    const s = this.symbol();
    if (!s) return;
    await this.onDisk();
    try {
      const found = await lsp.references(this.root, this.file.rel, s.line1, s.name);
      this.set({panel: {kind: 'rename', name: s.name, line1: s.line1, files: byFile(found).map((g) => g.file)}, error: null});
    } catch (e) { this.fail(e); }
  }

  async rename(newName) {
    const p = this.view.panel;
    try {
      // The server renames in the files on disk: the open file's edits are saved first.
      await this.onDisk();
      const done = await lsp.rename(this.root, this.file.rel, p.line1, p.name, newName);
      // A server may leave out files it listed references in (the Python server does with a file
      // the window showed and closed again): the user is told which, not left to find them.
      this.set({panel: {kind: 'renamed', name: p.name, files: done.files_modified,
        unchanged: unchangedFiles(p.files, done.files_modified)}, error: null});
      if (this.onWritten) this.onWritten(done.files_modified);
      return done.files_modified;
    } catch (e) { this.fail(e); return []; }
  }

  async actions() {
    const s = this.file && this.editor ? symbolAt(this.editor.text(), this.editor.cursor()) : null;
    if (!this.file) return;
    await this.onDisk();
    const line1 = s ? s.line1 : this.editor.text().slice(0, this.editor.cursor()).split('\n').length;
    try {
      const found = await lsp.codeActions(this.root, this.file.rel, line1, s ? s.name : '');
      this.set({panel: {kind: 'actions', actions: found}, error: null});
    } catch (e) { this.fail(e); }
  }

  async apply(action) {
    try {
      if (this.beforeWrite) await this.beforeWrite();
      const done = await lsp.applyCodeAction(action);
      this.set({panel: {kind: 'applied', title: action.title, files: done.files_modified}, error: null});
      if (this.onWritten) this.onWritten(done.files_modified);
      return done.files_modified;
    } catch (e) { this.fail(e); return []; }
  }
}

function RenameForm({session, panel}) {
  const [name, setName] = useState(panel.name);
  return (
    <form class="lsp-rename" id="lsp-rename" onSubmit={(e) => { e.preventDefault(); if (name && name !== panel.name) session.rename(name); }}>
      <label for="lsp-rename-name">{t('lsp.rename_to', {name: panel.name})}</label>
      <input id="lsp-rename-name" value={name} autoFocus onInput={(e) => setName(e.currentTarget.value)} />
      <p class="muted small" id="lsp-rename-preview">{t('lsp.rename_preview', {files: panel.files.map((f) => relativeTo(session.root, f) ?? f).join(', ')})}</p>
      <button type="submit" id="lsp-rename-apply" disabled={!name || name === panel.name}>{t('lsp.rename_apply')}</button>
      <button type="button" onClick={() => session.set({panel: null})}>{t('lsp.close')}</button>
    </form>
  );
}

// The bar under the editor: the server's state, the problems of the open file, and the list of
// the last request (references, rename, code actions).
export function LspBar({session}) {
  const [view, setView] = useState(session.view);
  useEffect(() => session.subscribe(setView), [session]);
  const status = view.status;
  if (!status) return null;
  const language = LANGUAGE_NAMES[status.language] ?? status.language;
  const panel = view.panel;
  return (
    <div class="lsp-bar" id="lsp-bar">
      <div class="lsp-status" id="lsp-status" data-state={status.kind}>
        {status.kind === 'starting' && t('lsp.starting', {language})}
        {status.kind === 'installing' && t('lsp.installing', {language})}
        {status.kind === 'ready' && t('lsp.ready', {language})}
        {status.kind === 'missing' && t('lsp.missing', {language, detail: status.text})}
        {status.kind === 'error' && t('lsp.failed', {language})}
        {(status.kind === 'missing' || status.kind === 'error') && installable(status.language) && (
          <button type="button" id="lsp-install" class="small" onClick={() => session.install()}>{t('lsp.install')}</button>
        )}
        {' '}
        <button type="button" class="link small" id="lsp-definition" onClick={() => session.definition()}>{t('lsp.definition')}</button>
        <button type="button" class="link small" id="lsp-references" onClick={() => session.references()}>{t('lsp.references')}</button>
        <button type="button" class="link small" id="lsp-rename-start" onClick={() => session.startRename()}>{t('lsp.rename')}</button>
        <button type="button" class="link small" id="lsp-actions" onClick={() => session.actions()}>{t('lsp.actions')}</button>
      </div>
      {status.kind === 'error' && <pre class="lsp-error-lines" id="lsp-error-lines">{[status.text, ...(status.lines || [])].join('\n')}</pre>}
      {view.error && <p class="error small" role="alert" id="lsp-error">{view.error}</p>}
      <details class="lsp-problems" id="lsp-problems" open={view.problems.length > 0}>
        <summary>{view.problems.length ? t('lsp.problems', {n: view.problems.length}) : t('lsp.no_problems')}</summary>
        <ul>
          {view.problems.map((d, i) => (
            <li key={i} class={`lsp-problem ${d.severity}`}>
              <button type="button" class="link small" onClick={() => session.goTo({file_path: d.file_path, line: d.start_line, column: d.start_column})}>
                {d.start_line + 1}:{d.start_column + 1}</button> {d.message} <span class="muted">({d.source})</span>
            </li>
          ))}
        </ul>
      </details>
      {panel && panel.kind === 'references' && (
        <div class="lsp-panel" id="lsp-references-list">
          <strong>{t('lsp.references_of', {name: panel.name})}</strong>
          <ul>{panel.locations.map((l, i) => (
            <li key={i}><button type="button" class="link small" onClick={() => session.goTo(l)}>
              {relativeTo(session.root, l.file_path) ?? l.file_path}:{l.line + 1}</button></li>
          ))}</ul>
        </div>
      )}
      {panel && panel.kind === 'rename' && <RenameForm session={session} panel={panel} />}
      {panel && panel.kind === 'renamed' && (
        <p class="muted small" role="status" id="lsp-renamed">{t('lsp.renamed', {name: panel.name, n: panel.files.length})}</p>
      )}
      {panel && panel.kind === 'renamed' && panel.unchanged.length > 0 && (
        <p class="error small" role="alert" id="lsp-rename-unchanged">
          {t('lsp.rename_unchanged', {files: panel.unchanged.map((f) => relativeTo(session.root, f) ?? f).join(', ')})}</p>
      )}
      {panel && panel.kind === 'actions' && (
        <div class="lsp-panel" id="lsp-actions-list">
          {panel.actions.length === 0 && <p class="muted small">{t('lsp.no_actions')}</p>}
          <ul>{panel.actions.map((a, i) => (
            <li key={i}><button type="button" class="link small lsp-action" disabled={!a.edit} onClick={() => session.apply(a)}>{a.title}</button></li>
          ))}</ul>
        </div>
      )}
      {panel && panel.kind === 'applied' && <p class="muted small" role="status" id="lsp-applied">{t('lsp.applied', {title: panel.title})}</p>}
    </div>
  );
}
