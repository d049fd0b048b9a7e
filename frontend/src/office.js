// The office editors seen from the page: the bridge's commands, the connector's state in words,
// the open documents as the composer's pills list them, and what a tool card says of an office
// tool call (which document it read or changed).
import {call} from './api.js';

export const office = {
  status: () => call('onlyoffice_status'),
  provision: () => call('onlyoffice_provision'),
  launch: (docPath) => call('onlyoffice_launch', docPath ? {docPath} : {}),
  newDoc: (kind) => call('onlyoffice_new_doc', {kind}),
  focus: (docId) => call('onlyoffice_focus_doc', docId ? {docId} : {}),
  snapshot: () => call('onlyoffice_session_snapshot'),
};

// The text key of a status or provisioning state.
export function stateKey(state) {
  return {
    'not-detected': 'office.state_not_detected',
    detected: 'office.state_detected',
    provisioned: 'office.state_provisioned',
    stale: 'office.state_stale',
    'unsupported-channel': 'office.state_unsupported',
    error: 'office.state_error',
  }[state] || 'office.state_unknown';
}

// The name a document is shown by: its file's name when the program knows the file, else the
// title the editors gave, else its id.
export function docName(doc) {
  if (doc && doc.path) {
    const name = doc.path.split('/').filter(Boolean).pop();
    if (name) return name;
  }
  return (doc && (doc.title || doc.doc_id)) || '';
}

// Removes what would end or break a pill's label or link.
export function pillText(text) {
  return String(text || '').replace(/[\t\n\r"#()[\]]/g, ' ').split(/\s+/).filter(Boolean).join(' ');
}

// The reference the composer inserts for a whole open document.
export function docReference(doc) {
  const label = pillText(docName(doc));
  return label ? `[@${label}](qmfile://office/${label})` : '';
}

// The text with `ref` added at the end, separated by one space from what is there.
export function withReference(text, ref) {
  if (!ref) return text;
  if (!text) return ref + ' ';
  return text + (/\s$/.test(text) ? '' : ' ') + ref + ' ';
}

// The documents of a session snapshot that the pills list: those with a title or a file, one per
// document id (two streams of one document give one pill).
export function pillDocs(snapshot) {
  const seen = new Set();
  const out = [];
  for (const d of (snapshot && snapshot.docs) || []) {
    if (!d || seen.has(d.doc_id) || !docName(d)) continue;
    seen.add(d.doc_id);
    out.push(d);
  }
  return out;
}

// What an office tool card says: whether the call read or changed the document, which document
// (the one it named, else the one the connector reports it reached), and its known path.
export function officeCallFacts(name, args, content, docs) {
  if (!name || !name.startsWith('onlyoffice_')) return null;
  let parsedArgs = args;
  if (typeof args === 'string') { try { parsedArgs = JSON.parse(args); } catch { parsedArgs = {}; } }
  let result = null;
  if (typeof content === 'string') { try { result = JSON.parse(content); } catch { result = null; } }
  const docId = (parsedArgs && typeof parsedArgs.doc_id === 'string' && parsedArgs.doc_id)
    || (result && result.routed_to && result.routed_to.doc_id) || (result && typeof result.doc_id === 'string' && result.doc_id) || null;
  const doc = (docs || []).find((d) => d.doc_id === docId) || null;
  const launch = ['onlyoffice_open_document', 'onlyoffice_new_document', 'onlyoffice_open_app'].includes(name);
  const read = /^onlyoffice_(get_|word_get_|word_search|cell_get_|cell_search|slide_get_|comment_list|comment_get|review_get_)/.test(name);
  const title = (doc && docName(doc)) || (result && result.routed_to && result.routed_to.title) || (result && result.title) || null;
  const path = (doc && doc.path) || (result && typeof result.path === 'string' && result.path.startsWith('/') ? result.path : null);
  return {kind: launch ? 'opened' : read ? 'read' : 'changed', docId, title, path};
}

// The text key of the words for a failed "open it": the kind of failure the back end gives with
// its error ({code, message}), else a sentence of the page's own. The back end's message is
// English and is never what the card shows.
const FOCUS_FAILURES = {
  no_window: 'office.focus_no_window',
  no_display: 'office.focus_no_display',
  window_system: 'office.focus_window_system',
};
export function focusErrorKey(error) {
  const value = error && typeof error === 'object' ? error.value : null;
  const code = value && typeof value === 'object' ? value.code : null;
  return (typeof code === 'string' && Object.hasOwn(FOCUS_FAILURES, code) && FOCUS_FAILURES[code]) || 'office.focus_failed';
}
