// The device panel's logic, without a DOM: the view messages the mirroring relay sends (codec
// configuration, video frames, video size, stream ended), the input frames the page sends back
// (touch, text, key code), the start's progress from its "device-preview-progress" events, and
// the mirror itself, which feeds the frames to the web view's own H.264 decoder (WebCodecs) and
// hands each decoded picture to the caller to draw.
//
// Every integer on the wire is big-endian.
import {signal} from '@preact/signals';

export const VIEW_CONFIG = 1;
export const VIEW_FRAME = 2;
export const VIEW_SIZE = 4;
export const VIEW_ENDED = 5;

// Android's touch actions, passed through unchanged by the relay.
export const TOUCH_DOWN = 0;
export const TOUCH_UP = 1;
export const TOUCH_MOVE = 2;
export const KEY_DOWN = 0;
export const KEY_UP = 1;

// The most text one input frame may carry; longer text goes in several frames.
export const TEXT_FRAME_MAX = 300;

// The device's own buttons, as Android key codes.
export const DEVICE_KEYS = Object.freeze({back: 4, home: 3, recents: 187});

// Keys of the keyboard that are not text, as Android key codes.
const KEY_CODES = Object.freeze({
  Enter: 66, Backspace: 67, Delete: 112, Tab: 61, Escape: 111,
  ArrowUp: 19, ArrowDown: 20, ArrowLeft: 21, ArrowRight: 22, Home: 122, End: 123, PageUp: 92, PageDown: 93,
});

const utf8 = new TextEncoder();
const fromUtf8 = new TextDecoder('utf-8', {fatal: true});

function bytesOf(data) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  return null;
}

// One view message as an object, or null when it is not one (unknown type, cut short, trailing
// bytes, a reason that is not UTF-8):
//   {type: 'config', width, height, sps, pps}   sps and pps are whole NAL units
//   {type: 'frame', key, pts, data}             data: the NAL units, each after its u32 length
//   {type: 'size', width, height}
//   {type: 'ended', reason}
export function parseViewMessage(data) {
  const b = bytesOf(data);
  if (!b || b.length < 1) return null;
  const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const u32 = (at) => (at + 4 <= b.length ? v.getUint32(at) : -1);
  switch (b[0]) {
    case VIEW_CONFIG: {
      const width = u32(1), height = u32(5), spsLength = u32(9);
      if (spsLength <= 0 || 13 + spsLength > b.length) return null;
      const ppsAt = 13 + spsLength;
      const ppsLength = u32(ppsAt);
      if (ppsLength <= 0 || ppsAt + 4 + ppsLength !== b.length) return null;
      return {type: 'config', width, height, sps: b.slice(13, ppsAt), pps: b.slice(ppsAt + 4)};
    }
    case VIEW_FRAME: {
      if (b.length < 10 || (b[1] !== 0 && b[1] !== 1)) return null;
      const pts = Number(v.getBigUint64(2));
      const data = b.slice(10);
      // The units must fill the message exactly: a cut frame would break the decoder.
      for (let at = 0; at < data.length;) {
        if (at + 4 > data.length) return null;
        const n = new DataView(data.buffer).getUint32(at);
        if (n === 0 || at + 4 + n > data.length) return null;
        at += 4 + n;
      }
      if (!data.length) return null;
      return {type: 'frame', key: b[1] === 1, pts, data};
    }
    case VIEW_SIZE:
      if (b.length !== 9) return null;
      return {type: 'size', width: u32(1), height: u32(5)};
    case VIEW_ENDED: {
      const n = u32(1);
      if (n < 0 || 5 + n !== b.length) return null;
      try {
        return {type: 'ended', reason: fromUtf8.decode(b.subarray(5))};
      } catch {
        return null;
      }
    }
    default:
      return null;
  }
}

// The decoder configuration record (avcC) of an SPS and a PPS: what a decoder needs to read
// length-prefixed frames.
export function avcDescription(sps, pps) {
  const out = new Uint8Array(11 + sps.length + pps.length);
  out.set([1, sps[1], sps[2], sps[3], 0xff, 0xe1, sps.length >> 8, sps.length & 0xff]);
  out.set(sps, 8);
  const at = 8 + sps.length;
  out.set([1, pps.length >> 8, pps.length & 0xff], at);
  out.set(pps, at + 3);
  return out;
}

