// A typed key's echo drawn as soon as it is parsed. The terminal emulator draws its rows at the
// next animation frame, so an echo that arrives just after a frame waits for the next one (up to
// 17 ms at 60 Hz) although the web view paints a change made between frames at once. The first
// output written after a key typed within ECHO_WINDOW_MS is therefore drawn right away; all other
// output keeps the frame's pace, which draws a flood of output once per frame.
export const ECHO_WINDOW_MS = 250;

// The emulator's pending frame, drawn now. The emulator offers no call for this: it is reached
// through its render scheduler (the pinned release's), and when that is not there the output
// simply waits for its frame as before.
function drawPendingFrame(emulator) {
  const scheduler = emulator?._core?._renderService?._renderDebouncer;
  if (!scheduler || scheduler._animationFrame === undefined || typeof scheduler._innerRefresh !== 'function') return false;
  const win = scheduler._coreBrowserService?.window ?? globalThis;
  if (typeof win.cancelAnimationFrame === 'function') win.cancelAnimationFrame(scheduler._animationFrame);
  scheduler._innerRefresh();
  return true;
}

// `typed` is called for every key (or paste) sent to the shell, `written` once the emulator has
// parsed a chunk of output.
export function echoPainter(emulator, {now = () => performance.now(), draw = drawPendingFrame} = {}) {
  let typedAt = null;
  return {
    typed() { typedAt = now(); },
    written() {
      if (typedAt === null) return;
      const fresh = now() - typedAt <= ECHO_WINDOW_MS;
      typedAt = null;
      if (fresh) draw(emulator);
    },
  };
}
