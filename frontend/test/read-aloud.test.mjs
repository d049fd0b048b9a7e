// Reading aloud in the page: the agent's voice from its settings, the text cut into sentences,
// the pieces joined with the streamed speech's crossfade and played back to back in order, and a
// reading driven through the read-aloud socket or the streamed speech command.
import {mock, test} from 'node:test';
import assert from 'node:assert/strict';
import {CROSSFADE_SECONDS, DECODE_DEADLINE_MS, END_GRACE_MS, KEEP_ALIVE_MS, PiecePlayer, WATCH_MS, agentVoice, crossfadeJoin, dataUrlBytes, readAloud, sentences,
  speakableText, startReading} from '../src/read-aloud.js';

test('the agent\'s voice comes from its voice binding, else its cloned voice, else the default voice, else a local speech model', () => {
  const binding = (caps, extra = {}) => ({bindings: [{plugin_id: 'voice-video-calls', enabled: true, capabilities: caps, ...extra}]});
  const tts = {id: 'tts', provider_id: 'local', model_id: 'moss-tts-nano', voice: 'style:calm', language: 'fr'};
  const ready = [{id: 'chat-1', model_type: 'chat', state: 'ready'}, {id: 'voice-1', model_type: 'tts', state: 'ready'}];
  const cases = [
    [binding([{id: 'stt', provider_id: 'x', model_id: 'y'}, tts]), {},
      {provider_id: 'local', model_id: 'moss-tts-nano', voice: 'style:calm', language: 'fr'}],
    // The remote service without a voice of its own speaks with the agent's cloned voice.
    [binding([{id: 'tts', provider_id: 'elevenlabs', model_id: 'eleven_flash_v2_5', voice: null}]), {clonedVoiceId: 'cl0n3'},
      {provider_id: 'elevenlabs', model_id: 'eleven_flash_v2_5', voice: 'cl0n3', language: null}],
    [{bindings: [{plugin_id: 'voice-video', capabilities: [tts]}]}, {}, {provider_id: 'local', model_id: 'moss-tts-nano',
      voice: 'style:calm', language: 'fr'}],
    // A switched-off binding is not the agent's voice.
    [binding([tts], {enabled: false}), {clonedVoiceId: 'cl0n3', hasRemoteKey: true},
      {provider_id: 'elevenlabs', model_id: 'eleven_multilingual_v2', voice: 'cl0n3', language: null}],
    [null, {clonedVoiceId: 'cl0n3', hasRemoteKey: false, inventory: ready},
      {provider_id: 'local', model_id: 'voice-1', voice: null, language: null}],
    [{bindings: []}, {inventory: [{id: 'v', model_type: 'tts', state: 'installing'}]}, null],
    // Without a voice of its own the agent speaks with the default voice of Settings → Voice, before
    // any installed model; an empty default is none.
    [null, {clonedVoiceId: 'cl0n3', hasRemoteKey: false, inventory: ready,
      defaultVoice: {provider_id: 'tensorx', model_id: null, voice: 'Ava.wav'}},
      {provider_id: 'tensorx', model_id: null, voice: 'Ava.wav', language: null}],
    [null, {inventory: ready, defaultVoice: {provider_id: null, model_id: null, voice: null}},
      {provider_id: 'local', model_id: 'voice-1', voice: null, language: null}],
    [binding([tts]), {defaultVoice: {provider_id: 'elevenlabs', voice: 'v'}},
      {provider_id: 'local', model_id: 'moss-tts-nano', voice: 'style:calm', language: 'fr'}],
  ];
  for (const [bindings, found, want] of cases) assert.deepEqual(agentVoice(bindings, found), want, JSON.stringify(bindings));
});

