// The Files page's logic over the data folder: the folder tree, the path pieces shown above the
// list, sizes and dates in words, which entries may be changed, the checks of a new name, the
// import's name conflict, and the scanner's verdict on received files. Plain functions, so they
// are tested without a window.
import {call} from './api.js';

// The explorer's commands, as the page calls them.
export const explorer = {
  list: (path, options = {}) => call('file_explorer_list_directory', {path, options}),
  copy: (paths, destination) => call('file_explorer_copy_files', {paths, destination}),
  move: (paths, destination) => call('file_explorer_move_files', {paths, destination}),
  rename: (path, newName) => call('file_explorer_rename_file', {path, newName}),
  remove: (paths) => call('file_explorer_delete_files', {paths}),
  importFile: (sourcePath, destFolder, overwrite = false, renamedFilename = null) =>
    call('file_explorer_copy_host_file_to_folder', {sourcePath, destFolder, overwrite, renamedFilename}),
  thumbnail: (sourcePath, maxWidth) => call('get_thumbnail_path', {sourcePath, maxWidth}),
};

const trimEnd = (p) => (p.length > 1 ? p.replace(/\/+$/, '') : p);

// `path` relative to `root` as its names ([] for the root itself), or null when it is not inside.
export function relativeParts(root, path) {
  if (typeof root !== 'string' || typeof path !== 'string' || !root) return null;
  const r = trimEnd(root);
  const p = trimEnd(path);
  if (p === r) return [];
  if (!p.startsWith(r === '/' ? '/' : r + '/')) return null;
  return p.slice(r === '/' ? 1 : r.length + 1).split('/').filter(Boolean);
}

// The pieces of the path above the list, from the data folder down: [{name, path}], the first one
// named `rootName`.
export function breadcrumbs(root, path, rootName) {
  const parts = relativeParts(root, path) || [];
  const out = [{name: rootName, path: trimEnd(root)}];
  let at = trimEnd(root);
  for (const name of parts) {
    at = at === '/' ? '/' + name : at + '/' + name;
    out.push({name, path: at});
  }
  return out;
}

// The folder that holds `path`, never above `root`.
export function parentFolder(root, path) {
  const parts = relativeParts(root, path);
  if (!parts || parts.length === 0) return trimEnd(root);
  const r = trimEnd(root);
  return parts.length === 1 ? r : r + '/' + parts.slice(0, -1).join('/');
}

// The tree's visible rows: the root, then each expanded folder's sub-folders below it, depth first.
// `children` maps a folder's path to its listed entries (only folders become rows); `expanded` is
// the set of open folders' paths. A folder whose entries are not listed yet shows as closed.
export function treeRows(root, rootName, children, expanded) {
  const rows = [];
  const open = expanded instanceof Set ? expanded : new Set(expanded || []);
  const walk = (path, name, depth, canonical) => {
    const listed = children instanceof Map ? children.get(path) : children && children[path];
    const isOpen = open.has(path) && Array.isArray(listed);
    rows.push({path, name, depth, canonical: !!canonical, open: isOpen});
    if (!isOpen) return;
    for (const e of listed) {
      if (e && e.kind === 'folder') walk(e.path, e.name, depth + 1, e.is_canonical);
    }
  };
  walk(trimEnd(root), rootName, 0, true);
  return rows;
}

// A size in bytes in the interface language: bytes below 1024, else KB, MB, GB, TB (each 1024 of
// the one before) with one decimal where it says something.
export function formatSize(bytes, lang = 'en') {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes < 0) return '—';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const digits = unit === 0 || value >= 100 ? 0 : 1;
  let text;
  try {
    text = new Intl.NumberFormat(lang, {maximumFractionDigits: digits}).format(value);
  } catch {
    text = value.toFixed(digits);
  }
  return text + '\u00a0' + units[unit];
}

// The picture kinds the thumbnail cache decodes.
const PICTURE_EXTS = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp']);

export function isPicture(entry) {
  return !!entry && entry.kind === 'file' && PICTURE_EXTS.has(entry.ext);
}

