// The program's own Android SDK as the terminals panel shows it: its status, and its provisioning
// as a job whose progress the back end reports (job-progress) and which the user can cancel
// (cancelling the call cancels the job).
import {signal} from '@preact/signals';
import {call, listen} from './api.js';
import {EVENTS} from './events.js';

export const SDK_JOB_KIND = 'android_sdk_bootstrap';

export const sdkStatus = signal(null);
// {id, state, done, total, error} of the latest provisioning job, or null.
export const sdkJob = signal(null);
export const sdkBusy = signal(false);

const defaultApi = {
  status: () => call('android_sdk_status'),
  bootstrap: (packages, signal) => call('android_sdk_bootstrap', {packages}, {signal}),
  listen,
};

let following = null;
let controller = null;

export function followSdkJobs(api = defaultApi) {
  if (following) return;
  following = api.listen(EVENTS.jobProgress, (job) => {
    if (job && job.kind === SDK_JOB_KIND) sdkJob.value = {...job};
  });
}

export async function refreshSdkStatus(api = defaultApi) {
  sdkStatus.value = await api.status();
}

// The package ids of a text the user typed (spaces, commas or new lines between them).
export function packageList(text) {
  return String(text ?? '').split(/[\s,]+/).filter(Boolean);
}

// Provisions `packages`; resolves with the summary, or rejects with the command's error (a cancel
// rejects with the abort).
export async function bootstrapSdk(packages, api = defaultApi) {
  if (controller) throw new Error('the SDK is already being provisioned');
  controller = new AbortController();
  sdkBusy.value = true;
  try {
    return await api.bootstrap(packages, controller.signal);
  } finally {
    controller = null;
    sdkBusy.value = false;
    try { await refreshSdkStatus(api); } catch { /* the status line keeps its last figures */ }
  }
}

export function cancelSdkBootstrap() {
  if (controller) controller.abort();
}

// A job's progress as a fraction (0..1), or null while the total is unknown.
export function jobFraction(job) {
  if (!job || !(job.total > 0)) return null;
  return Math.min(1, Math.max(0, job.done / job.total));
}
