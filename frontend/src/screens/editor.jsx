// The editor window: the file tree of one folder (create, rename, delete, search in it), the open
// text file in the code editor with its syntax colouring, Ctrl+S to save, a reload when the file
// changes on disk (asking first when there are unsaved edits), the editor settings applied at
// once, and a Typst document exported to PDF and saved where the user picks.
import {useEffect, useRef, useState} from 'preact/hooks';
import {editorFiles, listen} from '../api.js';
import {ErrorLine} from '../components.jsx';
import {
  PDF_ZOOMS, baseName, bytesToBase64, editorSettings, imageType, isFontFile, isMarkdown, isTypst, joinPath, languageFor, matchPath,
  nextZoom, parentOf, pdfPageCount, pdfPageWidth, pdfReadyText, reactionToChange, sizeText, touchesFolder, typstAssetIds, validName,
} from '../editor-logic.js';
import {desktop, documentPrintHtml} from '../desktop.js';
import {EVENTS} from '../events.js';
import {LspBar, LspSession} from './editor-lsp.jsx';
import {t} from '../i18n.js';
import {markdown, markdownReady} from '../lazy-markdown.js';

let codeEditorModule = null;
const loadCodeEditor = () => (codeEditorModule ??= import('../code-editor.js'));
let pdfViewModule = null;
const loadPdfView = () => (pdfViewModule ??= import('../pdf-view.js'));

// What the export of a document needs besides its text: the images it names under "assets/" beside
// it, and the font files in the "fonts" folder beside it. An image that cannot be read is left out,
// so that the engine's own error names it.
async function exportAssets(folder, markup) {
  const images = [];
  for (const id of typstAssetIds(markup)) {
    try {
      images.push({id, data_b64: await editorFiles.readBase64(joinPath(folder, `assets/${id}`)), mime: imageType(id)});
    } catch { /* reported by the engine as a missing file */ }
  }
  const fonts = [];
  let listing = null;
  try { listing = await editorFiles.list(joinPath(folder, 'fonts')); } catch { /* no fonts folder */ }
  for (const e of listing?.entries || []) {
    if (e.is_dir || !isFontFile(e.name)) continue;
    fonts.push({name: e.name, data_b64: await editorFiles.readBase64(joinPath(folder, `fonts/${e.name}`))});
  }
  return {images, fonts};
}

// The pages of the last export, drawn one canvas per page; a new export replaces them.
// The pages of the PDF, as wide as their pane at 100 % and zoomed in or out by steps; drawn again
// when the zoom or the pane's width changes.
function PdfPages({bytes, onError}) {
  const pane = useRef(null);
  const host = useRef(null);
  const [zoom, setZoom] = useState(1);
  const [paneWidth, setPaneWidth] = useState(0);
  useEffect(() => {
    const measure = () => { if (pane.current) setPaneWidth(pane.current.clientWidth); };
    measure();
    if (typeof ResizeObserver !== 'function') return undefined;
    let timer = 0;
    const watch = new ResizeObserver(() => { clearTimeout(timer); timer = setTimeout(measure, 120); });
    watch.observe(pane.current);
    return () => { clearTimeout(timer); watch.disconnect(); };
  }, []);
  useEffect(() => {
    if (!paneWidth) return undefined;
    let view = null;
    let gone = false;
    host.current.replaceChildren();
    loadPdfView().then(({renderPdf}) => {
      if (gone) return;
      view = renderPdf(bytes, host.current, pdfPageWidth(paneWidth, zoom));
      view.done.catch((e) => { if (!gone) onError(e); });
    }, onError);
    return () => { gone = true; view?.stop(); };
  }, [bytes, zoom, paneWidth]);
  const keys = (e) => {
    if (!(e.ctrlKey || e.metaKey)) return;
    if (e.key === '+' || e.key === '=') { e.preventDefault(); setZoom((z) => nextZoom(z, 1)); }
    else if (e.key === '-') { e.preventDefault(); setZoom((z) => nextZoom(z, -1)); }
    else if (e.key === '0') { e.preventDefault(); setZoom(1); }
  };
  return (
    <div class="editor-pdf-pane" ref={pane} onKeyDown={keys}>
      <div class="editor-pdf-zoom" role="group" aria-label={t('editor.pdf_zoom')}>
        <button type="button" id="editor-pdf-zoom-out" aria-label={t('editor.zoom_out')} disabled={zoom <= PDF_ZOOMS[0]}
          onClick={() => setZoom((z) => nextZoom(z, -1))}>−</button>
        <output id="editor-pdf-zoom-level" aria-live="polite">{Math.round(zoom * 100)} %</output>
        <button type="button" id="editor-pdf-zoom-in" aria-label={t('editor.zoom_in')} disabled={zoom >= PDF_ZOOMS[PDF_ZOOMS.length - 1]}
          onClick={() => setZoom((z) => nextZoom(z, 1))}>+</button>
        <button type="button" id="editor-pdf-fit" disabled={zoom === 1} onClick={() => setZoom(1)}>{t('editor.fit_width')}</button>
      </div>
      <div class="editor-pdf-pages" id="editor-pdf-pages" ref={host} tabindex="0" data-zoom={String(zoom)} />
    </div>
  );
}

