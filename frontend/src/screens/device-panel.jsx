// The device panel beside a chat: where the app runs (a USB device or the emulator, with the
// reason in words when this machine cannot run the emulator), the start with its stages, the
// device's mirrored screen (touch with the pointer, type with the keyboard, the device's own
// buttons) and the stop. A device_preview_start of the chat's agent shows here too.
import {useEffect, useRef, useState} from 'preact/hooks';
import {signal} from '@preact/signals';
import {t} from '../i18n.js';
import {agentName} from '../data.js';
import {devicePreview, listen} from '../api.js';
import {EVENTS} from '../events.js';
import {DEVICE_KEYS, KEY_DOWN, KEY_UP, STAGES, TOUCH_DOWN, TOUCH_MOVE, TOUCH_UP, agentStreams, forgetAgentStream, framesOfKey,
  initialProgress, sourceChoice, ENGINE_AVD, keyFrame, pointOnPicture, progressShare, progressView, touchFrame, webMirror} from '../device-view.js';

const STAGE_KEYS = {
  provisioning_emulator: 'device.stage_provisioning_emulator',
  downloading_system_image: 'device.stage_downloading_system_image',
  creating_avd: 'device.stage_creating_avd',
  recreating_avd: 'device.stage_recreating_avd',
  booting: 'device.stage_booting',
  installing_apk: 'device.stage_installing_apk',
  launching: 'device.stage_launching',
  streaming: 'device.stage_streaming',
};


// The streams the panel started, by chat: a panel closed and opened again (or left while its start
// ran) shows its stream, so it can still be stopped.
const panelStreams = new Map();

// The stages of each agent's latest start (by agent name), from the events of every window.
const agentProgress = signal({});
let watching = false;

function watchAgentProgress() {
  if (watching) return;
  try {
    listen(EVENTS.devicePreviewProgress, (event) => {
      if (!event || typeof event.nonce !== 'string' || !event.nonce.startsWith('agent:')) return;
      const name = event.nonce.slice('agent:'.length);
      const now = agentProgress.value[name];
      const base = !now || now.failed || now.streaming ? initialProgress() : now;
      agentProgress.value = {...agentProgress.value, [name]: progressView(base, event, event.nonce)};
    });
    watching = true;
  } catch { /* no bridge (tests of the page's logic) */ }
}

// What makes a chat open its device panel: its agent starting a device, or the agent's stream
// arriving. A new value each time.
export function useDeviceWanted(agentname, sessionId) {
  useEffect(() => { watchAgentProgress(); }, []);
  const streamed = agentStreams.value[sessionId];
  if (streamed) return streamed.session;
  const view = agentname ? agentProgress.value[agentname] : null;
  return view && view.stage && !view.failed && !view.streaming ? `starting:${agentname}` : null;
}

