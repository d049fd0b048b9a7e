// The device panel's logic: the relay's view messages read (and malformed ones refused), the
// input frames in the relay's layout, the decoder fed from a key frame on, the start's stages,
// the touch point on a letterboxed picture, and an agent's stream taken from its tool outcome.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {Mirror, TEXT_FRAME_MAX, TOUCH_UP, agentStreams, avcDescription, codecOf, forgetAgentStream, framesOfKey, initialProgress,
  keyFrame, noteToolOutcome, parseViewMessage, pointOnPicture, progressShare, progressView, sourceChoice, textFrames, touchFrame} from '../src/device-view.js';

const SPS = Uint8Array.of(0x67, 0x42, 0xc0, 0x0a, 0xd9, 0x07);
const PPS = Uint8Array.of(0x68, 0xce, 0x3c, 0x80);

function be32(n) { const b = new Uint8Array(4); new DataView(b.buffer).setUint32(0, n); return [...b]; }
function be64(n) { const b = new Uint8Array(8); new DataView(b.buffer).setBigUint64(0, BigInt(n)); return [...b]; }
function configMessage(w = 720, h = 1280, sps = SPS, pps = PPS) {
  return Uint8Array.from([1, ...be32(w), ...be32(h), ...be32(sps.length), ...sps, ...be32(pps.length), ...pps]);
}
function frameMessage(key, pts, units) {
  return Uint8Array.from([2, key ? 1 : 0, ...be64(pts), ...units.flatMap((u) => [...be32(u.length), ...u])]);
}
function endedMessage(reason) {
  const text = [...new TextEncoder().encode(reason)];
  return Uint8Array.from([5, ...be32(text.length), ...text]);
}

test('view messages are read whole, and anything cut, padded or unknown is no message', () => {
  const config = parseViewMessage(configMessage().buffer);
  assert.deepEqual({...config, sps: [...config.sps], pps: [...config.pps]},
    {type: 'config', width: 720, height: 1280, sps: [...SPS], pps: [...PPS]});
  const frame = parseViewMessage(frameMessage(true, 2 ** 40 + 7, [[0x65, 1, 2], [0x06, 9]]));
  assert.equal(frame.type, 'frame');
  assert.equal(frame.key, true);
  assert.equal(frame.pts, 2 ** 40 + 7);
  assert.deepEqual([...frame.data], [0, 0, 0, 3, 0x65, 1, 2, 0, 0, 0, 2, 0x06, 9]);
  assert.deepEqual(parseViewMessage(Uint8Array.from([4, ...be32(64), ...be32(48)])), {type: 'size', width: 64, height: 48});
  assert.deepEqual(parseViewMessage(endedMessage('the device closed the stream — bye')),
    {type: 'ended', reason: 'the device closed the stream — bye'});

  const refused = {
    empty: [],
    'unknown type 3': [3, 0, 0, 0, 0],
    'config cut in its PPS': [...configMessage()].slice(0, -1),
    'config with a byte after its PPS': [...configMessage(), 0],
    'config with an empty SPS': [...configMessage(1, 1, new Uint8Array(0))],
    'frame with a key flag of 2': [2, 2, ...be64(0), ...be32(1), 0x65],
    'frame whose unit runs past the end': [2, 1, ...be64(0), ...be32(5), 0x65, 1],
    'frame with a unit of length 0': [2, 1, ...be64(0), ...be32(0)],
    'frame without units': [2, 1, ...be64(0)],
    'size of 8 bytes': [4, ...be32(1), 0, 0, 0],
    'ended with a reason longer than said': [...endedMessage('ab')].concat([0x63]),
    'ended with a reason that is not UTF-8': [5, ...be32(2), 0xc3, 0x28],
  };
  for (const [what, bytes] of Object.entries(refused)) assert.equal(parseViewMessage(Uint8Array.from(bytes)), null, what);
  assert.equal(parseViewMessage('text'), null);
});

test('the decoder is configured from the SPS and PPS the relay sends', () => {
  assert.equal(codecOf(SPS), 'avc1.42c00a');
  assert.deepEqual([...avcDescription(SPS, PPS)],
    [1, 0x42, 0xc0, 0x0a, 0xff, 0xe1, 0, SPS.length, ...SPS, 1, 0, PPS.length, ...PPS]);
});