// The rendered Markdown of the open file, through the page's sanitised renderer, beside its source.
function MarkdownPreview({text}) {
  const [, setReady] = useState(false);
  useEffect(() => { markdownReady().then(() => setReady(true), () => {}); }, []);
  return <div class="editor-preview message-body" id="editor-preview" aria-label={t('editor.preview')}
    dangerouslySetInnerHTML={{__html: markdown(text)}} />;
}

function Folder({path, depth, listings, expanded, selected, onToggle, onSelect}) {
  const entries = listings[path];
  if (!entries) return null;
  return (
    <ul class="editor-tree" role={depth === 0 ? 'tree' : 'group'}>
      {entries.map((e) => {
        const full = joinPath(path, e.name);
        const open = e.is_dir && expanded.has(full);
        return (
          <li key={full} role="treeitem" aria-expanded={e.is_dir ? String(open) : undefined}
            aria-selected={selected === full ? 'true' : 'false'}>
            <button type="button" class={'tree-entry' + (selected === full ? ' selected' : '')} data-path={full}
              style={{paddingLeft: `${depth * 14 + 6}px`}}
              onClick={() => (e.is_dir ? onToggle(full) : onSelect(full))}>
              {e.is_dir ? (open ? '▾ ' : '▸ ') : ''}{e.name}
            </button>
            {open && <Folder path={full} depth={depth + 1} listings={listings} expanded={expanded} selected={selected}
              onToggle={onToggle} onSelect={onSelect} />}
          </li>
        );
      })}
    </ul>
  );
}

// The name field of a new entry or a rename.
function NameForm({initial, onDone, onCancel}) {
  const [name, setName] = useState(initial);
  return (
    <form class="editor-name-form" onSubmit={(e) => { e.preventDefault(); if (validName(name)) onDone(name.trim()); }}>
      <label for="editor-name">{t('editor.name')}</label>
      <input id="editor-name" value={name} autoFocus onInput={(e) => setName(e.currentTarget.value)}
        onKeyDown={(e) => { if (e.key === 'Escape') onCancel(); }} />
      <button type="submit" id="editor-name-ok" disabled={!validName(name)}>{t('editor.ok')}</button>
      <button type="button" onClick={onCancel}>{t('editor.cancel')}</button>
    </form>
  );
}

