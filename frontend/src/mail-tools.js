// The mail plugin in the window: its tools' parameter schemas, and what a mail call's card shows
// (the message read, a draft with its recipients and attachments, a send and where its files come
// from). Mail content, names and addresses are untrusted: they reach the page as text only.

export const MAIL_PLUGIN = 'thunderbird';

const text = (what) => ({type: 'string', description: what});
const ACCOUNT = text('The account id from mail_list_accounts, or one of its addresses.');
const MESSAGE = {type: 'integer', description: 'A message id from mail_list_messages or mail_search in this chat.'};
const MESSAGES = {type: 'array', items: {type: 'integer'}, description: 'Several message ids instead of message_id.'};
const RECIPIENTS = {type: 'array', items: {type: 'string'}, description: 'The addresses (a list, one address is fine).'};
const ATTACHMENTS = {type: 'array', description: 'Files to attach: a chat attachment by name, or a file of yours (or of a folder granted to this chat) by path.',
  items: {type: 'object', properties: {
    attachment: text('The name of a file attached to this chat.'),
    path: text('A disk path: your Files or a folder granted to this chat.'),
    name: text('The file name in the mail (default: the file\'s own).')}}};
const COMPOSE = {to: RECIPIENTS, cc: RECIPIENTS, bcc: RECIPIENTS, subject: text('The subject.'),
  body_html: text('The body as HTML.'), body_plain: text('The body as plain text (used when no HTML body is given).'),
  identity_id: text('The identity to send as (mail_list_identities).'), attachments: ATTACHMENTS};
const ACCOUNT_ONLY = {type: 'object', properties: {account_id: ACCOUNT}, required: ['account_id']};
const SELECT = {type: 'object', properties: {account_id: ACCOUNT, message_id: MESSAGE, message_ids: MESSAGES},
  required: ['account_id']};
const NONE = {type: 'object', properties: {}};

export const MAIL_SCHEMAS = {
  mail_status: NONE,
  mail_list_accounts: NONE,
  mail_list_identities: ACCOUNT_ONLY,
  mail_list_folders: ACCOUNT_ONLY,
  mail_list_messages: {type: 'object', properties: {account_id: ACCOUNT, folder_id: text('A folder id from mail_list_folders.'),
    limit: {type: 'integer', minimum: 1, maximum: 100, description: 'How many, newest first (default 25).'}},
  required: ['account_id', 'folder_id']},
  mail_search: {type: 'object', properties: {account_id: ACCOUNT, query: text('Free text over subject, body and author.'),
    from: text('The sender.'), to: text('A recipient.'), subject: text('Words of the subject.'), body: text('Words of the body.'),
    from_date: text('From this date (ISO).'), to_date: text('Up to this date (ISO).'),
    junk: {type: 'boolean', description: 'Junk state.'}, flagged: {type: 'boolean', description: 'Flagged state.'},
    folder_id: text('Only this folder.'), limit: {type: 'integer', minimum: 1, maximum: 100, description: 'How many at most.'}},
  required: ['account_id']},
  mail_get_message: {type: 'object', properties: {account_id: ACCOUNT, message_id: MESSAGE}, required: ['account_id', 'message_id']},
  mail_get_attachment: {type: 'object', properties: {account_id: ACCOUNT, message_id: MESSAGE,
    part_name: text('The part_name from mail_get_message\'s attachment list.'),
    content_type: text('The content type from the listing.'),
    size: {type: 'integer', minimum: 0, description: 'The size from the listing (the 100 MB cap is checked before the transfer).'},
    dest_dir: text('Where a clean file goes: your Files or a folder granted to this chat (default Files/Received).')},
  required: ['account_id', 'message_id', 'part_name']},
  mail_attachment_promote: {type: 'object', properties: {name: text('The file\'s name in your Files/Quarantine.')}, required: ['name']},
  mail_analyze_headers: {type: 'object', properties: {account_id: ACCOUNT, message_id: MESSAGE}, required: ['account_id', 'message_id']},
  mail_mark_read: SELECT,
  mail_mark_unread: SELECT,
  mail_mark_junk: SELECT,
  mail_mark_notjunk: SELECT,
  mail_set_tags: {type: 'object', properties: {account_id: ACCOUNT, message_id: MESSAGE, message_ids: MESSAGES,
    tags: {type: 'array', items: {type: 'string'}, description: 'The whole new tag list (it replaces the old one).'}},
  required: ['account_id', 'tags']},
  mail_move_to_trash: SELECT,
  mail_move_to_junk: SELECT,
  mail_save_draft: {type: 'object', properties: {account_id: ACCOUNT, ...COMPOSE}, required: ['account_id', 'to', 'subject']},
  mail_reply: {type: 'object', properties: {account_id: ACCOUNT, message_id: MESSAGE,
    reply: {type: 'string', enum: ['sender', 'all', 'list'], description: 'Whom to answer (default the sender).'}, ...COMPOSE},
  required: ['account_id', 'message_id']},
  mail_forward: {type: 'object', properties: {account_id: ACCOUNT, message_id: MESSAGE, ...COMPOSE},
    required: ['account_id', 'message_id']},
  mail_send: {type: 'object', properties: {account_id: ACCOUNT,
    draft_id: {type: 'integer', description: 'Send this draft (the draft form; give no compose fields then).'}, ...COMPOSE},
  required: ['account_id']},
};

export const MAIL_TOOLS = new Set(Object.keys(MAIL_SCHEMAS));

const list = (v) => (Array.isArray(v) ? v.filter((x) => typeof x === 'string') : (typeof v === 'string' && v ? [v] : []));

// The kinds of row a mail card shows; each has its label under mail.card_<kind>.
export const MAIL_CARD_KINDS = ['account', 'to', 'cc', 'bcc', 'subject', 'from', 'draft', 'message', 'chat_file', 'file', 'dest'];

// What a mail call's card lists, as plain text rows [kind, value] (kinds prefixed "mail_"): the
// recipients, the subject and every attachment with where it comes from, so the approval card
// shows each path before anything is sent; for a message read, its subject and sender.
export function mailCardRows(toolName, args, result = null) {
  if (!MAIL_TOOLS.has(toolName)) return [];
  const a = args && typeof args === 'object' ? args : {};
  const rows = [];
  const add = (kind, value) => rows.push([`mail_${kind}`, value]);
  if (typeof a.account_id === 'string') add('account', a.account_id);
  for (const key of ['to', 'cc', 'bcc']) {
    const who = list(a[key]);
    if (who.length) add(key, who.join(', '));
  }
  if (typeof a.subject === 'string') add('subject', a.subject);
  if (Number.isInteger(a.draft_id)) add('draft', String(a.draft_id));
  if (Number.isInteger(a.message_id)) add('message', String(a.message_id));
  for (const item of Array.isArray(a.attachments) ? a.attachments : []) {
    if (!item || typeof item !== 'object') continue;
    if (typeof item.attachment === 'string' && item.attachment.trim()) add('chat_file', item.attachment.trim());
    else if (typeof item.path === 'string') add('file', item.path);
  }
  if (toolName === 'mail_get_attachment' && typeof a.dest_dir === 'string' && a.dest_dir) add('dest', a.dest_dir);
  if (toolName === 'mail_get_message' && result && typeof result === 'object' && result.headers) {
    const h = result.headers;
    if (typeof h.subject === 'string') add('subject', h.subject);
    if (typeof h.author === 'string') add('from', h.author);
  }
  return rows;
}
