// The main frame: a sidebar with agents, recent sessions and workspaces, and the view chosen there.
import {effect} from '@preact/signals';
import {useEffect, useRef, useState} from 'preact/hooks';
import {account, call, listen, tasks} from '../api.js';
import {followTaskNotices} from '../task-notices.js';
import {agentName, followSessionEvents, newChat, refreshAgents, refreshWorkspaces, sessionList} from '../data.js';
import {installShortcuts, shortcutLabel} from '../shortcuts.js';
import {MIN_WIDTH, clampWidth, followDrag, storeWidth, storedWidth, widthForKey} from '../sidebar-width.js';
import {followSideTips} from '../side-tips.js';
import {landingPlace} from '../sign-in.js';
import {setDisplayZone} from '../dates.js';
import {followTaskFires} from '../task-runs.js';
import {followInternalWindows} from '../internal-surfaces.js';
import {ConfirmDialog, ErrorLine} from '../components.jsx';
import {markdownReady} from '../lazy-markdown.js';
import {t} from '../i18n.js';
import {agentList, announce, lockPrefill, notify, screen, selectedAgent, selectedSession, selectedWorkspace, user, view, workspaceList} from '../state.js';
import {markSessionClick} from '../session-click.js';
import {loadedView, viewReady} from '../lazy-views.js';
import {AgentsView} from './agents.jsx';
import {loadShortcutPreference} from './key-shortcuts.jsx';
import {terminalsReady} from '../lazy-terminals.js';
import {followDevServers} from '../dev-servers.js';
import {followRuns} from '../run-cards.js';
import {followMedia} from '../media-cards.js';
import {followSdkJobs} from '../sdk-jobs.js';
import {followInstalls, followLive} from '../companion-apps.js';
import {DutyPicks, followMailRoute} from './mail-route.jsx';


// The session view and the Markdown renderer start loading when the pointer or the focus comes to
// the sessions, so a session opens without waiting for them, while a start that never opens one
// never loads them.
function preload() {
  viewReady('session').catch(() => {});
  markdownReady().catch(() => {});
}

function RecentSessions() {
  const search = sessionList.query.value;
  const setSearch = (text) => { sessionList.query.value = text; };
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      sessionList.reload();
      return undefined;
    }
    if (search.trim() === sessionList.search) return undefined;
    const timer = setTimeout(() => sessionList.setSearch(search), 150);
    return () => clearTimeout(timer);
  }, [search]);
  const items = sessionList.items.value;
  const error = sessionList.error.value;
  const current = view.value === 'session' && selectedSession.value ? selectedSession.value.session_id : null;
  return (
    <section class="side-section" aria-labelledby="side-sessions" onPointerEnter={preload} onFocusCapture={preload}>
      <h2 id="side-sessions">{t('nav.sessions')}</h2>
      <input type="search" class="side-search" id="session-search" aria-label={t('sessions.search')}
        placeholder={t('sessions.search_short')} aria-keyshortcuts={shortcutLabel('search')}
        value={search} onInput={(e) => setSearch(e.currentTarget.value)} />
      <ErrorLine error={error} />
      {items.length === 0 && !error && sessionList.loaded.value ? (
        <p class="muted small">{search.trim() ? t('sessions.none_found') : t('sessions.none')}</p>
      ) : null}
      <ul class="side-list">
        {items.map((s) => (
          <li key={s.session_id}>
            <button type="button" data-session-id={s.session_id}
              class={'side-item' + (current === s.session_id ? ' active' : '') + (s.archived ? ' archived' : '')}
              onClick={() => { markSessionClick(); selectedSession.value = s; view.value = 'session'; }}>
              <span class="side-label">{s.label || s.session_id}</span>
              {s.archived ? <span class="badge small">{t('sessions.archived')}</span> : null}
              <span class="muted small"> {agentName(s.agentname)}</span>
            </button>
          </li>
        ))}
      </ul>
      {sessionList.hasMore.value ? <button type="button" class="link" onClick={() => sessionList.more()}>{t('sessions.more')}</button> : null}
    </section>
  );
}

