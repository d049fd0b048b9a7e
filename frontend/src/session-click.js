// The click that opened a session, kept apart from the session view (which loads when first
// opened) so that the sidebar can mark it; the view measures from there ("qm:session-open").
let clickedAt = null;

// Called by what opens a session on a click.
export function markSessionClick() {
  clickedAt = performance.now();
}

// The time of the click not yet measured, once; null when there is none.
export function takeSessionClick() {
  const at = clickedAt;
  clickedAt = null;
  return at;
}
