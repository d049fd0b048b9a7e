// The Quillmere bridge inside the mail client: it joins the desktop program's loopback WebSocket,
// proves the install's token in its hello, answers each command frame with one result frame of
// the same id, keeps the link alive and reports new mail as events.
//
// Every command that names a folder, message or draft carries `expected_account_id`, the account
// the agent's grant was checked on; anything outside that account is refused. A send carries a
// `send_key`: a send asked again with the same key (a retry after a lost answer) is answered with
// the first send's result and never sent twice.
'use strict';

// Both replaced when the program copies the add-on into the profile: the bridge's port and this
// install's token.
const QM_BRIDGE_URL = 'ws://127.0.0.1:__QM_MAIL_BRIDGE_PORT__/';
const QM_BRIDGE_TOKEN = '__QM_MAIL_BRIDGE_TOKEN__';

const BODY_CAP = 512 * 1024;
const LIST_SCAN_CAP = 20000;
const SEND_KEY_TTL_MS = 24 * 3600 * 1000;

function toBase64(bytes) {
  let out = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) out += String.fromCharCode.apply(null, bytes.subarray(i, i + chunk));
  return btoa(out);
}

function fromBase64(text) {
  const bin = atob(text);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return bytes;
}

function utf8Cap(text, cap) {
  if (typeof text !== 'string') return {text: '', truncated: false};
  const bytes = new TextEncoder().encode(text);
  if (bytes.length <= cap) return {text, truncated: false};
  // Cut on a character boundary: the decoder drops an incomplete tail.
  return {text: new TextDecoder('utf-8', {fatal: false}).decode(bytes.subarray(0, cap)).replace(/\uFFFD$/, ''), truncated: true};
}

function shapeAccount(a) {
  return {
    id: a.id,
    name: a.name,
    type: a.type,
    identities: (a.identities || []).map((i) => ({id: i.id, email: i.email, name: i.name, label: i.label || ''})),
  };
}

function shapeHeader(m) {
  return {
    id: m.id,
    subject: m.subject,
    author: m.author,
    recipients: m.recipients || [],
    cc: m.ccList || [],
    date: m.date instanceof Date ? m.date.toISOString() : m.date,
    read: !!m.read,
    flagged: !!m.flagged,
    junk: !!m.junk,
    tags: m.tags || [],
    folder_id: m.folder ? m.folder.id : null,
    header_message_id: m.headerMessageId || null,
  };
}

function flattenFolders(folders, out = []) {
  for (const f of folders || []) {
    out.push({id: f.id, name: f.name, path: f.path, special_use: f.specialUse || []});
    flattenFolders(f.subFolders, out);
  }
  return out;
}

// The parts of a message: its text bodies, walked depth first.
function textBodies(part, acc = {plain: '', html: ''}) {
  if (!part) return acc;
  const type = (part.contentType || '').toLowerCase();
  const isAttachment = typeof part.name === 'string' && part.name !== '' && !type.startsWith('multipart/');
  if (!isAttachment && typeof part.body === 'string') {
    if (type === 'text/plain' && !acc.plain) acc.plain = part.body;
    if (type === 'text/html' && !acc.html) acc.html = part.body;
  }
  for (const p of part.parts || []) textBodies(p, acc);
  return acc;
}

function lowerHeaders(headers) {
  const out = {};
  for (const [name, value] of Object.entries(headers || {})) {
    const key = name.toLowerCase();
    const values = Array.isArray(value) ? value : [value];
    out[key] = (out[key] || []).concat(values.filter((v) => typeof v === 'string'));
  }
  return out;
}