// The codec string of the stream ("avc1." and the SPS's profile, constraints and level in hex).
export function codecOf(sps) {
  return 'avc1.' + [sps[1], sps[2], sps[3]].map((x) => x.toString(16).padStart(2, '0')).join('');
}

// A touch at (x, y), each from 0 to 1 across the picture.
export function touchFrame(action, x, y) {
  const out = new Uint8Array(18);
  const v = new DataView(out.buffer);
  out[0] = 3;
  out[1] = action;
  v.setFloat64(2, x);
  v.setFloat64(10, y);
  return out;
}

export function keyFrame(action, code) {
  const out = new Uint8Array(6);
  out[0] = 7;
  out[1] = action;
  new DataView(out.buffer).setInt32(2, code);
  return out;
}

// Text as input frames of at most 300 bytes each, cut between characters (never inside one);
// empty text gives none.
export function textFrames(text) {
  const frames = [];
  let piece = '';
  let size = 0;
  const flush = () => {
    if (!size) return;
    const bytes = utf8.encode(piece);
    const out = new Uint8Array(5 + bytes.length);
    out[0] = 6;
    new DataView(out.buffer).setUint32(1, bytes.length);
    out.set(bytes, 5);
    frames.push(out);
    piece = '';
    size = 0;
  };
  for (const ch of text) {
    const n = utf8.encode(ch).length;
    if (size + n > TEXT_FRAME_MAX) flush();
    piece += ch;
    size += n;
  }
  flush();
  return frames;
}

// The Android key code of a keyboard key that is not text, or null.
export function keyCodeOf(key) {
  return Object.hasOwn(KEY_CODES, key) ? KEY_CODES[key] : null;
}

// What a key press sends: frames for the device, or null for a key the panel leaves alone (a
// shortcut with Ctrl, Alt or Meta; a key that is neither text nor one the device knows).
export function framesOfKey({key, ctrlKey = false, altKey = false, metaKey = false}) {
  if (ctrlKey || altKey || metaKey) return null;
  const code = keyCodeOf(key);
  if (code !== null) return [keyFrame(KEY_DOWN, code), keyFrame(KEY_UP, code)];
  if (typeof key === 'string' && [...key].length === 1) return textFrames(key);
  return null;
}

// The point (x, y) of the screen, 0 to 1 across the picture, for a pointer at (clientX, clientY)
// over an element of box `rect` that shows a picture of width x height fitted inside it with its
// shape kept (centred, bars on two sides). Null outside the picture or before its size is known.
export function pointOnPicture(clientX, clientY, rect, width, height) {
  if (!width || !height || !rect || rect.width <= 0 || rect.height <= 0) return null;
  const scale = Math.min(rect.width / width, rect.height / height);
  const w = width * scale, h = height * scale;
  const left = rect.left + (rect.width - w) / 2, top = rect.top + (rect.height - h) / 2;
  const x = (clientX - left) / w, y = (clientY - top) / h;
  if (x < 0 || x > 1 || y < 0 || y > 1) return null;
  return {x, y};
}

// What the panel offers, from device_preview_see's record (null while it is asked): whether the
// emulator can be chosen (not without hardware virtualisation: `why` says so), the source chosen
// first, whether the emulator's first start downloads it, and the virtual device chosen first
// (the program's own unless only others exist).
export const ENGINE_AVD = 'quillmere-preview';

export function sourceChoice(see) {
  if (!see || typeof see !== 'object') return {emulator: false, why: null, first: 'usb', download: false, avd: ENGINE_AVD};
  const kvm = see.kvm === 'ok';
  const avds = Array.isArray(see.avds) ? see.avds : [];
  return {emulator: kvm, why: kvm ? null : 'no_kvm', first: kvm ? 'avd' : 'usb', download: kvm && !see.emulator_installed,
    avd: avds.length && !avds.includes(ENGINE_AVD) ? avds[0] : ENGINE_AVD};
}