test('a message is said as its words, one sentence at a time', () => {
  const md = '# Plan\n\nFirst **step**: run `make`. Then see [the guide](https://x.example/g)!\n\n```sh\nrm -rf /\n```\n' +
    '- one item\n2. Wait… really? Yes.\n![chart](c.png)Done';
  assert.deepEqual(sentences(speakableText(md)),
    ['Plan', 'First step: run make.', 'Then see the guide!', 'one item', 'Wait…', 'really?', 'Yes.', 'Done']);
  assert.deepEqual(sentences('Il a dit « oui. » Puis: 3.5 km. 終わり。次'), ['Il a dit « oui.', '» Puis: 3.5 km.', '終わり。次']);
  assert.deepEqual(sentences('  \n\n '), []);
});

test('a piece fades in over the tail of the one before, as streamed speech joins its batches', () => {
  const fade = 4;
  // No tail: the piece as it is; the tail is its last fade-length samples.
  let r = crossfadeJoin(Float32Array.of(1, 2, 3, 4, 5, 6), null, fade);
  assert.deepEqual([...r.out], [1, 2, 3, 4, 5, 6]);
  assert.deepEqual([...r.tail], [3, 4, 5, 6]);
  // out[i] = (1 - i/n)·tail[P-n+i] + (i/n)·pcm[i] over n samples, the rest unchanged.
  r = crossfadeJoin(Float32Array.of(8, 8, 8, 8, 8, 8), Float32Array.of(0, 4, 4, 4, 4), fade);
  assert.deepEqual([...r.out], [4, 5, 6, 7, 8, 8]);
  // n is bounded by the shorter of the tail and the piece.
  r = crossfadeJoin(Float32Array.of(2, 2), Float32Array.of(0, 0, 0, 0, 0, 0), fade);
  assert.deepEqual([...r.out], [0, 1]);
  assert.deepEqual([...r.tail], [0, 1]);
  r = crossfadeJoin(Float32Array.of(6, 6, 6, 6), Float32Array.of(2, 2), fade);
  assert.deepEqual([...r.out], [2, 4, 6, 6]);
  // Equal levels on both sides join without a dip or a step.
  const level = Float32Array.from({length: 50}, () => 0.7);
  r = crossfadeJoin(level, Float32Array.from({length: 30}, () => 0.7), 20);
  for (const v of r.out) assert.ok(Math.abs(v - 0.7) < 1e-6, String(v));
  assert.equal(CROSSFADE_SECONDS * 24000, 7680);
});

test('data URLs give their bytes; anything else is refused', () => {
  assert.deepEqual([...new Uint8Array(dataUrlBytes('data:audio/wav;base64,UklGRg=='))], [82, 73, 70, 70]);
  assert.throws(() => dataUrlBytes('https://x.example/a.mp3'), /not a data URL/);
  assert.throws(() => dataUrlBytes('data:audio/wav,RIFF'), /not a data URL/);
});

// An audio context that plays nothing: it records what was scheduled and ends sources on demand.
class FakeContext {
  constructor(sampleRate = 10) {
    this.sampleRate = sampleRate;
    this.currentTime = 1;
    this.started = [];
    this.calls = [];
    this.destination = {};
  }
  createBuffer(channels, length, rate) {
    const data = Array.from({length: channels}, () => new Float32Array(length));
    return {numberOfChannels: channels, length, sampleRate: rate, duration: length / rate, getChannelData: (c) => data[c]};
  }
  createBufferSource() {
    const source = {connect() {}, stop: () => { source.stoppedAt = true; }, start: (at) => { source.at = at; this.started.push(source); }};
    return source;
  }
  async decodeAudioData(bytes) {
    const values = [...new Uint8Array(bytes)];
    const b = this.createBuffer(1, values.length, this.sampleRate);
    b.getChannelData(0).set(values);
    return b;
  }
  suspend() { this.calls.push('suspend'); return Promise.resolve(); }
  resume() { this.calls.push('resume'); return Promise.resolve(); }
  close() { this.calls.push('close'); return Promise.resolve(); }
  endAll() { for (const s of this.started) if (!s.ended) { s.ended = true; s.onended(); } }
}
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const piece = (values) => 'data:audio/wav;base64,' + Buffer.from(values).toString('base64');

