// The main frame: a sidebar with agents, recent sessions and workspaces, and the view chosen there.
import {useEffect, useState} from 'preact/hooks';
import {account, agents} from '../api.js';
import {refreshAgents, refreshWorkspaces} from '../data.js';
import {ErrorLine} from '../components.jsx';
import {markdownReady} from '../lazy-markdown.js';
import {t} from '../i18n.js';
import {agentList, lockPrefill, notify, screen, selectedAgent, selectedSession, user, view, workspaceList} from '../state.js';
import {SessionView, markSessionClick} from './session.jsx';
import {AgentDetail, AgentsView} from './agents.jsx';
import {SettingsView} from './settings.jsx';
import {WorkspacesView} from './workspaces.jsx';


const PAGE = 20;

// The Markdown renderer starts loading when the pointer or the focus comes to the sessions, so a
// session opens without waiting for it, while a start that never opens one never loads it.
function preload() {
  markdownReady().catch(() => {});
}

function RecentSessions() {
  const [search, setSearch] = useState('');
  const [items, setItems] = useState([]);
  const [hasMore, setHasMore] = useState(false);
  const [error, setError] = useState(null);

  const load = async (offset, replace) => {
    try {
      const args = {offset, limit: PAGE};
      if (search.trim()) args.search = search.trim();
      const page = await agents.recentSessions(args);
      setItems(replace ? page.sessions : [...items, ...page.sessions]);
      setHasMore(page.has_more);
      setError(null);
    } catch (e) { setError(e); }
  };
  useEffect(() => {
    const timer = setTimeout(() => load(0, true), 150);
    return () => clearTimeout(timer);
  }, [search]);

  return (
    <section class="side-section" aria-labelledby="side-sessions" onPointerEnter={preload} onFocusCapture={preload}>
      <h2 id="side-sessions">{t('nav.sessions')}</h2>
      <input type="search" class="side-search" aria-label={t('sessions.search')} placeholder={t('sessions.search')}
        value={search} onInput={(e) => setSearch(e.currentTarget.value)} />
      <ErrorLine error={error} />
      {items.length === 0 && !error ? <p class="muted small">{t('sessions.none')}</p> : null}
      <ul class="side-list">
        {items.map((s) => (
          <li key={s.session_id} title={s.label}>
            <button type="button" data-session-id={s.session_id} class={'side-item' + (selectedSession.value && selectedSession.value.session_id === s.session_id && view.value === 'session' ? ' active' : '')}
              onClick={() => { markSessionClick(); selectedSession.value = s; view.value = 'session'; }}>
              <span class="side-label">{s.label || s.session_id}</span>
              <span class="muted small"> {s.agentname || ''}</span>
            </button>
          </li>
        ))}
      </ul>
      {hasMore ? <button type="button" class="link" onClick={() => load(items.length, false)}>{t('sessions.more')}</button> : null}
    </section>
  );
}

function Sidebar() {
  const go = (v) => { view.value = v; };
  const logout = async () => {
    try {
      lockPrefill.value = await account.logout();
      user.value = null;
      screen.value = 'lock';
    } catch (e) { notify(e); }
  };
  return (
    <nav class="sidebar" aria-label="Quillmere">
      <section class="side-section" aria-labelledby="side-agents">
        <h2 id="side-agents"><button type="button" class="link" onClick={() => go('agents')}>{t('nav.agents')}</button></h2>
        <ul class="side-list">
          {agentList.value.map((a) => (
            <li key={a.agentname}>
              <button type="button" title={a.display_name || a.agentname}
                class={'side-item' + (selectedAgent.value === a.agentname && view.value === 'agent' ? ' active' : '')}
                onClick={() => { selectedAgent.value = a.agentname; go('agent'); }}>
                {a.display_name || a.agentname}
              </button>
            </li>
          ))}
        </ul>
      </section>
      <RecentSessions />
      <section class="side-section" aria-labelledby="side-ws">
        <h2 id="side-ws"><button type="button" class="link" onClick={() => go('workspaces')}>{t('nav.workspaces')}</button></h2>
        <ul class="side-list">
          {workspaceList.value.map((w) => (
            <li key={w.workspace_id} class={w.path_exists ? '' : 'missing'} title={w.name}><span class="side-label">{w.name}</span></li>
          ))}
        </ul>
      </section>
      <div class="side-footer">
        <button type="button" id="nav-settings" onClick={() => go('settings')}>{t('nav.settings')}</button>
        <button type="button" id="nav-logout" onClick={logout}>{t('nav.logout')}</button>
      </div>
    </nav>
  );
}

export function MainFrame() {
  useEffect(() => { refreshAgents(); refreshWorkspaces(); }, []);
  let content;
  switch (view.value) {
    case 'agent': content = <AgentDetail agentname={selectedAgent.value} />; break;
    case 'session': content = <SessionView key={selectedSession.value.session_id} summary={selectedSession.value} />; break;
    case 'workspaces': content = <WorkspacesView />; break;
    case 'settings': content = <SettingsView />; break;
    default: content = <AgentsView />;
  }
  return (
    <div class="frame">
      <Sidebar />
      <main class="content" id="content">{content}</main>
    </div>
  );
}
