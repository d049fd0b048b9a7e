// An agent's task and calendar access on its page: the level for tasks without a workspace, a
// level per workspace the agent is a member of, and the calendar switch. Saved as a whole; the
// page then shows what the back end read back, which is what the agent's next tool call sees.
import {useEffect, useState} from 'preact/hooks';
import {agents, taskAccess} from '../api.js';
import {ErrorLine, Field, useAction} from '../components.jsx';
import {t} from '../i18n.js';

const LEVELS = ['read', 'write', 'execute'];

// The configuration with one workspace's own level set, or removed (null: the general level).
function withWorkspaceLevel(config, workspaceId, level) {
  const perWorkspace = {...(config.per_workspace || {})};
  if (level) perWorkspace[workspaceId] = level;
  else delete perWorkspace[workspaceId];
  return {...config, per_workspace: perWorkspace};
}

function LevelSelect({id, value, onChange, inherit = false, disabled}) {
  return (
    <select id={id} value={value || ''} disabled={disabled} onChange={(e) => onChange(e.currentTarget.value || null)}>
      {inherit ? <option value="">{t('taskaccess.inherit')}</option> : null}
      {LEVELS.map((l) => <option key={l} value={l}>{t('taskaccess.' + l)}</option>)}
    </select>
  );
}

export function AgentTaskAccessSection({agentname}) {
  const [config, setConfig] = useState(null);
  const [workspaces, setWorkspaces] = useState([]);
  const [error, setError] = useState(null);
  const [saved, setSaved] = useState(false);
  const [busy, run] = useAction(setError);
  useEffect(() => {
    setConfig(null); setSaved(false); setError(null);
    taskAccess.get(agentname).then(setConfig, setError);
    agents.memberWorkspaces(agentname).then(setWorkspaces, () => setWorkspaces([]));
  }, [agentname]);
  if (!config) {
    return (
      <section aria-labelledby="agent-task-access-title">
        <h2 id="agent-task-access-title">{t('taskaccess.title')}</h2>
        <ErrorLine error={error} />
      </section>
    );
  }
  const change = (next) => { setSaved(false); setConfig(next); };
  const save = (e) => {
    e.preventDefault();
    run(async () => { setConfig(await taskAccess.save(agentname, config)); setSaved(true); });
  };
  const perWorkspace = config.per_workspace || {};
  return (
    <section aria-labelledby="agent-task-access-title">
      <h2 id="agent-task-access-title">{t('taskaccess.title')}</h2>
      <p class="muted small" id="agent-task-access-hint">{t('taskaccess.hint')}</p>
      <form id="agent-task-access" onSubmit={save} aria-describedby="agent-task-access-hint">
        <Field id="task-scope" label={t('taskaccess.scope')}>
          <LevelSelect id="task-scope" value={config.scope} disabled={busy}
            onChange={(v) => change({...config, scope: v || 'read'})} />
        </Field>
        {workspaces.map((w) => (
          <Field key={w.workspace_id} id={'task-scope-' + w.workspace_id} label={t('taskaccess.workspace', {name: w.name || w.workspace_id})}>
            <LevelSelect id={'task-scope-' + w.workspace_id} inherit value={perWorkspace[w.workspace_id]} disabled={busy}
              onChange={(v) => change(withWorkspaceLevel(config, w.workspace_id, v))} />
          </Field>
        ))}
        <label class="switch">
          <input type="checkbox" role="switch" id="task-events" checked={config.events_enabled !== false} disabled={busy}
            aria-checked={config.events_enabled !== false ? 'true' : 'false'}
            onChange={(e) => change({...config, events_enabled: e.currentTarget.checked})} />
          {t('taskaccess.events')}
        </label>
        <button type="submit" class="primary" id="task-access-save" disabled={busy}>{t('agents.save')}</button>
        <ErrorLine error={error} />
        {saved ? <p class="ok" role="status">{t('agents.saved')}</p> : null}
      </form>
    </section>
  );
}