test('pieces play in the order they came, back to back, each joined to the one before', async () => {
  const context = new FakeContext(10);  // a fade of 3 samples
  const events = [];
  // The first piece decodes last: the order stays the order of arrival.
  const delays = [30, 0, 10];
  let n = 0;
  const player = new PiecePlayer(context, async (src) => {
    await new Promise((resolve) => setTimeout(resolve, delays[n++]));
    return context.decodeAudioData(dataUrlBytes(src));
  }, (e) => e !== 'progress' && events.push(e));
  player.push(piece([10, 10, 10, 10, 10]));
  player.push(piece([40, 40, 40, 40]));
  player.push(piece([0, 0, 0, 0, 0, 0]));
  player.end();
  // The decodes end after their delays; a busy machine may take longer than they say.
  for (const end = Date.now() + 5000; context.started.length < 3 && Date.now() < end;) await flush();
  assert.equal(context.started.length, 3);
  const [a, b, c] = context.started;
  assert.deepEqual([...a.buffer.getChannelData(0)], [10, 10, 10, 10, 10]);
  assert.deepEqual([...b.buffer.getChannelData(0)], [10, 20, 30, 40]);
  assert.equal(b.buffer.getChannelData(0)[1], 20);
  assert.ok(Math.abs(c.buffer.getChannelData(0)[1] - 20) < 1e-5);
  assert.ok(Math.abs(b.at - (a.at + 0.5)) < 1e-9 && Math.abs(c.at - (b.at + 0.4)) < 1e-9, `${a.at} ${b.at} ${c.at}`);
  assert.deepEqual(player.stats, {pushed: 3, scheduled: 3, ended: 0, seams: 2});
  assert.deepEqual(events, ['playing']);
  context.endAll();
  await flush();
  assert.deepEqual(events, ['playing', 'finished']);

  const paused = new FakeContext();
  const other = new PiecePlayer(paused, (src) => paused.decodeAudioData(dataUrlBytes(src)), (e) => events.push(e));
  await other.push(piece([1, 2]));
  other.pause();
  other.resume();
  await other.stop();
  assert.deepEqual(paused.calls, ['suspend', 'resume', 'close']);
  assert.equal(paused.started[0].stoppedAt, true);
  await other.push(piece([3]));
  assert.equal(paused.started.length, 1);  // nothing plays after a stop
});

