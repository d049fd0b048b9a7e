// The Files page: the data folder as a tree and the list of one folder, with sizes, dates and
// thumbnails of pictures; copy and move (chosen here, put down in another folder), rename, delete
// after a confirmation, the import of a file from the computer with the question when its name is
// taken, and the scanner's verdict on the files agents received. The program's own folders are
// marked and cannot be changed.
import {useEffect, useRef, useState} from 'preact/hooks';
import {dialogs, images, listen} from '../api.js';
import {desktop} from '../desktop.js';
import {EVENTS} from '../events.js';
import {ConfirmDialog, ErrorLine, useAction} from '../components.jsx';
import {formatWhen} from '../dates.js';
import {t, language} from '../i18n.js';
import {assetUrl} from '../media-cards.js';
import {breadcrumbs, changeable, explorer, holdsProgramEntries, keptByProgram, formatSize, importConflict, isPicture, isReceivedFolder,
  newNameProblem, parentFolder, scanView, treeRows} from '../file-explorer.js';

// A picture's thumbnail from the cache, or the plain file icon when none can be had (the cache
// cannot read it, or this build has no thumbnails): that is no failure of the listing.
function Thumbnail({entry}) {
  const [url, setUrl] = useState(null);
  useEffect(() => {
    let live = true;
    setUrl(null);
    if (isPicture(entry)) {
      explorer.thumbnail(entry.path, 96).then((p) => { if (live && typeof p === 'string') setUrl(assetUrl(p)); }, () => {});
    }
    return () => { live = false; };
  }, [entry.path, entry.mtime, entry.size]);
  if (url) return <img class="file-thumb" src={url} alt="" onError={() => setUrl(null)} />;
  return <span class={'file-icon ' + (entry.kind === 'folder' ? 'is-folder' : 'is-file')} aria-hidden="true" />;
}

function ScanLine({entry}) {
  const view = scanView(entry);
  if (!view) return null;
  return (
    <div class={'scan scan-' + view.verdict} data-verdict={view.verdict}>
      <strong>{t(view.key)}</strong>
      {view.error ? <span class="muted small"> {view.error}</span> : null}
      {view.reasons.length ? <ul class="scan-reasons">{view.reasons.map((r, i) => <li key={i}>{r}</li>)}</ul> : null}
    </div>
  );
}

function Tree({root, rows, current, onOpen, onToggle}) {
  return (
    <ul class="files-tree" role="tree" aria-label={t('files.tree')}>
      {rows.map((r) => (
        <li key={r.path} role="treeitem" aria-expanded={r.open} data-path={r.path} style={{paddingLeft: (r.depth * 14) + 'px'}}>
          <button type="button" class="tree-toggle" aria-label={t(r.open ? 'files.collapse' : 'files.expand', {name: r.name})}
            onClick={() => onToggle(r.path)}>{r.open ? '▾' : '▸'}</button>
          <button type="button" class={'tree-name' + (r.path === current ? ' active' : '')}
            aria-current={r.path === current ? 'location' : undefined} onClick={() => onOpen(r.path)}>
            {r.name}
          </button>
          {r.path !== root && (r.canonical || holdsProgramEntries(root, r.path)) ? <span class="canon-mark" title={t('files.canonical_hint')}>{t('files.canonical')}</span> : null}
        </li>
      ))}
    </ul>
  );
}

function RenameRow({entry, onDone, onCancel}) {
  const [name, setName] = useState(entry.name);
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const save = (e) => {
    e.preventDefault();
    const problem = newNameProblem(name, entry.name);
    if (problem) return setError(t(problem));
    return run(async () => { await explorer.rename(entry.path, name); onDone(); });
  };
  return (
    <form class="rename-form" onSubmit={save}>
      <input id="files-rename-input" aria-label={t('files.new_name', {name: entry.name})} value={name}
        ref={(el) => el && !el.dataset.focused && (el.dataset.focused = '1', el.focus(), el.select())}
        onInput={(e) => setName(e.currentTarget.value)} onKeyDown={(e) => e.key === 'Escape' && onCancel()} />
      <button type="submit" class="primary" disabled={busy}>{t('files.rename_save')}</button>
      <button type="button" onClick={onCancel}>{t('common.cancel')}</button>
      <ErrorLine error={error} />
    </form>
  );
}

