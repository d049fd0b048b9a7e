// A chat's folders and its file activity, under the session's head: which folders the agent may
// use with their access level in words, binding a workspace or one folder, adding a folder,
// unbinding; the branch and the changed files of each bound folder that is a git repository; and
// the list of every file operation of the chat with its time, path and outcome.
import {formatWhen} from '../dates.js';
import {useEffect, useState} from 'preact/hooks';
import {binder, dialogs, editorFiles, git, listen} from '../api.js';
import {baseName, editorLabel, editorUrl} from '../editor-logic.js';
import {ErrorLine, useAction} from '../components.jsx';
import {EVENTS} from '../events.js';
import {activityRows, addFolder, bindFolder, bindingChanges, bindingOf, boundWorkspaceId, bindWorkspace, restoreBinding,
  unbind} from '../folder-binding.js';
import {gitRefresher} from '../git-view.js';
import {t} from '../i18n.js';
import {workspaceList} from '../state.js';

const levelText = (level) => (level === 'read' ? t('folders.read_only') : t('folders.read_write'));

// The git lines of the bound folders ({path: line | null}): asked for when the folders change
// (the chat opened, a bind), and again when the agent's tools change a file in one of them or a
// turn of the chat ends (`turns` counts them).
function useGitLines(paths, turns) {
  const [lines, setLines] = useState({});
  const [refresher, setRefresher] = useState(null);
  const key = paths.join('\n');
  useEffect(() => {
    setLines({});
    if (!paths.length) { setRefresher(null); return undefined; }
    const r = gitRefresher({folders: paths, snapshot: git.snapshot, onLines: setLines});
    setRefresher(r);
    r.refresh();
    let unlisten = null;
    try {
      unlisten = listen(EVENTS.workspaceFileChanged, (p) => {
        if (!p) return;
        r.changed(p.absolute_path);
        if (p.old_absolute_path) r.changed(p.old_absolute_path);
      });
    } catch { /* a page without the program's bridge has no events */ }
    return () => { r.stop(); if (unlisten) unlisten(); };
  }, [key]);
  useEffect(() => { if (refresher && turns) refresher.changed(null); }, [turns]);
  return lines;
}

const gitLineText = (line) => t('git.line', {branch: line.branch || t('git.detached'), changed: line.changed,
  staged: line.staged, untracked: line.untracked});

function FolderPanel({sessionId, agentname, workspaceId, turns}) {
  const [state, setState] = useState(() => bindingOf(sessionId));
  const [error, setError] = useState(null);
  const [note, setNote] = useState(null);
  const [busy, run] = useAction(setError);
  const [chosen, setChosen] = useState(workspaceId || '');
  const [folder, setFolder] = useState('');
  // After a reload of the page the chat's folders come back once the back end has confirmed them;
  // the binding buttons wait for that answer.
  const [confirming, setConfirming] = useState(false);
  useEffect(() => {
    let live = true;
    setState(bindingOf(sessionId)); setNote(null); setError(null); setConfirming(false);
    if (!bindingOf(sessionId)) {
      const confirmation = restoreBinding({agentname, sessionId});
      setConfirming(true);
      confirmation.then((next) => { if (live) setState(next); }, (e) => {
        if (!live) return;
        const now = bindingOf(sessionId);
        setState(now);
        // Folders that could not be checked carry their error on their own line.
        if (!(now && now.unconfirmed)) setError(e);
      }).finally(() => { if (live) setConfirming(false); });
    }
    return () => { live = false; };
  }, [sessionId, agentname]);
  const changes = bindingChanges.value;
  useEffect(() => { setState(bindingOf(sessionId)); }, [changes]);
  useEffect(() => { if (workspaceId) setChosen(workspaceId); }, [workspaceId]);
  // The drop-down shows the workspace the chat is bound to, also when the binding came back after a
  // reload of the page or was made by the agent.
  const boundSpace = boundWorkspaceId(state);
  useEffect(() => { if (boundSpace) setChosen(boundSpace); }, [boundSpace]);
  const spaces = workspaceList.value;
  const folders = state ? state.folders : [];
  const gitLines = useGitLines(folders.map((f) => f.path), turns);
  const repos = folders.filter((f) => gitLines[f.path]);
  const unconfirmed = state && state.unconfirmed ? state.unconfirmed : null;
  const summary = folders.length
    ? `${t('folders.title')}: ${folders.map((f) => `${f.name || f.path} (${levelText(f.access)})`).join(', ')}`
      + (unconfirmed ? ` — ${t('folders.unconfirmed_short')}` : '')
    : `${t('folders.title')}: ${t('folders.none')}`;
  const act = (fn) => run(async () => { setNote(null); const next = await fn(); setState(next); return next; });
  const held = busy || confirming;
  return (
    <details class="folder-binding" aria-busy={confirming ? 'true' : 'false'}>
      <summary id="folders-summary">
        {summary}
        {/* The git lines stay in view while the panel is closed. */}
        {repos.map((f) => (
          <span key={f.path} class="git-line small" data-path={f.path} data-branch={gitLines[f.path].branch}
            data-changed={gitLines[f.path].changed} data-staged={gitLines[f.path].staged} data-untracked={gitLines[f.path].untracked}>
            {folders.length > 1 ? `${f.name || f.path} — ` : ''}{gitLineText(gitLines[f.path])}
          </span>
        ))}
      </summary>
      <p class="muted small">{t('folders.intro')}</p>
      {folders.length ? (
        <ul class="bound-folders">
          {folders.map((f) => (
            <li key={f.path} class="bound-folder">
              <span class="folder-name">{f.name ? `${f.name} — ` : ''}<code>{f.path}</code></span>
              <span class="folder-access">{levelText(f.access)}</span>
              <button type="button" class="link small open-in-editor" data-path={f.path} data-window={editorLabel(f.path)}
                onClick={() => run(() => editorFiles.openWindow(f.path, editorLabel(f.path), editorUrl(f.path),
                  t('editor.title', {name: f.name || baseName(f.path)})))}>{t('editor.open')}</button>
            </li>
          ))}
        </ul>
      ) : null}
      {folders.some((f) => f.workspace) ? <p class="muted small">{t('folders.workspace_extra')}</p> : null}
      {unconfirmed ? <p class="error folders-unconfirmed" role="alert">{t('folders.unconfirmed', {error: unconfirmed})}</p> : null}
      <div class="folder-row">
        <label for="folders-workspace">{t('folders.workspace')}</label>
        <select id="folders-workspace" value={chosen} onChange={(e) => setChosen(e.currentTarget.value)}>
          <option value="">—</option>
          {spaces.map((w) => <option key={w.workspace_id} value={w.workspace_id}>{w.name}</option>)}
        </select>
        <button type="button" id="folders-bind-workspace" disabled={held || !chosen}
          onClick={() => act(async () => {
            const workspace = spaces.find((w) => w.workspace_id === chosen);
            const next = await bindWorkspace({agentname, sessionId, workspace: workspace || {workspace_id: chosen}});
            if (!next) setNote(t('folders.no_scope'));
            return next;
          })}>{t('folders.bind_workspace')}</button>
      </div>
      <div class="folder-row">
        <label for="folders-path">{t('folders.folder')}</label>
        <input id="folders-path" value={folder} placeholder="/home/…" aria-describedby="folders-path-hint"
          onInput={(e) => setFolder(e.currentTarget.value)} />
        <button type="button" id="folders-choose" disabled={busy} onClick={() => run(async () => {
          const picked = await dialogs.pickFolder(t('folders.folder'));
          if (typeof picked === 'string' && picked) setFolder(picked);
        })}>{t('folders.choose')}</button>
      </div>
      <p class="muted small" id="folders-path-hint">{t('folders.folder_hint')}</p>
      <div class="actions">
        <button type="button" id="folders-bind-folder" disabled={held || !folder.trim()}
          onClick={() => act(() => bindFolder({agentname, sessionId, folder: folder.trim()}))}>{t('folders.bind_folder')}</button>
        {folders.length ? (
          <button type="button" id="folders-add-folder" disabled={held || !folder.trim()}
            onClick={() => act(() => addFolder({agentname, sessionId, folder: folder.trim()}))}>{t('folders.add_folder')}</button>
        ) : null}
        {folders.length ? (
          <button type="button" id="folders-unbind" class="danger" disabled={held}
            onClick={() => act(() => unbind({agentname, sessionId}))}>{t('folders.unbind')}</button>
        ) : null}
      </div>
      {note ? <p class="error" role="alert">{note}</p> : null}
      <ErrorLine error={error} />
    </details>
  );
}

