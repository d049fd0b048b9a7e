// A voice call with an agent from a chat: the microphone's audio goes to the back end's voice
// loop in 100 ms chunks (base64 of little-endian 32-bit floats at the audio's own rate), and the
// loop's "voice-loop" events give the call's state, the live partial text and the finished turn,
// which is sent to the agent as a chat message. The logic here has no DOM; startCall is the part
// that opens the microphone.
import {call, listen, providers} from './api.js';
import {EVENTS} from './events.js';

export const CHUNK_MS = 100;
// The cloud recogniser, used when no local speech-recognition model is installed.
export const CLOUD_RECOGNIZER = 'scribe_v2_realtime';

// The text key of each call state.
export const CALL_STATE_KEYS = {listening: 'call.listening', thinking: 'call.thinking', speaking: 'call.speaking',
  interrupted: 'call.interrupted'};

// Base64 of the samples as little-endian 32-bit floats.
export function floatsToBase64(samples) {
  const bytes = new Uint8Array(samples.length * 4);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < samples.length; i++) view.setFloat32(i * 4, samples[i], true);
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

// Gathers the microphone's pieces into chunks of `size` samples.
export class ChunkBuffer {
  constructor(size) {
    this.size = size;
    this.parts = [];
    this.length = 0;
  }
  // The whole chunks now complete, each a Float32Array of `size` samples.
  push(piece) {
    this.parts.push(Float32Array.from(piece));
    this.length += piece.length;
    const out = [];
    while (this.length >= this.size) {
      const chunk = new Float32Array(this.size);
      let filled = 0;
      while (filled < this.size) {
        const head = this.parts[0];
        const take = Math.min(head.length, this.size - filled);
        chunk.set(head.subarray(0, take), filled);
        filled += take;
        if (take === head.length) this.parts.shift();
        else this.parts[0] = head.subarray(take);
      }
      this.length -= this.size;
      out.push(chunk);
    }
    return out;
  }
}

// The call as the page shows it, after one "voice-loop" event of its session: the state, the
// partial text of the utterance being spoken, the finals of the turn so far, and `turn` (the
// turn's whole text) once the turn has ended with something said.
export function callReducer(view, event) {
  const next = {...view, turn: null};
  switch (event.stage) {
    case 'call-state': next.state = event.state; break;
    case 'partial': next.partial = event.text; break;
    case 'final':
      next.partial = '';
      if (event.text && event.text.trim()) next.finals = [...view.finals, event.text.trim()];
      // The remote recogniser reports no turn end: each of its committed transcripts is a turn,
      // unless it was said over the agent's answer, where the loop decides what it was.
      if (!view.local && next.finals.length && view.state !== 'interrupted') {
        next.turn = next.finals.join(' ');
        next.finals = [];
      }
      break;
    case 'turn-end':
      if (view.finals.length) {
        next.turn = view.finals.join(' ');
        next.finals = [];
      }
      break;
    case 'barge-in':
      // An acknowledgement said over the answer is not a turn; a real one is, once the loop says so.
      if (event.action === 'resume') next.finals = [];
      if (event.action === 'cancel' && !view.local && view.finals.length) {
        next.turn = view.finals.join(' ');
        next.finals = [];
      }
      break;
    case 'asr-error': next.problem = event.message; break;
    default: break;
  }
  return next;
}

