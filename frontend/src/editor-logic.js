// The editor window's logic without a screen: which language colours a file, paths of the tree,
// the editor settings with their bounds, whether a change reported on disk touches the open file
// and what to do about it, and the PDF result's summary.

// The code editor's language for a file name, by its extension (lower-cased); null: plain text.
const LANGUAGES = {
  js: 'javascript', mjs: 'javascript', cjs: 'javascript', jsx: 'javascript',
  ts: 'typescript', tsx: 'typescript',
  py: 'python',
  md: 'markdown', markdown: 'markdown',
  json: 'json',
  css: 'css',
  html: 'html', htm: 'html',
  c: 'cpp', h: 'cpp', cc: 'cpp', cpp: 'cpp', hpp: 'cpp', cxx: 'cpp',
  rs: 'rust',
};

export function extensionOf(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

export function languageFor(name) {
  return LANGUAGES[extensionOf(name)] ?? null;
}

export const isTypst = (name) => extensionOf(name) === 'typ';

export function joinPath(folder, name) {
  return folder.endsWith('/') ? folder + name : `${folder}/${name}`;
}

export function baseName(path) {
  const trimmed = path.endsWith('/') && path.length > 1 ? path.slice(0, -1) : path;
  return trimmed.slice(trimmed.lastIndexOf('/') + 1);
}

export function parentOf(path) {
  const at = path.lastIndexOf('/');
  return at <= 0 ? '/' : path.slice(0, at);
}

// A name the user typed for a new entry or a rename: one plain component.
export function validName(name) {
  const n = (name ?? '').trim();
  return n !== '' && n !== '.' && !n.includes('/') && !n.includes('\\') && !n.includes('..');
}

// The settings the editor applies, from the stored editor settings (any value): font size 8–40 px
// (14), wrap (false), tab width 1–8 (4).
export const DEFAULT_SETTINGS = Object.freeze({fontSize: 14, wordWrap: false, tabSize: 4});

export function editorSettings(stored) {
  const s = stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {};
  const int = (v, lo, hi, d) => (Number.isInteger(v) && v >= lo && v <= hi ? v : d);
  return {
    fontSize: int(s.fontSize, 8, 40, DEFAULT_SETTINGS.fontSize),
    wordWrap: typeof s.wordWrap === 'boolean' ? s.wordWrap : DEFAULT_SETTINGS.wordWrap,
    tabSize: int(s.tabSize, 1, 8, DEFAULT_SETTINGS.tabSize),
  };
}

// The paths a change event names: "fs-changed" ({operation, affected_paths}) or the agents'
// "workspace_file_changed" ({absolute_path, old_absolute_path}).
export function changedPaths(payload) {
  if (!payload || typeof payload !== 'object') return [];
  if (Array.isArray(payload.affected_paths)) return payload.affected_paths.filter((p) => typeof p === 'string');
  return [payload.absolute_path, payload.old_absolute_path].filter((p) => typeof p === 'string' && p);
}

// What a change on disk means for the open file: 'none' (not the open file), 'reload' (no
// unsaved edits), 'ask' (unsaved edits would be lost), or 'closed' (it was deleted or renamed away).
export function reactionToChange(payload, openPath, dirty) {
  if (!openPath) return 'none';
  const paths = changedPaths(payload);
  if (!paths.includes(openPath)) return 'none';
  const op = payload.operation ?? payload.kind;
  if (op === 'delete' || op === 'deleted' || ((op === 'rename' || op === 'renamed') && paths[0] === openPath && paths.length > 1)) {
    return 'closed';
  }
  return dirty ? 'ask' : 'reload';
}

// Whether a change touches the listing of `folder` (an entry in it, or the folder itself).
export function touchesFolder(payload, folder) {
  return changedPaths(payload).some((p) => p === folder || parentOf(p) === folder);
}

// The images a Typst document reads from the assets folder beside it: each string "assets/<id>" or
// "/assets/<id>" in the markup, once. Ids with empty, "." or ".." components are left out (the
// export would refuse them too).
export function typstAssetIds(markup) {
  const ids = new Set();
  for (const m of markup.matchAll(/"\/?assets\/([^"\\\n]+)"/g)) {
    if (m[1].split('/').some((c) => c === '' || c === '.' || c === '..')) continue;
    ids.add(m[1]);
  }
  return [...ids];
}

