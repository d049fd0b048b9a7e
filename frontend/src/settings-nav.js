// The side list of the settings: which section is the current one as the page scrolls. Plain
// functions, so the choice is tested without a window.

// The id of the section being read: the last one whose heading has reached `line` (pixels from
// the top of the scrolled area), the first one while none has. At the end of the scroll the last
// section is the current one even when it is too short for its heading to reach the line.
// `tops`: [{id, top}] in page order, `top` relative to the scrolled area's top.
export function currentSection(tops, line, atEnd = false) {
  const list = Array.isArray(tops) ? tops.filter((s) => s && typeof s.id === 'string' && Number.isFinite(s.top)) : [];
  if (!list.length) return null;
  if (atEnd) return list[list.length - 1].id;
  let current = list[0].id;
  for (const s of list) {
    if (s.top <= line) current = s.id;
    else break;
  }
  return current;
}