export function EditorWindow({root, file = null}) {
  const [listings, setListings] = useState({});
  const [expanded, setExpanded] = useState(() => new Set([root]));
  const [selected, setSelected] = useState(null);  // the entry acted on (file or folder)
  const [openPath, setOpenPath] = useState(null);
  const [dirty, setDirty] = useState(false);
  const [notice, setNotice] = useState('');
  const [error, setError] = useState(null);
  const [form, setForm] = useState(null);  // {kind: 'file'|'folder'|'rename'}
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [askReload, setAskReload] = useState(false);
  const [query, setQuery] = useState('');
  const [results, setResults] = useState(null);
  const [settings, setSettings] = useState(editorSettings(null));
  const [pdf, setPdf] = useState(null);  // {bytes, pages} of the last export
  const [preview, setPreview] = useState(null);  // the text of an open Markdown file, as last typed
  const previewTimer = useRef(0);
  const [exporting, setExporting] = useState(false);
  const host = useRef(null);
  const editor = useRef(null);
  const state = useRef({openPath: null, dirty: false});
  state.current = {openPath, dirty};
  const lspSession = useRef(null);

  const fail = (e) => setError(e);
  const refresh = async (folder) => {
    try {
      const listing = await editorFiles.list(folder);
      setListings((l) => ({...l, [folder]: listing.entries}));
    } catch (e) { fail(e); }
  };

  useEffect(() => {
    document.title = t('editor.title', {name: baseName(root)});
    refresh(root);
    editorFiles.settings().then((s) => setSettings(editorSettings(s)), fail);
  }, [root]);
  // The language servers of the window's root; files a rename or a code action wrote are read again.
  useEffect(() => {
    const session = new LspSession(root, (path) => open(path));
    session.beforeWrite = () => save();
    session.onWritten = (files) => { if (files.includes(state.current.openPath)) reload(); };
    lspSession.current = session;
    return () => session.dispose();
  }, [root]);
  // A window opened on a document (an agent's launch of the editor with a file) shows it first.
  useEffect(() => { if (file) open(file); }, [file]);

  const loadFile = async (path) => {
    const text = await editorFiles.read(path);
    const m = await loadCodeEditor();
    if (editor.current) editor.current.destroy();
    editor.current = m.createCodeEditor(host.current, {
      text, language: languageFor(baseName(path)), settings,
      server: lspSession.current ? lspSession.current.serverFor(path) : null,
      onChange: (changed) => {
        setDirty(true);
        if (lspSession.current) lspSession.current.changed(changed);
        if (!isMarkdown(baseName(path))) return;
        clearTimeout(previewTimer.current);
        previewTimer.current = setTimeout(() => { if (editor.current) setPreview(editor.current.text()); }, 150);
      },
      onSave: () => save(),
    });
    clearTimeout(previewTimer.current);
    setPreview(isMarkdown(baseName(path)) ? text : null);
    setOpenPath(path);
    setDirty(false);
    setPdf(null);
    editor.current.focus();
    if (lspSession.current) lspSession.current.attach(editor.current, path, text);
  };

  const open = async (path) => {
    setSelected(path);
    setError(null);
    setNotice('');
    try { await loadFile(path); } catch (e) { fail(e); }
  };

  const save = async () => {
    const path = state.current.openPath;
    if (!path || !editor.current) return;
    try {
      await editorFiles.write(path, editor.current.text());
      setDirty(false);
      setNotice(t('editor.saved'));
    } catch (e) { fail(e); }
  };

  // Prints what the editor holds: Markdown as its sanitised rendering, anything else as text.
  const printDocument = async () => {
    const path = state.current.openPath;
    if (!path || !editor.current) return;
    const text = editor.current.text();
    try {
      if (isMarkdown(baseName(path))) await markdownReady();
      await desktop.print(documentPrintHtml(baseName(path), text, isMarkdown(baseName(path)) ? markdown(text) : null));
    } catch (e) { fail(e); }
  };

  const reload = async () => {
    const path = state.current.openPath;
    setAskReload(false);
    try {
      const text = await editorFiles.read(path);
      editor.current.setText(text);
      if (isMarkdown(baseName(path))) setPreview(text);
      setDirty(false);
      setNotice(t('editor.reloaded', {name: baseName(path)}));
    } catch (e) { fail(e); }
  };

  // Changes on disk: from this window's commands and the data directory's explorer (fs-changed)
  // and from the agents' tools (workspace_file_changed).
  useEffect(() => {
    const onChange = (payload) => {
      for (const folder of Object.keys(listings)) if (touchesFolder(payload, folder)) refresh(folder);
      const reaction = reactionToChange(payload, state.current.openPath, state.current.dirty);
      if (reaction === 'reload' || reaction === 'ask') {
        // A change that leaves the file as the editor holds it (this window's own save) is no news.
        const path = state.current.openPath;
        editorFiles.read(path).then((text) => {
          if (!editor.current || state.current.openPath !== path || text === editor.current.text()) return;
          if (reaction === 'reload' && !state.current.dirty) reload();
          else setAskReload(true);
        }, fail);
      } else if (reaction === 'closed') {
        if (editor.current) editor.current.destroy();
        editor.current = null;
        setOpenPath(null);
        setDirty(false);
      }
    };
    const stops = [];
    try {
      stops.push(listen(EVENTS.fsChanged, onChange));
      stops.push(listen(EVENTS.workspaceFileChanged, onChange));
    } catch { /* a page without the program's bridge has no events */ }
    return () => stops.forEach((s) => s && s());
  }, [listings]);

  // Settings apply at once to the open editor and are kept for the next window.
  const changeSettings = (patch) => {
    const next = editorSettings({...settings, ...patch});
    setSettings(next);
    if (editor.current) editor.current.setSettings(next);
    editorFiles.saveSettings(patch).catch(fail);
  };

  const toggle = (folder) => {
    setSelected(folder);
    const next = new Set(expanded);
    if (next.has(folder)) next.delete(folder);
    else { next.add(folder); refresh(folder); }
    setExpanded(next);
  };

  // A new entry goes into the selected folder (or the folder of the selected file).
  const targetFolder = () => {
    if (!selected) return root;
    const listing = listings[parentOf(selected)] || [];
    const entry = listing.find((e) => e.name === baseName(selected));
    return entry && entry.is_dir ? selected : parentOf(selected);
  };

  const submitForm = async (name) => {
    const kind = form.kind;
    setForm(null);
    try {
      if (kind === 'rename') {
        await editorFiles.rename(selected, name);
        if (openPath === selected) setOpenPath(joinPath(parentOf(selected), name));
        setSelected(joinPath(parentOf(selected), name));
        await refresh(parentOf(selected));
      } else {
        const folder = targetFolder();
        const path = joinPath(folder, name);
        if (kind === 'file') await editorFiles.createFile(path);
        else await editorFiles.createFolder(path);
        setExpanded(new Set([...expanded, folder]));
        await refresh(folder);
        if (kind === 'file') await open(path);
      }
    } catch (e) { fail(e); }
  };

  const remove = async () => {
    setConfirmDelete(false);
    try {
      await editorFiles.remove(selected);
      if (openPath === selected) {
        if (editor.current) editor.current.destroy();
        editor.current = null;
        setOpenPath(null);
      }
      await refresh(parentOf(selected));
      setSelected(null);
    } catch (e) { fail(e); }
  };

  const search = async () => {
    setError(null);
    try { setResults(await editorFiles.search(root, query)); } catch (e) { fail(e); }
  };

  const exportPdf = async () => {
    setExporting(true);
    setError(null);
    try {
      const markup = editor.current.text();
      const {images, fonts} = await exportAssets(parentOf(openPath), markup);
      const bytes = await editorFiles.pdf(markup, images, fonts);
      setPdf({bytes, pages: pdfPageCount(bytes)});
    } catch (e) { fail(e); } finally { setExporting(false); }
  };

  const savePdf = async () => {
    try {
      const name = baseName(openPath).replace(/\.typ$/, '') + '.pdf';
      const path = await editorFiles.saveBinary(bytesToBase64(pdf.bytes), name, [['PDF', 'pdf']]);
      if (path) setNotice(t('editor.pdf_saved', {path}));
    } catch (e) { fail(e); }
  };

  return (
    <div class="editor-window" data-root={root}>
      <aside class="editor-side">
        <h2>{t('editor.files')}</h2>
        <div class="editor-actions">
          <button type="button" id="editor-new-file" onClick={() => setForm({kind: 'file'})}>{t('editor.new_file')}</button>
          <button type="button" id="editor-new-folder" onClick={() => setForm({kind: 'folder'})}>{t('editor.new_folder')}</button>
          <button type="button" id="editor-rename" disabled={!selected} onClick={() => setForm({kind: 'rename'})}>{t('editor.rename')}</button>
          <button type="button" id="editor-delete" class="danger" disabled={!selected}
            onClick={() => setConfirmDelete(true)}>{t('editor.delete')}</button>
        </div>
        {form && <NameForm initial={form.kind === 'rename' ? baseName(selected) : ''} onDone={submitForm}
          onCancel={() => setForm(null)} />}
        {confirmDelete && (
          <p class="editor-confirm" role="alertdialog">
            {t('editor.confirm_delete', {name: baseName(selected)})}{' '}
            <button type="button" id="editor-delete-yes" class="danger" onClick={remove}>{t('editor.yes')}</button>
            <button type="button" onClick={() => setConfirmDelete(false)}>{t('editor.cancel')}</button>
          </p>
        )}
        <Folder path={root} depth={0} listings={listings} expanded={expanded} selected={selected}
          onToggle={toggle} onSelect={open} />
        <form class="editor-search" onSubmit={(e) => { e.preventDefault(); if (query) search(); }}>
          <label for="editor-search-query">{t('editor.search')}</label>
          <input id="editor-search-query" value={query} onInput={(e) => setQuery(e.currentTarget.value)} />
          <button type="submit" id="editor-search-go" disabled={!query}>{t('editor.search_go')}</button>
        </form>
        {results && (
          <div class="editor-results" id="editor-results">
            {results.matches.length === 0 && <p class="muted">{t('editor.no_matches')}</p>}
            <ul>
              {results.matches.map((m, i) => (
                <li key={i}>
                  <button type="button" class="link small search-hit" onClick={async () => {
                    await open(matchPath(root, m.relative_path));
                    if (editor.current) editor.current.goToLine(m.line_number);
                  }}><code>{m.relative_path}:{m.line_number}</code> {m.line_content}</button>
                </li>
              ))}
            </ul>
            {results.truncated && <p class="muted small">{t('editor.more_matches', {n: results.matches.length})}</p>}
          </div>
        )}
        <details class="editor-settings" id="editor-settings">
          <summary>{t('editor.settings')}</summary>
          <label for="editor-font-size">{t('editor.font_size')}</label>
          <input id="editor-font-size" type="number" min="8" max="40" value={settings.fontSize}
            onChange={(e) => changeSettings({fontSize: Number(e.currentTarget.value)})} />
          <label><input id="editor-wrap" type="checkbox" checked={settings.wordWrap}
            onChange={(e) => changeSettings({wordWrap: e.currentTarget.checked})} /> {t('editor.wrap')}</label>
          <label for="editor-tab-width">{t('editor.tab_width')}</label>
          <input id="editor-tab-width" type="number" min="1" max="8" value={settings.tabSize}
            onChange={(e) => changeSettings({tabSize: Number(e.currentTarget.value)})} />
        </details>
      </aside>
      <main class="editor-main">
        <div class="editor-bar">
          <span class="editor-file" id="editor-file">{openPath ? baseName(openPath) : t('editor.nothing_open')}</span>
          {openPath && <button type="button" id="editor-save" onClick={save}>{t('editor.save')}</button>}
          {openPath && (
            <button type="button" id="editor-print" onClick={printDocument}>{t('editor.print')}</button>
          )}
          {openPath && isTypst(baseName(openPath)) && (
            <button type="button" id="editor-export-pdf" disabled={exporting} onClick={exportPdf}>
              {exporting ? t('editor.exporting') : t('editor.export_pdf')}
            </button>
          )}
          {/* The states of the file stand last in the bar, so that their coming and going moves
              neither the buttons nor the text below. */}
          <span class="editor-state">
            {dirty && <span class="muted small" id="editor-dirty">{t('editor.unsaved')}</span>}
            {notice && <span class="muted small" role="status" id="editor-notice">{notice}</span>}
          </span>
        </div>
        {askReload && (
          <p class="editor-confirm" role="alertdialog" id="editor-ask-reload">
            {t('editor.changed_on_disk', {name: baseName(openPath)})}{' '}
            <button type="button" id="editor-reload" onClick={reload}>{t('editor.reload')}</button>
            <button type="button" id="editor-keep" onClick={() => setAskReload(false)}>{t('editor.keep_mine')}</button>
          </p>
        )}
        {pdf && (
          <p class="editor-pdf" id="editor-pdf" role="status">
            {pdfReadyText(t, pdf.pages, sizeText(pdf.bytes.length))}{' '}
            <button type="button" id="editor-save-pdf" onClick={savePdf}>{t('editor.save_pdf')}</button>
            <button type="button" id="editor-close-pdf" onClick={() => setPdf(null)}>{t('editor.close_pdf')}</button>
          </p>
        )}
        <ErrorLine error={error} />
        <div class="editor-panes">
          <div class="editor-host" ref={host} />
          {openPath && preview !== null && isMarkdown(baseName(openPath)) && <MarkdownPreview text={preview} />}
          {pdf && <PdfPages bytes={pdf.bytes} onError={fail} />}
        </div>
        {openPath && lspSession.current && <LspBar session={lspSession.current} />}
      </main>
    </div>
  );
}
