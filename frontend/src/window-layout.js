// The window opens where the user left it: its rectangle is read at start and saved (in physical
// pixels, as the window reports it) whenever it was resized or may have been moved.
import {call} from './api.js';

// Puts the window at its saved rectangle; nothing when none is saved or the window cannot say
// its scale. The window takes logical pixels.
export async function restoreWindowRect(invoke = call) {
  const rect = await invoke('read_window_rect', {});
  if (!rect || !(rect.width > 0 && rect.height > 0)) return false;
  const scale = Number(await invoke('plugin:window|scale_factor')) || 1;
  await invoke('plugin:window|set_size', {width: Math.round(rect.width / scale), height: Math.round(rect.height / scale)});
  await invoke('plugin:window|set_position', {x: Math.round(rect.x / scale), y: Math.round(rect.y / scale)});
  return true;
}

// Saves the rectangle when it changed since the last save.
export function rectSaver(invoke = call) {
  let last = null;
  return async () => {
    const [pos, size] = await Promise.all([invoke('plugin:window|outer_position'), invoke('plugin:window|inner_size')]);
    const rect = {x: pos.x, y: pos.y, width: size.width, height: size.height};
    const key = JSON.stringify(rect);
    if (key === last) return false;
    await invoke('save_window_rect', rect);
    last = key;
    return true;
  };
}

// Saves after a resize settles, after the pointer comes back from a drag of the title bar (or any
// move the page cannot see), and every few seconds when something changed.
export function keepWindowRect(target = window) {
  const save = rectSaver();
  let timer = 0;
  const soon = () => {
    clearTimeout(timer);
    timer = setTimeout(() => { save().catch(() => {}); }, 400);
  };
  target.addEventListener('resize', soon);
  target.addEventListener('mouseup', soon);
  target.addEventListener('focus', soon);
  const every = setInterval(() => { save().catch(() => {}); }, 5000);
  return () => {
    clearTimeout(timer);
    clearInterval(every);
    target.removeEventListener('resize', soon);
    target.removeEventListener('mouseup', soon);
    target.removeEventListener('focus', soon);
  };
}
