// The companion apps' page: each app's install state and version beside its latest release, its
// install or update with the steps as they come and a cancel, opening it, the live control of its
// window (running, attached, Attach and Detach), and the launcher.
import {useEffect, useState} from 'preact/hooks';
import {ErrorLine} from '../components.jsx';
import {PlainError} from './plain-error.jsx';
import {t} from '../i18n.js';
import {
  LAUNCHER_ID, attachApp, cancelInstall, cancellable, cancelling, detachApp, installApp, installLauncher, installOutcomes,
  installSteps, installStatus, installedState, installing, isProofFailure, liveBusy, liveCapable, liveOutcomes, liveState,
  liveStates, openApp, pollLive, refreshInstallStatus, refreshLive, stepFraction,
} from '../companion-apps.js';
import {notify} from '../state.js';

function stepText(step) {
  switch (step.step) {
    case 'detecting_machine': return t('apps.step_detecting_machine');
    case 'choosing_build': return t('apps.step_choosing_build', {format: String(step.format ?? '')});
    case 'checking_release': return t('apps.step_checking_release', {version: String(step.version ?? '')});
    case 'downloading': return t('apps.step_downloading', {percent: String(step.percent ?? 0)});
    case 'verifying_checksum': return t('apps.step_verifying_checksum');
    case 'elevating': return t('apps.step_elevating');
    case 'installing': return t('apps.step_installing');
    case 'post_install_check': return t('apps.step_post_install_check');
    case 'done': return t('apps.step_done', {version: String(step.version ?? '')});
    case 'failed': return t('apps.step_failed');
    default: return step.step;
  }
}

function stateText(record) {
  switch (installedState(record)) {
    case 'installed': return t('apps.state_installed', {version: record.version || t('apps.version_unknown')});
    case 'flatpak': return t('apps.state_flatpak');
    default: return t('apps.state_absent');
  }
}

function actionLabel(action) {
  switch (action) {
    case 'install': return t('apps.install');
    case 'update': return t('apps.update');
    case 'reinstall-deb': return t('apps.reinstall');
    default: return null;
  }
}

// Where the install of `appId` is: its steps while it runs, its outcome once it has ended.
function InstallProgress({appId}) {
  const running = installing.value.has(appId);
  const step = installSteps.value[appId];
  const outcome = installOutcomes.value[appId];
  if (running) {
    const fraction = stepFraction(step);
    return (
      <div class="app-progress small" role="status" data-step={step ? step.step : 'waiting'}>
        {fraction === null ? null : <progress max="1" value={fraction} />}
        <span>{step ? stepText(step) : t('apps.waiting')}</span>
        {cancelling.value.has(appId) ? <span class="muted"> · {cancellable(step) ? t('apps.cancelling') : t('apps.too_late')}</span> : null}
      </div>
    );
  }
  if (!outcome) return null;
  if (outcome.ok) return <p class="small app-outcome" data-outcome="ok">{step && step.step === 'done' ? stepText(step) : t('apps.installed')}</p>;
  return <div class="app-outcome" data-outcome="failed"><PlainError error={outcome.error} /></div>;
}

// How often the page asks again whether each window still runs and is still attached.
const LIVE_POLL_MS = 3000;

const LIVE_TEXTS = {attached: 'apps.live_attached', running: 'apps.live_running', closed: 'apps.live_closed'};

function errorText(error) {
  return typeof error === 'string' ? error : (error && error.message) || String(error);
}

// What last happened to the attachment, in words.
function LiveOutcome({appId}) {
  const outcome = liveOutcomes.value[appId];
  if (!outcome) return null;
  if (outcome.lost) {
    return <p class="small app-live-outcome" role="status" data-outcome={outcome.lost}>
      {t(outcome.lost === 'bridge_ended' ? 'apps.lost_bridge' : 'apps.lost_window')}</p>;
  }
  if (outcome.ok) {
    if (outcome.action === 'attach' && outcome.result && outcome.result.launched) {
      return <p class="small app-live-outcome" data-outcome="launched">{t('apps.attached_started')}</p>;
    }
    return null;
  }
  const detail = errorText(outcome.error);
  if (outcome.action === 'detach') {
    return <div class="app-live-outcome" data-outcome="detach-failed"><ErrorLine error={t('apps.detach_failed', {error: detail})} /></div>;
  }
  return (
    <div class="app-live-outcome" data-outcome={isProofFailure(outcome.error) ? 'proof-failed' : 'attach-failed'}>
      {isProofFailure(outcome.error) ? <p class="error" role="alert">{t('apps.proof_failed')}</p> : null}
      <ErrorLine error={t('apps.attach_failed', {error: detail})} />
    </div>
  );
}

// The window's live control: whether it runs and is attached, with Attach or Detach.
function LiveControl({appId}) {
  const state = liveState(liveStates.value[appId]);
  const busy = liveBusy.value[appId];
  const outcome = liveOutcomes.value[appId];
  // What listens on the port after it failed the key's proof is not the app's window.
  const taken = state === 'running' && outcome && outcome.ok === false && isProofFailure(outcome.error);
  return (
    <div class="app-live" data-live={state} data-busy={busy || undefined}>
      <span class={'app-live-state small' + (state === 'attached' ? '' : ' muted')}>
        {t(taken ? 'apps.live_port_taken' : LIVE_TEXTS[state])}</span>
      <div class="app-actions">
        {state === 'attached' ? (
          <button type="button" class="app-detach" disabled={!!busy} onClick={quietly(() => detachApp(appId))}>{t('apps.detach')}</button>
        ) : (
          <button type="button" class="app-attach" disabled={!!busy} onClick={quietly(() => attachApp(appId))}>{t('apps.attach')}</button>
        )}
      </div>
      {busy ? <p class="small app-live-progress" role="status">{t(busy === 'attaching' ? 'apps.attaching' : 'apps.detaching')}</p> : null}
      <LiveOutcome appId={appId} />
    </div>
  );
}