function Sidebar() {
  const go = (v) => { view.value = v; };
  const [askLogout, setAskLogout] = useState(false);
  const logout = async () => {
    lockPrefill.value = await account.logout();
    user.value = null;
    screen.value = 'lock';
  };
  // The user's "ask before logging out" preference, read when they ask to log out.
  const requestLogout = async () => {
    try {
      const prefs = await account.authPreferences().catch(() => null);
      if (prefs && prefs.show_logout_guard) setAskLogout(true);
      else await logout();
    } catch (e) { notify(e); }
  };
  const nav = useRef(null);
  const tip = useRef(null);
  const [width, setWidth] = useState(() => clampWidth(storedWidth(sessionStorage) || MIN_WIDTH, window.innerWidth));
  useEffect(() => followSideTips(nav.current, tip.current), []);
  useEffect(() => {
    const fit = () => setWidth((w) => clampWidth(storedWidth(sessionStorage) || w, window.innerWidth));
    window.addEventListener('resize', fit);
    return () => window.removeEventListener('resize', fit);
  }, []);
  const startDrag = (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    followDrag(window, {startX: e.clientX, startWidth: width, windowWidth: () => window.innerWidth,
      apply: setWidth, storage: sessionStorage});
  };
  const keyDrag = (e) => {
    const wanted = widthForKey(e.key, width);
    if (wanted === null) return;
    e.preventDefault();
    const next = clampWidth(wanted, window.innerWidth);
    setWidth(next);
    storeWidth(sessionStorage, next);
  };
  return (
    <>
    <nav class="sidebar" aria-label="Quillmere" ref={nav} style={{width: width + 'px'}}>
      <div class="side-tip" role="tooltip" ref={tip} hidden />
      <section class="side-section" aria-labelledby="side-agents">
        <h2 id="side-agents"><button type="button" class="link" onClick={() => go('agents')}>{t('nav.agents')}</button></h2>
        <ul class="side-list">
          {agentList.value.map((a) => (
            <li key={a.agentname}>
              <button type="button"
                class={'side-item' + (selectedAgent.value === a.agentname && view.value === 'agent' ? ' active' : '')}
                onClick={() => { selectedAgent.value = a.agentname; go('agent'); }}>
                <span class="side-label">{a.display_name || a.agentname}</span>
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
            <li key={w.workspace_id} class={w.path_exists ? '' : 'missing'}>
              <button type="button" class="side-item" data-workspace={w.workspace_id}
                onClick={() => { selectedWorkspace.value = w.workspace_id; go('workspaces'); }}>
                <span class="side-label">{w.name}</span>
              </button>
            </li>
          ))}
        </ul>
      </section>
      <div class="side-footer">
        <button type="button" id="nav-terminals" onClick={() => go('terminals')}>{t('term.nav')}</button>
        <button type="button" id="nav-tasks" class={view.value === 'tasks' ? 'active' : ''} onClick={() => go('tasks')}>{t('nav.tasks')}</button>
        <button type="button" id="nav-calendar" class={view.value === 'calendar' ? 'active' : ''} onClick={() => go('calendar')}>{t('nav.calendar')}</button>
        <button type="button" id="nav-files" class={view.value === 'files' ? 'active' : ''} onClick={() => go('files')}>{t('files.nav')}</button>
        <button type="button" id="nav-apps" class={view.value === 'apps' ? 'active' : ''} onClick={() => go('apps')}>{t('apps.nav')}</button>
        <button type="button" id="nav-models" class={view.value === 'models' ? 'active' : ''} onClick={() => go('models')}>{t('lm.nav')}</button>
        <button type="button" id="nav-settings" aria-keyshortcuts={shortcutLabel('settings')} onClick={() => go('settings')}>{t('nav.settings')}</button>
        <button type="button" id="nav-logout" onClick={requestLogout}>{t('nav.logout')}</button>
      </div>
      {askLogout ? (
        <ConfirmDialog text={t('pref.logout_confirm')} confirmLabel={t('nav.logout')} onCancel={() => setAskLogout(false)}
          onConfirm={async () => { setAskLogout(false); await logout(); }} />
      ) : null}
    </nav>
    <div class="side-edge" id="sidebar-edge" role="separator" aria-orientation="vertical" tabindex="0"
      aria-label={t('nav.sidebar_width')} aria-valuenow={width} aria-valuemin={MIN_WIDTH}
      onPointerDown={startDrag} onKeyDown={keyDrag} />
    </>
  );
}

// The agent a new chat opened from the keyboard talks to: the one on screen, else the first.
function currentAgent() {
  if (view.value === 'session' && selectedSession.value && selectedSession.value.agentname) return selectedSession.value.agentname;
  if (view.value === 'agent' && selectedAgent.value) return selectedAgent.value;
  return agentList.value.length ? agentList.value[0].agentname : null;
}

// Opens the session `step` places below (or above) the one on screen in the sidebar's list.
function stepSession(step) {
  const items = sessionList.items.value;
  if (!items.length) return;
  const at = view.value === 'session' && selectedSession.value
    ? items.findIndex((s) => s.session_id === selectedSession.value.session_id) : -1;
  const next = items[Math.min(items.length - 1, Math.max(0, at < 0 ? 0 : at + step))];
  markSessionClick();
  selectedSession.value = next;
  view.value = 'session';
}

// Where the user is (the view, the session or agent on screen), kept for the life of the window so
// that a reload of the page comes back to it rather than to the start.
const PLACE = 'qm-place';

