// The desktop integration as the page uses it: the update check, its preference and changelog,
// the hand-off to the software manager, links, files and folders opened by the desktop, the OS
// trash, printing and the clipboard. Also the page's pure helpers for these (no DOM work beyond
// building a print document from escaped text).
import {call} from './api.js';

export const desktop = {
  updateCheck: () => call('update_check'),
  updateChannel: () => call('update_get_channel'),
  updatePrefs: () => call('update_get_prefs'),
  setUpdatePrefs: (checkUpdates) => call('update_set_prefs', {prefs: {check_updates: !!checkUpdates}}),
  changelog: (currentVersion, newVersion) => call('update_get_changelog', {currentVersion, newVersion}),
  openSoftwareManager: () => call('open_software_manager_updates'),
  openUrl: (url) => call('open_external_url', {url}),
  openFile: (path) => call('open_file_in_os_default_app', {path}),
  openFolder: (path) => call('open_in_os_file_manager', {path}),
  reveal: (path) => call('reveal_file_in_manager', {path}),
  trash: (paths) => call('file_explorer_move_to_trash', {paths}),
  print: (html, pageWidthMm, pageHeightMm) =>
    call('print_document', {html, margins: {top: 15, bottom: 15, left: 15, right: 15}, pageWidthMm, pageHeightMm}),
  clipboardText: () => call('read_clipboard_text'),
  clipboardImage: () => call('read_clipboard_image'),
  clipboardFiles: () => call('read_clipboard_file_paths'),
};

// What Settings → Updates shows for a check's answer: [text key, fields].
export function updateLine(view) {
  if (!view) return null;
  if (view.available) return ['upd.available', {version: view.new_version, current: view.current_version}];
  return ['upd.current', {version: view.current_version}];
}

const ESCAPES = {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'};
export const escapeHtml = (s) => String(s ?? '').replace(/[&<>"']/g, (c) => ESCAPES[c]);

const PRINT_STYLE = '@page{margin:0}body{margin:15mm;font-family:sans-serif;font-size:11pt;color:#000}' +
  'h1{font-size:16pt}h2{font-size:10pt;color:#444;margin:1em 0 .2em}.text{white-space:pre-wrap}' +
  'pre{white-space:pre-wrap;font-size:9.5pt}img{max-width:100%}';

// A document to print: `bodyHtml` is either the sanitised rendering of Markdown (from the
// renderer, never raw text) or, when null, the text itself escaped in a <pre>.
export function documentPrintHtml(title, text, bodyHtml = null) {
  const body = bodyHtml !== null ? bodyHtml : '<pre>' + escapeHtml(text) + '</pre>';
  return '<!DOCTYPE html><html><head><meta charset="utf-8"><title>' + escapeHtml(title) + '</title><style>' +
    PRINT_STYLE + '</style></head><body>' + body + '</body></html>';
}

// A chat as a document to print: its title, then each message with who wrote it, as plain text
// (escaped, line breaks kept). Nothing of a message is read as HTML. Margins are in the document
// itself, since the printer's page has none.
export function chatPrintHtml(title, messages, names) {
  const body = (messages || []).filter((m) => m && (m.role === 'user' || m.role === 'assistant') && !m.pending)
    .map((m) => `<section class="msg ${m.role}"><h2>${escapeHtml(m.role === 'user' ? names.you : names.agent)}</h2>` +
      `<div class="text">${escapeHtml(m.content || '')}</div></section>`).join('\n');
  return '<!DOCTYPE html><html><head><meta charset="utf-8"><title>' + escapeHtml(title) + '</title><style>' +
    PRINT_STYLE + '</style></head><body><h1>' + escapeHtml(title) + '</h1>\n' + body + '</body></html>';
}

