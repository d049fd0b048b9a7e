// The side list of the settings: which section is the current one as the page scrolls. Plain
// functions, so the choice is tested without a window.

// The id of the section being read: the last one whose heading has reached `line` (pixels from
// the top of the scrolled area), the first one while none has. At the end of the scroll the
// sections below the line can never reach it: there the section the user chose from the list
// (`chosen`) stays current while its heading is in view (above `height`), else the last one is.
// `tops`: [{id, top}] in page order, `top` relative to the scrolled area's top.
export function currentSection(tops, line, {atEnd = false, chosen = null, height = Infinity} = {}) {
  const list = Array.isArray(tops) ? tops.filter((s) => s && typeof s.id === 'string' && Number.isFinite(s.top)) : [];
  if (!list.length) return null;
  if (atEnd) {
    const picked = chosen && list.find((s) => s.id === chosen);
    return picked && picked.top >= 0 && picked.top < height ? picked.id : list[list.length - 1].id;
  }
  let current = list[0].id;
  for (const s of list) {
    if (s.top <= line) current = s.id;
    else break;
  }
  return current;
}