const opText = (op) => {
  const key = `audit.op.${op}`;
  const text = t(key);
  return text === key ? op : text;
};
const reasonText = (reason) => {
  const key = `audit.reason.${reason}`;
  const text = t(key);
  return text === key ? String(reason) : text;
};

function FileActivity({sessionId}) {
  const [rows, setRows] = useState(null);
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const load = () => run(async () => setRows(activityRows(await binder.audit(sessionId))));
  useEffect(() => { setRows(null); load(); }, [sessionId]);
  return (
    <section class="audit-view" aria-labelledby="audit-title">
      <h3 id="audit-title">{t('audit.title')}</h3>
      <p class="muted small">{t('audit.intro')}</p>
      <button type="button" id="audit-refresh" disabled={busy} onClick={load}>{t('audit.refresh')}</button>
      <ErrorLine error={error} />
      {rows && !rows.length ? <p class="muted audit-empty">{t('audit.empty')}</p> : null}
      {rows && rows.length ? (
        <div class="table-scroll"><table class="audit-table">
          <thead><tr><th>{t('audit.time')}</th><th>{t('audit.operation')}</th><th>{t('audit.path')}</th><th>{t('audit.outcome')}</th></tr></thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.key} class={r.allowed ? 'audit-allowed' : 'audit-denied'} data-op={r.op}>
                <td class="audit-time">{formatWhen(r.time)}</td>
                <td>{opText(r.op)}</td>
                <td class="audit-path"><code>{r.path}</code></td>
                <td class="audit-outcome">{r.allowed ? t('audit.allowed') : t('audit.denied', {why: reasonText(r.reason)})}</td>
              </tr>
            ))}
          </tbody>
        </table></div>
      ) : null}
    </section>
  );
}

export function SessionFiles({sessionId, agentname, workspaceId, turns = 0}) {
  const [activity, setActivity] = useState(false);
  if (!agentname) return null;
  return (
    <div class="session-files">
      <div class="session-files-row">
        <FolderPanel sessionId={sessionId} agentname={agentname} workspaceId={workspaceId} turns={turns} />
        <button type="button" id="audit-toggle" class="link small" aria-expanded={activity ? 'true' : 'false'}
          onClick={() => setActivity(!activity)}>{activity ? t('audit.hide') : t('audit.title')}</button>
      </div>
      {activity ? <FileActivity sessionId={sessionId} /> : null}
    </div>
  );
}