test('input frames have the relay\'s layout; text goes in pieces of at most 300 bytes cut between characters', () => {
  const touch = touchFrame(TOUCH_UP, 1, 0.25);
  const v = new DataView(touch.buffer);
  assert.deepEqual([touch.length, touch[0], touch[1], v.getFloat64(2), v.getFloat64(10)], [18, 3, 1, 1, 0.25]);
  assert.deepEqual([...keyFrame(0, 66)], [7, 0, 0, 0, 0, 66]);
  assert.deepEqual([...keyFrame(1, -2)], [7, 1, 0xff, 0xff, 0xff, 0xfe]);

  assert.deepEqual([...textFrames('abc')[0]], [6, 0, 0, 0, 3, 0x61, 0x62, 0x63]);
  assert.deepEqual(textFrames(''), []);
  const decode = (f) => new TextDecoder('utf-8', {fatal: true}).decode(f.subarray(5));
  // 299 one-byte characters and then a two-byte one: the second piece starts with it whole.
  const text = 'a'.repeat(299) + 'é' + '😀'.repeat(100);
  const frames = textFrames(text);
  for (const f of frames) {
    const n = new DataView(f.buffer).getUint32(1);
    assert.ok(n >= 1 && n <= TEXT_FRAME_MAX && f.length === n + 5, `a frame of ${n} bytes`);
  }
  assert.equal(decode(frames[0]), 'a'.repeat(299));
  assert.equal(frames.map(decode).join(''), text);
  assert.equal(frames.length, 3);  // 299 | 2 + 74×4 | 26×4

  const keys = [
    [{key: 'Enter'}, [[7, 0, 0, 0, 0, 66], [7, 1, 0, 0, 0, 66]]],
    [{key: 'Backspace'}, [[7, 0, 0, 0, 0, 67], [7, 1, 0, 0, 0, 67]]],
    [{key: 'ß'}, [[6, 0, 0, 0, 2, 0xc3, 0x9f]]],
    [{key: 'c', ctrlKey: true}, null],
    [{key: 'Shift'}, null],
    [{key: 'F5'}, null],
  ];
  for (const [event, want] of keys) {
    const got = framesOfKey(event);
    assert.deepEqual(got && got.map((f) => [...f]), want, event.key);
  }
});

test('a pointer maps onto the picture fitted inside its box, and the bars beside it touch nothing', () => {
  // A 720×1280 portrait picture in a 400×400 box at (100, 50): 225 px wide, centred.
  const rect = {left: 100, top: 50, width: 400, height: 400};
  const cases = [
    [300, 250, {x: 0.5, y: 0.5}],
    [187.5, 50, {x: 0, y: 0}],
    [412.5, 450, {x: 1, y: 1}],
    [150, 250, null],   // the bar on the left
    [300, 451, null],
  ];
  for (const [cx, cy, want] of cases) assert.deepEqual(pointOnPicture(cx, cy, rect, 720, 1280), want, `${cx},${cy}`);
  assert.equal(pointOnPicture(300, 250, rect, 0, 0), null);
});

test('the start\'s stages follow its own nonce only, keep the ones passed, and end in a failure or the stream', () => {
  const events = [
    {nonce: 'n1', stage: 'booting', detail: 'booting the headless emulator (cold boot)', current: null, total: null},
    {nonce: 'other', stage: 'installing_apk', detail: 'x'},
    {nonce: 'n1', stage: 'booting', detail: 'booting the headless emulator: 4s elapsed (deadline 240s)', current: 4, total: 240},
    {nonce: 'n1', stage: 'installing_apk', detail: 'installing the APK on the device', current: null, total: null},
  ];
  let view = initialProgress();
  const shares = [];
  for (const e of events) { view = progressView(view, e, 'n1'); shares.push(progressShare(view)); }
  assert.equal(view.stage, 'installing_apk');
  assert.deepEqual(view.done, ['booting']);
  assert.deepEqual(shares, [null, null, 4 / 240, null]);
  const streaming = progressView(view, {nonce: 'n1', stage: 'streaming', detail: 'up'}, 'n1');
  assert.equal(streaming.streaming, true);
  assert.deepEqual(streaming.done, ['booting', 'installing_apk']);
  const failed = progressView(view, {nonce: 'n1', stage: 'failed', detail: 'no AVD named `x`: the available AVDs: (none)'}, 'n1');
  assert.equal(failed.failed, 'no AVD named `x`: the available AVDs: (none)');
  assert.equal(failed.stage, 'installing_apk');
});