// The end of a reading does not hang on one event: the audio clock and, when the clock stands
// still, the wall clock also say when the scheduled audio has played. Timers are the test's own.
test('playback ends even when a source\'s end is never heard', async (t) => {
  t.mock.timers.enable({apis: ['setTimeout']});
  const settleAll = () => new Promise((resolve) => setImmediate(resolve));
  let wall = 0;
  const run = async ({clockRuns, rate = 1, suspended = false, pauseFor = 0, limit = 1500 + END_GRACE_MS + WATCH_MS}) => {
    const context = new FakeContext(10);
    if (suspended) context.state = 'suspended';
    const events = [];
    // What the page last heard of the counts: it shows them from the progress events alone.
    let shown = null;
    const player = new PiecePlayer(context, (src) => context.decodeAudioData(dataUrlBytes(src)),
      (e) => (e === 'progress' ? (shown = {...player.stats}) : events.push(e)), {now: () => wall});
    player.push(piece([1, 1, 1, 1, 1, 1, 1, 1, 1, 1]));  // 1 s
    player.push(piece([2, 2, 2, 2, 2]));                 // 0.5 s
    player.end();
    await settleAll();
    assert.deepEqual(events, ['playing']);
    const step = async (ms) => { wall += ms; if (clockRuns) context.currentTime += rate * ms / 1000; t.mock.timers.tick(ms); await settleAll(); };
    if (pauseFor) {
      await player.pause();
      for (let i = 0; i < pauseFor; i += WATCH_MS) await step(WATCH_MS);
      assert.deepEqual(events, ['playing'], 'a paused reading has not ended');
      await player.resume();
    }
    for (let i = 0; i < limit && events.length < 2; i += WATCH_MS) await step(WATCH_MS);
    return {events, stats: player.stats, shown, context};
  };
  // The clock passes the pieces' end: finished, every piece counted as played, though no source said so.
  let r = await run({clockRuns: true});
  assert.deepEqual(r.events, ['playing', 'finished']);
  assert.deepEqual(r.stats, {pushed: 2, scheduled: 2, ended: 2, seams: 1});
  assert.deepEqual(r.shown, r.stats, 'the pieces counted as played by the clock are reported before the end');
  // A clock that stands still: finished once the wall clock has run the audio's length and the grace.
  const before = wall;
  r = await run({clockRuns: false});
  assert.deepEqual(r.events, ['playing', 'finished']);
  assert.ok(wall - before >= 1520 + END_GRACE_MS, `ended after ${wall - before} ms`);
  // A clock that moves, however slowly (a context that is late to start), is waited for.
  const slow = wall;
  r = await run({clockRuns: true, rate: 0.1, limit: 20000});
  assert.deepEqual(r.events, ['playing', 'finished']);
  assert.ok(wall - slow >= 15000, `ended after ${wall - slow} ms`);
  // A pause longer than that does not end it; the time paused is added.
  const paused = wall;
  r = await run({clockRuns: false, pauseFor: 2 * END_GRACE_MS});
  assert.deepEqual(r.events, ['playing', 'finished']);
  assert.ok(wall - paused >= 2 * END_GRACE_MS + 1520 + END_GRACE_MS, `ended after ${wall - paused} ms`);
  assert.deepEqual(r.context.calls, ['suspend', 'resume', 'close'].slice(0, 2));
  // A context suspended without a pause here is resumed.
  r = await run({clockRuns: true, suspended: true});
  assert.ok(r.context.calls.includes('resume'), JSON.stringify(r.context.calls));
});

test('a piece that cannot be played does not hold the end', async (t) => {
  t.mock.timers.enable({apis: ['setTimeout']});
  const settleAll = () => new Promise((resolve) => setImmediate(resolve));
  const cases = [
    // A decoding that never settles: failed once its deadline has passed.
    ['decoding hangs', (context, src, n) => (n === 1 ? new Promise(() => {}) : context.decodeAudioData(dataUrlBytes(src))),
      ['failed'], /decoded in time/],
    ['decoding fails', (context, src, n) => (n === 1 ? Promise.reject(new Error('not audio')) : context.decodeAudioData(dataUrlBytes(src))),
      ['failed'], /not audio/],
    // A piece that decodes to no samples is passed over.
    ['an empty piece', (context, src, n) => (n === 1 ? Promise.resolve(context.createBuffer(1, 0, 10)) : context.decodeAudioData(dataUrlBytes(src))),
      ['finished'], null],
  ];
  for (const [name, decode, want, error] of cases) {
    const context = new FakeContext(10);
    const events = [];
    let n = 0;
    const player = new PiecePlayer(context, (src) => decode(context, src, n++), (e, detail) => {
      if (e === 'progress' || e === 'playing') return;
      events.push(e);
      if (e === 'failed') assert.match(detail.message, error, name);
    });
    player.push(piece([1, 1]));
    player.push(piece([2, 2, 2]));
    player.push(piece([3, 3, 3, 3]));
    player.end();
    await settleAll();
    t.mock.timers.tick(DECODE_DEADLINE_MS);
    await settleAll();
    context.endAll();
    await settleAll();
    assert.deepEqual(events.slice(0, 1), want, name);
    // The pieces around the bad one still play, in order.
    assert.deepEqual(context.started.map((s) => s.buffer.length), [2, 4], name);
    player.stop();
  }
  // A piece the context refuses to play (it throws while scheduling) is failed, not a hang.
  const context = new FakeContext(10);
  const events = [];
  const player = new PiecePlayer(context, (src) => context.decodeAudioData(dataUrlBytes(src)), (e) => e !== 'progress' && events.push(e));
  const make = context.createBufferSource.bind(context);
  let sources = 0;
  context.createBufferSource = () => {
    if (++sources === 1) throw new Error('the context is closed');
    return make();
  };
  player.push(piece([1]));
  player.push(piece([2]));
  player.end();
  await settleAll();
  context.endAll();
  await settleAll();
  assert.deepEqual(events, ['failed', 'playing', 'finished']);
});

