// The sidebar's width: the user widens or narrows it by dragging its edge (or with the arrow keys
// on the edge), and the width is kept for the life of the window, a reload of the page included.
// The content keeps the larger part of the window whatever was stored.

export const MIN_WIDTH = 172;
export const MAX_WIDTH = 520;
const KEY = 'qm-sidebar-width';
const STEP = 16;

// The width to use for `wanted` pixels in a window `windowWidth` wide: within the bounds, and never
// more than 40 % of the window, so a narrow window still shows its content.
export function clampWidth(wanted, windowWidth) {
  const n = Number(wanted);
  if (!Number.isFinite(n)) return MIN_WIDTH;
  const most = Math.max(MIN_WIDTH, Math.min(MAX_WIDTH, Math.floor(windowWidth * 0.4)));
  return Math.round(Math.min(most, Math.max(MIN_WIDTH, n)));
}

// The width a key press on the edge asks for; null for a key that does not change it.
export function widthForKey(key, width) {
  switch (key) {
    case 'ArrowRight': return width + STEP;
    case 'ArrowLeft': return width - STEP;
    case 'Home': return MIN_WIDTH;
    case 'End': return MAX_WIDTH;
    default: return null;
  }
}

export function storedWidth(storage) {
  try {
    const n = Number(storage.getItem(KEY));
    return n > 0 ? n : null;
  } catch { return null; }
}

export function storeWidth(storage, width) {
  try { storage.setItem(KEY, String(width)); } catch { /* no storage: the width lasts until the page reloads */ }
}

// Follows one drag that began at `startX` on an edge of width `startWidth`: each pointer move sets
// the width through `apply`; the end of the drag stores the last one. Returns the function that
// ends the drag early.
export function followDrag(target, {startX, startWidth, windowWidth, apply, storage}) {
  let width = startWidth;
  const move = (e) => {
    width = clampWidth(startWidth + (e.clientX - startX), windowWidth());
    apply(width);
  };
  const end = () => {
    target.removeEventListener('pointermove', move);
    target.removeEventListener('pointerup', end);
    target.removeEventListener('pointercancel', end);
    storeWidth(storage, width);
  };
  target.addEventListener('pointermove', move);
  target.addEventListener('pointerup', end);
  target.addEventListener('pointercancel', end);
  return end;
}
