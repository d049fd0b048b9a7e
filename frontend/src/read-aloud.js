// Reading a chat message aloud with the agent's voice, and speaking a call's answers.
//
// The text is cut into sentences. With the remote voice service the sentences go out on one
// read-aloud socket (the service speaks them as they arrive); with any other engine each sentence
// is one streamed speech call, all under one stream session, the last marked final. Either way
// the audio comes back as "tts-stream" pieces, which are decoded and played one after another on
// one audio clock, each piece joined to the one before with the streamed speech's crossfade (the
// start of a piece fades in over the end of the last one), so there is no gap and no click at a
// seam. Only one text is read at a time: starting another stops the first.
import {agents, call, listen, providers} from './api.js';
import {EVENTS} from './events.js';
import {SentenceFeed, sentences, speakableText} from './spoken-text.js';

export {sentences, speakableText};

// The agent's speech: the "tts" capability of its voice binding (provider, model, voice, language).
export const VOICE_PLUGINS = ['voice-video-calls', 'voice-video'];
export const SPEECH_CAPABILITY = 'tts';
// The remote voice service's provider id, and the model its socket speaks with when none is set.
export const REMOTE_VOICE_PROVIDER = 'elevenlabs';
export const REMOTE_DEFAULT_MODEL = 'eleven_multilingual_v2';
// The crossfade of streamed speech: 320 ms (7680 samples at 24 kHz).
export const CROSSFADE_SECONDS = 0.32;

// The agent's voice from its bindings, else its cloned voice on the remote service (when a key is
// set), else the default voice chosen in Settings → Voice, else an installed local speech model;
// null when it has none.
export function agentVoice(bindings, {clonedVoiceId = null, hasRemoteKey = false, defaultVoice = null, inventory = []} = {}) {
  const list = bindings && Array.isArray(bindings.bindings) ? bindings.bindings : [];
  for (const b of list) {
    if (!b || !VOICE_PLUGINS.includes(b.plugin_id) || b.enabled === false) continue;
    const cap = (Array.isArray(b.capabilities) ? b.capabilities : []).find((c) => c && c.id === SPEECH_CAPABILITY);
    if (cap && cap.provider_id) {
      const voice = cap.voice || (cap.provider_id === REMOTE_VOICE_PROVIDER ? clonedVoiceId : null);
      return {provider_id: cap.provider_id, model_id: cap.model_id || null, voice: voice || null, language: cap.language || null};
    }
  }
  if (clonedVoiceId && hasRemoteKey) {
    return {provider_id: REMOTE_VOICE_PROVIDER, model_id: REMOTE_DEFAULT_MODEL, voice: clonedVoiceId, language: null};
  }
  if (defaultVoice && typeof defaultVoice.provider_id === 'string' && defaultVoice.provider_id) {
    return {provider_id: defaultVoice.provider_id, model_id: defaultVoice.model_id || null, voice: defaultVoice.voice || null,
      language: null};
  }
  const local = (inventory || []).find((m) => m && m.model_type === 'tts' && m.state === 'ready');
  return local ? {provider_id: 'local', model_id: local.id, voice: null, language: null} : null;
}

// One channel of a piece joined to the tail of the piece before, as streamed speech joins its
// batches: the first n samples (n the least of the fade length, the tail's and the piece's
// lengths) fade from the tail's end into the piece; the rest is the piece unchanged. Gives the
// samples to play (as long as the piece) and the tail for the next piece (its last fade-length
// samples, or all of it when shorter).
export function crossfadeJoin(pcm, previousTail, fadeLength) {
  const out = Float32Array.from(pcm);
  const tail = previousTail || new Float32Array(0);
  const n = Math.min(fadeLength, tail.length, pcm.length);
  const p = tail.length;
  for (let i = 0; i < n; i++) {
    const t = Math.fround(i / n);
    const a = Math.fround(1 - t);
    const b = Math.fround(1 - a);
    out[i] = Math.fround(Math.fround(a * tail[p - n + i]) + Math.fround(b * pcm[i]));
  }
  return {out, tail: out.slice(Math.max(0, out.length - fadeLength))};
}

// The bytes of a base64 data URL.
export function dataUrlBytes(src) {
  const comma = String(src).indexOf(',');
  if (!String(src).startsWith('data:') || comma < 0 || !/;base64$/.test(String(src).slice(0, comma))) {
    throw new Error('the audio is not a data URL');
  }
  const text = atob(String(src).slice(comma + 1));
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes.buffer;
}

