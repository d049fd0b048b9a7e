// Workspaces: the recent list with Home, creation with a folder picker, and per workspace its
// name, type, members and access with their job descriptions, its folder opened in an editor window, the integrity report,
// dissolving and deleting.
import {useEffect, useRef, useState} from 'preact/hooks';
import {dialogs, editorFiles, workspaces} from '../api.js';
import {editorLabel, editorUrl} from '../editor-logic.js';
import {ConfirmDialog, ErrorLine, Field, useAction} from '../components.jsx';
import {agentName, refreshWorkspaces} from '../data.js';
import {t} from '../i18n.js';
import {agentList, selectedWorkspace, workspaceList} from '../state.js';
import {JobDescriptions} from './profiles.jsx';

const ACCESS = ['read', 'read_write'];

function CreateWorkspace() {
  const [folder, setFolder] = useState('');
  const [name, setName] = useState('');
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const pick = () => run(async () => {
    const chosen = await dialogs.pickFolder(t('ws.folder'));
    if (chosen) setFolder(Array.isArray(chosen) ? chosen[0] : chosen);
  });
  const submit = (e) => {
    e.preventDefault();
    run(async () => {
      const args = {workspaceFolder: folder};
      if (name.trim()) args.name = name.trim();
      await workspaces.create(args);
      setFolder(''); setName('');
      await refreshWorkspaces();
    });
  };
  return (
    <form class="inline-form" onSubmit={submit} aria-labelledby="ws-create-title">
      <h2 id="ws-create-title">{t('ws.create')}</h2>
      <Field id="ws-folder" label={t('ws.folder')}>
        <div class="row">
          <input id="ws-folder" value={folder} required onInput={(e) => setFolder(e.currentTarget.value)} />
          <button type="button" onClick={pick} disabled={busy}>…</button>
        </div>
      </Field>
      <Field id="ws-name" label={t('ws.name')}>
        <input id="ws-name" value={name} onInput={(e) => setName(e.currentTarget.value)} />
      </Field>
      <ErrorLine error={error} />
      <button type="submit" class="primary" id="ws-create" disabled={busy}>{t('common.create')}</button>
    </form>
  );
}

function Members({workspace}) {
  const [members, setMembers] = useState([]);
  const [agent, setAgent] = useState('');
  const [access, setAccess] = useState('read');
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const load = () => workspaces.members(workspace.workspace_id).then(setMembers, setError);
  useEffect(() => { load(); }, [workspace.workspace_id]);
  const id = workspace.workspace_id;
  return (
    <section aria-label={t('ws.members')}>
      <h3>{t('ws.members')}</h3>
      <ul class="members">
        {members.map((m) => (
          <li key={m.agentname}>
            <span class="member-name" data-agent={m.agentname}>{agentName(m.agentname)}</span>
            {m.label ? <span class="muted small member-label">{m.label}</span> : null}
            <select aria-label={t('ws.member_access', {name: agentName(m.agentname)})} value={m.access} disabled={busy}
              onChange={(e) => { const v = e.currentTarget.value; run(async () => { await workspaces.setMemberAccess(id, m.agentname, v); await load(); }); }}>
              {ACCESS.map((a) => <option key={a} value={a}>{t(`ws.level_${a}`)}</option>)}
            </select>
            <button type="button" disabled={busy} onClick={() => run(async () => { await workspaces.removeMember(id, m.agentname); await load(); })}>
              {t('ws.remove_member')}
            </button>
          </li>
        ))}
      </ul>
      <div class="row">
        <select class="member-new-agent" aria-label={t('nav.agents')} value={agent} onChange={(e) => setAgent(e.currentTarget.value)}>
          <option value="">—</option>
          {agentList.value.map((a) => <option key={a.agentname} value={a.agentname}>{a.display_name || a.agentname}</option>)}
        </select>
        <select class="member-new-access" aria-label={t('ws.access')} value={access} onChange={(e) => setAccess(e.currentTarget.value)}>
          {ACCESS.map((a) => <option key={a} value={a}>{t(`ws.level_${a}`)}</option>)}
        </select>
        <button type="button" class="member-add" disabled={!agent || busy}
          onClick={() => run(async () => { await workspaces.addMember(id, agent, access); await load(); })}>{t('ws.add_member')}</button>
      </div>
      <ErrorLine error={error} />
      <JobDescriptions workspaceId={id} members={members} onSaved={load} />
    </section>
  );
}

