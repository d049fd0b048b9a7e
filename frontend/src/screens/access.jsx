// What agents may touch: the folders granted to the Home workspace (standard folders, removable
// drives, any other folder), and per workspace an agent belongs to, its file access, automatic
// approval and path rules.
import {useEffect, useState} from 'preact/hooks';
import {access, agents, listen} from '../api.js';
import {EVENTS} from '../events.js';
import {ErrorLine, Field, useAction} from '../components.jsx';
import {t} from '../i18n.js';

export function HomeGrantsSection() {
  const [grants, setGrants] = useState(null);
  const [candidates, setCandidates] = useState([]);
  const [volumes, setVolumes] = useState([]);
  const [other, setOther] = useState('');
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const load = async () => {
    try {
      setGrants(await access.homeGrants());
      setCandidates(await access.grantCandidates());
      setVolumes(await access.volumes());
    } catch (e) { setError(e); }
  };
  useEffect(() => {
    load();
    // A standard folder made while the page is open can be granted when the user comes back.
    const onFocus = () => { access.grantCandidates().then(setCandidates, () => {}); };
    window.addEventListener('focus', onFocus);
    // Drives come and go while the page is open.
    const stop = listen(EVENTS.removableVolumesChanged, () => { access.volumes().then(setVolumes, setError); });
    return () => { window.removeEventListener('focus', onFocus); if (typeof stop === 'function') stop(); };
  }, []);
  if (!grants) return <section aria-labelledby="grants-title"><h2 id="grants-title">{t('access.home')}</h2><ErrorLine error={error} /></section>;
  const granted = new Set(grants.granted_paths);
  const save = (paths) => run(async () => { setGrants(await access.setHomeGrants(paths)); });
  const toggle = (path, on) => save(on ? [...granted, path] : [...granted].filter((p) => p !== path));
  const known = new Set([...candidates.map((c) => c.path), ...volumes.map((v) => v.path)]);
  return (
    <section aria-labelledby="grants-title">
      <h2 id="grants-title">{t('access.home')}</h2>
      <p class="muted small">{t('access.home_hint')}</p>
      <ul class="switches">
        {candidates.map((c) => (
          <li key={c.path}>
            <label class="switch">
              <input type="checkbox" role="switch" disabled={busy || (!c.exists && !granted.has(c.path))}
                checked={granted.has(c.path)} onChange={(e) => toggle(c.path, e.currentTarget.checked)} />
              {c.name}
            </label>
            {c.exists || granted.has(c.path) ? null : (
              <small class="hint grant-missing">
                {t('access.folder_missing', {path: c.path})}{' '}
                <button type="button" class="link small grant-recheck" disabled={busy} onClick={() => run(load)}>
                  {t('access.check_again')}
                </button>
              </small>
            )}
          </li>
        ))}
        {volumes.map((v) => {
          const path = v.path;
          return (
            <li key={'vol-' + path}>
              <label class="switch">
                <input type="checkbox" role="switch" disabled={busy} checked={granted.has(path)}
                  onChange={(e) => toggle(path, e.currentTarget.checked)} />
                {v.label || path} <span class="muted small">{t('access.drive')}</span>
              </label>
            </li>
          );
        })}
        {[...granted].filter((p) => !known.has(p)).map((p) => (
          <li key={'other-' + p} class="row">
            <span class="path">{p}</span>
            <button type="button" disabled={busy} onClick={() => toggle(p, false)}>{t('ws.remove_member')}</button>
          </li>
        ))}
      </ul>
      <div class="row">
        <input aria-label={t('access.other')} placeholder={t('access.other')} value={other}
          onInput={(e) => setOther(e.currentTarget.value)} />
        <button type="button" disabled={busy || !other.trim()}
          onClick={() => { const p = other.trim(); setOther(''); toggle(p, true); }}>{t('access.grant')}</button>
      </div>
      <ErrorLine error={error} />
    </section>
  );
}

const LEVELS = ['read_only', 'read_write', 'full'];

function WorkspaceAccess({agentname, workspace}) {
  const id = workspace.workspace_id;
  const [level, setLevel] = useState(null);
  const [auto, setAuto] = useState(false);
  const [rules, setRules] = useState([]);
  const [pattern, setPattern] = useState('');
  const [action, setAction] = useState('deny');
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const load = async () => {
    try {
      setLevel(await access.fileAccess(id, agentname));
      setAuto(!!(await access.autoApprove(id, agentname)));
      setRules(await access.rules(id, agentname));
    } catch (e) { setError(e); }
  };
  useEffect(() => { load(); }, [id, agentname]);
  return (
    <li class="ws-card">
      <strong>{workspace.name}</strong>
      <div class="row">
        <label for={'level-' + id}>{t('access.file_access')}</label>
        <select id={'level-' + id} value={level || ''} disabled={busy}
          onChange={(e) => { const v = e.currentTarget.value; run(async () => { await access.setFileAccess(id, agentname, v); setLevel(v); }); }}>
          {level ? null : <option value="">—</option>}
          {LEVELS.map((l) => <option key={l} value={l}>{t('access.level.' + l)}</option>)}
        </select>
      </div>
      <label class="switch">
        <input type="checkbox" role="switch" checked={auto} disabled={busy}
          onChange={(e) => { const v = e.currentTarget.checked; run(async () => { await access.setAutoApprove(id, agentname, v); setAuto(v); }); }} />
        {t('access.auto_approve')}
      </label>
      <h3>{t('access.rules')}</h3>
      <ul class="members">
        {rules.map((r) => (
          <li key={r.pattern}>
            <span><code>{r.pattern}</code> · {r.action === 'allow' ? t('access.allow') : t('access.deny')}</span>
            <button type="button" disabled={busy}
              onClick={() => run(async () => { await access.deleteRule(id, agentname, r.pattern); await load(); })}>{t('ws.remove_member')}</button>
          </li>
        ))}
      </ul>
      <div class="row">
        <input aria-label={t('access.pattern')} placeholder={t('access.pattern')} value={pattern}
          onInput={(e) => setPattern(e.currentTarget.value)} />
        <select aria-label={t('access.rules')} value={action} onChange={(e) => setAction(e.currentTarget.value)}>
          <option value="deny">{t('access.deny')}</option>
          <option value="allow">{t('access.allow')}</option>
        </select>
        <button type="button" disabled={busy || !pattern.trim()}
          onClick={() => run(async () => { await access.setRule(id, agentname, pattern.trim(), action); setPattern(''); await load(); })}>
          {t('access.add_rule')}
        </button>
      </div>
      <ErrorLine error={error} />
    </li>
  );
}

export function AgentAccessSection({agentname}) {
  const [workspaces, setWorkspaces] = useState([]);
  const [error, setError] = useState(null);
  useEffect(() => { agents.memberWorkspaces(agentname).then(setWorkspaces, setError); }, [agentname]);
  return (
    <section aria-labelledby="agent-access-title">
      <h2 id="agent-access-title">{t('access.title')}</h2>
      {workspaces.length === 0 && !error ? <p class="muted small">{t('access.no_workspaces')}</p> : null}
      <ul class="cards">
        {workspaces.map((w) => <WorkspaceAccess key={w.workspace_id} agentname={agentname} workspace={w} />)}
      </ul>
      <ErrorLine error={error} />
    </section>
  );
}
