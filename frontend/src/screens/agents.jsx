// Agents: the list, with creation. One agent's page is agent-page.jsx, loaded when first opened.
import {useEffect, useState} from 'preact/hooks';
import {agents, providers} from '../api.js';
import {ErrorLine, Field, useAction} from '../components.jsx';
import {isValidAgentName} from '../flow.js';
import {t} from '../i18n.js';
import {agentList, selectedAgent, view} from '../state.js';
import {refreshAgents} from '../data.js';

export function AgentsView() {
  const [name, setName] = useState('');
  const [displayName, setDisplayName] = useState('');
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const create = (e) => {
    e.preventDefault();
    if (!isValidAgentName(name)) return setError(t('agents.name_hint'));
    return run(async () => {
      const created = await agents.create({agentname: name, display_name: displayName || null});
      setName(''); setDisplayName('');
      await refreshAgents();
      selectedAgent.value = created.agentname;
      view.value = 'agent';
    });
  };
  const [connected, setConnected] = useState(true);
  useEffect(() => {
    providers.configs().then((rows) => setConnected(rows.some((r) => r.has_api_key)), () => {});
  }, []);
  return (
    <div class="page">
      {connected ? null : (
        <div class="setup-banner" role="status">
          <p>{t('setup.banner')}</p>
          <button type="button" class="primary" id="open-setup" onClick={() => { view.value = 'setup'; }}>{t('setup.open')}</button>
        </div>
      )}
      <h1>{t('nav.agents')}</h1>
      <ul class="cards">
        {agentList.value.map((a) => (
          <li class="agent-card" key={a.agentname}>
            <button type="button" class="card-button" onClick={() => { selectedAgent.value = a.agentname; view.value = 'agent'; }}>
              <strong>{a.display_name || a.agentname}</strong>
              {a.custom_label ? <span class="muted"> · {a.custom_label}</span> : null}
              {a.profile_description ? <p class="muted small">{a.profile_description}</p> : null}
            </button>
          </li>
        ))}
      </ul>
      <form class="inline-form" onSubmit={create} aria-labelledby="agent-create-title">
        <h2 id="agent-create-title">{t('agents.create')}</h2>
        <Field id="agent-new-name" label={t('agents.name')} hint={t('agents.name_hint')}>
          <input id="agent-new-name" value={name} required onInput={(e) => setName(e.currentTarget.value.trim())} />
        </Field>
        <Field id="agent-new-display" label={t('first.display_name')}>
          <input id="agent-new-display" value={displayName} onInput={(e) => setDisplayName(e.currentTarget.value)} />
        </Field>
        <button type="submit" class="primary" id="agent-create" disabled={busy}>{t('common.create')}</button>
        <ErrorLine error={error} />
      </form>
    </div>
  );
}