// The bridge as a reading sees it: commands answered by `answer`, events delivered by `emit`.
function fakeApi(answer) {
  const handlers = new Map();
  const calls = [];
  return {
    calls,
    emit: (event, payload) => { for (const h of handlers.get(event) || []) h(payload); },
    api: {
      resolve: async () => null,
      listen: (event, handler) => {
        handlers.set(event, [...(handlers.get(event) || []), handler]);
        return () => handlers.set(event, (handlers.get(event) || []).filter((h) => h !== handler));
      },
      call: async (name, args) => {
        calls.push([name, args.args]);
        return answer(name, args.args);
      },
    },
  };
}

test('with the remote service the sentences go out on one socket and its audio is played', async () => {
  const bridge = fakeApi(() => ({success: true, error: null}));
  const context = new FakeContext();
  const states = [];
  const reading = readAloud({text: 'Hello there. How are you?', agentname: 'ivra', makeContext: () => context, api: bridge.api,
    voice: {provider_id: 'elevenlabs', model_id: null, voice: 'v1', language: null}, onState: (s) => states.push(s)});
  await new Promise((resolve) => setTimeout(resolve, 10));
  const sessionId = bridge.calls[0][1].session_id;
  assert.deepEqual(bridge.calls.map(([name, a]) => [name, a.message ?? a.voice_id, a.model_id]), [
    ['readaloud_ws_open', 'v1', 'eleven_multilingual_v2'],
    ['readaloud_ws_send', '{"text":"Hello there. ","try_trigger_generation":true}', undefined],
    ['readaloud_ws_send', '{"text":"How are you? ","try_trigger_generation":true}', undefined],
    ['readaloud_ws_send', '{"text":""}', undefined],
  ]);
  bridge.emit('tts-stream', {session: 'another', index: 1, src: piece([9]), done: false, ws: true});
  bridge.emit('tts-stream', {session: sessionId, index: 1, src: piece([1, 2, 3]), done: false, ws: true});
  bridge.emit('tts-stream', {session: sessionId, index: 2, src: piece([4, 5]), done: false, ws: true});
  bridge.emit('tts-stream', {session: sessionId, index: 2, src: null, done: true, ws: true});
  await flush();
  assert.equal(context.started.length, 2);
  assert.equal(reading.state, 'playing');
  reading.pause();
  assert.equal(reading.state, 'paused');
  reading.resume();
  context.endAll();
  assert.equal(await reading.done, 'done');
  assert.deepEqual(states, ['loading', 'playing', 'paused', 'playing', 'done']);
  await flush();
  assert.deepEqual(bridge.calls.at(-1), ['readaloud_ws_close', {session_id: sessionId}]);

  // Stopped while it speaks: the socket is closed and nothing more plays.
  const again = fakeApi(() => ({success: true, error: null}));
  const second = readAloud({text: 'One. Two.', agentname: 'ivra', makeContext: () => new FakeContext(), api: again.api,
    voice: {provider_id: 'elevenlabs', model_id: 'm', voice: 'v1', language: null}});
  await new Promise((resolve) => setTimeout(resolve, 10));
  second.stop();
  assert.equal(await second.done, 'stopped');
  assert.equal(again.calls.filter(([name]) => name === 'readaloud_ws_close').length >= 1, true);
});

