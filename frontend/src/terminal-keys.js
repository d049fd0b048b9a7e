// Keys typed into a terminal take a shorter way to the shell than a command call: the page posts
// them to its own window, where a script of the shell's own (run apart from the page's scripts, in
// the top frame only) hands them to the shell, which runs pty_write with them and answers as the
// call would. The shell's script says it is there when asked; until then, and for longer input (a
// paste), the ordinary call is used. A write that goes the other way than the one before waits
// for that one's answer, so the shell gets the keys in the order they were typed.
import {CommandError} from './api.js';

export const KEY_ORIGIN = 'qm://localhost';
export const KEY_MESSAGE_MAX_BYTES = 4096;

function fits(data) {
  // A character is at most three bytes in UTF-8 (a surrogate pair, two characters, four).
  if (data.length * 3 <= KEY_MESSAGE_MAX_BYTES) return true;
  return data.length <= KEY_MESSAGE_MAX_BYTES && new TextEncoder().encode(data).length <= KEY_MESSAGE_MAX_BYTES;
}

// `slow(id, data)`: the command call. `win`: the page's window (none: every write is a call).
export function keyWriter(slow, win = typeof window !== 'undefined' ? window : null) {
  let ready = false;
  let seq = 0;
  const waiting = new Map();
  let tail = Promise.resolve();
  let tailFast = null;
  const usable = win && typeof win.postMessage === 'function' && typeof win.addEventListener === 'function';
  if (usable) {
    win.addEventListener('message', (event) => {
      // Only the top document's own messages: a frame's window is another source.
      if (event.source !== win || event.origin !== KEY_ORIGIN) return;
      const m = event.data;
      if (!m || typeof m !== 'object') return;
      if (m.kind === 'qm-key-ready') {
        ready = true;
      } else if (m.kind === 'qm-key-answer') {
        const w = waiting.get(m.seq);
        if (!w) return;
        waiting.delete(m.seq);
        if (m.ok === true) w.resolve(m.value ?? null);
        else w.reject(new CommandError('pty_write', m.value));
      }
    });
    win.postMessage({kind: 'qm-key-hello'}, KEY_ORIGIN);
  }
  const fast = (id, data) => new Promise((resolve, reject) => {
    const n = ++seq;
    waiting.set(n, {resolve, reject});
    win.postMessage({kind: 'qm-key', seq: n, id, data}, KEY_ORIGIN);
  });
  return (id, data) => {
    const useFast = ready && typeof data === 'string' && fits(data);
    const send = () => (useFast ? fast(id, data) : slow(id, data));
    const sent = tailFast === null || tailFast === useFast ? send() : tail.catch(() => {}).then(send);
    tail = sent;
    tailFast = useFast;
    return sent;
  };
}