// How the player makes sure a reading ends. The end of playback is heard from each source's
// `ended` event, but that event is not the only witness: the player also looks at the audio clock
// every WATCH_MS, and a reading whose scheduled audio lies behind the clock has ended even if an
// event never came. A clock that stands still (a context the system suspended, or whose output
// never ran) does not hold the end for ever: once it has not moved for END_GRACE_MS and the wall
// clock has run the scheduled audio's length plus END_GRACE_MS while the reading was not paused,
// the reading has ended too. A clock that moves, however slowly, is waited for. A piece whose
// decoding has not settled after DECODE_DEADLINE_MS cannot be played.
export const WATCH_MS = 250;
export const END_GRACE_MS = 3000;
export const DECODE_DEADLINE_MS = 15000;
// How long a text being read may stand still before the remote service's socket is told the input
// goes on (the service closes a socket after 60 s without a message).
export const KEEP_ALIVE_MS = 20000;

// Plays decoded pieces in the order they were pushed, back to back on the context's clock, each
// joined to the one before. `decode(src)` gives an AudioBuffer; `onEvent(name, detail)` hears
// 'playing' (the first piece started), 'progress' (a piece was scheduled or ended), 'finished'
// (everything pushed before end() has played) and 'failed' (a piece could not be decoded or
// played). A piece without samples is passed over. `now()` is the wall clock in milliseconds.
export class PiecePlayer {
  constructor(context, decode, onEvent = () => {}, {now = () => Date.now()} = {}) {
    this.context = context;
    this.decode = decode;
    this.onEvent = onEvent;
    this.now = now;
    this.fade = Math.round(CROSSFADE_SECONDS * context.sampleRate);
    this.chain = Promise.resolve();
    this.tails = [];
    this.nextStart = 0;
    this.sources = new Set();
    this.stats = {pushed: 0, scheduled: 0, ended: 0, seams: 0};
    this.ending = false;
    this.decoded = false;  // every piece pushed so far is decoded and scheduled (or passed over)
    this.stopped = false;
    this.paused = false;
    this.started = false;
    this.finished = false;
    // The wall-clock time by which the scheduled audio has played at the latest, moved on by pauses.
    this.deadline = 0;
    this.pausedAt = 0;
    // The clock's last reading and when it was last seen to move.
    this.clock = -1;
    this.clockMoved = 0;
    this.watcher = null;
  }

  push(src) {
    this.stats.pushed++;
    this.decoded = false;
    // Each piece's work catches its own faults, so the chain never rejects and a bad piece cannot
    // keep the pieces after it (or the end) from their turn.
    const work = this.chain.then(async () => {
      if (this.stopped || this.finished) return;
      try {
        const buffer = await this.decodeInTime(src);
        if (!this.stopped && !this.finished && buffer.length > 0) this.schedule(buffer);
      } catch (e) {
        if (!this.stopped) this.onEvent('failed', e instanceof Error ? e : new Error(String(e)));
      }
    });
    this.chain = work;
    work.then(() => {
      if (this.chain === work) this.decoded = true;
      this.settle();
    });
    return work;
  }