// The agent's side of a call: thinking while the answer is written, the answer spoken sentence by
// sentence as it is written, the loop told when it starts playing and when its last sentence has
// played; talking over it pauses it, then resumes it (an acknowledgement) or cuts it off (a new
// turn, which the loop already listens to: nothing more of that answer is said, however much of
// it is still written). `read(onState)` starts a reading that is fed the text (see
// startReading in read-aloud.js) and gives it; `report(name)` tells the loop.
export class AnswerVoice {
  constructor(report, read, onProblem = () => {}) {
    this.report = report;
    this.read = read;
    this.onProblem = onProblem;
    this.current = null;  // the reading of the answer being spoken
    this.answer = null;   // the answer being written: {cut, spoken (its reading, once begun)}
  }
  thinking() {
    this.silence();
    this.answer = {cut: false, spoken: null};
    this.report('thinking');
  }
  // The answer as far as it is written. One reading an answer: once it has ended (cut off, failed,
  // stopped by another reading) nothing more of that answer is said.
  growing(text) {
    if (!this.answer) this.answer = {cut: false, spoken: null};
    const answer = this.answer;
    if (answer.cut) return;
    if (!answer.spoken) {
      if (!String(text ?? '').trim()) return;
      answer.spoken = this.speak();
    }
    if (answer.spoken === this.current) answer.spoken.reading.feed(text);
  }
  // The answer is written: its reading finished (or begun and finished, when nothing of it came
  // before) when it has words, else the loop listens again at once.
  answered(text) {
    const answer = this.answer;
    this.answer = null;
    if (answer && answer.cut) return;
    const words = !!text && !!String(text).trim();
    if (answer && answer.spoken) {
      if (answer.spoken === this.current) answer.spoken.reading.finish(words ? text : undefined);
      return;
    }
    this.silence();
    if (!words) {
      this.report('stopped');
      return;
    }
    const s = this.speak();
    s.reading.feed(text);
    s.reading.finish();
  }
  speak() {
    this.silence();
    const s = {reading: null, quiet: false, started: false};
    this.current = s;
    s.reading = this.read((state, error) => {
      if (state === 'playing' && !s.started) {
        s.started = true;
        if (!s.quiet) this.report('playback-started');
      }
      if (!['done', 'failed', 'stopped'].includes(state)) return;
      if (this.current === s) this.current = null;
      if (state === 'failed') this.onProblem(error);
      // A reading that ended without playing anything (nothing in the answer could be said) lets
      // the loop listen again as a stop does: it never heard a start.
      if (!s.quiet) this.report(state === 'done' && s.started ? 'playback-finished' : 'stopped');
    });
    return s;
  }
  bargeIn(action) {
    const s = this.current;
    if (!s || !s.reading) return;
    if (action === 'pause') s.reading.pause();
    else if (action === 'resume') s.reading.resume();
    else if (action === 'cancel') {
      if (this.answer) this.answer.cut = true;
      this.silence();
    }
  }
  // Stops the answer being spoken without telling the loop (it has moved on, or the call ends).
  silence() {
    const s = this.current;
    this.current = null;
    if (s) {
      s.quiet = true;
      if (s.reading) s.reading.stop();
    }
  }
}

// The user's turns in a call while the agent is still answering: a chat answers one turn at a
// time, so they are kept and sent as one once the answer is done. `send(text)` sends a turn.
export class HeldTurns {
  constructor(send, answering = false) {
    this.send = send;
    this.busy = answering;
    this.kept = [];
  }
  turn(text) {
    if (this.busy) this.kept.push(text);
    else this.send(text);
  }
  answering(busy) {
    this.busy = busy;
    if (busy || !this.kept.length) return;
    const text = this.kept.join(' ');
    this.kept = [];
    this.send(text);
  }
}

// `local`: the recogniser is on this computer and reports when a turn ends; the remote one
// reports none, so each of its finals is a turn.
export const initialCall = (local = false) => ({state: 'listening', partial: '', finals: [], turn: null, problem: null, local});

// The recogniser of a call: an installed local speech-recognition model first (the audio stays
// on this computer), else the remote service when its key is set; null when there is neither.
export function chooseRecognizer(inventory, hasCloudKey) {
  const local = (inventory || []).find((m) => m && m.model_type === 'asr' && m.state === 'ready');
  if (local) return local.id;
  return hasCloudKey ? CLOUD_RECOGNIZER : null;
}

async function recognizer() {
  const inventory = await call('model_store_inventory').catch(() => []);
  const rows = Array.isArray(inventory) ? inventory : [];
  const key = await providers.maskedKey('elevenlabs').catch(() => null);
  return chooseRecognizer(rows, !!key);
}

