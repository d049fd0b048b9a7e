// What of a Markdown text is said aloud, and in which pieces: its words without the markup, cut
// into sentences; and, for a text that is still being written, the sentences that can already be
// said because nothing written later can change them.

// The steps that turn Markdown into its words, in order: code blocks (one still open runs to the
// end), pictures, link targets, markup tags, inline code marks, heading, quote and list marks,
// emphasis marks, runs of spaces.
const FENCE = /```[\s\S]*?(```|$)/g;
const STEPS = [
  [FENCE, '\n'],
  [/!\[[^\]]*\]\([^)]*\)/g, ''],
  [/\[([^\]]*)\]\([^)]*\)/g, '$1'],
  [/<[^>\n]+>/g, ''],
  [/`([^`]*)`/g, '$1'],
  [/^\s{0,3}(#{1,6}|>|[-*+]|\d+[.)])\s+/gm, ''],
  [/(\*\*|__|\*|_|~~)(?=\S)([^\n]*?\S)\1/g, '$2'],
  [/[ \t]+/g, ' '],
];
const EMPHASIS = STEPS[6][0];

// The words of a Markdown text as they are said: code blocks, pictures, link targets, markup and
// list marks left out.
export function speakableText(markdown) {
  return STEPS.reduce((text, [pattern, replacement]) => text.replace(pattern, replacement), String(markdown || ''));
}

// The sentences of a text, in order: cut after a sentence's closing mark followed by a space and at
// every line break; empty pieces dropped.
export function sentences(text) {
  const out = [];
  for (const line of String(text || '').split(/\n+/)) {
    for (const piece of line.split(/(?<=[.!?…。！？]["'”’)\]]*)\s+/)) {
      const s = piece.trim();
      if (s) out.push(s);
    }
  }
  return out;
}

// The last piece `sentences` gives of this text is whole: a closing mark and a space, or a line
// break, follow it.
function endsWhole(text) {
  return /(?:[.!?…。！？]["'”’)\]]*\s|\n)\s*$/.test(text);
}

// Where markup begun in `text` (a beginning of a longer text, ending in white space) could still
// be finished by what follows, and so change how the words before the end are said: a code block
// not closed, a link or picture whose brackets are not settled, a tag or an inline code mark not
// closed, an emphasis mark on the last line without its partner. Gives -1 when nothing is open,
// else an index of `text` that the settled beginning must end before: the open code block's
// start, or the last mark that could begin markup.
function openMarkup(text) {
  for (const m of text.matchAll(FENCE)) if (!m[1]) return m.index;
  let s = text.replace(STEPS[0][0], STEPS[0][1]);
  let open = false;
  for (let step = 1; step < STEPS.length && !open; step++) {
    if (step === 1 || step === 2) open = bracketsOpen(s);
    else if (step === 3) open = /<[^>\n]*$/.test(s);
    else if (step === 4) open = (s.match(/`/g) || []).length % 2 === 1;
    else if (step === 6) open = emphasisOpen(s.slice(s.lastIndexOf('\n') + 1));
    s = s.replace(STEPS[step][0], STEPS[step][1]);
  }
  if (!open) return -1;
  for (let i = text.length - 1; i >= 0; i--) if ('`[<*_~'.includes(text[i])) return i;
  return 0;
}

// A "[" whose link form later text could still complete: no "]" after it yet, or "](" with no ")".
function bracketsOpen(s) {
  for (let i = s.indexOf('['); i >= 0; i = s.indexOf('[', i + 1)) {
    const close = s.indexOf(']', i);
    if (close < 0) return true;
    if (s[close + 1] === '(' && s.indexOf(')', close) < 0) return true;
  }
  return false;
}

// An emphasis mark left on this line once its emphasis is taken out: a partner written later on
// the line could pair with it, or make a double mark ("**") pair where a single one pairs now.
function emphasisOpen(line) {
  return /[*_]|~~/.test(line.replace(EMPHASIS, '$2'));
}

// The sentences of a text being written, given out once they are settled. `grow(text)` takes the
// whole text so far (each call a continuation of the one before) and gives the sentences settled
// since the last call; `end(text)` takes the finished text and gives every sentence not given yet.
// A settled sentence is whole and lies before any markup still open, so the sentences given while
// the text grows are always the first sentences of the finished text, cut as the finished text is
// cut. With `holdLast` the last whole sentence is kept back until a word of the next one is
// written, so that the end always has a sentence to give when the text has words at all.
export class SentenceFeed {
  constructor({holdLast = false} = {}) {
    this.holdLast = holdLast;
    this.given = 0;
    this.cut = 0;  // the end of the longest beginning known to be settled
  }

  grow(text) {
    const full = String(text || '');
    const cut = this.settledEnd(full);
    this.cut = cut;
    const spoken = speakableText(full.slice(0, cut));
    const parts = sentences(spoken);
    const whole = this.holdLast || !endsWhole(spoken) ? parts.slice(0, -1) : parts;
    return this.take(whole);
  }

  end(text) {
    return this.take(sentences(speakableText(text)));
  }

  take(list) {
    const out = list.slice(this.given);
    this.given = Math.max(this.given, list.length);
    return out;
  }

  // The end of the longest beginning of `text` that ends in white space and has no markup open.
  // A beginning that is settled stays settled as the text grows, so the search stops at the last
  // one found.
  settledEnd(text) {
    let end = afterLastSpace(text, text.length);
    while (end > this.cut) {
      const before = openMarkup(text.slice(0, end));
      if (before < 0) return end;
      end = Math.max(this.cut, afterLastSpace(text, before));
    }
    return this.cut;
  }
}

// The index just after the last white space character before `limit`, or 0.
function afterLastSpace(text, limit) {
  for (let i = Math.min(limit, text.length) - 1; i >= 0; i--) if (/\s/.test(text[i])) return i + 1;
  return 0;
}