export function FilesView() {
  const [root, setRoot] = useState(null);
  const [folder, setFolder] = useState(null);
  const [entries, setEntries] = useState(null);
  const [children, setChildren] = useState(() => new Map());
  const [expanded, setExpanded] = useState(() => new Set());
  const [selected, setSelected] = useState(() => new Set());
  const [held, setHeld] = useState(null);  // {op: 'copy' | 'move', paths}
  const [renaming, setRenaming] = useState(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [replace, setReplace] = useState(null);  // {source, name}
  const [error, setError] = useState(null);
  const [status, setStatus] = useState(null);
  const [busy, run] = useAction(setError);
  const rootName = t('files.root');

  useEffect(() => {
    images.dataDir().then((d) => {
      if (!d) { setError(t('files.no_data')); return; }
      setRoot(d); setFolder(d); setExpanded(new Set([d]));
    }, setError);
  }, []);

  const loadChildren = async (path) => {
    const listed = await explorer.list(path);
    setChildren((m) => new Map(m).set(path, listed));
    return listed;
  };
  // The folder on screen now: a listing that answers after the user went elsewhere is dropped.
  const shown = useRef(null);
  shown.current = folder;
  const reload = async () => {
    if (!folder) return;
    const asked = folder;
    const listed = await explorer.list(asked, isReceivedFolder(root, asked) ? {include_scan: true} : {});
    setChildren((m) => new Map(m).set(asked, listed));
    if (shown.current !== asked) return;
    setEntries(listed);
    // The open folders of the tree are listed again too: a change may have added or taken one.
    for (const p of expanded) if (p !== folder) loadChildren(p).catch(() => {});
  };
  useEffect(() => {
    if (!folder) return;
    setEntries(null); setSelected(new Set()); setRenaming(null);
    reload().catch(setError);
  }, [folder]);
  // Changes made anywhere (another window too) show here.
  const latest = useRef(reload);
  latest.current = reload;
  useEffect(() => {
    let stop = null;
    let live = true;
    Promise.resolve(listen(EVENTS.fsChanged, () => { latest.current().catch(() => {}); })).then((s) => {
      if (live) stop = s; else if (typeof s === 'function') s();
    }, () => {});
    return () => { live = false; if (typeof stop === 'function') stop(); };
  }, []);

  if (!root) return <div class="page files-page"><h1>{t('files.title')}</h1><ErrorLine error={error} /></div>;

  const byPath = new Map((entries || []).map((e) => [e.path, e]));
  const chosen = [...selected].map((p) => byPath.get(p)).filter(Boolean);
  // An action handed to the desktop, then the folder read again (a trashed entry is gone).
  const desktopAction = (action) => run(async () => {
    setStatus(null);
    try { await action(); } finally { await reload().catch(setError); }
  });
  const allChangeable = chosen.length > 0 && chosen.every((e) => changeable(e, root));
  const here = folder === root ? null : (children.get(parentFolder(root, folder)) || []).find((e) => e.path === folder);
  const folderKept = !!(here && here.is_canonical);
  const toggle = (path) => {
    const next = new Set(expanded);
    if (next.has(path)) next.delete(path);
    else { next.add(path); if (!children.has(path)) loadChildren(path).catch(setError); }
    setExpanded(next);
  };
  const open = (path) => { setStatus(null); setError(null); setFolder(path); };
  const pick = (path, on) => { const next = new Set(selected); if (on) next.add(path); else next.delete(path); setSelected(next); };
  const hold = (op) => { setError(null); setHeld({op, paths: chosen.map((e) => e.path)}); setSelected(new Set()); setStatus(null); };
  const putDown = () => run(async () => {
    const n = held.op === 'copy' ? await explorer.copy(held.paths, folder) : await explorer.move(held.paths, folder);
    setHeld(null);
    setStatus(t(held.op === 'copy' ? 'files.copied' : 'files.moved', {n}));
    await reload();
  });
  const importFrom = async (source, overwrite) => {
    try {
      const name = await explorer.importFile(source, folder, overwrite);
      setReplace(null);
      setStatus(t('files.imported', {name}));
      await reload();
    } catch (e) {
      const taken = importConflict(e);
      if (taken !== null && !overwrite) setReplace({source, name: taken});
      else throw e;
    }
  };
  const chooseImport = () => run(async () => {
    const source = await dialogs.pickFile(t('files.import_title'));
    if (source) await importFrom(source, false);
  });
  const rows = treeRows(root, rootName, children, expanded);

  return (
    <div class="page files-page">
      <h1>{t('files.title')}</h1>
      <div class="files-layout">
        <nav class="files-side" aria-label={t('files.tree')}>
          <Tree root={root} rows={rows} current={folder} onOpen={open} onToggle={toggle} />
        </nav>
        <section class="files-main" aria-labelledby="files-where">
          <h2 id="files-where" class="visually-hidden">{t('files.folder')}</h2>
          <ol class="crumbs" aria-label={t('files.folder')}>
            {breadcrumbs(root, folder, rootName).map((c) => (
              <li key={c.path}><button type="button" class="link" data-path={c.path} onClick={() => open(c.path)}>{c.name}</button></li>
            ))}
          </ol>
          <div class="files-actions">
            <button type="button" id="files-import" disabled={busy || folderKept} onClick={chooseImport}>{t('files.import')}</button>
            <button type="button" id="files-copy" disabled={busy || !chosen.length} onClick={() => hold('copy')}>{t('files.copy')}</button>
            <button type="button" id="files-move" disabled={busy || !allChangeable} onClick={() => hold('move')}>{t('files.move')}</button>
            <button type="button" id="files-trash" disabled={busy || !allChangeable}
              onClick={() => desktopAction(async () => {
                const moved = await desktop.trash(chosen.map((e) => e.path));
                setStatus(t('files.trashed', {n: moved.length}));
              })}>{t('files.trash')}</button>
            <button type="button" id="files-delete" class="danger" disabled={busy || !allChangeable}
              onClick={() => setConfirmDelete(true)}>{t('files.delete')}</button>
            <button type="button" id="files-open-app" disabled={busy || chosen.length !== 1 || chosen[0].kind === 'folder'}
              onClick={() => desktopAction(async () => {
                await desktop.openFile(chosen[0].path);
                setStatus(t('files.opened', {name: chosen[0].name}));
              })}>{t('files.open_app')}</button>
            <button type="button" id="files-show-manager" disabled={busy}
              onClick={() => desktopAction(() => (chosen.length === 1 ? desktop.reveal(chosen[0].path) : desktop.openFolder(folder)))}>
              {t('files.show_in_manager')}</button>
          </div>
          {folderKept ? <p class="muted small" id="files-kept-note">{t('files.kept_folder')}</p> : null}
          {held ? (
            <div class="files-held" role="status" id="files-held">
              <span>{t(held.op === 'copy' ? 'files.held_copy' : 'files.held_move', {n: held.paths.length})}</span>
              <button type="button" class="primary" id="files-put" disabled={busy || folderKept} onClick={putDown}>
                {t(held.op === 'copy' ? 'files.copy_here' : 'files.move_here')}</button>
              <button type="button" onClick={() => { setHeld(null); setError(null); }}>{t('common.cancel')}</button>
            </div>
          ) : null}
          {status ? <p class="ok" role="status" id="files-status">{status}</p> : null}
          <ErrorLine error={error} />
          {entries === null ? <p class="muted" role="status">{t('app.loading')}</p> : null}
          {entries && !entries.length ? <p class="muted" id="files-empty">{t('files.empty')}</p> : null}
          {entries && entries.length ? (
            <div class="table-scroll">
            <table class="files-list" id="files-list">
              <thead>
                <tr><th><span class="visually-hidden">{t('files.select')}</span></th><th>{t('files.name')}</th>
                  <th>{t('files.size')}</th><th>{t('files.modified')}</th></tr>
              </thead>
              <tbody>
                {entries.map((e) => (
                  <tr key={e.path} data-name={e.name} data-kind={e.kind} class={keptByProgram(e, root) ? 'canonical' : ''}>
                    <td><input type="checkbox" aria-label={t('files.select_one', {name: e.name})} checked={selected.has(e.path)}
                      onChange={(ev) => pick(e.path, ev.currentTarget.checked)} /></td>
                    <td class="file-name-cell">
                      <Thumbnail entry={e} />
                      {renaming === e.path ? (
                        <RenameRow entry={e} onCancel={() => setRenaming(null)}
                          onDone={() => { setRenaming(null); setStatus(t('files.renamed')); reload().catch(setError); }} />
                      ) : (
                        <span class="file-name-text">
                          {e.kind === 'folder'
                            ? <button type="button" class="link folder-open" onClick={() => open(e.path)}>{e.name}</button>
                            : <span class="file-name">{e.name}</span>}
                          {keptByProgram(e, root) ? <span class="canon-mark" title={t('files.canonical_hint')}>{t('files.canonical')}</span> : null}
                          {changeable(e, root) ? (
                            <button type="button" class="file-rename link" aria-label={t('files.rename_one', {name: e.name})}
                              onClick={() => setRenaming(e.path)}>{t('files.rename')}</button>
                          ) : null}
                          <ScanLine entry={e} />
                        </span>
                      )}
                    </td>
                    <td class="file-size">{e.kind === 'folder' ? '' : formatSize(e.size, language.value)}</td>
                    <td class="file-date">{e.mtime ? formatWhen(e.mtime) : '—'}</td>
                  </tr>
                ))}
              </tbody>
            </table>
            </div>
          ) : null}
          {isReceivedFolder(root, folder) ? <p class="muted small" id="files-scan-note">{t('files.scan_note')}</p> : null}
        </section>
      </div>
      {confirmDelete ? (
        <ConfirmDialog text={t('files.delete_confirm', {n: chosen.length, names: chosen.map((e) => e.name).join(', ')})}
          confirmLabel={t('files.delete')} onCancel={() => setConfirmDelete(false)}
          onConfirm={async () => {
            setError(null);
            try {
              const n = await explorer.remove(chosen.map((e) => e.path));
              setStatus(t('files.deleted', {n}));
            } catch (e) {
              setError(e);
            } finally {
              setConfirmDelete(false);
              await reload().catch(setError);
            }
          }} />
      ) : null}
      {replace ? (
        <ConfirmDialog text={t('files.replace_confirm', {name: replace.name})} confirmLabel={t('files.replace')}
          onCancel={() => setReplace(null)} onConfirm={() => importFrom(replace.source, true)} />
      ) : null}
    </div>
  );
}
