// The companion apps' page logic: the install steps followed from their events, an install's
// outcome and the status read again after it, cancel, and the row states read from a status.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {
  cancelInstall, cancellable, cancelling, followInstalls, installApp, installOutcomes, installSteps, installStatus,
  installedState, installing, stepFraction,
} from '../src/companion-apps.js';

// A back end of the test's own: one install call that runs until the test ends it.
function fakeBackEnd() {
  const handlers = [];
  const calls = [];
  let finish = null;
  const api = {
    listen: (event, handler) => { handlers.push({event, handler}); return () => {}; },
    status: async () => { calls.push(['status']); return {profiles: [{app_id: 'wordtessel', format: 'deb'}], launcher: {installed: false}}; },
    install: (appId) => { calls.push(['install', appId]); return new Promise((resolve, reject) => { finish = {resolve, reject}; }); },
    cancel: async (appId) => { calls.push(['cancel', appId]); },
  };
  const emit = (payload) => handlers.forEach((h) => h.handler(payload));
  return {api, calls, emit, finish: () => finish, handlers};
}

test('steps are kept per app from their events, and malformed payloads are dropped', () => {
  const back = fakeBackEnd();
  followInstalls(back.api);
  assert.equal(back.handlers[0].event, 'tessel-install-progress');
  back.emit({app_id: 'wordtessel', step: {step: 'downloading', percent: 40}});
  back.emit({app_id: 'gridtessel', step: {step: 'detecting_machine'}});
  for (const bad of [null, {app_id: 7, step: {step: 'done'}}, {app_id: 'wordtessel'}, {app_id: 'wordtessel', step: {}}]) back.emit(bad);
  assert.deepEqual(installSteps.value, {
    wordtessel: {step: 'downloading', percent: 40},
    gridtessel: {step: 'detecting_machine'},
  });
});

test('an install runs once at a time per app, ends with its outcome and reads the status again', async () => {
  const back = fakeBackEnd();
  installSteps.value = {wordtessel: {step: 'failed', reason: 'old'}};
  const running = installApp('wordtessel', back.api);
  assert.equal(installSteps.value.wordtessel, undefined, 'the step of an earlier install is cleared');
  assert.ok(installing.value.has('wordtessel'));
  await assert.rejects(installApp('wordtessel', back.api), /already running/);
  await cancelInstall('wordtessel', back.api);
  assert.ok(cancelling.value.has('wordtessel'));
  back.finish().reject(new Error('The installation was cancelled: the flow stopped at the next step boundary.'));
  await assert.rejects(running, /cancelled/);
  assert.ok(!installing.value.has('wordtessel') && !cancelling.value.has('wordtessel'));
  assert.equal(installOutcomes.value.wordtessel.ok, false);
  assert.deepEqual(back.calls, [['install', 'wordtessel'], ['cancel', 'wordtessel'], ['status']]);
  assert.equal(installStatus.value.profiles[0].app_id, 'wordtessel');

  const again = installApp('wordtessel', back.api);
  back.finish().resolve({app_id: 'wordtessel', format: 'deb', success: true});
  assert.deepEqual(await again, {app_id: 'wordtessel', format: 'deb', success: true});
  assert.equal(installOutcomes.value.wordtessel.ok, true);
});

test('row states, download fractions and when a cancel can still stop an install', () => {
  const cases = [[{format: 'deb'}, 'installed'], [{format: 'rpm'}, 'installed'], [{format: 'flatpak'}, 'flatpak'],
    [{format: 'absent'}, 'absent'], [null, 'absent']];
  for (const [record, state] of cases) assert.equal(installedState(record), state, JSON.stringify(record));
  assert.equal(stepFraction({step: 'downloading', percent: 30}), 0.3);
  assert.equal(stepFraction({step: 'downloading', percent: 250}), 1, 'a size announced too small is clamped');
  assert.equal(stepFraction({step: 'installing'}), null);
  assert.equal(stepFraction(undefined), null);
  assert.ok(cancellable(undefined) && cancellable({step: 'downloading'}) && cancellable({step: 'verifying_checksum'}));
  assert.ok(!cancellable({step: 'elevating'}) && !cancellable({step: 'installing'}));
});
