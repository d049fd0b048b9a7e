// The output a terminal session keeps for a view attached later: its last HISTORY_CHARS
// characters, however the output was cut into chunks, and every chunk still reaches the view that
// is attached.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {HISTORY_CHARS, TerminalSession} from '../src/terminals.js';

// Output of `total` characters in chunks of `size`, each chunk's characters telling where it is.
function output(total, size) {
  const chunks = [];
  for (let at = 0; at < total; at += size) {
    const n = Math.min(size, total - at);
    chunks.push(String.fromCharCode(0x41 + (chunks.length % 26)).repeat(n - 1) + String(chunks.length % 10));
  }
  return chunks;
}

test('a view attached later gets the last characters of the output, then what follows', () => {
  const cases = [
    {name: 'less than is kept', chunks: output(10_000, 4096)},
    {name: 'exactly what is kept', chunks: output(HISTORY_CHARS, 4096)},
    {name: 'several times what is kept, in small chunks', chunks: output(5 * HISTORY_CHARS + 123, 4096)},
    {name: 'one chunk larger than what is kept', chunks: [...output(1000, 100), 'z'.repeat(HISTORY_CHARS + 5)]},
    {name: 'one-character chunks past the point where they are cut down', chunks: output(2 * HISTORY_CHARS + 40, 1)},
  ];
  for (const {name, chunks} of cases) {
    const session = new TerminalSession(7, {kind: 'user'}, null);
    const live = [];
    session.attach((text) => live.push(text));
    for (const chunk of chunks) session.output(chunk);
    const all = chunks.join('');
    assert.equal(live.join(''), all, `${name}: the attached view got every chunk`);
    assert.equal(session.history, all.slice(-HISTORY_CHARS), `${name}: the kept output`);
    const later = [];
    session.attach((text) => later.push(text));
    session.output('next');
    assert.deepEqual(later, all ? [all.slice(-HISTORY_CHARS), 'next'] : ['next'], `${name}: a view attached later`);
  }
});