// Font files the export adds to the system's fonts when they sit in the "fonts" folder beside the
// document.
export function isFontFile(name) {
  return /\.(ttf|otf|ttc|otc)$/i.test(name);
}

const IMAGE_TYPES = {png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', svg: 'image/svg+xml',
  webp: 'image/webp'};
export function imageType(name) {
  return IMAGE_TYPES[name.slice(name.lastIndexOf('.') + 1).toLowerCase()] || 'application/octet-stream';
}

export function pdfPageCount(bytes) {
  // Each page object of the PDF is "/Type /Page" (not "/Pages", the tree's root).
  const source = typeof bytes === 'string' ? bytes : decodeLatin1(bytes);
  const found = source.match(/\/Type\s*\/Page(?![s\w])/g);
  return found ? found.length : 0;
}

function decodeLatin1(bytes) {
  let out = '';
  for (let i = 0; i < bytes.length; i += 8192) out += String.fromCharCode(...bytes.slice(i, i + 8192));
  return out;
}

// The line that announces an export: one page is said in the singular.
export function pdfReadyText(t, pages, size) {
  return pages === 1 ? t('editor.pdf_ready_one', {size}) : t('editor.pdf_ready', {pages, size});
}

export function bytesToBase64(bytes) {
  return btoa(decodeLatin1(bytes));
}

export function sizeText(n) {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

// The editor window's address for a folder (and a file to open in it first), and the folder and
// the file an address names.
export function editorUrl(folder, file = null) {
  return `index.html#editor=${encodeURIComponent(folder)}` + (file ? `&file=${encodeURIComponent(file)}` : '');
}

export function editorFolderOf(hash) {
  const m = /^#editor=([^&]+)(?:&file=.*)?$/.exec(hash ?? '');
  if (!m) return null;
  try { return decodeURIComponent(m[1]); } catch { return null; }
}

export function editorFileOf(hash) {
  const m = /^#editor=[^&]+&file=(.+)$/.exec(hash ?? '');
  if (!m) return null;
  try { return decodeURIComponent(m[1]); } catch { return null; }
}

// A window label for the folder (the editor windows' family of labels, which the windows'
// capability covers): the same folder focuses the window it already has.
export function editorLabel(folder) {
  let h = 5381;
  for (let i = 0; i < folder.length; i++) h = ((h * 33) ^ folder.charCodeAt(i)) >>> 0;
  return `thimraeditor-window:${h.toString(16)}`;
}

// The absolute path of a search match under `root`: the match names its file relative to the data
// directory, of which `root` is a folder, so the end of `root` is where the match's path starts;
// a file outside the data directory comes with its absolute path.
export function matchPath(root, relative) {
  if (relative.startsWith('/')) return relative;  // a file outside the data directory
  const r = root.split('/').filter(Boolean);
  const m = relative.split('/').filter(Boolean);
  for (let k = Math.min(r.length, m.length); k > 0; k--) {
    const tail = r.slice(r.length - k);
    if (tail.every((c, i) => c === m[i])) return joinPath(root, m.slice(k).join('/'));
  }
  return joinPath(root, relative);
}

// A Markdown file gets a rendered preview beside its source.
export const isMarkdown = (name) => ['md', 'markdown', 'mdown', 'mkd'].includes(extensionOf(name));

// The zoom steps of the PDF preview; 1 fits a page to the width of its pane.
export const PDF_ZOOMS = [0.5, 0.75, 1, 1.25, 1.5, 2, 3];

// The zoom `step` places up (1) or down (-1) from `zoom`, held to the steps' ends; a zoom between
// two steps moves to the next step in that direction.
export function nextZoom(zoom, step) {
  if (step > 0) return PDF_ZOOMS.find((z) => z > zoom + 1e-9) ?? PDF_ZOOMS[PDF_ZOOMS.length - 1];
  return [...PDF_ZOOMS].reverse().find((z) => z < zoom - 1e-9) ?? PDF_ZOOMS[0];
}

// The width in CSS pixels a page is drawn at in a pane `paneWidth` wide (its padding of 8 on each
// side taken off) at `zoom`; never below 100.
export function pdfPageWidth(paneWidth, zoom) {
  return Math.max(100, Math.round((Math.max(0, paneWidth - 16)) * zoom));
}
