// The terminals panel: the user's shells and the agents' shells as tabs, each painted by a
// terminal emulator that follows the panel's size; the dev servers the terminals announced; and
// the provisioning of the program's Android SDK with its progress and its cancel.
import {FitAddon} from '@xterm/addon-fit';
import {Terminal} from '@xterm/xterm';
import {useEffect, useRef, useState} from 'preact/hooks';
import {ErrorLine} from '../components.jsx';
import {devServers, openDevServer} from '../dev-servers.js';
import {t} from '../i18n.js';
import {bootstrapSdk, cancelSdkBootstrap, jobFraction, packageList, refreshSdkStatus, sdkBusy, sdkJob, sdkStatus} from '../sdk-jobs.js';
import {agentList, notify, workspaceList} from '../state.js';
import {echoPainter} from '../terminal-echo.js';
import {SCROLLBACK_LINES, activeTerminal, closeTerminal, openTerminal, recoverAgentShells, recoverUserTerminals, terminals} from '../terminals.js';

function TerminalPane({session}) {
  const host = useRef(null);
  const term = useRef(null);
  const fitRef = useRef(null);
  useEffect(() => {
    const emulator = new Terminal({scrollback: SCROLLBACK_LINES, disableStdin: session.readOnly, cursorBlink: true,
      fontFamily: 'monospace', fontSize: 13, allowProposedApi: false});
    const fit = new FitAddon();
    emulator.loadAddon(fit);
    emulator.open(host.current);
    term.current = emulator;
    // A watched agent's shell keeps the size the agent gave it (its screen is what the agent
    // reads); the user's own shells, and a shell taken over, follow the panel's size.
    const fitNow = () => {
      if (session.readOnly) {
        if (session.size) emulator.resize(session.size.cols, session.size.rows);
        return;
      }
      try { fit.fit(); } catch { /* not laid out yet */ }
    };
    fitRef.current = fitNow;
    fitNow();
    const echo = echoPainter(emulator);
    session.attach((text) => emulator.write(text, echo.written));
    const typed = emulator.onData((data) => {
      if (!session.readOnly) echo.typed();
      session.input(data).catch(notify);
    });
    // The size in cells is kept on the element too, where the window's checks read it.
    const sized = (cols, rows) => {
      if (host.current) Object.assign(host.current.dataset, {cols: String(cols), rows: String(rows)});
      session.resize(cols, rows).catch(() => {});
    };
    const resized = emulator.onResize(({cols, rows}) => sized(cols, rows));
    if (!session.readOnly) sized(emulator.cols, emulator.rows);
    else if (host.current) Object.assign(host.current.dataset, {cols: String(emulator.cols), rows: String(emulator.rows)});
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(fitNow) : null;
    if (observer) observer.observe(host.current);
    if (!session.readOnly) emulator.focus();
    return () => {
      if (observer) observer.disconnect();
      typed.dispose();
      resized.dispose();
      session.attach(null);
      emulator.dispose();
      term.current = null;
      fitRef.current = null;
    };
  }, [session]);
  useEffect(() => {
    if (!term.current) return;
    term.current.options.disableStdin = session.readOnly;
    if (fitRef.current) fitRef.current();
  }, [session.readOnly]);
  return <div class="terminal-host" ref={host} data-pty-id={session.id} data-read-only={session.readOnly ? '1' : '0'} />;
}

function tabLabel(session, index) {
  if (session.kind === 'agent') return t('term.agent_tab', {agent: session.agent || '?', command: session.command || ''});
  return t('term.user_tab', {n: index + 1, folder: session.cwd || '~'});
}

function TerminalTabs() {
  const list = terminals.value;
  const current = list.find((s) => s.id === activeTerminal.value) || null;
  return (
    <section class="terminal-panel" aria-label={t('term.title')}>
      <div class="terminal-tabs" role="tablist">
        {list.map((s, i) => (
          <span class={'terminal-tab' + (s === current ? ' active' : '') + (s.exited ? ' exited' : '')} key={s.id}>
            <button type="button" role="tab" aria-selected={s === current ? 'true' : 'false'} data-pty-id={s.id}
              onClick={() => { activeTerminal.value = s.id; }}>{tabLabel(s, i)}</button>
            <button type="button" class="terminal-close" aria-label={t('term.close')} title={t('term.close')}
              onClick={() => closeTerminal(s).catch(notify)}>×</button>
          </span>
        ))}
      </div>
      {current ? (
        <div class="terminal-body">
          {current.kind === 'agent' && current.readOnly && !current.exited ? (
            <p class="terminal-note small">{t('term.read_only')}{' '}
              <button type="button" class="terminal-take-over" onClick={() => current.takeOver()}>{t('term.take_over')}</button>
            </p>
          ) : null}
          {current.exited ? (
            <p class="terminal-note small muted" role="status">
              {current.exitCode === null ? t('term.ended') : t('term.ended_code', {code: current.exitCode})}
            </p>
          ) : null}
          <TerminalPane key={current.id} session={current} />
        </div>
      ) : <p class="muted">{t('term.none')}</p>}
    </section>
  );
}

