// The sidebar's tips: a name cut short in its row is shown whole beside the row, to its right over
// the content, so the tip never hides the row below it; a name that fits gets no tip at all.

// The whole text of `label` when the row shows only part of it, else null.
export function cutText(label) {
  if (!label) return null;
  const text = (label.textContent || '').trim();
  if (!text) return null;
  return label.scrollWidth > label.clientWidth + 1 ? text : null;
}

// Where a tip of `tip` {width, height} goes for a row at `row` {left, right, top, bottom} in a
// `view` {width, height}: right of the row and level with it, else left of it when the right has no
// room; always inside the view.
export function tipPlace(row, tip, view, gap = 6) {
  let left = row.right + gap;
  if (left + tip.width > view.width && row.left - gap - tip.width >= 0) left = row.left - gap - tip.width;
  left = Math.max(0, Math.min(left, view.width - tip.width));
  const middle = (row.top + row.bottom) / 2;
  const top = Math.max(0, Math.min(Math.round(middle - tip.height / 2), view.height - tip.height));
  return {left: Math.round(left), top};
}

// Shows the tips of the rows under `root` (elements with a `.side-label`) in the one element `tip`.
// Returns the function that stops.
export function followSideTips(root, tip, view = () => ({width: window.innerWidth, height: window.innerHeight})) {
  let shownFor = null;
  const hide = () => { shownFor = null; tip.hidden = true; tip.textContent = ''; };
  const over = (e) => {
    const row = e.target.closest && e.target.closest('.side-item');
    if (!row || !root.contains(row)) { hide(); return; }
    if (row === shownFor) return;
    const text = cutText(row.querySelector('.side-label'));
    if (!text) { hide(); return; }
    shownFor = row;
    tip.textContent = text;
    tip.hidden = false;
    const place = tipPlace(row.getBoundingClientRect(), {width: tip.offsetWidth, height: tip.offsetHeight}, view());
    tip.style.left = place.left + 'px';
    tip.style.top = place.top + 'px';
  };
  root.addEventListener('pointerover', over);
  root.addEventListener('pointerleave', hide);
  root.addEventListener('scroll', hide, true);
  root.addEventListener('pointerdown', hide);
  hide();
  return () => {
    root.removeEventListener('pointerover', over);
    root.removeEventListener('pointerleave', hide);
    root.removeEventListener('scroll', hide, true);
    root.removeEventListener('pointerdown', hide);
    hide();
  };
}
