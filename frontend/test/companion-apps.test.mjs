// The companion apps' page logic: the install steps followed from their events, an install's
// outcome and the status read again after it, cancel, the row states read from a status, the live
// control (running and attached from the status and its event, attach and detach, a lost
// attachment and why), and the icons the build draws.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {inflateSync} from 'node:zlib';
import {
  attachApp, cancelInstall, cancellable, cancelling, detachApp, followInstalls, followLive, installApp, installOutcomes,
  installSteps, installStatus, installedState, installing, isProofFailure, liveBusy, liveCapable, liveOutcomes, liveState,
  liveStates, pollLive, refreshLive, refreshLiveStatus, stepFraction,
} from '../src/companion-apps.js';
import {APP_ICON_IDS, ICON_SIZE, appIconPng} from '../tools/app-icons.mjs';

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

// A back end of the test's own for live control: each app's window and attachment as the test
// sets them; attach and detach answer when the test lets them.
function fakeLive() {
  const handlers = [];
  const calls = [];
  const apps = {wordtessel: {attached: false, running: false}, gridtessel: {attached: false, running: false}};
  const pending = {};
  const api = {
    listen: (event, handler) => { handlers.push({event, handler}); return () => {}; },
    hostStatus: async () => ({profiles: [{app_id: 'wordtessel', live_capable: true}, {app_id: 'gridtessel', live_capable: true},
      {app_id: 'pdftessel', live_capable: false}]}),
    liveStatus: async (appId) => {
      calls.push(['status', appId]);
      const a = apps[appId] || {attached: false, running: false};
      return {app_id: appId, attached: a.attached, window_alive: a.attached, window_running: a.running};
    },
    attach: (appId) => { calls.push(['attach', appId]); return new Promise((resolve, reject) => { pending[appId] = {resolve, reject}; }); },
    detach: (appId) => { calls.push(['detach', appId]); return new Promise((resolve, reject) => { pending[appId] = {resolve, reject}; }); },
  };
  const emit = (payload) => handlers.forEach((h) => h.handler(payload));
  return {api, apps, calls, emit, pending, handlers};
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

test('the live state comes from the status: apps with a live mode only, running apart from attached', async () => {
  const back = fakeLive();
  back.apps.gridtessel.running = true;
  await refreshLive(back.api);
  assert.deepEqual(liveCapable.value, {wordtessel: true, gridtessel: true, pdftessel: false});
  assert.deepEqual(back.calls.map((c) => c[1]).sort(), ['gridtessel', 'wordtessel'], 'the PDF tool is never asked');
  assert.equal(liveState(liveStates.value.wordtessel), 'closed');
  assert.equal(liveState(liveStates.value.gridtessel), 'running');
  assert.equal(liveState(undefined), 'closed');
  assert.equal(liveState({attached: true, running: true}), 'attached');
});

test('attach and detach: busy while they run, their outcome, the state asked again after each', async () => {
  const back = fakeLive();
  await refreshLive(back.api);
  back.calls.length = 0;
  const attaching = attachApp('wordtessel', back.api);
  assert.equal(liveBusy.value.wordtessel, 'attaching');
  await assert.rejects(attachApp('wordtessel', back.api), /already running/);
  await assert.rejects(detachApp('wordtessel', back.api), /already running/);
  back.apps.wordtessel = {attached: true, running: true};
  back.pending.wordtessel.resolve({launched: true, live: true, window_attached: true});
  await attaching;
  assert.equal(liveBusy.value.wordtessel, undefined);
  assert.equal(liveState(liveStates.value.wordtessel), 'attached');
  assert.deepEqual(liveOutcomes.value.wordtessel, {action: 'attach', ok: true, result: {launched: true, live: true, window_attached: true}});

  const detaching = detachApp('wordtessel', back.api);
  back.apps.wordtessel = {attached: false, running: true};
  back.pending.wordtessel.reject(new Error('the app did not close its control port 127.0.0.1:7981 within 5s after app.quit'));
  await assert.rejects(detaching, /did not close/);
  assert.equal(liveState(liveStates.value.wordtessel), 'running');
  assert.equal(liveOutcomes.value.wordtessel.action, 'detach', 'a detach asked for is not taken for a lost attachment');
  assert.deepEqual(back.calls, [['attach', 'wordtessel'], ['status', 'wordtessel'], ['detach', 'wordtessel'], ['status', 'wordtessel']]);

  const refused = attachApp('gridtessel', back.api);
  back.pending.gridtessel.reject(new Error("MCP server failed to start: the listener on 127.0.0.1:7979 did not prove it holds the app's control key; nothing was sent to it"));
  await assert.rejects(refused);
  assert.equal(liveOutcomes.value.gridtessel.ok, false);
  assert.ok(isProofFailure(liveOutcomes.value.gridtessel.error));
  assert.ok(!isProofFailure(new Error('WordTessel is not installed on this machine')) && !isProofFailure(undefined));
});

test('an attachment lost by itself says why: the window closed, or the bridge ended with the window open', async () => {
  const back = fakeLive();
  await refreshLive(back.api);
  followLive(back.api);
  assert.equal(back.handlers[0].event, 'tessel-live-changed');
  for (const [running, why] of [[false, 'window_closed'], [true, 'bridge_ended']]) {
    back.apps.wordtessel = {attached: true, running: true};
    await refreshLiveStatus('wordtessel', back.api);
    assert.equal(liveState(liveStates.value.wordtessel), 'attached');
    back.apps.wordtessel = {attached: false, running};
    back.emit({app_id: 'wordtessel', attached: false});  // as a failed call sends it
    await settle();
    assert.deepEqual(liveOutcomes.value.wordtessel, {lost: why});
  }
  // The periodic look notices it as well; malformed events and apps without a live mode ask nothing.
  back.apps.gridtessel = {attached: true, running: true};
  await pollLive(back.api);
  back.apps.gridtessel = {attached: false, running: false};
  await pollLive(back.api);
  assert.deepEqual(liveOutcomes.value.gridtessel, {lost: 'window_closed'});
  back.calls.length = 0;
  for (const bad of [null, {app_id: 'wordtessel'}, {app_id: 3, attached: true}, {app_id: 'pdftessel', attached: false}]) back.emit(bad);
  await settle();
  assert.deepEqual(back.calls, []);
});

test('an answer that left before an attach ended does not undo it', async () => {
  const back = fakeLive();
  await refreshLive(back.api);
  const late = [];
  const slow = {...back.api, liveStatus: (appId) => new Promise((resolve) => {
    late.push(() => resolve({app_id: appId, attached: false, window_running: false}));
  })};
  const periodic = pollLive(slow);
  back.apps.wordtessel = {attached: true, running: true};
  await refreshLiveStatus('wordtessel', back.api);
  late.forEach((answer) => answer());
  await periodic;
  assert.equal(liveState(liveStates.value.wordtessel), 'attached');
});

// Reads the PNG's header and pixels back (8-bit RGBA, no filters, as the drawing writes it).
function readPng(bytes) {
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  let at = 8;
  const chunks = {};
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const kind = bytes.subarray(at + 4, at + 8).toString('ascii');
    (chunks[kind] ||= []).push(bytes.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const header = chunks.IHDR[0];
  const pixels = inflateSync(Buffer.concat(chunks.IDAT));
  const width = header.readUInt32BE(0);
  const pixel = (x, y) => [...pixels.subarray(y * (1 + width * 4) + 1 + x * 4, y * (1 + width * 4) + 5 + x * 4)];
  return {width, height: header.readUInt32BE(4), depth: header[8], type: header[9], rows: pixels.length, pixel, ends: !!chunks.IEND};
}

test('each app has its own icon: a 64 px RGBA tile, transparent corners, opaque centre', () => {
  assert.deepEqual(APP_ICON_IDS, ['wordtessel', 'gridtessel', 'pdftessel']);
  const drawn = APP_ICON_IDS.map((id) => appIconPng(id));
  assert.equal(new Set(drawn.map((b) => b.toString('base64'))).size, 3);
  for (const bytes of drawn) {
    const png = readPng(bytes);
    assert.deepEqual([png.width, png.height, png.depth, png.type, png.ends], [ICON_SIZE, ICON_SIZE, 8, 6, true]);
    assert.equal(png.rows, ICON_SIZE * (1 + ICON_SIZE * 4));
    assert.equal(png.pixel(0, 0)[3], 0);
    assert.equal(png.pixel(ICON_SIZE - 1, ICON_SIZE - 1)[3], 0);
    assert.equal(png.pixel(32, 4)[3], 255);
  }
  assert.throws(() => appIconPng('nosuchapp'), /no icon/);
});