function goTo(place) {
  selectedSession.value = place.session || null;
  selectedAgent.value = place.agent || null;
  view.value = place.view;
}

// Comes back to the place kept for this window; true when there was one.
function restorePlace() {
  let kept = null;
  try { kept = JSON.parse(sessionStorage.getItem(PLACE) || 'null'); } catch { /* no storage */ }
  const place = kept ? landingPlace(kept, []) : null;
  if (place) goTo(place);
  return !!place;
}

// A window that kept no place (the program started again) opens the chat the user was in last,
// once the sessions list has come, unless the user went somewhere else first.
function landInLastChat() {
  return effect(() => {
    if (!sessionList.loaded.value || view.value !== 'home') return;
    const place = landingPlace(null, sessionList.items.value);
    if (place) goTo(place);
  });
}

function keepPlace() {
  return effect(() => {
    const place = {view: view.value, session: selectedSession.value, agent: selectedAgent.value};
    try { sessionStorage.setItem(PLACE, JSON.stringify(place)); } catch { /* no storage */ }
  });
}

// A view of the frame, shown once its code has loaded (at once when it has before).
function LazyView({name, props}) {
  const [loaded, setLoaded] = useState(() => loadedView(name));
  const [error, setError] = useState(null);
  useEffect(() => {
    if (!loaded) viewReady(name).then((v) => setLoaded(() => v), setError);
  }, []);
  if (error) return <ErrorLine error={error} />;
  const View = loaded;
  return View ? <View {...props} /> : <p class="muted" role="status">{t('app.loading')}</p>;
}

function LazyTerminals() {
  const [panel, setPanel] = useState(null);
  const [error, setError] = useState(null);
  useEffect(() => { terminalsReady().then((m) => setPanel(() => m.TerminalsView), setError); }, []);
  if (error) return <ErrorLine error={error} />;
  const Panel = panel;
  return Panel ? <Panel /> : <p class="muted" role="status">{t('app.loading')}</p>;
}

export function MainFrame() {
  const [restored] = useState(restorePlace);
  useEffect(() => {
    if (restored) return undefined;
    const stop = landInLastChat();
    // Only the first answer of the list decides; what comes later is the user's own choosing.
    const done = effect(() => { if (sessionList.loaded.value) setTimeout(stop, 0); });
    return () => { stop(); done(); };
  }, []);
  useEffect(() => {
    followSessionEvents(); refreshAgents(); refreshWorkspaces();
    // Dates are written in the user's own time zone from their profile.
    account.profile().then((p) => setDisplayZone(p && p.config && p.config.timezone), () => {});
    followTaskFires();
    followMailRoute();  // new mail on an account on duty goes to its agent
    // Command runs, dev servers, the SDK's jobs and the app installs are followed from the start, so a run's card
    // and the panels miss none of their events.
    followRuns(); followSdkJobs(); followInstalls(); followLive(); followDevServers().catch(() => {});
    followMedia();  // the progress of a generation's card, and the prices of the media models
    loadShortcutPreference().catch(() => {});  // the keys stay the defaults
    const stopNotices = followTaskNotices(listen, announce, t, async (id) => (await tasks.get(id)).notify_policy,
      (title, body) => call('notify_os', {title, body}));
    const stopPlace = keepPlace();
    const stopSurfaces = followInternalWindows();
    return () => { stopNotices(); stopPlace(); if (typeof stopSurfaces === 'function') stopSurfaces(); };
  }, []);
  useEffect(() => installShortcuts(window, {
    new_chat: () => {
      const a = currentAgent();
      if (a) newChat(a, {reuse: true}).then(() => { const c = document.getElementById('composer'); if (c) c.focus(); }, notify);
    },
    search: () => { const el = document.getElementById('session-search'); if (el) { el.focus(); el.select(); } },
    next_session: () => stepSession(1),
    previous_session: () => stepSession(-1),
    settings: () => { view.value = 'settings'; },
  }), []);
  let content;
  switch (view.value) {
    case 'agent': content = <LazyView key="agent" name="agent" props={{agentname: selectedAgent.value}} />; break;
    case 'session':
      content = <LazyView key={'session:' + selectedSession.value.session_id} name="session" props={{summary: selectedSession.value}} />;
      break;
    case 'terminals': content = <LazyTerminals />; break;
    case 'workspaces': case 'settings': case 'tasks': case 'calendar': case 'apps': case 'files': case 'models': case 'setup':
      content = <LazyView key={view.value} name={view.value} props={{}} />;
      break;
    default: content = <AgentsView />;
  }
  return (
    <div class="frame">
      <Sidebar />
      <main class="content" id="content">{content}</main>
      <DutyPicks />
    </div>
  );
}