test('an agent\'s started stream opens in its chat\'s panel until the agent stops that session', () => {
  const record = {session: 'stream-0a1b2c3d', endpoint: 'ws://127.0.0.1:41234/' + 'ab'.repeat(32), serial: 'emulator-5554',
    device_label: 'emulator-5554', avd: 'quillmere-preview'};
  const ignored = [
    ['device_preview_start', {content: 'the device never connected', error: true}],
    ['shell_run', {content: JSON.stringify(record), error: false}],
    ['device_preview_start', {content: JSON.stringify({...record, endpoint: 'ws://203.0.113.9:41234/abcd'}), error: false}],
    ['device_preview_start', {content: '{not json', error: false}],
  ];
  for (const [tool, outcome] of ignored) noteToolOutcome('chat-1', tool, outcome);
  assert.deepEqual(agentStreams.value, {});

  noteToolOutcome('chat-1', 'device_preview_start', {content: JSON.stringify(record), error: false});
  assert.equal(agentStreams.value['chat-1'].endpoint, record.endpoint);
  assert.equal(agentStreams.value['chat-1'].label, 'emulator-5554');
  // A stop of another session leaves it; the stop of this one takes it away.
  noteToolOutcome('chat-1', 'device_preview_stop', {content: JSON.stringify({stopped: 'stream-ffffffff'}), error: false});
  assert.ok(agentStreams.value['chat-1']);
  noteToolOutcome('chat-1', 'device_preview_stop', {content: JSON.stringify({stopped: record.session}), error: false});
  assert.equal(agentStreams.value['chat-1'], undefined);

  noteToolOutcome('chat-2', 'device_preview_start', {content: JSON.stringify({result: record}), error: false});
  assert.equal(agentStreams.value['chat-2'].session, record.session);
  forgetAgentStream('chat-2');
  assert.deepEqual(agentStreams.value, {});
});

test('the emulator is offered only where hardware virtualisation works, and says why not', () => {
  const cases = [
    ['still asking', null, {emulator: false, why: null, first: 'usb', download: false, avd: 'quillmere-preview'}],
    ['no KVM, whatever is installed', {kvm: 'unavailable', emulator_installed: true, avds: ['quillmere-preview']},
      {emulator: false, why: 'no_kvm', first: 'usb', download: false, avd: 'quillmere-preview'}],
    ['KVM, emulator not installed yet', {kvm: 'ok', emulator_installed: false, avds: []},
      {emulator: true, why: null, first: 'avd', download: true, avd: 'quillmere-preview'}],
    ['KVM, only a virtual device of the user\'s', {kvm: 'ok', emulator_installed: true, avds: ['Pixel_8']},
      {emulator: true, why: null, first: 'avd', download: false, avd: 'Pixel_8'}],
    ['KVM, the program\'s own among others', {kvm: 'ok', emulator_installed: true, avds: ['Pixel_8', 'quillmere-preview']},
      {emulator: true, why: null, first: 'avd', download: false, avd: 'quillmere-preview'}],
  ];
  for (const [what, see, want] of cases) assert.deepEqual(sourceChoice(see), want, what);
});

// A socket and a decoder that record what the mirror does with them.
function rig({queueLimit = 8} = {}) {
  const socket = {sent: [], readyState: 0, closed: false, send(f) { this.sent.push([...f]); }, close() { this.closed = true; }};
  const decoders = [];
  const drawn = [];
  const states = [];
  const mirror = new Mirror('ws://127.0.0.1:1/ab', {
    createSocket: () => socket,
    createDecoder: (init) => {
      const d = {init, config: null, chunks: [], state: 'unconfigured', decodeQueueSize: 0,
        configure(c) { this.config = c; this.state = 'configured'; },
        decode(chunk) { this.chunks.push(chunk); },
        close() { this.state = 'closed'; }};
      decoders.push(d);
      return d;
    },
    makeChunk: (init) => ({...init, data: [...init.data]}),
    draw: (frame) => drawn.push(frame.id),
    onState: (s) => states.push(s),
    queueLimit,
  });
  const receive = (bytes) => socket.onmessage({data: bytes.buffer});
  return {socket, decoders, drawn, states, mirror, receive};
}