function WorkspaceCard({workspace}) {
  const [newName, setNewName] = useState(workspace.name);
  const [newType, setNewType] = useState(workspace.type);
  const [confirm, setConfirm] = useState(null);  // 'dissolve' | 'delete'
  // A workspace chosen in the sidebar opens in the list, in view.
  const [open, setOpen] = useState(selectedWorkspace.value === workspace.workspace_id);
  const card = useRef(null);
  useEffect(() => {
    if (selectedWorkspace.value !== workspace.workspace_id) return;
    setOpen(true);
    if (card.current) card.current.scrollIntoView({block: 'start'});
  }, [selectedWorkspace.value]);
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const home = workspace.type === 'home';
  const id = workspace.workspace_id;
  const rename = () => run(async () => { await workspaces.rename(id, newName.trim()); await refreshWorkspaces(); });
  return (
    <li class="ws-card" ref={card} data-workspace={workspace.workspace_id}>
      <div class="row">
        <button type="button" class="link" aria-expanded={open ? 'true' : 'false'} onClick={() => setOpen(!open)}>
          <strong>{workspace.name}</strong>
        </button>
        <span class="muted small">{home ? t('ws.home') : workspace.type}</span>
        {workspace.path_exists ? null : <span class="badge">{t('ws.missing')}</span>}
      </div>
      <p class="muted small path">{workspace.last_known_path}</p>
      {open ? (
        <div class="ws-details">
          <div class="row">
            <input aria-label={t('ws.rename')} value={newName} onInput={(e) => setNewName(e.currentTarget.value)}
              onKeyDown={(e) => { if (e.key === 'Enter' && !e.isComposing && !busy && newName.trim()) { e.preventDefault(); rename(); } }} />
            <button type="button" disabled={busy || !newName.trim()} onClick={rename}>{t('ws.rename')}</button>
          </div>
          {home ? null : (
            <div class="row">
              <input aria-label={t('ws.type')} value={newType} onInput={(e) => setNewType(e.currentTarget.value)} />
              <button type="button" disabled={busy || !newType.trim() || newType.trim() === workspace.type}
                onClick={() => run(async () => { await workspaces.setType(id, newType.trim()); await refreshWorkspaces(); })}>{t('ws.type')}</button>
            </div>
          )}
          {workspace.path_exists ? (
            <div class="row">
              <button type="button" class="open-in-editor" data-window={editorLabel(workspace.last_known_path)}
                onClick={() => run(() => editorFiles.openWindow(workspace.last_known_path, editorLabel(workspace.last_known_path),
                  editorUrl(workspace.last_known_path), t('editor.title', {name: workspace.name})))}>{t('editor.open')}</button>
            </div>
          ) : null}
          <Members workspace={workspace} />
          {home ? null : (
            <div class="row">
              <button type="button" onClick={() => setConfirm('dissolve')}>{t('ws.dissolve')}</button>
              <button type="button" class="danger" onClick={() => setConfirm('delete')}>{t('ws.delete')}</button>
            </div>
          )}
          <ErrorLine error={error} />
        </div>
      ) : null}
      {confirm === 'dissolve' ? (
        <ConfirmDialog text={t('ws.dissolve_confirm', {name: workspace.name})} confirmLabel={t('ws.dissolve')}
          onCancel={() => setConfirm(null)}
          onConfirm={async () => { await workspaces.dissolve(id); setConfirm(null); await refreshWorkspaces(); }} />
      ) : null}
      {confirm === 'delete' ? (
        <ConfirmDialog text={t('ws.delete_confirm', {name: workspace.name})} confirmLabel={t('ws.delete')}
          word={workspace.name} onCancel={() => setConfirm(null)}
          onConfirm={async () => { await workspaces.remove(id, false); setConfirm(null); await refreshWorkspaces(); }} />
      ) : null}
    </li>
  );
}

export function WorkspacesView() {
  const [report, setReport] = useState(null);
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  useEffect(() => { refreshWorkspaces(); }, []);
  return (
    <div class="page">
      <h1>{t('nav.workspaces')}</h1>
      <ul class="cards">
        {workspaceList.value.map((w) => <WorkspaceCard key={w.workspace_id} workspace={w} />)}
      </ul>
      <CreateWorkspace />
      <section>
        <button type="button" disabled={busy} onClick={() => run(async () => setReport(await workspaces.integrity()))}>
          {t('ws.integrity')}
        </button>
        {Array.isArray(report) ? (
          <ul class="integrity" aria-label={t('ws.integrity')}>
            {report.map((r) => (
              <li key={r.workspace_id} class={r.exists ? 'ok' : 'error'}>
                <strong>{r.name || r.workspace_id}</strong>{' '}
                {r.exists ? t('ws.folder_found') : t('ws.folder_missing')}
                <span class="muted small path"> {r.path}</span>
              </li>
            ))}
          </ul>
        ) : null}
        <ErrorLine error={error} />
      </section>
    </div>
  );
}
