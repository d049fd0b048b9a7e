import {GIT_TOOLS, gitText} from './git-view.js';
import {resultDiffs} from './tool-diff.js';
import {fillWebDetail, webCallView} from './web-search.js';
import {desktopAsked} from './desktop-page-tools.js';
import {fillMediaDetail, mediaCallView} from './media-cards.js';
import {mailCardRows} from './mail-tools.js';

// What a tool card shows of a file call: the path it touched, a short preview of what a read
// gave, the change an edit, patch or write makes as diff lines, and a refusal by the sandbox in
// words. Everything here comes from the model and the tools, so the card puts it into the page as
// text only (fillToolDetail), never as markup.

// Lines of a read's preview at most.
export const PREVIEW_LINES = 8;
// Diff lines a card shows at most; the rest is counted.
export const DIFF_LINES = 400;
// Unchanged lines kept around each change.
const CONTEXT = 3;

const READS = new Set(['workspace_read_file', 'proto_file_read', 'batch_read']);
const WRITES = new Set(['workspace_write_file', 'proto_file_write']);

// The tool's JSON result from the text the model was answered with; null for plain text.
export function parsedResult(content) {
  if (typeof content !== 'string' || !/^\s*[{[]/.test(content)) return null;
  try { return JSON.parse(content); } catch { return null; }
}

// A call's arguments as an object, whether they came parsed or as JSON text.
export function argsOf(args) {
  if (args && typeof args === 'object') return args;
  if (typeof args === 'string' && args.trim()) {
    try { const v = JSON.parse(args); return v && typeof v === 'object' ? v : {}; } catch { return {}; }
  }
  return {};
}

const str = (v) => (typeof v === 'string' ? v : null);

// The files a unified diff names (its "+++" lines, else its "---" lines), without a/ and b/.
function patchFiles(patch) {
  const named = (prefix) => patch.split('\n').filter((l) => l.startsWith(prefix))
    .map((l) => l.slice(4).split('\t')[0].trim().replace(/^[ab]\//, '')).filter((p) => p && p !== '/dev/null');
  const after = named('+++ ');
  return [...new Set(after.length ? after : named('--- '))];
}

// The rows of a unified diff as it stands: {kind: '+', '-', ' ' or '@', text}.
export function patchRows(patch) {
  const rows = [];
  for (const line of String(patch).split('\n')) {
    if (line.startsWith('+++ ') || line.startsWith('--- ') || line.startsWith('diff ') || line.startsWith('index ')) {
      rows.push({kind: '@', text: line});
    } else if (line.startsWith('@@') || line.startsWith('\\')) rows.push({kind: '@', text: line});
    else if (line.startsWith('+')) rows.push({kind: '+', text: line.slice(1)});
    else if (line.startsWith('-')) rows.push({kind: '-', text: line.slice(1)});
    else if (line.startsWith(' ')) rows.push({kind: ' ', text: line.slice(1)});
    else if (line) rows.push({kind: ' ', text: line});
  }
  return rows;
}

const linesOf = (text) => (text === '' ? [] : String(text).replace(/\r\n/g, '\n').replace(/\n$/, '').split('\n'));

// The line diff of two texts: rows {kind: ' ', '-' or '+', text}, with runs of unchanged lines
// shortened to CONTEXT lines around each change (a gap row {kind: '…', text: count}). The common
// head and tail are taken off first; the middle is compared line by line (longest common
// subsequence) when it is small enough, else it is shown as removed and then added.
export function lineDiff(before, after) {
  const a = linesOf(before ?? '');
  const b = linesOf(after ?? '');
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  const midA = a.slice(head, a.length - tail);
  const midB = b.slice(head, b.length - tail);
  const middle = [];
  if (midA.length * midB.length <= 250000) {
    // lcs[i][j]: the longest common subsequence of midA[i..] and midB[j..].
    const lcs = Array.from({length: midA.length + 1}, () => new Uint16Array(midB.length + 1));
    for (let i = midA.length - 1; i >= 0; i--) {
      for (let j = midB.length - 1; j >= 0; j--) {
        lcs[i][j] = midA[i] === midB[j] ? lcs[i + 1][j + 1] + 1 : Math.max(lcs[i + 1][j], lcs[i][j + 1]);
      }
    }
    let i = 0;
    let j = 0;
    while (i < midA.length || j < midB.length) {
      if (i < midA.length && j < midB.length && midA[i] === midB[j]) { middle.push({kind: ' ', text: midA[i]}); i++; j++; }
      else if (i < midA.length && (j === midB.length || lcs[i + 1][j] >= lcs[i][j + 1])) middle.push({kind: '-', text: midA[i++]});
      else middle.push({kind: '+', text: midB[j++]});
    }
  } else {
    for (const text of midA) middle.push({kind: '-', text});
    for (const text of midB) middle.push({kind: '+', text});
  }
  const rows = [...a.slice(0, head).map((text) => ({kind: ' ', text})), ...middle,
    ...a.slice(a.length - tail).map((text) => ({kind: ' ', text}))];
  return withContext(rows);
}

function withContext(rows) {
  const near = new Array(rows.length).fill(false);
  rows.forEach((r, i) => {
    if (r.kind === ' ') return;
    for (let k = Math.max(0, i - CONTEXT); k <= Math.min(rows.length - 1, i + CONTEXT); k++) near[k] = true;
  });
  const out = [];
  for (let i = 0; i < rows.length;) {
    if (near[i]) { out.push(rows[i++]); continue; }
    let n = 0;
    while (i < rows.length && !near[i]) { n++; i++; }
    out.push({kind: '…', text: n});
  }
  return out;
}

// The rows of find-and-replace steps ({old_text|old_string, new_text|new_string}): each step's
// found text as removed lines, its replacement as added lines.
function editRows(edits) {
  const rows = [];
  for (const e of Array.isArray(edits) ? edits : []) {
    if (!e || typeof e !== 'object') continue;
    const before = str(e.old_text) ?? str(e.old_string) ?? '';
    const after = str(e.new_text) ?? str(e.new_string) ?? '';
    if (rows.length) rows.push({kind: '…', text: 0});
    for (const text of linesOf(before)) rows.push({kind: '-', text});
    for (const text of linesOf(after)) rows.push({kind: '+', text});
  }
  return rows;
}

// A refusal of the sandbox in a tool's answer: 'scope' (the path is outside what the chat may
// use, refused by the program's check), 'kernel' (refused by the kernel's confinement),
// 'unbound' (no folder is bound to the chat), 'token' (the call's permission was out of date),
// or null. Both forms are read: the file plugin's {denied: Reason} result and the editor tools'
// error texts.
export function denialOf(content) {
  const result = parsedResult(content);
  const reason = result && typeof result.denied === 'string' ? result.denied : null;
  const text = typeof content === 'string' ? content : '';
  if (reason === 'AppScope' || /^Access denied \(AppScope\)/.test(text)) return 'scope';
  if (reason === 'KernelLandlock' || /^Access denied by the kernel sandbox/.test(text)) return 'kernel';
  if (reason === 'NoExecutor' || /^The workspace sandbox is not up for this session/.test(text)) return 'unbound';
  if (reason || /^Access denied by sandbox \(/.test(text)) return 'token';
  return null;
}

// What a memory search recalled, hit by hit: {lane, score (two decimals), kind, date, text}.
export function recallRows(hits) {
  return hits.filter((h) => h && typeof h === 'object').map((h) => ({
    lane: str(h.lane) ?? '',
    score: typeof h.score === 'number' ? h.score.toFixed(2) : '',
    kind: str(h.kind) ?? '',
    date: str(h.effective_date),
    text: str(h.text) ?? '',
  }));
}

// The card's view of one call: {path, preview, diff, diffNote, denial, output}, each null when
// the call has none (`output` is a git tool's result, shown as git's text). `content` is the text
// the model was answered with (absent while the call waits or runs); `proposal` ({original, proposed}) is an edit's computed change; a `failed` call shows
// no preview and no change of its result.
export function callView(name, args, content, {proposal = null, failed = false} = {}) {
  const a = argsOf(args);
  const result = parsedResult(content);
  const view = {path: null, preview: null, diff: null, diffNote: null, denial: content == null ? null : denialOf(content),
    output: null};
  const patch = str(a.patch);
  view.path = str(a.relative_path) ?? str(a.path) ?? (patch ? patchFiles(patch).join(', ') || null : null)
    ?? (result && (str(result.relative_path) ?? str(result.path))) ?? null;
  if (Array.isArray(a.edits) && a.edits.some((e) => e && typeof e.relative_path === 'string')) {
    view.path = a.edits.map((e) => e && e.relative_path).filter((p) => typeof p === 'string').join(', ');
  }
  if (view.denial) return view;
  // A desktop call: the application, window, files, address or workspace it names, and a
  // capture's picture once it came back.
  const desktop = desktopAsked(name, a, failed ? null : result);
  if (desktop) {
    if (desktop.rows.length) view.asked = desktop.rows;
    if (desktop.image) view.image = desktop.image;
  }
  // A mail call: its account, recipients, subject and each attachment's source, as text rows.
  const mailRows = mailCardRows(name, a, failed ? null : result);
  if (mailRows.length) view.asked = [...(view.asked || []), ...mailRows];
  const web = webCallView(name, content, failed, parsedResult);
  if (web) view.web = web;
  const media = content == null ? null : mediaCallView(name, a, result, failed);
  if (media) view.media = media;
  if (GIT_TOOLS.has(name) && result && !failed) view.output = {tool: name, result};
  if (name === 'memory_search' && Array.isArray(result) && !failed) view.recall = recallRows(result);
  if (READS.has(name) && result && !failed) {
    const text = str(result.content) ?? (Array.isArray(result.files) ? str(result.files[0] && result.files[0].content) : null);
    if (text !== null) {
      const lines = linesOf(text);
      view.preview = lines.slice(0, PREVIEW_LINES).join('\n') + (lines.length > PREVIEW_LINES ? '\n…' : '');
    }
  }
  const shown = proposal || (!failed && result && typeof result.original === 'string' && typeof result.proposed === 'string'
    ? result : null);
  // The diffs a change's result carries (one file's, or a batch's or a patch's files').
  const carried = content != null && !failed ? resultDiffs(content) : '';
  if (carried) view.diff = patchRows(carried);
  else if (shown) view.diff = lineDiff(shown.original, shown.proposed);
  else if (patch) view.diff = patchRows(patch);
  else if (Array.isArray(a.edits) && a.edits.length) {
    view.diff = a.edits.some((e) => e && Array.isArray(e.edits)) ? a.edits.flatMap((f) => editRows(f && f.edits)) : editRows(a.edits);
  } else if (WRITES.has(name) && (typeof a.content === 'string' || typeof a.data === 'string')) {
    view.diff = linesOf(str(a.content) ?? a.data).map((text) => ({kind: '+', text}));
    view.diffNote = 'whole';
  }
  return view;
}

// The highlighting a file's text gets, by the extension of its name (none: plain text).
const CODE_TYPES = {md: 'markdown', markdown: 'markdown', js: 'javascript', mjs: 'javascript', jsx: 'javascript', ts: 'typescript',
  tsx: 'typescript', json: 'json', py: 'python', sh: 'bash', bash: 'bash', c: 'c', h: 'cpp', cc: 'cpp', cpp: 'cpp', hpp: 'cpp',
  css: 'css', html: 'xml', xml: 'xml', svg: 'xml', go: 'go', java: 'java', rs: 'rust', sql: 'sql', yml: 'yaml', yaml: 'yaml',
  diff: 'diff', patch: 'diff'};

export function codeType(path) {
  const ext = /\.([A-Za-z0-9+]+)$/.exec(String(path ?? '').split(/[\\/]/).pop() || '');
  return (ext && CODE_TYPES[ext[1].toLowerCase()]) || '';
}

// A file's text as a fenced block of Markdown of its type, for the page's sanitised renderer: the
// fence is longer than any run of backticks in the text, so the text cannot end it.
export function codeFence(text, path) {
  const runs = String(text).match(/`+/g) || [];
  const fence = '`'.repeat(Math.max(3, ...runs.map((r) => r.length + 1)));
  return `${fence}${codeType(path)}\n${text}\n${fence}`;
}

// Fills `host` (an element of the card) with the view, as text: the path, the preview, the diff
// rows (a class per kind), the refusal and a git tool's text. `texts` gives {path, denied(kind,
// path), whole, unchanged(n), more(n), git (the texts of gitText)}, and may give code(markdown),
// the page's sanitised renderer: a read's lines and the whole text a write writes are then shown
// as the file's text, highlighted by its type. Painting the same view again changes nothing.
export function fillToolDetail(host, view, texts) {
  const key = JSON.stringify(view);
  if (host.dataset.view === key) return;
  host.dataset.view = key;
  host.replaceChildren();
  const doc = host.ownerDocument;
  const el = (tag, cls, text) => {
    const e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text != null) e.textContent = text;
    return e;
  };
  if (view.asked) {
    const list = el('dl', 'tool-asked');
    for (const [kind, value] of view.asked) {
      const row = el('div', 'asked-row');
      row.dataset.kind = kind;
      row.append(el('dt', 'small muted', (texts.asked && texts.asked[kind]) || kind), el('dd', null, value));
      list.append(row);
    }
    host.append(list);
  } else if (view.path) host.append(el('p', 'tool-path small', `${texts.path} ${view.path}`));
  if (view.image && texts.image) {
    // The capture as the user saw it on the card (the file stays where the desktop saved it).
    const img = el('img', 'tool-shot');
    img.alt = texts.imageAlt || '';
    host.append(img);
    Promise.resolve(texts.image(view.image)).then((url) => { if (typeof url === 'string') img.src = url; },
      (e) => { img.replaceWith(el('p', 'tool-denied', `${texts.imageFailed || ''} ${e && e.message ? e.message : String(e)}`.trim())); });
  }
  if (view.denial) host.append(el('p', 'tool-denied', texts.denied(view.denial, view.path || '')));
  // A file's text through the sanitised renderer, its block's <pre> marked with `cls`.
  const fileText = (text, cls) => {
    const box = el('div', 'tool-code');
    box.innerHTML = texts.code(codeFence(text, view.path));
    const pre = box.querySelector('pre');
    if (pre) pre.classList.add(cls);
    return box;
  };
  if (view.preview !== null && view.preview !== undefined) {
    host.append(texts.code ? fileText(view.preview, 'tool-preview') : el('pre', 'tool-preview', view.preview));
  }
  if (view.web && texts.web) fillWebDetail(host, view.web, texts.web, el);
  if (view.media && texts.media) fillMediaDetail(host, view.media, texts.media, el, texts.media.open);
  const output = view.output && texts.git ? gitText(view.output.tool, view.output.result, texts.git) : null;
  if (output !== null) host.append(el('pre', 'tool-output', output));
  if (view.recall) {
    const recall = texts.recall || {lane: (l) => l, none: 'Nothing was recalled.'};
    if (!view.recall.length) host.append(el('p', 'muted small tool-recall-none', recall.none));
    else {
      const list = el('ol', 'tool-recall');
      for (const hit of view.recall) {
        const item = el('li', 'recall-hit');
        item.dataset.lane = hit.lane;
        item.append(el('span', 'recall-lane small', `${recall.lane(hit.lane)} · ${hit.score}`),
          el('span', 'recall-kind muted small', hit.date ? ` ${hit.kind} · ${hit.date}` : ` ${hit.kind}`),
          el('div', 'recall-text', hit.text));
        list.append(item);
      }
      host.append(list);
    }
  }
  if (view.diff && view.diff.length && view.diffNote === 'whole' && texts.code) {
    host.append(el('p', 'muted small', texts.whole));
    const shown = view.diff.slice(0, DIFF_LINES).map((row) => row.text).join('\n');
    host.append(fileText(shown, 'tool-written'));
    if (view.diff.length > DIFF_LINES) host.append(el('p', 'muted small', texts.more(view.diff.length - DIFF_LINES)));
  } else if (view.diff && view.diff.length) {
    if (view.diffNote === 'whole') host.append(el('p', 'muted small', texts.whole));
    const pre = el('pre', 'tool-diff');
    const sign = {'+': '+', '-': '-', ' ': ' ', '@': ''};
    for (const row of view.diff.slice(0, DIFF_LINES)) {
      if (row.kind === '…') {
        pre.append(el('span', 'diff-gap', row.text ? texts.unchanged(row.text) : '⋯'));
      } else {
        pre.append(el('span', {'+': 'diff-add', '-': 'diff-del', ' ': 'diff-ctx', '@': 'diff-head'}[row.kind],
          `${sign[row.kind]}${row.text}`));
      }
      pre.append('\n');
    }
    if (view.diff.length > DIFF_LINES) pre.append(el('span', 'diff-gap', texts.more(view.diff.length - DIFF_LINES)), '\n');
    host.append(pre);
  }
}

// What a card's title says the agent did, by the kind of tool: a file read, written or edited, a
// command run, a folder listed, a search or an address fetched.
const ACTIONS = new Map([
  ...[...READS].map((n) => [n, 'read']),
  ...[...WRITES, 'workspace_create_file'].map((n) => [n, 'write']),
  ...['workspace_edit_file', 'workspace_apply_edit', 'batch_edit', 'workspace_apply_patch'].map((n) => [n, 'edit']),
  ...['shell_run', 'shell_run_interactive', 'shell_run_privileged', 'run_command'].map((n) => [n, 'run']),
  ...['workspace_list_directory', 'proto_file_list', 'workspace_find_files'].map((n) => [n, 'list']),
  ...['web_search', 'workspace_search', 'memory_search'].map((n) => [n, 'search']),
  ['web_fetch', 'fetch'],
]);

const shorten = (text, most) => (text.length > most ? `${text.slice(0, most - 1)}…` : text);
const fileName = (path) => path.split(/[\\/]/).filter(Boolean).pop() || path;

// A card's title: {action, what, form} for a tool of a known kind, `form` saying how: 'did' once
// it ran ("Read notes.md", "Ran `make test`"), 'doing' while it runs ("Reading notes.md…"), 'asked'
// for a call that did not run as asked (it waits for the user, was denied, stopped or failed:
// "Write todo.md"); else {text}: the first sentence of the tool's description, or its name when
// it has none. `outcome` is callOutcome's, `asking` that the call waits for the user.
export function toolTitle(name, args, {done = true, description = null, outcome = null, asking = false} = {}) {
  const a = argsOf(args);
  const action = ACTIONS.get(name);
  let what = null;
  if (action === 'run' && typeof a.command === 'string' && a.command.trim()) what = `\`${shorten(a.command.trim(), 60)}\``;
  else if (action === 'search' && typeof a.query === 'string') what = `“${shorten(a.query, 60)}”`;
  else if (action === 'fetch' && typeof a.url === 'string') what = shorten(a.url, 80);
  else if (action) {
    const view = callView(name, a, null);
    if (view.path) what = view.path.split(', ').map(fileName).join(', ');
    else if (action === 'list') what = '.';
  }
  const form = asking || (outcome && outcome !== 'done') ? 'asked' : done ? 'did' : 'doing';
  if (action && what) return {action, what, form};
  const sentence = typeof description === 'string' ? description.trim().split(/(?<=[.!?])\s/)[0].replace(/[.!?]$/, '') : '';
  return {text: sentence ? shorten(sentence, 80) : name};
}

// How a finished call ended: 'denied' (the user said no on its card), 'stopped' (the user stopped
// the turn), 'failed', 'done', or null while it has no result.
export function callOutcome(result) {
  if (!result) return null;
  if (!result.error) return 'done';
  const content = String(result.content ?? '');
  if (/^Not (run|applied): the user declined/.test(content)) return 'denied';
  if (/^(Not run: the user stopped|Stopped by the user)/.test(content)) return 'stopped';
  return 'failed';
}

// The cards the user opened or closed, by session and call, so that a card keeps its state when
// the chat is painted again (the streamed answer replaced by the stored one, older messages
// loaded above it).
const cardStates = new Map();

export function cardKey(sessionId, callId, index) {
  return `${sessionId}|${callId ?? ''}|${index}`;
}

export function rememberCard(key, open) {
  cardStates.set(key, !!open);
}

// Whether the card is open: as the user left it, else `fallback`.
export function cardOpen(key, fallback) {
  return cardStates.has(key) ? cardStates.get(key) : fallback;
}