function NewTerminal() {
  const [folder, setFolder] = useState('');
  const [error, setError] = useState(null);
  const open = async () => {
    setError(null);
    try { await openTerminal({cwd: folder || null}); } catch (e) { setError(e); }
  };
  const folders = workspaceList.value.filter((w) => w.path_exists !== false && typeof w.last_known_path === 'string' && w.last_known_path);
  return (
    <div class="terminal-new">
      <label>{t('term.folder')}{' '}
        <select id="terminal-folder" value={folder} onChange={(e) => setFolder(e.currentTarget.value)}>
          <option value="">{t('term.home')}</option>
          {folders.map((w) => <option key={w.workspace_id} value={w.last_known_path}>{w.name || w.workspace_id} — {w.last_known_path}</option>)}
        </select>
      </label>
      <button type="button" class="primary" id="terminal-new" onClick={open}>{t('term.new')}</button>
      <ErrorLine error={error} />
    </div>
  );
}

// A click opens the address in the user's default browser (or copies it when there is none).
function DevServers() {
  const [done, setDone] = useState(null);
  const open = async (url) => {
    try {
      setDone({url, how: await openDevServer(url)});
    } catch (e) { notify(e); }
  };
  const list = devServers.value;
  return (
    <section class="dev-servers" aria-labelledby="dev-servers-title">
      <h3 id="dev-servers-title">{t('dev.title')}</h3>
      {list.length === 0 ? <p class="muted small">{t('dev.none')}</p> : (
        <ul>
          {list.map((s) => (
            <li key={s.pty_id} class="dev-server">
              <button type="button" class="link dev-server-url" data-url={s.url} onClick={() => open(s.url)}>{s.url}</button>
              <span class="muted small"> {s.spawned_by === 'agent' ? t('dev.by_agent') : t('dev.by_user')} · {s.command}</span>
              {done && done.url === s.url ? (
                <span class="small" role="status"> {done.how === 'opened' ? t('dev.opened') : t('dev.copied')}</span>
              ) : null}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function jobText(job) {
  const values = {done: job.done ?? 0, total: job.total ?? '?', error: job.error ?? ''};
  switch (job.state) {
    case 'done': return t('sdk.job_done', values);
    case 'failed': return t('sdk.job_failed', values);
    case 'cancelled': return t('sdk.job_cancelled', values);
    default: return t('sdk.job_running', values);
  }
}

function SdkSection() {
  const [packages, setPackages] = useState('platform-tools');
  const [error, setError] = useState(null);
  const [summary, setSummary] = useState(null);
  useEffect(() => { refreshSdkStatus().catch(setError); }, []);
  const start = async () => {
    setError(null);
    setSummary(null);
    try {
      setSummary(await bootstrapSdk(packageList(packages)));
    } catch (e) {
      if (e && e.name === 'AbortError') setSummary({cancelled: true});
      else setError(e);
    }
  };
  const status = sdkStatus.value;
  const job = sdkJob.value;
  const fraction = jobFraction(job);
  return (
    <section class="sdk" aria-labelledby="sdk-title">
      <h3 id="sdk-title">{t('sdk.title')}</h3>
      {status ? (
        <p class="small" id="sdk-status">
          {status.provisioned ? t('sdk.provisioned', {root: status.sdk_root ?? ''}) : t('sdk.absent', {root: status.sdk_root ?? ''})}
          {Array.isArray(status.platforms) && status.platforms.length ? ` · ${status.platforms.join(', ')}` : ''}
        </p>
      ) : null}
      <label>{t('sdk.packages')}{' '}
        <input type="text" id="sdk-packages" value={packages} onInput={(e) => setPackages(e.currentTarget.value)} />
      </label>
      {sdkBusy.value ? (
        <button type="button" id="sdk-cancel" onClick={cancelSdkBootstrap}>{t('sdk.cancel')}</button>
      ) : (
        <button type="button" id="sdk-install" disabled={!packageList(packages).length} onClick={start}>{t('sdk.install')}</button>
      )}
      {job ? (
        <p class="small sdk-job" data-state={job.state} role="status">
          {fraction === null ? null : <progress max="1" value={fraction} />}
          {' '}{jobText(job)}
        </p>
      ) : null}
      {summary && summary.cancelled ? <p class="small muted">{t('sdk.cancelled')}</p> : null}
      <ErrorLine error={error} />
    </section>
  );
}

export function TerminalsView() {
  // The user's own terminals of the page before a reload that still run are shown again.
  useEffect(() => { recoverUserTerminals().catch(() => {}); }, []);
  // The agents' shells opened before this page was loaded are shown again.
  const agents = agentList.value.map((a) => a.agentname).filter((n) => typeof n === 'string' && n);
  const key = agents.join('\n');
  useEffect(() => { recoverAgentShells(agents).catch(() => {}); }, [key]);
  return (
    <div class="terminals-view">
      <header class="terminals-head">
        <h2>{t('term.title')}</h2>
        <NewTerminal />
      </header>
      <TerminalTabs />
      <div class="terminals-side">
        <DevServers />
        <SdkSection />
      </div>
    </div>
  );
}