function newNonce() {
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  return 'panel-' + Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

// The start's stages so far: those passed, the one running with its count, a failure.
function Progress({view}) {
  const share = progressShare(view);
  const reached = STAGES.filter((s) => view.done.includes(s) || s === view.stage);
  return (
    <ol class="device-stages" id="device-stages" aria-live="polite">
      {reached.map((s) => (
        <li key={s} class={s === view.stage && !view.failed ? 'running' : 'done'} data-stage={s}>
          <span>{t(STAGE_KEYS[s])}</span>
          {s === view.stage && s === 'booting' && share !== null ? (
            <span class="muted small"> {t('device.boot_seconds', {n: view.current, of: view.total})}</span>
          ) : null}
          {s === view.stage && share !== null ? <progress max="1" value={share} /> : null}
        </li>
      ))}
    </ol>
  );
}

// The mirrored screen of one stream, with the device's buttons.
function Screen({stream, onEnded}) {
  const canvas = useRef(null);
  const mirror = useRef(null);
  const [state, setState] = useState({width: 0, height: 0, frames: 0, ended: null, problem: null, open: false});
  const [noDecoder, setNoDecoder] = useState(false);
  const pressed = useRef(false);
  useEffect(() => {
    const draw = (frame) => {
      const c = canvas.current;
      if (!c) return;
      if (c.width !== frame.displayWidth || c.height !== frame.displayHeight) {
        c.width = frame.displayWidth;
        c.height = frame.displayHeight;
      }
      c.getContext('2d').drawImage(frame, 0, 0);
    };
    const m = webMirror(stream.endpoint, draw, setState);
    if (!m) { setNoDecoder(true); return undefined; }
    mirror.current = m;
    return () => { m.close(); mirror.current = null; };
  }, [stream.endpoint]);
  useEffect(() => { if (state.ended !== null) onEnded(state.ended); }, [state.ended]);
  const size = () => ({w: state.width || (canvas.current && canvas.current.width), h: state.height || (canvas.current && canvas.current.height)});
  const touch = (e, action) => {
    const {w, h} = size();
    const rect = canvas.current.getBoundingClientRect();
    let p = pointOnPicture(e.clientX, e.clientY, rect, w, h);
    if (!p && action !== TOUCH_DOWN) {
      // A drag that leaves the picture ends on its edge, so the device sees the finger lift.
      const cx = Math.min(Math.max(e.clientX, rect.left), rect.right), cy = Math.min(Math.max(e.clientY, rect.top), rect.bottom);
      p = pointOnPicture(cx, cy, rect, w, h) || {x: 0, y: 0};
      p = {x: Math.min(1, Math.max(0, p.x)), y: Math.min(1, Math.max(0, p.y))};
    }
    if (!p || !mirror.current) return false;
    return mirror.current.send([touchFrame(action, p.x, p.y)]);
  };
  const button = (code) => mirror.current && mirror.current.send([keyFrame(KEY_DOWN, code), keyFrame(KEY_UP, code)]);
  if (noDecoder) return <p class="error" role="alert">{t('device.no_decoder')}</p>;
  return (
    <div class="device-live">
      <div class="device-screen">
        <canvas id="device-canvas" ref={canvas} width="1" height="1" tabIndex={0} aria-label={t('device.screen')}
          data-frames={state.frames} data-width={state.width} data-height={state.height}
          class={state.frames ? '' : 'waiting'}
          onPointerDown={(e) => {
            e.currentTarget.focus();
            if (e.button !== 0) return;
            if (touch(e, TOUCH_DOWN)) {
              pressed.current = true;
              e.currentTarget.setPointerCapture(e.pointerId);
            }
          }}
          onPointerMove={(e) => { if (pressed.current) touch(e, TOUCH_MOVE); }}
          onPointerUp={(e) => { if (pressed.current) { pressed.current = false; touch(e, TOUCH_UP); } }}
          onPointerCancel={(e) => { if (pressed.current) { pressed.current = false; touch(e, TOUCH_UP); } }}
          onKeyDown={(e) => {
            if (e.isComposing) return;
            const frames = framesOfKey(e);
            if (!frames || !mirror.current) return;
            e.preventDefault();
            mirror.current.send(frames);
          }} />
        {state.frames ? null : <p class="device-waiting muted">{t('device.waiting_picture')}</p>}
      </div>
      {state.problem ? <p class="muted small" role="status">{t('device.decode_problem', {why: state.problem})}</p> : null}
      <div class="device-keys">
        <button type="button" id="device-back" onClick={() => button(DEVICE_KEYS.back)}>{t('device.back')}</button>
        <button type="button" id="device-home" onClick={() => button(DEVICE_KEYS.home)}>{t('device.home')}</button>
        <button type="button" id="device-recents" onClick={() => button(DEVICE_KEYS.recents)}>{t('device.recents')}</button>
      </div>
    </div>
  );
}

export function DevicePanel({agentname, sessionId, workspaceRoot, onClose}) {
  const [see, setSee] = useState(null);
  const [seeError, setSeeError] = useState(null);
  const [source, setSource] = useState('usb');
  const [avd, setAvd] = useState(ENGINE_AVD);
  const [apk, setApk] = useState('');
  const [pkg, setPkg] = useState('');
  const [progress, setProgress] = useState(initialProgress());
  const [starting, setStarting] = useState(false);
  const [failure, setFailure] = useState(null);
  const [stream, setStreamState] = useState(() => panelStreams.get(sessionId) || null);  // {session, endpoint, label, byAgent, avd}
  const setStream = (s) => {
    if (s && !s.byAgent) panelStreams.set(sessionId, s);
    else if (!s && !(stream && stream.byAgent)) panelStreams.delete(sessionId);
    setStreamState(s);
  };
  const [ended, setEnded] = useState(null);
  const [stopDevice, setStopDevice] = useState(false);
  const [stopError, setStopError] = useState(null);
  const nonce = useRef(null);
  useEffect(() => {
    devicePreview.see().then((s) => {
      const choice = sourceChoice(s);
      setSee(s);
      setSource(choice.first);
      setAvd(choice.avd);
    }, setSeeError);
  }, []);
  // The stages of the panel's own start.
  useEffect(() => {
    watchAgentProgress();
    let stop = null;
    try {
      stop = listen(EVENTS.devicePreviewProgress, (event) => {
        if (nonce.current && event && event.nonce === nonce.current) setProgress((view) => progressView(view, event, nonce.current));
      });
    } catch { /* no bridge */ }
    return () => { if (typeof stop === 'function') stop(); };
  }, []);
  // The agent's stream takes the panel's screen.
  const agentStream = agentStreams.value[sessionId];
  useEffect(() => {
    if (agentStream && (!stream || stream.session !== agentStream.session)) {
      setEnded(null);
      setFailure(null);
      setStream({...agentStream, byAgent: true, avd: !!agentStream.record.avd});
    }
    if (!agentStream && stream && stream.byAgent) setStream(null);
  }, [agentStream && agentStream.session]);

  const start = async () => {
    nonce.current = newNonce();
    setProgress(initialProgress());
    setFailure(null);
    setEnded(null);
    setStopError(null);
    setStarting(true);
    try {
      const args = {agentId: agentname, workspaceRoot: workspaceRoot || '', source, nonce: nonce.current};
      if (source === 'avd' && avd) args.avdName = avd;
      if (apk.trim()) args.apkPath = apk.trim();
      if (pkg.trim()) args.package = pkg.trim();
      const record = await devicePreview.start(args);
      setStream({session: record.session, endpoint: record.endpoint, label: record.device_label || record.serial || '',
        byAgent: false, avd: !!record.avd});
    } catch (e) {
      setFailure(e && e.message ? e.message : String(e));
    } finally {
      setStarting(false);
    }
  };
  const stop = async () => {
    const s = stream;
    setStopError(null);
    try {
      await devicePreview.stop(agentname, s.session, stopDevice);
      if (s.byAgent) forgetAgentStream(sessionId);
      setStream(null);
      nonce.current = null;
      setProgress(initialProgress());
    } catch (e) {
      setStopError(e && e.message ? e.message : String(e));
    }
  };
  const choice = sourceChoice(see);
  const noKvm = choice.why === 'no_kvm';
  // The agent's start shows its stages while the panel has none of its own.
  const agentView = agentname ? agentProgress.value[agentname] : null;
  const shown = nonce.current || !agentView ? progress : agentView;
  return (
    <aside class="device-panel" aria-labelledby="device-title" data-phase={stream ? (ended !== null ? 'ended' : 'streaming') : starting ? 'starting' : 'idle'}>
      <header class="device-head">
        <h2 id="device-title">{t('device.title')}</h2>
        <button type="button" id="device-close" class="icon" aria-label={t('device.close')} title={t('device.close')}
          onClick={onClose}>&#215;</button>
      </header>
      {stream ? (
        <>
          <p class="muted small" id="device-label">
            {stream.label ? t('device.label', {label: stream.label}) : null}
            {stream.byAgent ? ' · ' + t('device.by_agent', {name: agentName(agentname)}) : null}
          </p>
          {ended === null ? <Screen key={stream.endpoint} stream={stream} onEnded={setEnded} /> : (
            <p class="device-ended" role="status" id="device-ended">
              {ended ? t('device.ended', {why: ended}) : t('device.ended_plain')}
            </p>
          )}
          <div class="row device-stop">
            {stream.avd && ended === null ? (
              <label class="small"><input type="checkbox" id="device-stop-emulator" checked={stopDevice}
                onChange={(e) => setStopDevice(e.currentTarget.checked)} /> {t('device.stop_emulator')}</label>
            ) : null}
            {ended === null ? <button type="button" id="device-stop" class="danger" onClick={stop}>{t('device.stop')}</button>
              : <button type="button" id="device-again" onClick={() => { setStream(null); setEnded(null); nonce.current = null; setProgress(initialProgress()); }}>
                {t('device.run_again')}</button>}
          </div>
          {stopError ? <p class="error" role="alert">{t('device.stop_failed', {why: stopError})}</p> : null}
        </>
      ) : (
        <>
          <fieldset class="device-where" disabled={starting}>
            <legend>{t('device.where')}</legend>
            <label><input type="radio" name="device-source" id="device-source-usb" value="usb" checked={source === 'usb'}
              onChange={() => setSource('usb')} /> {t('device.usb')}</label>
            <label><input type="radio" name="device-source" id="device-source-avd" value="avd" checked={source === 'avd'}
              disabled={!choice.emulator} onChange={() => setSource('avd')} /> {t('device.emulator')}</label>
          </fieldset>
          {!see && !seeError ? <p class="muted small">{t('device.checking')}</p> : null}
          {seeError ? <p class="error" role="alert">{seeError.message || String(seeError)}</p> : null}
          {noKvm ? <p class="small device-kvm" id="device-kvm" role="note">{t('device.no_kvm')}</p> : null}
          {choice.download && source === 'avd' ? (
            <p class="muted small" id="device-no-emulator">{t('device.no_emulator')}</p>
          ) : null}
          {see && source === 'avd' && Array.isArray(see.avds) && see.avds.length > 1 ? (
            <div class="field">
              <label for="device-avd">{t('device.avd')}</label>
              <select id="device-avd" value={avd} disabled={starting} onChange={(e) => setAvd(e.currentTarget.value)}>
                {see.avds.map((a) => <option key={a} value={a}>{a}</option>)}
              </select>
            </div>
          ) : null}
          <div class="field">
            <label for="device-apk">{t('device.apk')}</label>
            <input id="device-apk" value={apk} disabled={starting} onInput={(e) => setApk(e.currentTarget.value)} />
          </div>
          <div class="field">
            <label for="device-package">{t('device.package')}</label>
            <input id="device-package" value={pkg} disabled={starting} onInput={(e) => setPkg(e.currentTarget.value)} />
          </div>
          {workspaceRoot ? null : <p class="muted small">{t('device.no_project')}</p>}
          <button type="button" id="device-start" class="primary" disabled={starting || !agentname} onClick={start}>
            {starting ? t('device.starting') : t('device.start')}
          </button>
        </>
      )}
      {shown.stage && !(stream && shown.streaming) ? <Progress view={shown} /> : null}
      {failure || (shown.failed && !starting && !stream) ? (
        <p class="error" role="alert" id="device-failed">{t('device.failed', {why: failure || shown.failed})}</p>
      ) : null}
    </aside>
  );
}
