// A typed key's echo is drawn by the terminal emulator as soon as it is parsed, not at the next
// animation frame; other output keeps the frame's pace. Checked on the pinned emulator itself,
// whose render scheduler the painter reaches.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {JSDOM, VirtualConsole} from 'jsdom';
import {ECHO_WINDOW_MS, echoPainter} from '../src/terminal-echo.js';

const dom = new JSDOM('<div id="term"></div>', {pretendToBeVisual: true, virtualConsole: new VirtualConsole()});
for (const name of ['window', 'document', 'navigator', 'HTMLElement', 'MutationObserver', 'getComputedStyle',
  'requestAnimationFrame', 'cancelAnimationFrame']) {
  Object.defineProperty(globalThis, name, {value: dom.window[name], configurable: true, writable: true});
}
dom.window.matchMedia ??= () => ({matches: false, addListener() {}, removeListener() {}, addEventListener() {}, removeEventListener() {}});
const xterm = await import('@xterm/xterm');
const Terminal = xterm.Terminal ?? xterm.default.Terminal;

const tick = (ms = 0) => new Promise((done) => setTimeout(done, ms));

async function emulator() {
  const host = dom.window.document.createElement('div');
  dom.window.document.body.appendChild(host);
  const term = new Terminal({cols: 40, rows: 5});
  term.open(host);
  await tick(50);
  const rows = () => host.querySelector('.xterm-rows').textContent.trim();
  return {term, rows};
}

// The rows as they stand once the chunk is parsed (its write callback), and after the frame.
function written(term, rows, text, after) {
  return new Promise((done) => {
    term.write(text, () => {
      after();
      const parsed = rows();
      setTimeout(() => done({parsed, framed: rows()}), 60);
    });
  });
}

test('the output after a typed key is drawn when parsed; other output waits for the frame', async () => {
  const {term, rows} = await emulator();
  const echo = echoPainter(term);
  echo.typed();
  assert.deepEqual(await written(term, rows, 'x', echo.written), {parsed: 'x', framed: 'x'}, 'the echo is drawn at once');
  assert.deepEqual(await written(term, rows, 'y', echo.written), {parsed: 'x', framed: 'xy'},
    'only the first output after the key: the rest is drawn at its frame');
  const plain = await emulator();
  assert.deepEqual(await written(plain.term, plain.rows, 'z', () => {}), {parsed: '', framed: 'z'},
    'without the painter the emulator draws at the frame');
  term.dispose();
  plain.term.dispose();
});

test('a key typed long before its output, or an emulator without the scheduler, draws nothing early', () => {
  let clock = 0;
  const drawn = [];
  const echo = echoPainter('emulator', {now: () => clock, draw: (e) => drawn.push(e)});
  echo.written();
  echo.typed();
  clock = ECHO_WINDOW_MS + 1;
  echo.written();
  assert.deepEqual(drawn, [], 'output with no key before it, or long after it, keeps the frame');
  echo.typed();
  clock += ECHO_WINDOW_MS;
  echo.written();
  assert.deepEqual(drawn, ['emulator']);
  for (const odd of [null, {}, {_core: {}}, {_core: {_renderService: {_renderDebouncer: {_animationFrame: undefined, _innerRefresh() { throw new Error('no frame pending'); }}}}}]) {
    const painter = echoPainter(odd);
    painter.typed();
    assert.doesNotThrow(() => painter.written());
  }
});