// Whether an entry is, or holds, what the program keeps besides the marked fixed folders: the data
// folder, the agents folder and each agent's folder, and the account's files under user/settings
// with the folder that holds them (the back end refuses to move, rename or delete these too).
// `kind` is the entry's listed kind: only a folder directly in the agents folder is an agent's.
export function holdsProgramEntries(root, path, kind = 'folder') {
  const parts = relativeParts(root, path);
  if (!parts) return false;
  if (parts.length === 0) return true;
  if (parts[0] === 'agents') return parts.length === 1 || (parts.length === 2 && parts[1] !== 'templates' && kind === 'folder');
  if (parts[0] === 'user') return parts.length === 1 || parts[1] === 'settings';
  return false;
}

// Whether the user may move, rename or delete an entry: the program's fixed folders and files, and
// what holds them, are kept as they are.
export function changeable(entry, root) {
  return !!entry && !entry.is_canonical && !holdsProgramEntries(root, entry.path, entry.kind);
}

// Whether the program keeps an entry (it is marked as the program's on the page).
export function keptByProgram(entry, root) {
  return !!entry && !changeable(entry, root);
}

// Why a new name cannot be used (a text key), or null when it can. It must be one plain name,
// different from the old one.
export function newNameProblem(name, oldName) {
  const n = typeof name === 'string' ? name : '';
  if (!n.trim()) return 'files.name_empty';
  if (n === '.' || n === '..' || /[/\\\0]/.test(n)) return 'files.name_plain';
  if (n === oldName) return 'files.name_same';
  return null;
}

// The name an import found already taken ("FILE_EXISTS:<name>"), or null for any other error.
export function importConflict(error) {
  const value = error && typeof error === 'object' && 'value' in error ? error.value : error;
  const text = typeof value === 'string' ? value : (error && error.message) || '';
  return text.startsWith('FILE_EXISTS:') ? text.slice('FILE_EXISTS:'.length) : null;
}

// The last name of a path the file chooser gave.
export function baseName(path) {
  const parts = String(path || '').split('/').filter(Boolean);
  return parts.length ? parts[parts.length - 1] : '';
}

// Whether a folder holds files an agent received: an agent's Files/Received folder or one below it.
export function isReceivedFolder(root, path) {
  const parts = relativeParts(root, path);
  return !!parts && parts.length >= 4 && parts[0] === 'agents' && parts[2] === 'Files' && parts[3] === 'Received';
}

// The scanner's report on a listed file as the page says it: {verdict, key, reasons, notes}, the
// key naming the verdict's words; {verdict: 'unscanned', error} when the file could not be
// scanned; null when the listing carries no scan for it. A clean verdict says only that no known
// dangerous pattern was found: a static check is no virus scan.
export function scanView(entry) {
  if (!entry) return null;
  if (typeof entry.scan_error === 'string') return {verdict: 'unscanned', key: 'files.scan_unscanned', reasons: [], notes: [], error: entry.scan_error};
  const scan = entry.scan;
  if (!scan || typeof scan !== 'object') return null;
  const verdict = ['clean', 'suspicious', 'dangerous'].includes(scan.verdict) ? scan.verdict : 'suspicious';
  const texts = (list) => (Array.isArray(list) ? list.filter((r) => typeof r === 'string') : []);
  return {verdict, key: 'files.scan_' + verdict, reasons: texts(scan.reasons), notes: texts(scan.notes)};
}

// The application modes whose focus text the settings edit: the program's surfaces that send one.
export const FOCUS_MODES = [{mode: 'thimraeditor', key: 'focus.mode_thimraeditor'}];

// What the focus editor shows for a mode: the user's own text when there is one (even empty), else
// the built-in text, else nothing; `source` says which.
export function focusShown(custom, builtIn) {
  if (typeof custom === 'string') return {text: custom, source: 'custom'};
  if (typeof builtIn === 'string') return {text: builtIn, source: 'default'};
  return {text: '', source: 'none'};
}