test('with another engine each sentence is one streamed speech call, the last one final', async () => {
  const bridge = fakeApi((name, a) => (a.sentence === 'Broken.' ? {success: false, error: 'local_runtime: engine gone'}
    : {success: true, error: null}));
  const context = new FakeContext();
  const voice = {provider_id: 'local', model_id: 'moss-tts-nano', voice: 'style:calm', language: 'de'};
  const reading = readAloud({text: 'Guten Tag. Wie geht es?', agentname: 'veska', voice, api: bridge.api, makeContext: () => context});
  await new Promise((resolve) => setTimeout(resolve, 10));
  const session = bridge.calls[0][1].session_id;
  assert.deepEqual(bridge.calls, [
    ['voice_tts_stream', {session_id: session, sentence: 'Guten Tag.', is_final: false, provider_id: 'local', agentname: 'veska',
      model_id: 'moss-tts-nano', voice: 'style:calm', language: 'de'}],
    ['voice_tts_stream', {session_id: session, sentence: 'Wie geht es?', is_final: true, provider_id: 'local', agentname: 'veska',
      model_id: 'moss-tts-nano', voice: 'style:calm', language: 'de'}],
  ]);
  bridge.emit('tts-stream', {session, index: 0, src: piece([1]), done: false});
  bridge.emit('tts-stream', {session, index: 1, src: piece([2]), done: false});
  bridge.emit('tts-stream', {session, index: 2, src: null, done: true});
  await flush();
  context.endAll();
  assert.equal(await reading.done, 'done');

  // A failed sentence ends the reading with the engine's words; so does a voice the agent lacks.
  const failing = fakeApi((name, a) => (a.sentence === 'Broken.' ? {success: false, error: 'local_runtime: engine gone'}
    : {success: true, error: null}));
  const errors = [];
  const broken = readAloud({text: 'Fine. Broken. Never said.', agentname: 'veska', voice, api: failing.api,
    makeContext: () => new FakeContext(), onState: (s, e) => s === 'failed' && errors.push(e.message)});
  assert.equal(await broken.done, 'failed');
  assert.deepEqual(errors, ['local_runtime: engine gone']);
  assert.equal(failing.calls.length, 2);
  const none = fakeApi(() => ({success: true}));
  const kinds = [];
  assert.equal(await readAloud({text: 'Hi.', agentname: 'x', api: none.api, makeContext: () => new FakeContext(),
    onState: (s, e) => s === 'failed' && kinds.push(e.kind)}).done, 'failed');
  assert.deepEqual(kinds, ['no_voice']);
  assert.deepEqual(none.calls, []);
});

test('starting a reading stops the one before', async () => {
  const bridge = fakeApi(() => ({success: true, error: null}));
  const voice = {provider_id: 'local', model_id: 'm', voice: null, language: null};
  const first = readAloud({text: 'One.', agentname: 'a', voice, api: bridge.api, makeContext: () => new FakeContext()});
  const second = readAloud({text: 'Two.', agentname: 'a', voice, api: bridge.api, makeContext: () => new FakeContext()});
  assert.equal(await first.done, 'stopped');
  assert.equal(second.state, 'loading');
  second.stop();
});

// The commands a reading has sent so far, as [name, sentence or frame, is_final].
const sends = (bridge) => bridge.calls.map(([name, a]) => [name, a.sentence ?? a.message ?? a.voice_id, a.is_final]);

