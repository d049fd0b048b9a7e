// Files attached to a chat message: the pending list of the composer (picked in the file dialog,
// or pasted from the clipboard as a picture or as copied files), its limits, and the payloads that
// go with the send request (`attached_files`). Pure helpers beside the few commands they need.
import {call} from './api.js';
import {desktop} from './desktop.js';

export const attachApi = {
  // The file dialog; answers the files read, each {path, fileName, fileSize, contentBase64, fileType, mimeType}.
  pick: () => call('pick_files_for_attach'),
  // The same records for paths the page already has (files copied in the file manager).
  readPaths: (paths) => call('read_host_files_for_attach', {paths}),
  clipboardImage: () => desktop.clipboardImage(),
  clipboardFiles: () => desktop.clipboardFiles(),
  open: (agentname, session_id, filename) => call('open_chat_attachment', {agentname, session_id, filename}),
};

// The bytes of one file and of all files of one message. Every byte crosses the page's bridge as
// base64 and the whole message is sent to the provider, so larger files are refused in words
// rather than left to fail somewhere on the way.
export const MAX_FILE_BYTES = 20 * 1024 * 1024;
export const MAX_TOTAL_BYTES = 50 * 1024 * 1024;

const KNOWN_TYPES = new Set(['image', 'video', 'audio', 'document', 'other']);

// The number of bytes a standard, padded base64 text stands for.
export function base64Bytes(text) {
  const s = String(text || '');
  if (!s) return 0;
  const pad = s.endsWith('==') ? 2 : s.endsWith('=') ? 1 : 0;
  return Math.floor((s.length * 3) / 4) - pad;
}

// A name the store takes as it is: no folder part, no "..", not blank. The store skips any other
// name without a word, so the page makes it plain before it is sent.
export function safeName(name, fallback = 'file') {
  let s = String(name || '').split(/[\\/]/).pop().replace(/\.\.+/g, '.').replace(/[\u0000-\u001f]/g, '').trim();
  if (!s || s === '.') s = fallback;
  return s;
}

// `name` made different from every name in `taken` (a Set): "photo.png", "photo (2).png", …
// Files of one session share one folder, so an earlier message's file must not be overwritten.
export function uniqueName(name, taken) {
  if (!taken.has(name)) return name;
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const ext = dot > 0 ? name.slice(dot) : '';
  for (let n = 2; ; n++) {
    const next = `${stem} (${n})${ext}`;
    if (!taken.has(next)) return next;
  }
}

// A file record of the back end's readers as a pending attachment.
export function fromFileRecord(record, origin) {
  const content = String(record.contentBase64 || '');
  const size = Number.isFinite(record.fileSize) ? record.fileSize : base64Bytes(content);
  const mime = String(record.mimeType || 'application/octet-stream');
  const kind = KNOWN_TYPES.has(record.fileType) ? record.fileType : mime.startsWith('image/') ? 'image' : 'other';
  return {filename: safeName(record.fileName || record.path), file_type: kind, mime_type: mime, size, content, origin};
}

// A picture read from the clipboard ("data:image/png;base64,…") as a pending attachment named
// after the moment it was pasted; null for any other text.
export function fromImageDataUrl(dataUrl, now = new Date()) {
  const m = /^data:(image\/[a-z0-9.+-]+);base64,([A-Za-z0-9+/]*={0,2})$/i.exec(String(dataUrl || ''));
  if (!m) return null;
  const ext = m[1].toLowerCase() === 'image/jpeg' ? 'jpg' : m[1].split('/')[1].toLowerCase().replace(/\+.*$/, '');
  const p = (n) => String(n).padStart(2, '0');
  const stamp = `${now.getFullYear()}${p(now.getMonth() + 1)}${p(now.getDate())}-${p(now.getHours())}${p(now.getMinutes())}${p(now.getSeconds())}`;
  return {filename: `pasted-${stamp}.${ext}`, file_type: 'image', mime_type: m[1].toLowerCase(), size: base64Bytes(m[2]),
    content: m[2], origin: 'clipboard'};
}

// Adds `incoming` to the pending list `list`, within the limits and with names unique among the
// list and `taken` (the session's stored attachments). Answers the new list and, for each file
// left out, a problem [text key, fields].
export function addPending(list, incoming, taken = new Set()) {
  const out = [...list];
  const problems = [];
  const names = new Set([...taken, ...list.map((a) => a.filename)]);
  let total = list.reduce((sum, a) => sum + a.size, 0);
  for (const item of incoming) {
    if (item.size > MAX_FILE_BYTES) {
      problems.push(['attach.too_large', {name: item.filename, size: formatSize(item.size), max: formatSize(MAX_FILE_BYTES)}]);
      continue;
    }
    if (total + item.size > MAX_TOTAL_BYTES) {
      problems.push(['attach.total_too_large', {name: item.filename, max: formatSize(MAX_TOTAL_BYTES)}]);
      continue;
    }
    const filename = uniqueName(item.filename, names);
    names.add(filename);
    total += item.size;
    out.push({...item, filename});
  }
  return {list: out, problems};
}

// The paths asked for whose file the reader gave nothing back for (missing, a folder, unreadable).
export function unreadPaths(asked, records) {
  const read = new Set((records || []).map((r) => r.path));
  return asked.filter((p) => !read.has(p));
}

// The `attached_files` of a send request, in the order the files were added.
export function payloadsOf(list) {
  return list.map((a) => {
    const p = {filename: a.filename, file_type: a.file_type, content: a.content, mime_type: a.mime_type, size: a.size};
    if (a.origin) p.origin = a.origin;
    return p;
  });
}

// What a message shows of its files (stored attachments, or the pending ones of a message just
// sent), without their bytes.
export function shownAttachments(message) {
  const list = message && Array.isArray(message.attachments) ? message.attachments : [];
  return list.filter((a) => a && typeof a.filename === 'string')
    .map((a) => ({filename: a.filename, file_type: a.file_type || 'other', size: Number.isFinite(a.size) ? a.size : null}));
}

// The names of the files a session's loaded messages hold.
export function takenNames(messages) {
  return new Set((messages || []).flatMap((m) => shownAttachments(m).map((a) => a.filename)));
}

export function formatSize(bytes) {
  if (!Number.isFinite(bytes)) return '';
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(bytes < 10 * 1024 ? 1 : 0)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(bytes < 10 * 1024 * 1024 ? 1 : 0)} MB`;
}

// Whether a paste event carries files or a picture rather than text to type.
export function pasteHoldsFiles(types, text) {
  const list = [...(types || [])];
  if (list.includes('Files') || list.includes('text/uri-list') || list.some((t) => /^image\//.test(t))) return true;
  return !String(text || '');
}

// Reads what the clipboard holds as files to attach: the copied files when there are any, else a
// picture. Answers {items, unread}: the pending attachments and the paths that could not be read.
export async function readClipboardAttachments(api = attachApi, now = new Date()) {
  const paths = (await api.clipboardFiles()) || [];
  if (paths.length) {
    const records = (await api.readPaths(paths)) || [];
    return {items: records.map((r) => fromFileRecord(r, 'clipboard')), unread: unreadPaths(paths, records)};
  }
  const image = fromImageDataUrl(await api.clipboardImage(), now);
  return {items: image ? [image] : [], unread: []};
}