function createBridge(api, options = {}) {
  const url = options.url || QM_BRIDGE_URL;
  const token = options.token || QM_BRIDGE_TOKEN;
  const WebSocketImpl = options.WebSocket || globalThis.WebSocket;
  const timers = options.timers || {
    setTimeout: (f, ms) => setTimeout(f, ms),
    clearTimeout: (t) => clearTimeout(t),
    setInterval: (f, ms) => setInterval(f, ms),
    clearInterval: (t) => clearInterval(t),
  };
  const now = options.now || (() => Date.now());
  const sends = new Map();  // send_key -> {at, result} or {at, pending: Promise}
  let socket = null;
  let keepAlive = null;
  let retry = 1000;
  let stopped = false;

  async function account(id) {
    const a = await api.accounts.get(id, true);
    if (!a) throw `no account ${id}`;
    return a;
  }

  async function message(id, expected) {
    const m = await api.messages.get(id);
    if (!m) throw `message ${id} not found`;
    const owner = m.folder ? m.folder.accountId : null;
    if (expected && owner !== expected) throw `message ${id} is not in account ${expected}`;
    return m;
  }

  async function folder(id, expected) {
    const f = await api.folders.get(id);
    if (!f) throw `folder ${id} not found`;
    if (expected && f.accountId !== expected) throw `folder ${id} is not in account ${expected}`;
    return f;
  }

  // The account's whole folder tree, flattened in tree order.
  async function accountFolders(accountId) {
    const a = await account(accountId);
    let top = a.rootFolder ? a.rootFolder.subFolders : a.folders;
    if ((!top || !top.length) && a.rootFolder && api.folders && api.folders.getSubFolders) {
      top = await api.folders.getSubFolders(a.rootFolder.id, true);
    }
    return flattenFolders(top);
  }

  async function specialFolder(accountId, use) {
    const all = await accountFolders(accountId);
    const f = all.find((x) => x.special_use.includes(use));
    if (!f) throw `the account ${accountId} has no ${use} folder`;
    return f.id;
  }

  async function pages(first) {
    const out = [];
    let page = await first;
    while (page) {
      out.push(...(page.messages || []));
      if (!page.id || out.length >= LIST_SCAN_CAP) break;
      page = await api.messages.continueList(page.id);
    }
    return out;
  }

  async function identityFor(accountId, wanted) {
    const a = await account(accountId);
    const ids = a.identities || [];
    if (wanted) {
      if (!ids.some((i) => i.id === wanted)) throw `identity ${wanted} is not an identity of account ${accountId}`;
      return wanted;
    }
    return ids.length ? ids[0].id : undefined;
  }

  async function composeDetails(compose, accountId) {
    const c = compose && typeof compose === 'object' ? compose : {};
    const details = {};
    for (const key of ['to', 'cc', 'bcc', 'subject']) if (c[key] !== undefined && c[key] !== null) details[key] = c[key];
    if (typeof c.body === 'string') details.body = c.body;
    else if (typeof c.plainTextBody === 'string') {
      details.plainTextBody = c.plainTextBody;
      details.isPlainText = true;
    }
    const identityId = await identityFor(accountId, c.identity_id);
    if (identityId) details.identityId = identityId;
    if (Array.isArray(c.attachments) && c.attachments.length) {
      details.attachments = c.attachments.map((a) => ({
        file: new File([fromBase64(a.content_base64 || '')], a.name || 'attachment.bin'),
        name: a.name || 'attachment.bin',
      }));
    }
    return details;
  }

  function shapeDraft(saved) {
    const m = saved && Array.isArray(saved.messages) ? saved.messages[0] : null;
    return m ? {id: m.id, subject: m.subject, header_message_id: m.headerMessageId || null} : null;
  }

  async function saveAsDraft(tab) {
    try {
      const saved = await api.compose.saveMessage(tab.id, {mode: 'draft'});
      return shapeDraft(saved);
    } finally {
      await api.tabs.remove(tab.id).catch(() => {});
    }
  }

  async function sendTab(tab) {
    try {
      const sent = await api.compose.sendMessage(tab.id, {mode: 'sendNow'});
      const copies = (sent && sent.messages) || [];
      return {
        header_message_id: (sent && sent.headerMessageId) || null,
        copies: copies.map((m) => ({id: m.id, folder_id: m.folder ? m.folder.id : null})),
        mode: (sent && sent.mode) || 'sendNow',
      };
    } catch (e) {
      await api.tabs.remove(tab.id).catch(() => {});
      throw e;
    }
  }

  // One send per key: a repeated key gets the first result (or waits for the first send).
  async function once(key, work) {
    for (const [k, v] of sends) if (now() - v.at > SEND_KEY_TTL_MS) sends.delete(k);
    if (typeof key !== 'string' || !key) return work();
    const known = sends.get(key);
    if (known) return known.pending ? known.pending : {...known.result, deduplicated: true};
    const pending = work();
    sends.set(key, {at: now(), pending});
    try {
      const result = await pending;
      sends.set(key, {at: now(), result});
      return result;
    } catch (e) {
      sends.delete(key);
      throw e;
    }
  }

  const commands = {
    async status() {
      const info = api.runtime && api.runtime.getBrowserInfo ? await api.runtime.getBrowserInfo() : {};
      return {linked: true, tb_version: info.version || 'unknown', accounts: (await api.accounts.list(false)).length};
    },
    async accounts_list() {
      return (await api.accounts.list(false)).map(shapeAccount);
    },
    async list_folders(p) {
      return {account_id: p.expected_account_id, folders: await accountFolders(p.expected_account_id)};
    },
    async list_messages(p) {
      await folder(p.folder_id, p.expected_account_id);
      const all = await pages(api.messages.list(p.folder_id));
      all.sort((x, y) => new Date(y.date) - new Date(x.date));
      const limit = Math.max(1, Math.min(100, p.limit || 25));
      return {folder_id: p.folder_id, messages: all.slice(0, limit).map(shapeHeader), total: all.length};
    },
    async search_messages(p) {
      const q = {accountId: p.expected_account_id};
      if (p.query) q.fullText = p.query;
      if (p.from) q.author = p.from;
      if (p.to) q.recipients = p.to;
      if (p.subject) q.subject = p.subject;
      if (p.body) q.body = p.body;
      if (p.from_date) q.fromDate = new Date(p.from_date);
      if (p.to_date) q.toDate = new Date(p.to_date);
      if (typeof p.junk === 'boolean') q.junk = p.junk;
      if (typeof p.flagged === 'boolean') q.flagged = p.flagged;
      if (p.folder_id) {
        await folder(p.folder_id, p.expected_account_id);
        q.folderId = p.folder_id;
      }
      const all = await pages(api.messages.query(q));
      await addOtherCase(all, q, p);
      all.sort((x, y) => new Date(y.date) - new Date(x.date));
      const limit = Math.max(1, Math.min(100, p.limit || 25));
      return {messages: all.slice(0, limit).map(shapeHeader), total: all.length};
    },
    async get_message(p) {
      const m = await message(p.message_id, p.expected_account_id);
      const full = await api.messages.getFull(m.id);
      const bodies = textBodies(full);
      const plain = utf8Cap(bodies.plain, BODY_CAP);
      const html = utf8Cap(bodies.html, BODY_CAP);
      const attachments = (await api.messages.listAttachments(m.id)).map((a) => ({
        name: a.name, part_name: a.partName, size: a.size, content_type: a.contentType,
      }));
      return {headers: shapeHeader(m), body_text: plain.text, body_html: html.text,
        truncated: plain.truncated || html.truncated, attachments};
    },
    async update_messages(p) {
      const props = {};
      for (const key of ['read', 'junk']) if (typeof p[key] === 'boolean') props[key] = p[key];
      if (Array.isArray(p.tags)) props.tags = p.tags;
      const ids = p.message_ids || [];
      for (const id of ids) await message(id, p.expected_account_id);
      for (const id of ids) await api.messages.update(id, props);
      return {updated: ids.length};
    },
    async move_to_trash(p) {
      return move(p, 'trash');
    },
    async move_to_junk(p) {
      return move(p, 'junk');
    },
    async get_attachment(p) {
      await message(p.message_id, p.expected_account_id);
      const file = await api.messages.getAttachmentFile(p.message_id, p.part_name);
      const bytes = new Uint8Array(await file.arrayBuffer());
      return {name: file.name, size: bytes.length, content_base64: toBase64(bytes)};
    },
    async get_raw_headers(p) {
      await message(p.message_id, p.expected_account_id);
      const full = await api.messages.getFull(p.message_id);
      return {headers: lowerHeaders(full && full.headers)};
    },
    async save_draft(p) {
      const details = await composeDetails({...p.compose, subject: p.subject}, p.expected_account_id);
      const tab = await api.compose.beginNew(null, details);
      return {draft: await saveAsDraft(tab), note: ''};
    },
    async reply_draft(p) {
      await message(p.message_id, p.expected_account_id);
      const details = await composeDetails(p.compose, p.expected_account_id);
      // The client's own reply sets In-Reply-To and References from the original.
      const tab = await api.compose.beginReply(p.message_id, p.reply || 'replyToSender', details);
      return {draft: await saveAsDraft(tab)};
    },
    async forward_draft(p) {
      await message(p.message_id, p.expected_account_id);
      const details = await composeDetails(p.compose, p.expected_account_id);
      const tab = await api.compose.beginForward(p.message_id, 'forwardInline', details);
      return {draft: await saveAsDraft(tab)};
    },
    async send_direct(p) {
      return once(p.send_key, async () => {
        const details = await composeDetails(p.compose, p.expected_account_id);
        const tab = await api.compose.beginNew(null, details);
        return sendTab(tab);
      });
    },
    async send_draft(p) {
      return once(p.send_key, async () => {
        await message(p.draft_id, p.expected_account_id);
        const tab = await api.compose.beginNew(p.draft_id);
        const result = await sendTab(tab);
        // The draft is consumed by the send.
        await api.messages.delete([p.draft_id], {deletePermanently: true}).catch(() => {});
        return result;
      });
    },
  };

  // The client matches a subject and free text only in the case they were typed, so "quarterly"
  // misses "Quarterly figures". The messages of the same scope and other criteria whose subject
  // (for free text: subject or author) holds the words in any case are added to what the client
  // found. A body text is still matched by the client alone, in the case given.
  async function addOtherCase(found, q, p) {
    const subject = typeof p.subject === 'string' ? p.subject.toLowerCase() : '';
    const text = typeof p.query === 'string' ? p.query.toLowerCase() : '';
    if (!subject && !text) return;
    const loose = {...q};
    delete loose.subject;
    delete loose.fullText;
    const seen = new Set(found.map((m) => m.id));
    for (const m of await pages(api.messages.query(loose))) {
      if (seen.has(m.id) || found.length >= LIST_SCAN_CAP) continue;
      const s = (m.subject || '').toLowerCase();
      const a = (m.author || '').toLowerCase();
      if (subject && !s.includes(subject)) continue;
      if (text && !s.includes(text) && !a.includes(text)) continue;
      seen.add(m.id);
      found.push(m);
    }
  }

  async function move(p, use) {
    const ids = p.message_ids || [];
    for (const id of ids) await message(id, p.expected_account_id);
    const target = await specialFolder(p.expected_account_id, use);
    await api.messages.move(ids, target);
    return {moved: ids.length, folder_id: target};
  }

  async function handle(frame) {
    const run = commands[frame.cmd];
    if (!Object.hasOwn(commands, frame.cmd) || typeof run !== 'function') {
      return {type: 'result', id: frame.id, ok: false, error: `unknown command ${frame.cmd}`};
    }
    if (frame.cmd !== 'accounts_list' && frame.cmd !== 'status' &&
        !(frame.params && typeof frame.params.expected_account_id === 'string')) {
      return {type: 'result', id: frame.id, ok: false, error: `${frame.cmd} needs expected_account_id`};
    }
    try {
      const data = await run(frame.params || {});
      return {type: 'result', id: frame.id, ok: true, data: data === undefined ? null : data};
    } catch (e) {
      const text = typeof e === 'string' ? e : (e && e.message) ? e.message : String(e);
      return {type: 'result', id: frame.id, ok: false, error: text};
    }
  }

  function send(frame) {
    if (socket && socket.readyState === 1) socket.send(JSON.stringify(frame));
  }

  async function hello() {
    const info = api.runtime && api.runtime.getBrowserInfo ? await api.runtime.getBrowserInfo() : {};
    let accounts = [];
    try {
      accounts = (await api.accounts.list(false)).map(shapeAccount);
    } catch (e) {
      accounts = [];
    }
    return {type: 'hello', token, tb_version: info.version || 'unknown', accounts};
  }

  function connect() {
    if (stopped) return;
    let ws;
    try {
      ws = new WebSocketImpl(url);
    } catch (e) {
      schedule();
      return;
    }
    socket = ws;
    ws.onopen = async () => {
      retry = 1000;
      ws.send(JSON.stringify(await hello()));
      keepAlive = timers.setInterval(() => {
        send({type: 'ka'});
        // An extension call counts as activity, so the client does not suspend this script
        // while the link is up.
        if (api.runtime && api.runtime.getPlatformInfo) api.runtime.getPlatformInfo().catch(() => {});
      }, 20000);
    };
    ws.onmessage = async (event) => {
      let frame;
      try {
        frame = JSON.parse(typeof event.data === 'string' ? event.data : String(event.data));
      } catch (e) {
        return;
      }
      if (!frame || frame.type !== 'cmd') return;
      const answer = await handle(frame);
      if (ws.readyState === 1) ws.send(JSON.stringify(answer));
    };
    ws.onclose = () => {
      if (keepAlive) timers.clearInterval(keepAlive);
      keepAlive = null;
      if (socket === ws) socket = null;
      schedule();
    };
    ws.onerror = () => {};
  }

  function schedule() {
    if (stopped) return;
    timers.setTimeout(connect, retry);
    retry = Math.min(retry * 2, 10000);
  }

  function event(name, payload) {
    send({type: 'event', event: name, payload});
  }

  function watch() {
    if (api.messages && api.messages.onNewMailReceived) {
      api.messages.onNewMailReceived.addListener((folderInfo, list) => {
        event('new-mail', {account_id: folderInfo ? folderInfo.accountId : null, folder_id: folderInfo ? folderInfo.id : null,
          messages: ((list && list.messages) || []).map(shapeHeader)});
      });
    }
  }

  return {
    handle, connect, watch, event,
    stop() {
      stopped = true;
      if (keepAlive) timers.clearInterval(keepAlive);
      if (socket) socket.close();
    },
  };
}

if (typeof module !== 'undefined' && module.exports) {
  module.exports = {createBridge, lowerHeaders, textBodies, utf8Cap, toBase64, fromBase64};
} else {
  const api = typeof messenger !== 'undefined' ? messenger : browser;
  const bridge = createBridge(api);
  bridge.watch();
  bridge.connect();
  // The client may suspend an idle background script; the alarm wakes it, and a fresh start
  // links again.
  if (api.alarms) {
    api.alarms.create('quillmere-bridge-keepalive', {periodInMinutes: 0.5});
    api.alarms.onAlarm.addListener(() => {});
  }
}