test('a text read while it is written: each sentence goes out as it is whole, the rest marked final at the end', async (t) => {
  // [case, voice, the texts fed (the last one finished), the sends after each]
  const oneShot = {provider_id: 'venice', model_id: 'tts-kokoro', voice: 'af_sky', language: null};
  const local = {provider_id: 'local', model_id: 'moss-tts-nano', voice: null, language: null};
  const remote = {provider_id: 'elevenlabs', model_id: null, voice: 'v1', language: null};
  const growing = ['Hello', 'Hello there', 'Hello there. How', 'Hello there. How are you? I am', 'Hello there. How are you? I am fine.'];
  const ending = ['Hello', 'Hello there', 'Hello there. How', 'Hello there. How are you? ', 'Hello there. How are you? '];
  const cases = [
    ['one-shot engine', oneShot, growing,
      [[], [], [['voice_tts_stream', 'Hello there.', false]], [['voice_tts_stream', 'How are you?', false]],
        [['voice_tts_stream', 'I am fine.', true]]]],
    // A text that ends with nothing after its last whole sentence ends the stream with an empty final.
    ['one-shot engine, nothing left at the end', oneShot, ending,
      [[], [], [['voice_tts_stream', 'Hello there.', false]], [['voice_tts_stream', 'How are you?', false]],
        [['voice_tts_stream', '', true]]]],
    // A local engine's stream session ends only with words: its last sentence waits for a word of the next.
    ['local engine', local, ending,
      [[], [], [], [['voice_tts_stream', 'Hello there.', false]], [['voice_tts_stream', 'How are you?', true]]]],
    ['the remote service\'s socket', remote, growing,
      [[], [], [['readaloud_ws_open', 'v1', undefined], ['readaloud_ws_send', '{"text":"Hello there. ","try_trigger_generation":true}', undefined]],
        [['readaloud_ws_send', '{"text":"How are you? ","try_trigger_generation":true}', undefined]],
        [['readaloud_ws_send', '{"text":"I am fine. ","try_trigger_generation":true}', undefined],
          ['readaloud_ws_send', '{"text":""}', undefined]]]],
  ];
  for (const [name, voice, texts, want] of cases) {
    const bridge = fakeApi(() => ({success: true, error: null}));
    const context = new FakeContext();
    const reading = startReading({agentname: 'ivra', voice, api: bridge.api, makeContext: () => context});
    t.after(() => reading.stop());
    let seen = 0;
    for (let i = 0; i < texts.length; i++) {
      if (i === texts.length - 1) reading.finish(texts[i]);
      else reading.feed(texts[i]);
      await flush();
      assert.deepEqual(sends(bridge).slice(seen), want[i], `${name}, after ${JSON.stringify(texts[i])}`);
      seen = bridge.calls.length;
    }
    // Its audio plays; the reading is done once the last piece has played, not before.
    const session = bridge.calls.find(([n]) => n !== 'readaloud_ws_open')[1].session_id;
    bridge.emit('tts-stream', {session, index: 0, src: piece([1, 2]), done: false});
    await flush();
    assert.equal(reading.state, 'playing', name);
    bridge.emit('tts-stream', {session, index: 1, src: null, done: true});
    await flush();
    context.endAll();
    assert.equal(await reading.done, 'done', name);
  }
});

test('a reading stopped while its text is written sends nothing more, and the next one starts afresh', async () => {
  for (const voice of [{provider_id: 'venice', model_id: null, voice: null, language: null},
    {provider_id: 'elevenlabs', model_id: null, voice: 'v1', language: null}]) {
    const bridge = fakeApi(() => ({success: true, error: null}));
    const reading = startReading({agentname: 'ivra', voice, api: bridge.api, makeContext: () => new FakeContext()});
    reading.feed('First sentence. Sec');
    await flush();
    const before = bridge.calls.length;
    reading.stop();
    reading.feed('First sentence. Second sentence. Third');
    reading.finish('First sentence. Second sentence. Third one.');
    await flush();
    assert.equal(await reading.done, 'stopped');
    assert.deepEqual(bridge.calls.slice(before).map(([name]) => name).filter((name) => name !== 'readaloud_ws_close'), [],
      voice.provider_id);
    const next = startReading({agentname: 'ivra', voice, api: bridge.api, makeContext: () => new FakeContext()});
    next.feed('Another answer. ');
    next.finish();
    await flush();
    const own = bridge.calls.slice(before).filter(([name, a]) => a.sentence || (a.message && a.message.includes('Another')));
    assert.equal(own.length, 1, voice.provider_id);
    assert.notEqual(own[0][1].session_id, bridge.calls[0][1].session_id, 'a new stream session');
    next.stop();
  }
  // A text finished without words asks nothing and is done at once.
  const bridge = fakeApi(() => ({success: true, error: null}));
  const empty = startReading({agentname: 'ivra', voice: {provider_id: 'venice'}, api: bridge.api, makeContext: () => new FakeContext()});
  empty.feed('```\nonly code');
  empty.finish('```\nonly code\n```');
  assert.equal(await empty.done, 'done');
  assert.deepEqual(bridge.calls, []);
});