  decodeInTime(src) {
    let timer = null;
    const late = new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error('a piece of the speech could not be decoded in time')), DECODE_DEADLINE_MS);
    });
    return Promise.race([Promise.resolve().then(() => this.decode(src)), late]).finally(() => clearTimeout(timer));
  }

  schedule(buffer) {
    const channels = buffer.numberOfChannels;
    const joined = this.context.createBuffer(channels, buffer.length, buffer.sampleRate);
    const tails = [];
    const at = Math.max(this.nextStart, this.context.currentTime + 0.02);
    // A piece that comes after the one before has played out (the text is still being written)
    // starts on its own: the tail it would fade over has already been heard.
    const seam = this.tails.length > 0 && at <= this.nextStart;
    for (let c = 0; c < channels; c++) {
      const previous = seam ? this.tails[Math.min(c, this.tails.length - 1)] : null;
      const {out, tail} = crossfadeJoin(buffer.getChannelData(c), previous, this.fade);
      joined.getChannelData(c).set(out);
      tails.push(tail);
    }
    const source = this.context.createBufferSource();
    source.buffer = joined;
    source.connect(this.context.destination);
    source.onended = () => {
      if (!this.sources.delete(source)) return;
      this.stats.ended++;
      this.onEvent('progress');
      this.settle();
    };
    source.start(at);
    if (seam) this.stats.seams++;
    this.tails = tails;
    this.nextStart = at + joined.duration;
    this.sources.add(source);
    this.stats.scheduled++;
    const due = this.now() + (this.nextStart - this.context.currentTime) * 1000 + END_GRACE_MS;
    this.deadline = Math.max(this.deadline, this.paused ? due + (this.now() - this.pausedAt) : due);
    this.watch();
    this.onEvent('progress');
    if (!this.started) {
      this.started = true;
      this.onEvent('playing');
    }
  }

  // No piece follows the ones pushed so far.
  end() {
    this.ending = true;
    this.chain.then(() => this.settle());
  }

  // The sources whose audio lies behind the clock, or behind the deadline of a clock that stands
  // still, count as played.
  played() {
    if (!this.sources.size) return true;
    this.sampleClock();
    if (this.clock >= this.nextStart) return true;
    const now = this.now();
    return !this.paused && now - this.clockMoved >= END_GRACE_MS && now >= this.deadline;
  }

  sampleClock() {
    if (this.context.currentTime !== this.clock) {
      this.clock = this.context.currentTime;
      this.clockMoved = this.now();
    }
  }

  settle() {
    if (this.finished || this.stopped || !this.ending || !this.decoded) return;
    if (!this.played()) {
      this.watch();
      return;
    }
    this.finished = true;
    // Pieces the clock says have played though their sources never said so count as played, and
    // the page hears the new count before the end (it shows the counts from progress events).
    const unheard = this.sources.size;
    this.stats.ended += unheard;
    this.sources.clear();
    this.unwatch();
    if (unheard) this.onEvent('progress');
    this.onEvent('finished');
  }

  // Looks at the clock while audio is scheduled: a context that was suspended without being
  // paused here is resumed, and the end is settled without waiting for an event.
  watch() {
    if (this.watcher || this.stopped || this.finished) return;
    this.watcher = setTimeout(() => {
      this.watcher = null;
      if (this.stopped || this.finished) return;
      this.sampleClock();
      if (!this.paused && this.context.state && this.context.state !== 'running' && this.context.state !== 'closed') {
        Promise.resolve(this.context.resume()).catch(() => {});
      }
      this.settle();
      if (this.sources.size || (this.ending && !this.decoded)) this.watch();
    }, WATCH_MS);
  }

  unwatch() {
    if (this.watcher) clearTimeout(this.watcher);
    this.watcher = null;
  }

  pause() {
    if (!this.paused) { this.paused = true; this.pausedAt = this.now(); }
    return this.context.suspend();
  }

  resume() {
    if (this.paused) { this.paused = false; this.deadline += this.now() - this.pausedAt; this.clockMoved = this.now(); }
    return this.context.resume();
  }

  stop() {
    this.stopped = true;
    this.unwatch();
    for (const s of this.sources) {
      try { s.stop(); } catch { /* not started */ }
    }
    this.sources.clear();
    return this.context.close().catch(() => {});
  }
}

// The agent's voice as the page finds it: its bindings, its cloned voice, the remote key, the
// default voice of Settings → Voice, the installed speech models.
export async function resolveAgentVoice(agentname) {
  const [bindings, meta, key, inventory, defaultVoice] = await Promise.all([
    agents.bindings(agentname).catch(() => null),
    call('read_voice_meta', {agentname}).catch(() => null),
    providers.maskedKey(REMOTE_VOICE_PROVIDER).catch(() => null),
    call('model_store_inventory').catch(() => []),
    call('voice_settings_get').catch(() => null),
  ]);
  const clean = meta && typeof meta === 'object' ? (meta.data ?? meta).clean : null;
  const clonedVoiceId = clean && typeof clean.voice_id === 'string' ? clean.voice_id : null;
  return agentVoice(bindings, {clonedVoiceId, hasRemoteKey: !!key, defaultVoice,
    inventory: Array.isArray(inventory) ? inventory : []});
}

function newContext() {
  const Context = globalThis.AudioContext || globalThis.webkitAudioContext;
  if (!Context) throw Object.assign(new Error('this window cannot play audio'), {kind: 'no_audio'});
  return new Context();
}