test('the mirror decodes from the first key frame after a configuration, and starts again from a key frame after a fault', () => {
  const r = rig();
  r.receive(frameMessage(true, 0, [[0x65, 1]]));  // before any configuration: nothing to decode with
  assert.equal(r.decoders.length, 0);
  r.receive(configMessage(64, 48));
  assert.equal(r.decoders.length, 1);
  assert.equal(r.decoders[0].config.codec, 'avc1.42c00a');
  assert.deepEqual([r.decoders[0].config.codedWidth, r.decoders[0].config.codedHeight], [64, 48]);
  r.receive(frameMessage(false, 100, [[0x41, 1]]));  // a delta before the key frame cannot be decoded
  r.receive(frameMessage(true, 200, [[0x65, 2]]));
  r.receive(frameMessage(false, 300, [[0x41, 3]]));
  assert.deepEqual(r.decoders[0].chunks.map((c) => [c.type, c.timestamp]), [['key', 200], ['delta', 300]]);
  assert.deepEqual(r.decoders[0].chunks[0].data, [0, 0, 0, 2, 0x65, 2]);

  const closedFrames = [];
  r.decoders[0].init.output({id: 'pic-1', close() { closedFrames.push('pic-1'); }});
  assert.deepEqual(r.drawn, ['pic-1']);
  assert.deepEqual(closedFrames, ['pic-1']);
  assert.equal(r.mirror.state.frames, 1);

  // A decoding fault: a fresh decoder with the same configuration, fed again from a key frame.
  r.decoders[0].init.error(new Error('corrupt slice'));
  assert.equal(r.mirror.state.problem, 'corrupt slice');
  assert.equal(r.decoders.length, 2);
  assert.deepEqual(r.decoders[1].config, r.decoders[0].config);
  r.receive(frameMessage(false, 400, [[0x41, 4]]));
  r.receive(frameMessage(true, 500, [[0x65, 5]]));
  assert.deepEqual(r.decoders[1].chunks.map((c) => c.timestamp), [500]);
  // A late fault of the replaced decoder changes nothing.
  r.decoders[0].init.error(new Error('late'));
  assert.equal(r.decoders.length, 2);
});

test('a decoder that falls behind skips to the next key frame; the stream\'s end stops decoding and input', () => {
  const r = rig({queueLimit: 2});
  r.receive(configMessage());
  r.receive(frameMessage(true, 0, [[0x65]]));
  r.decoders[0].decodeQueueSize = 3;
  r.receive(frameMessage(false, 1, [[0x41]]));
  r.decoders[0].decodeQueueSize = 0;
  r.receive(frameMessage(false, 2, [[0x41]]));
  r.receive(frameMessage(true, 3, [[0x65]]));
  assert.deepEqual(r.decoders[0].chunks.map((c) => c.timestamp), [0, 3]);

  // Input goes only over an open socket; nothing is kept for later.
  assert.equal(r.mirror.send([keyFrame(0, 4)]), false);
  r.socket.readyState = 1;
  r.socket.onopen();
  assert.equal(r.mirror.send([keyFrame(0, 4), keyFrame(1, 4)]), true);
  assert.deepEqual(r.socket.sent, [[7, 0, 0, 0, 0, 4], [7, 1, 0, 0, 0, 4]]);

  r.receive(endedMessage('the device closed the stream'));
  assert.equal(r.mirror.state.ended, 'the device closed the stream');
  assert.equal(r.decoders[0].state, 'closed');
  r.receive(frameMessage(true, 9, [[0x65]]));
  assert.deepEqual(r.decoders[0].chunks.map((c) => c.timestamp), [0, 3]);

  // A socket that closes without an end message still ends the screen.
  const quiet = rig();
  quiet.socket.onclose();
  assert.equal(quiet.mirror.state.ended, '');
  r.mirror.close();
  assert.equal(r.socket.closed, true);
});