// The stages of a start in the order a run can reach them, for the panel's list.
export const STAGES = Object.freeze(['provisioning_emulator', 'downloading_system_image', 'creating_avd', 'recreating_avd',
  'booting', 'installing_apk', 'launching', 'streaming']);

// A start's progress after one "device-preview-progress" event: events of other starts (another
// nonce) leave it as it is. The view: {stage, detail, current, total, done: [stages passed],
// failed: text or null, streaming}.
export function progressView(view, event, nonce) {
  if (!event || event.nonce !== nonce || typeof event.stage !== 'string') return view;
  const next = {...view, done: [...view.done], detail: String(event.detail ?? ''),
    current: event.current ?? null, total: event.total ?? null};
  if (event.stage === 'failed') {
    next.failed = next.detail;
    return next;
  }
  if (view.stage && view.stage !== event.stage && !next.done.includes(view.stage)) next.done.push(view.stage);
  next.stage = event.stage;
  next.streaming = event.stage === 'streaming';
  return next;
}

export function initialProgress() {
  return {stage: null, detail: '', current: null, total: null, done: [], failed: null, streaming: false};
}

// The share of a stage's count done, 0 to 1, or null when the stage has no count.
export function progressShare(view) {
  if (typeof view.current !== 'number' || typeof view.total !== 'number' || view.total <= 0) return null;
  return Math.min(1, Math.max(0, view.current / view.total));
}

// The nonce the agent's own starts carry: the panel of its chat follows them.
export function agentNonce(agentname) {
  return `agent:${agentname}`;
}

// The stream an agent's device_preview_start call answered with, from its tool outcome (the
// start record as JSON text), or null for any other call, a failure or a record without a stream.
export function agentStream(toolName, outcome) {
  if (toolName !== 'device_preview_start' || !outcome || outcome.error) return null;
  let record = outcome.content;
  if (typeof record === 'string') {
    try { record = JSON.parse(record); } catch { return null; }
  }
  if (!record || typeof record !== 'object') return null;
  if (record.result && typeof record.result === 'object' && !record.endpoint) record = record.result;
  if (typeof record.endpoint !== 'string' || !/^ws:\/\/127\.0\.0\.1:\d+\/[0-9a-f]+$/.test(record.endpoint)) return null;
  if (typeof record.session !== 'string') return null;
  return {session: record.session, endpoint: record.endpoint, label: String(record.device_label || record.serial || ''),
    record};
}

// The session an agent's device_preview_stop call stopped, from its outcome ({stopped: id}), or null.
export function agentStopped(toolName, outcome) {
  if (toolName !== 'device_preview_stop' || !outcome || outcome.error) return null;
  let record = outcome.content;
  if (typeof record === 'string') {
    try { record = JSON.parse(record); } catch { return null; }
  }
  return record && typeof record.stopped === 'string' ? record.stopped : null;
}

// The agents' streams by chat: the last device_preview_start of each chat that answered with a
// stream, until its stop. The chat's panel opens on it.
export const agentStreams = signal({});

// Called with every tool call's outcome of a turn in `sessionId`.
export function noteToolOutcome(sessionId, toolName, outcome) {
  const started = agentStream(toolName, outcome);
  if (started) {
    agentStreams.value = {...agentStreams.value, [sessionId]: started};
    return;
  }
  const stopped = agentStopped(toolName, outcome);
  const now = agentStreams.value[sessionId];
  if (stopped && now && now.session === stopped) {
    const next = {...agentStreams.value};
    delete next[sessionId];
    agentStreams.value = next;
  }
}

// The chat's agent stream was stopped from the panel.
export function forgetAgentStream(sessionId) {
  if (!agentStreams.value[sessionId]) return;
  const next = {...agentStreams.value};
  delete next[sessionId];
  agentStreams.value = next;
}