let serial = 0;
let current = null;

// Reads `text` aloud with the agent's voice: a reading given the whole text at once (see
// startReading).
export function readAloud({text, ...options}) {
  const reading = startReading(options);
  reading.feed(text);
  reading.finish();
  return reading;
}

// Starts reading a text with the agent's voice while the text may still be written. feed(text)
// gives the reading the whole text so far (each time a continuation of the last) and finish(text)
// the finished text (or, without one, the last text fed). The reading begins once the text holds
// its first settled sentence (see SentenceFeed) and each later sentence goes out as it settles;
// what is left when the text is finished goes out last, marked final. `onState(state, detail)`
// hears 'loading', 'playing', 'paused', 'done', 'stopped' and 'failed' (detail: the error);
// `onProgress(stats)` hears each piece scheduled or ended. The reading's stop(), pause() and
// resume() act on its playback; a stopped reading sends nothing more, whatever it is fed; `done`
// settles when it has ended in any way, 'done' only once the final sentence has played.
export function startReading({agentname, voice = null, onState = () => {}, onProgress = () => {},
  api = {call, listen, resolve: resolveAgentVoice}, makeContext = newContext}) {
  if (current) current.stop();
  let state = 'loading';
  let player = null;
  let stopOut = null;
  const listeners = [];
  let settle;
  const done = new Promise((resolve) => { settle = resolve; });
  // The text as far as it is written, whether it is finished, and a wake-up for the sender when
  // either changes.
  let latest = '';
  let finished = false;
  let changed = false;
  let wake = null;
  const nudge = () => {
    changed = true;
    const w = wake;
    wake = null;
    if (w) w();
  };
  const active = () => state === 'loading' || state === 'playing' || state === 'paused';
  const setState = (next, detail) => {
    if (!active()) return;
    state = next;
    onState(next, detail);
    if (!active()) {
      for (const off of listeners) if (typeof off === 'function') off();
      if (current === reading) current = null;
      nudge();
      settle(next);
    }
  };
  const fail = (e) => {
    if (player) player.stop();
    if (stopOut) stopOut();
    setState('failed', e instanceof Error ? e : new Error(String(e)));
  };
  // Nothing is asked of the back end before the text holds a sentence to say.
  const probe = new SentenceFeed();
  let begun = false;
  const begin = () => {
    if (begun) return;
    begun = true;
    Promise.resolve().then(speak).catch(fail);
  };
  const reading = {
    get state() { return state; },
    get stats() { return player ? {...player.stats} : {pushed: 0, scheduled: 0, ended: 0, seams: 0}; },
    done,
    feed(text) {
      if (finished || !active()) return;
      latest = String(text ?? '');
      if (!begun && probe.grow(latest).length) begin();
      nudge();
    },
    finish(text) {
      if (finished || !active()) return;
      if (text !== undefined && text !== null) latest = String(text);
      finished = true;
      begin();
      nudge();
    },
    stop() {
      if (player) player.stop();
      if (stopOut) stopOut();
      setState('stopped');
    },
    pause() {
      if (player && state === 'playing') { player.pause(); setState('paused'); }
    },
    resume() {
      if (player && state === 'paused') { player.resume(); setState('playing'); }
    },
  };
  current = reading;
  onState('loading');

  // Sends the sentences as they settle through `send(sentence, isFinal)`, and what is left once
  // the text is finished; then `close(anySent, lastSentFinal)` ends the input. While the text
  // stands still (the agent is busy with a tool) `idle()`, when given, is called every
  // KEEP_ALIVE_MS, so a service that closes a quiet connection keeps it open for the rest.
  const sendAll = async (feed, send, close, idle = null) => {
    let sent = 0;
    for (;;) {
      if (!active()) return;
      const last = finished;
      changed = false;
      const batch = last ? feed.end(latest) : feed.grow(latest);
      for (let i = 0; i < batch.length; i++) {
        if (!active()) return;
        await send(batch[i], last && i === batch.length - 1);
        sent++;
      }
      if (last) {
        if (active()) await close(sent, batch.length > 0);
        return;
      }
      while (!changed && !finished && active()) {
        let timer = null;
        const quiet = await new Promise((resolve) => {
          wake = () => resolve(false);
          if (idle) timer = setTimeout(() => resolve(true), KEEP_ALIVE_MS);
        });
        clearTimeout(timer);
        if (!quiet) break;
        wake = null;
        if (active() && !changed && !finished) await idle();
      }
    }
  };

  const speak = async () => {
    if (finished && !sentences(speakableText(latest)).length) { setState('done'); return; }
    const chosen = voice || await api.resolve(agentname);
    if (state !== 'loading') return;
    if (!chosen) throw Object.assign(new Error('no voice'), {kind: 'no_voice'});
    const context = makeContext();
    player = new PiecePlayer(context, async (src) => context.decodeAudioData(dataUrlBytes(src)), (event, detail) => {
      if (event === 'progress') onProgress({...player.stats});
      else if (event === 'playing' && state === 'loading') setState('playing');
      else if (event === 'finished') setState('done');
      else if (event === 'failed') fail(detail);
    });
    const sessionId = `read-${Date.now()}-${++serial}`;
    listeners.push(await api.listen(EVENTS.ttsStream, (chunk) => {
      if (!chunk || chunk.session !== sessionId) return;
      if (chunk.src) player.push(chunk.src);
      if (chunk.error) fail(new Error(chunk.error));
      else if (chunk.done) player.end();
    }));
    if (chosen.provider_id === REMOTE_VOICE_PROVIDER) {
      if (!chosen.voice) throw Object.assign(new Error('no voice'), {kind: 'no_voice'});
      listeners.push(await api.listen(EVENTS.readAloudWs, (event) => {
        if (!event || event.session_id !== sessionId) return;
        // The service ended the socket: whatever came is all there is; with nothing, why it ended.
        if (!player.stats.pushed && event.code !== 1000) {
          fail(new Error(`the voice service closed the connection (${event.code}${event.reason ? ': ' + event.reason : ''})`));
        } else {
          player.end();
        }
      }));
      stopOut = () => api.call('readaloud_ws_close', {args: {session_id: sessionId}}).catch(() => {});
      const opened = await api.call('readaloud_ws_open', {args: {session_id: sessionId, voice_id: chosen.voice,
        model_id: chosen.model_id || REMOTE_DEFAULT_MODEL}});
      if (!opened || !opened.success) throw new Error((opened && opened.error) || 'the read-aloud socket did not open');
      await sendAll(new SentenceFeed(), async (s) => {
        const sent = await api.call('readaloud_ws_send', {args: {session_id: sessionId,
          message: JSON.stringify({text: s + ' ', try_trigger_generation: true})}});
        if (!sent || !sent.success) throw new Error((sent && sent.error) || 'the read-aloud socket refused the text');
      }, async () => {
        // The end of the input: the service speaks what it holds, says so (isFinal) and closes.
        await api.call('readaloud_ws_send', {args: {session_id: sessionId, message: JSON.stringify({text: ''})}});
      }, async () => {
        // A lone space says nothing and tells the service the input goes on: it closes a socket
        // that hears nothing for a minute, which a long tool round in an answer would reach.
        await api.call('readaloud_ws_send', {args: {session_id: sessionId, message: JSON.stringify({text: ' '})}});
      });
      done.then(() => api.call('readaloud_ws_close', {args: {session_id: sessionId}}).catch(() => {}));
      return;
    }
    const streamCall = async (sentence, isFinal) => {
      const args = {session_id: sessionId, sentence, is_final: isFinal, provider_id: chosen.provider_id, agentname};
      if (chosen.model_id) args.model_id = chosen.model_id;
      if (chosen.voice) args.voice = chosen.voice;
      if (chosen.language) args.language = chosen.language;
      const r = await api.call('voice_tts_stream', {args});
      if (!r || !r.success) throw new Error((r && r.error) || 'the speech failed');
    };
    // A local engine keeps its stream session open until a final sentence with words, so there
    // the last settled sentence waits until a word of the next one is written: the end always has one to
    // send. Elsewhere a finished text with nothing left ends the session with an empty final.
    await sendAll(new SentenceFeed({holdLast: chosen.provider_id === 'local'}), streamCall, async (sent, lastWasFinal) => {
      if (!sent) setState('done');
      else if (!lastWasFinal) await streamCall('', true);
    });
  };
  return reading;
}

// The reading now going on, or null.
export function currentReading() {
  return current;
}
