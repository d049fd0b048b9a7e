// The first steps after sign-up: connect a provider (a key for one of the known providers, tested,
// or the address of an OpenAI-compatible service), choose the model of the default agent, and
// start the first chat. The same page is reached later from the home page while no provider has
// a key.
import {t} from '../i18n.js';
import {agentList, notify} from '../state.js';
import {newChat} from '../data.js';
import {AgentModelsSection, ProvidersSection} from './providers.jsx';

// The agent new users talk to first: the built-in system agent, else the first agent.
export function defaultAgent() {
  const list = agentList.value;
  return (list.find((a) => a.agentname === 'ivra') || list.find((a) => a.agent_kind === 'system') || list[0] || null);
}

export function SetupView() {
  const agent = defaultAgent();
  return (
    <div class="page setup">
      <h1 id="setup-title">{t('setup.title')}</h1>
      <p class="muted">{t('setup.intro')}</p>
      <ol class="setup-steps">
        <li>
          <h2>{t('setup.step_provider')}</h2>
          <p class="muted small">{t('setup.step_provider_hint')}</p>
          <ProvidersSection />
        </li>
        {agent ? (
          <li>
            <h2>{t('setup.step_model', {name: agent.display_name || agent.agentname})}</h2>
            <p class="muted small">{t('setup.step_model_hint')}</p>
            <AgentModelsSection agentname={agent.agentname} />
          </li>
        ) : null}
        {agent ? (
          <li>
            <h2>{t('setup.step_chat')}</h2>
            <button type="button" class="primary" id="setup-start-chat"
              onClick={() => newChat(agent.agentname).catch(notify)}>
              {t('setup.start_chat', {name: agent.display_name || agent.agentname})}
            </button>
          </li>
        ) : null}
      </ol>
    </div>
  );
}