let serial = 0;

// The microphone consents the user gave in this window: for one chat ("chat:<id>") or for every
// chat with an agent ("agent:<name>"). A call asks once per scope; Settings → Voice withdraws all.
const consents = new Set();
export function needsConsent(agent, chatSession) {
  return !consents.has('agent:' + agent) && !consents.has('chat:' + chatSession);
}
export function consentScope(agent, chatSession) {
  return consents.has('agent:' + agent) ? 'agent' : 'chat';
}
export function grantConsent(scope, agent, chatSession) {
  consents.add(scope === 'agent' ? 'agent:' + agent : 'chat:' + chatSession);
}
export function forgetConsents() {
  consents.clear();
}

// Starts a call in the chat: consent for this chat, the microphone, the voice loop. `onView` gets
// the call's view after each event; `onTurn` gets each finished turn's text; `onBargeIn` gets the
// loop's "pause", "resume" and "cancel" for the agent's spoken answer when the user talks over it.
// The returned call's report(name) tells the loop what the agent's answer does; hangUp() ends it all.
export async function startCall({chatSession, agent, onView, onTurn, onBargeIn = () => {}}) {
  const model = await recognizer();
  if (!model) throw Object.assign(new Error('no recognizer'), {kind: 'no_recognizer'});
  const sessionId = `call-${chatSession}-${Date.now()}-${++serial}`;
  const scope = consentScope(agent, chatSession);
  await call('set_mic_consent', scope === 'agent' ? {granted: true, scope, agentname: agent}
    : {granted: true, scope, chatSessionId: chatSession, agentname: agent});
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({audio: {channelCount: 1, echoCancellation: true}});
  } catch (e) {
    throw Object.assign(new Error(e && e.message ? e.message : String(e)), {kind: 'no_microphone'});
  }
  const context = new AudioContext();
  const rate = context.sampleRate;
  const source = context.createMediaStreamSource(stream);
  const processor = context.createScriptProcessor(4096, 1, 1);
  const buffer = new ChunkBuffer(Math.round(rate * CHUNK_MS / 1000));
  let view = initialCall(model !== CLOUD_RECOGNIZER);
  let ended = false;
  const unlisten = listen(EVENTS.voiceLoop, (event) => {
    if (!event || event.session !== sessionId) return;
    if (event.stage === 'barge-in') onBargeIn(event.action);
    view = callReducer(view, event);
    onView(view);
    if (view.turn) onTurn(view.turn);
  });
  try {
    await call('voice_loop_begin', {sessionId, modelId: model, agent, chatSession});
  } catch (e) {
    if (typeof unlisten === 'function') unlisten();
    stream.getTracks().forEach((tr) => tr.stop());
    context.close();
    throw e;
  }
  let sending = Promise.resolve();
  processor.onaudioprocess = (ev) => {
    if (ended) return;
    for (const chunk of buffer.push(ev.inputBuffer.getChannelData(0))) {
      const pcmBase64 = floatsToBase64(chunk);
      sending = sending.then(() => call('voice_loop_ingest', {sessionId, pcmBase64, sampleRate: rate})).catch(() => {});
    }
  };
  source.connect(processor);
  processor.connect(context.destination);
  onView(view);
  return {
    sessionId,
    model,
    report: (report) => call('voice_loop_report', {sessionId, report}).catch(() => {}),
    hangUp: async () => {
      if (ended) return;
      ended = true;
      processor.disconnect();
      source.disconnect();
      stream.getTracks().forEach((tr) => tr.stop());
      await context.close().catch(() => {});
      if (typeof unlisten === 'function') unlisten();
      await sending;
      await call('voice_loop_end', {sessionId}).catch(() => {});
    },
  };
}

// Settings → Voice: withdraw the microphone consent of this window, and reset the web engine's
// remembered permissions.
export const micConsent = {
  withdraw: () => {
    forgetConsents();
    return call('set_mic_consent', {granted: false, scope: 'agent'});
  },
  resetStore: () => call('reset_mic_permission_store'),
};