// The mirror of one stream session: the relay's socket, the decoder, and what the panel shows.
// `createSocket(endpoint)` gives a WebSocket; `createDecoder({output, error})` a VideoDecoder;
// `makeChunk(init)` an EncodedVideoChunk; `draw(frame)` paints a decoded picture (the mirror
// closes it after); `onState(state)` gets {width, height, frames, ended, problem, open} on every
// change worth showing.
export class Mirror {
  constructor(endpoint, {createSocket, createDecoder, makeChunk, draw, onState = () => {}, queueLimit = 8}) {
    this.state = {width: 0, height: 0, frames: 0, ended: null, problem: null, open: false};
    this.draw = draw;
    this.onState = onState;
    this.createDecoder = createDecoder;
    this.makeChunk = makeChunk;
    this.queueLimit = queueLimit;
    this.decoder = null;
    this.config = null;
    this.needKey = true;
    this.closed = false;
    this.socket = createSocket(endpoint);
    this.socket.binaryType = 'arraybuffer';
    this.socket.onopen = () => this.set({open: true});
    this.socket.onmessage = (e) => this.receive(e.data);
    this.socket.onclose = () => {
      if (!this.closed && !this.state.ended) this.set({open: false, ended: this.state.ended ?? ''});
      else this.set({open: false});
    };
    this.socket.onerror = () => {};
  }

  set(changes) {
    this.state = {...this.state, ...changes};
    this.onState(this.state);
  }

  receive(data) {
    const m = parseViewMessage(data);
    if (!m || this.closed) return;
    if (m.type === 'size') this.set({width: m.width, height: m.height});
    else if (m.type === 'config') this.configure(m);
    else if (m.type === 'frame') this.decode(m);
    else if (m.type === 'ended') {
      this.set({ended: m.reason});
      this.stopDecoder();
    }
  }

  configure(m) {
    this.config = {codec: codecOf(m.sps), description: avcDescription(m.sps, m.pps), codedWidth: m.width || undefined,
      codedHeight: m.height || undefined, optimizeForLatency: true};
    this.stopDecoder();
    this.startDecoder();
    if (m.width && m.height && (m.width !== this.state.width || m.height !== this.state.height)) {
      this.set({width: m.width, height: m.height});
    }
  }

  startDecoder() {
    try {
      const decoder = this.createDecoder({
        output: (frame) => {
          try {
            if (!this.closed) this.draw(frame);
          } finally {
            frame.close();
          }
          this.set({frames: this.state.frames + 1});
        },
        // A picture the decoder could not take: start again from the next key frame.
        error: (e) => {
          if (this.decoder !== decoder || this.closed) return;
          this.decoder = null;
          this.set({problem: e && e.message ? e.message : String(e)});
          this.startDecoder();
        },
      });
      decoder.configure(this.config);
      this.decoder = decoder;
      this.needKey = true;
    } catch (e) {
      this.decoder = null;
      this.set({problem: e && e.message ? e.message : String(e)});
    }
  }

  stopDecoder() {
    const d = this.decoder;
    this.decoder = null;
    if (d && d.state !== 'closed') {
      try { d.close(); } catch { /* already closed */ }
    }
  }

  decode(m) {
    const d = this.decoder;
    if (!d) return;
    // A decoder that falls behind drops pictures up to the next key frame: the screen shows the
    // device now, not what it showed a second ago.
    if (!m.key && d.decodeQueueSize > this.queueLimit) this.needKey = true;
    if (this.needKey && !m.key) return;
    this.needKey = false;
    try {
      d.decode(this.makeChunk({type: m.key ? 'key' : 'delta', timestamp: m.pts, data: m.data}));
    } catch (e) {
      this.set({problem: e && e.message ? e.message : String(e)});
      this.needKey = true;
    }
  }

  // Sends input frames; false when the socket is not open (nothing is queued for later).
  send(frames) {
    if (this.closed || !this.socket || this.socket.readyState !== 1) return false;
    for (const f of frames) this.socket.send(f);
    return true;
  }

  close() {
    this.closed = true;
    this.stopDecoder();
    try { this.socket.close(); } catch { /* already closed */ }
  }
}

// A mirror with the web view's own decoder; null with a reason when the view has none.
export function webMirror(endpoint, draw, onState) {
  if (typeof VideoDecoder !== 'function' || typeof EncodedVideoChunk !== 'function') return null;
  return new Mirror(endpoint, {
    createSocket: (url) => new WebSocket(url),
    createDecoder: (init) => new VideoDecoder(init),
    makeChunk: (init) => new EncodedVideoChunk(init),
    draw, onState,
  });
}