// A click handler that starts `work`; its error is shown on the row, not as a notice.
const quietly = (work) => () => { work().catch(() => {}); };

function AppRow({record}) {
  const appId = record.app_id;
  const running = installing.value.has(appId);
  const step = installSteps.value[appId];
  const [openError, setOpenError] = useState(null);
  const label = actionLabel(record.action);
  const installedNow = installedState(record) !== 'absent';
  const icon = typeof record.icon === 'string' && record.icon.startsWith('/icons/apps/') ? record.icon : null;
  return (
    <li class="app-row" data-app-id={appId} data-format={record.format} data-action={record.action}>
      <div class="app-head">
        {icon ? <img class="app-icon" src={icon} width="32" height="32" alt={t('apps.icon_alt', {name: record.display_name})} /> : null}
        <h3>{record.display_name}</h3>
        <span class="app-state small" data-state={installedState(record)}>{stateText(record)}</span>
        <span class="muted small app-latest">
          {record.latest_version ? t('apps.latest', {version: record.latest_version}) : t('apps.latest_unknown')}
        </span>
      </div>
      {record.degraded ? <p class="small muted">{t('apps.degraded')}</p> : null}
      <div class="app-actions">
        {running ? (
          <button type="button" class="app-cancel" disabled={cancelling.value.has(appId) || !cancellable(step)}
            onClick={() => cancelInstall(appId).catch(notify)}>{t('apps.cancel')}</button>
        ) : label ? (
          <button type="button" class="app-install primary" onClick={quietly(() => installApp(appId))}>{label}</button>
        ) : null}
        {installedNow ? (
          <button type="button" class="app-open" disabled={running}
            onClick={() => { setOpenError(null); openApp(appId).catch(setOpenError); }}>{t('apps.open')}</button>
        ) : null}
      </div>
      <InstallProgress appId={appId} />
      <ErrorLine error={openError} />
      {installedState(record) === 'installed' && liveCapable.value[appId] ? <LiveControl appId={appId} /> : null}
    </li>
  );
}

function LauncherRow({launcher}) {
  const running = installing.value.has(LAUNCHER_ID);
  const step = installSteps.value[LAUNCHER_ID];
  const [openError, setOpenError] = useState(null);
  return (
    <section class="app-row launcher-row" data-app-id={LAUNCHER_ID} aria-labelledby="launcher-title">
      <div class="app-head">
        <h3 id="launcher-title">{t('apps.launcher')}</h3>
        <span class="app-state small" data-state={launcher.installed ? 'installed' : 'absent'}>
          {launcher.installed ? t('apps.launcher_installed') : t('apps.state_absent')}
        </span>
        {launcher.latest_version ? <span class="muted small app-latest">{t('apps.latest', {version: launcher.latest_version})}</span> : null}
      </div>
      <div class="app-actions">
        {running ? (
          <button type="button" class="app-cancel" disabled={cancelling.value.has(LAUNCHER_ID) || !cancellable(step)}
            onClick={() => cancelInstall(LAUNCHER_ID).catch(notify)}>{t('apps.cancel')}</button>
        ) : launcher.offered ? (
          <button type="button" class="app-install primary" onClick={quietly(() => installLauncher())}>{t('apps.install')}</button>
        ) : null}
        {launcher.installed ? (
          <button type="button" class="app-open" onClick={() => { setOpenError(null); openApp(LAUNCHER_ID).catch(setOpenError); }}>
            {t('apps.open')}
          </button>
        ) : null}
      </div>
      <InstallProgress appId={LAUNCHER_ID} />
      <ErrorLine error={openError} />
    </section>
  );
}

export function CompanionAppsView() {
  const [error, setError] = useState(null);
  const [loading, setLoading] = useState(false);
  const reload = () => {
    setError(null);
    setLoading(true);
    Promise.all([refreshInstallStatus(), refreshLive()]).catch(setError).finally(() => setLoading(false));
  };
  useEffect(reload, []);
  useEffect(() => {
    const every = setInterval(() => { pollLive(); }, LIVE_POLL_MS);
    return () => clearInterval(every);
  }, []);
  const status = installStatus.value;
  return (
    <div class="page companion-apps" id="companion-apps">
      <header class="page-head">
        <h1>{t('apps.title')}</h1>
        <button type="button" id="apps-refresh" disabled={loading} onClick={reload}>{t('apps.refresh')}</button>
      </header>
      <p class="muted small">{t('apps.intro')}</p>
      <ErrorLine error={error} />
      {status ? (
        <>
          <ul class="app-list">
            {(status.profiles || []).map((record) => <AppRow key={record.app_id} record={record} />)}
          </ul>
          {status.launcher ? <LauncherRow launcher={status.launcher} /> : null}
        </>
      ) : loading ? <p class="muted" role="status">{t('apps.loading')}</p> : null}
    </div>
  );
}
