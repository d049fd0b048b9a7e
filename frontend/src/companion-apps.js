// The companion apps as their page shows them: what is installed and what can be offered
// (tessel_install_status), each app's install or update with the steps the back end reports as
// tessel-install-progress and its cancel, the launcher's install, and opening an app.
//
// The back end runs one app install at a time; a second one waits for its turn without any step,
// so its row says "waiting" until its first step arrives.
import {signal} from '@preact/signals';
import {call, listen} from './api.js';
import {EVENTS} from './events.js';

export const LAUNCHER_ID = 'arttessel-launcher';

// {profiles: [...], launcher: {...}} as the back end gives it, or null before the first answer.
export const installStatus = signal(null);
// The latest step of each install by app id ({step: 'downloading', percent: 40}, ...).
export const installSteps = signal({});
// The app ids whose install call is running, and those whose cancel was asked for.
export const installing = signal(new Set());
export const cancelling = signal(new Set());
// The last outcome of each app's install: {ok: true, result} or {ok: false, error}.
export const installOutcomes = signal({});

const defaultApi = {
  status: () => call('tessel_install_status'),
  install: (appId) => call('tessel_install_app', {appId}),
  installLauncher: () => call('tessel_install_launcher'),
  cancel: (appId) => call('tessel_cancel_install', {appId}),
  open: (appId) => call('tessel_open_app', {appId}),
  listen,
};

function withMember(set, id, present) {
  const next = new Set(set.value);
  if (present) next.add(id);
  else next.delete(id);
  set.value = next;
}

let following = null;

// Follows the install steps from the start, so no step of an install is missed.
export function followInstalls(api = defaultApi) {
  if (following) return following;
  following = api.listen(EVENTS.tesselInstallProgress, (payload) => {
    if (!payload || typeof payload.app_id !== 'string' || !payload.step || typeof payload.step.step !== 'string') return;
    installSteps.value = {...installSteps.value, [payload.app_id]: payload.step};
  });
  return following;
}

export async function refreshInstallStatus(api = defaultApi) {
  installStatus.value = await api.status();
  return installStatus.value;
}

async function runInstall(appId, start, api) {
  if (installing.value.has(appId)) throw new Error('this install is already running');
  const {[appId]: _step, ...otherSteps} = installSteps.value;
  installSteps.value = otherSteps;
  withMember(installing, appId, true);
  withMember(cancelling, appId, false);
  try {
    const result = await start();
    installOutcomes.value = {...installOutcomes.value, [appId]: {ok: true, result}};
    return result;
  } catch (error) {
    installOutcomes.value = {...installOutcomes.value, [appId]: {ok: false, error}};
    throw error;
  } finally {
    withMember(installing, appId, false);
    withMember(cancelling, appId, false);
    try { await refreshInstallStatus(api); } catch { /* the rows keep their last state */ }
  }
}

// Installs (or updates) one companion app; resolves with the back end's answer, or rejects with
// its error (a cancel rejects with the cancel's text).
export function installApp(appId, api = defaultApi) {
  return runInstall(appId, () => api.install(appId), api);
}

export function installLauncher(api = defaultApi) {
  return runInstall(LAUNCHER_ID, () => api.installLauncher(), api);
}

// Asks the running install of `appId` to stop at its next step; once it is elevating it runs to
// its end and reports nothing more.
export async function cancelInstall(appId, api = defaultApi) {
  withMember(cancelling, appId, true);
  await api.cancel(appId);
}

export function openApp(appId, api = defaultApi) {
  return api.open(appId);
}

// The row's state: 'installed', 'flatpak' (present only as a flatpak) or 'absent'.
export function installedState(record) {
  if (!record) return 'absent';
  if (record.format === 'deb' || record.format === 'rpm') return 'installed';
  if (record.format === 'flatpak') return 'flatpak';
  return 'absent';
}

// How far a running install is, as a fraction (0..1) while it downloads, else null.
export function stepFraction(step) {
  if (!step || step.step !== 'downloading' || !Number.isFinite(step.percent)) return null;
  return Math.min(1, Math.max(0, step.percent / 100));
}

// The steps of an install in the order they come; a row shows where its install is.
export const INSTALL_STEPS = Object.freeze(['detecting_machine', 'choosing_build', 'checking_release', 'downloading',
  'verifying_checksum', 'elevating', 'installing', 'post_install_check', 'done', 'failed']);

// Whether a cancel can still stop the install: from "elevating" on the package manager runs to
// its end whatever is asked.
export function cancellable(step) {
  if (!step) return true;
  return INSTALL_STEPS.indexOf(step.step) < INSTALL_STEPS.indexOf('elevating');
}
