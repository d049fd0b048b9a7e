// The companion apps as their page shows them: what is installed and what can be offered
// (tessel_install_status), each app's install or update with the steps the back end reports as
// tessel-install-progress and its cancel, the launcher's install, and opening an app.
//
// The back end runs one app install at a time; a second one waits for its turn without any step,
// so its row says "waiting" until its first step arrives.
//
// Live control: whether an app's window runs and whether it is attached, from tessel_live_status
// (asked again every few seconds while the page shows, since a window the user closes or a bridge
// program that ends is only noticed when asked) and the tessel-live-changed event; attach and
// detach with their outcome.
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
  hostStatus: () => call('mcp_host_status'),
  liveStatus: (appId) => call('tessel_live_status', {appId}),
  attach: (appId) => call('tessel_live_attach', {appId}),
  detach: (appId) => call('tessel_live_detach', {appId}),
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

// Which apps have a live mode (a control port; not the PDF tool, not a Flatpak install), by id.
export const liveCapable = signal({});
// The live state of each app by id: {attached, running} (running: a window listens on its port).
export const liveStates = signal({});
// The app ids whose attach or detach is running: {wordtessel: 'attaching'}.
export const liveBusy = signal({});
// What last happened to each app's attachment: {action: 'attach' | 'detach', ok, result | error},
// or {lost: 'window_closed' | 'bridge_ended'} when the app stopped being attached by itself.
export const liveOutcomes = signal({});

function setEntry(sig, id, value) {
  const next = {...sig.value};
  if (value === undefined) delete next[id];
  else next[id] = value;
  sig.value = next;
}

// Takes one status answer in. An app that was attached and is no longer, without a detach asked
// for here, was lost: its window closed, or (the window still running) its bridge ended.
export function applyLiveStatus(appId, status) {
  if (!status || typeof status !== 'object') return;
  const next = {attached: status.attached === true, running: status.window_running === true};
  const before = liveStates.value[appId];
  setEntry(liveStates, appId, next);
  if (before && before.attached && !next.attached && !liveBusy.value[appId]) {
    setEntry(liveOutcomes, appId, {lost: next.running ? 'bridge_ended' : 'window_closed'});
  }
}

// Status questions by app: the number of the latest one asked (only its answer is taken, so an
// answer that left before an attach or detach ended cannot undo what came after) and whether one
// is still out.
const latestAsked = new Map();
const outstanding = new Set();

// Asks one app's live state. `whenIdle`: skip it while an earlier question is still out (the
// periodic look).
export async function refreshLiveStatus(appId, api = defaultApi, {whenIdle = false} = {}) {
  if (whenIdle && outstanding.has(appId)) return;
  const number = (latestAsked.get(appId) ?? 0) + 1;
  latestAsked.set(appId, number);
  outstanding.add(appId);
  try {
    const status = await api.liveStatus(appId);
    if (latestAsked.get(appId) === number) applyLiveStatus(appId, status);
  } finally {
    if (latestAsked.get(appId) === number) outstanding.delete(appId);
  }
}

// Asks again about every app with a live mode; a question still out is not doubled.
export function pollLive(api = defaultApi) {
  const ids = Object.keys(liveCapable.value).filter((id) => liveCapable.value[id]);
  return Promise.all(ids.map((id) => refreshLiveStatus(id, api, {whenIdle: true}).catch(() => {})));
}

// Reads which apps have a live mode, then the live state of those.
export async function refreshLive(api = defaultApi) {
  const host = await api.hostStatus();
  const capable = {};
  for (const row of (host && host.profiles) || []) capable[row.app_id] = row.live_capable === true;
  liveCapable.value = capable;
  await Promise.all(Object.keys(capable).filter((id) => capable[id]).map((id) => refreshLiveStatus(id, api)));
}

let followingLive = null;

// Every change of an attachment is followed by a status question, which also says whether the
// window still runs (so a lost attachment can say why).
export function followLive(api = defaultApi) {
  if (followingLive) return followingLive;
  followingLive = api.listen(EVENTS.tesselLiveChanged, (payload) => {
    if (!payload || typeof payload.app_id !== 'string' || typeof payload.attached !== 'boolean') return;
    if (!liveCapable.value[payload.app_id]) return;
    refreshLiveStatus(payload.app_id, api).catch(() => {});
  });
  return followingLive;
}

async function runLive(appId, kind, action, api) {
  if (liveBusy.value[appId]) throw new Error('an attach or detach of this app is already running');
  setEntry(liveBusy, appId, kind);
  setEntry(liveOutcomes, appId, undefined);
  try {
    const result = await action();
    setEntry(liveOutcomes, appId, {action: kind === 'attaching' ? 'attach' : 'detach', ok: true, result});
    return result;
  } catch (error) {
    setEntry(liveOutcomes, appId, {action: kind === 'attaching' ? 'attach' : 'detach', ok: false, error});
    throw error;
  } finally {
    try { await refreshLiveStatus(appId, api); } catch { /* the row keeps its last state */ }
    setEntry(liveBusy, appId, undefined);
  }
}

// Attaches the app's window (starting it when none runs); resolves with the back end's answer or
// rejects with its error in words.
export function attachApp(appId, api = defaultApi) {
  return runLive(appId, 'attaching', () => api.attach(appId), api);
}

// Detaches the app: its bridge ends; a window the attach started is asked to close.
export function detachApp(appId, api = defaultApi) {
  return runLive(appId, 'detaching', () => api.detach(appId), api);
}

// The row's live state: 'attached', 'running' (a window, not attached) or 'closed'.
export function liveState(state) {
  if (state && state.attached) return 'attached';
  if (state && state.running) return 'running';
  return 'closed';
}

// Whether an attach failed because what listens on the control port could not prove it is the app.
export function isProofFailure(error) {
  const text = typeof error === 'string' ? error : error && error.message;
  return typeof text === 'string' && text.includes("did not prove it holds the app's control key");
}