test('a piece that comes after the one before has played out starts on its own, not faded over it', async (t) => {
  const context = new FakeContext(10);
  const player = new PiecePlayer(context, (src) => context.decodeAudioData(dataUrlBytes(src)));
  t.after(() => player.stop());
  await player.push(piece([10, 10, 10, 10, 10]));
  context.currentTime += 2;  // the first piece (0.5 s) has played; the text is still being written
  await player.push(piece([40, 40, 40, 40]));
  const [first, second] = context.started;
  assert.deepEqual([...second.buffer.getChannelData(0)], [40, 40, 40, 40]);
  assert.ok(second.at > first.at + 0.5, `${first.at} ${second.at}`);
  assert.equal(player.stats.seams, 0);
  // Back to back it is joined as before.
  await player.push(piece([0, 0, 0, 0, 0, 0]));
  assert.equal(player.stats.seams, 1);
});

// An answer that stands still while the agent works (a long tool round) keeps the remote socket
// open: the service closes a socket that hears nothing for a minute, and the rest went unspoken.
test('a text that stands still keeps the remote socket open until it goes on', async (t) => {
  t.mock.timers.enable({apis: ['setTimeout']});
  const settleAll = async () => { for (let i = 0; i < 5; i++) await new Promise((resolve) => setImmediate(resolve)); };
  const run = async (voice) => {
    const bridge = fakeApi(() => ({success: true, error: null}));
    const reading = startReading({agentname: 'ivra', voice, api: bridge.api, makeContext: () => new FakeContext()});
    t.after(() => reading.stop());
    reading.feed('Let me look that up. ');
    await settleAll();
    const before = bridge.calls.length;
    for (let i = 0; i < 3; i++) { t.mock.timers.tick(KEEP_ALIVE_MS); await settleAll(); }
    const quiet = sends(bridge).slice(before);
    reading.feed('Let me look that up. It is done. And');
    await settleAll();
    t.mock.timers.tick(KEEP_ALIVE_MS - 1);
    await settleAll();
    const busy = sends(bridge).slice(before + quiet.length);
    reading.finish('Let me look that up. It is done. And more.');
    await settleAll();
    t.mock.timers.tick(3 * KEEP_ALIVE_MS);
    await settleAll();
    return {quiet, busy, after: sends(bridge).slice(before + quiet.length + busy.length)};
  };
  const space = ['readaloud_ws_send', '{"text":" "}', undefined];
  const remote = await run({provider_id: 'elevenlabs', model_id: null, voice: 'v1', language: null});
  assert.deepEqual(remote.quiet, [space, space, space]);
  assert.deepEqual(remote.busy, [['readaloud_ws_send', '{"text":"It is done. ","try_trigger_generation":true}', undefined]]);
  assert.deepEqual(remote.after, [['readaloud_ws_send', '{"text":"And more. ","try_trigger_generation":true}', undefined],
    ['readaloud_ws_send', '{"text":""}', undefined]], 'nothing kept alive once the input has ended');
  // The engines reached by one call per sentence hold no connection: nothing is sent while quiet.
  const oneShot = await run({provider_id: 'venice', model_id: 'tts-kokoro', voice: 'af_sky', language: null});
  assert.deepEqual(oneShot.quiet, []);
});
