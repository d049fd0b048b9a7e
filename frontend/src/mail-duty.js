// Mail duty in the window: the page's duty commands, and what the screens make of their records —
// a mailbox's routing as a form and in words, an agent's standing mail mandates, the signatures
// with their logo placed by a token, and the duty log's entries in words. Plain data and
// functions, so the choices are tested without a window. Addresses, subjects and signatures reach
// the page as text; a signature's preview is rebuilt from a short list of harmless tags.
import {call} from './api.js';

export const duty = {
  routing: () => call('get_duty_routing'),
  saveRouting: (config) => call('save_duty_routing', {config}),
  log: (accountId, limit) => call('get_duty_log', {accountId, limit}),
  outcome: (sessionId, agentname) => call('read_duty_outcome', {sessionId, agentname}),
  instructions: (agentname) => call('get_remote_instructions', {agentname}),
  saveInstructions: (agentname, config) => call('save_remote_instructions', {agentname, config}),
  signatures: () => call('list_mail_signatures'),
  saveSignature: (args) => call('save_mail_signature', args),
  removeSignature: (accountId, signatory) => call('remove_mail_signature', {accountId, signatory}),
  uploadLogo: (contentBase64) => call('upload_mail_signature_logo', {contentBase64}),
};

// ---- Routing -------------------------------------------------------------------------------

export const MATCH_KINDS = ['exact', 'domain', 'known_contact'];
export const FALLBACK_MODES = ['escalate', 'designated', 'auto_pick'];

const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const text = (v) => (typeof v === 'string' ? v : '');

// One mailbox's routing with every part the back end defaults filled in, so a form can show it.
export function routingOf(config, accountId) {
  const stored = isObject(config) && isObject(config.mailboxes) ? config.mailboxes[accountId] : undefined;
  const r = isObject(stored) ? stored : {};
  const fallback = isObject(r.fallback) ? r.fallback : {};
  const escalation = isObject(r.escalation) ? r.escalation : {};
  const hours = isObject(r.hours) ? r.hours : {};
  return {
    rules: Array.isArray(r.rules) ? r.rules.map(ruleForm) : [],
    fallback: {mode: FALLBACK_MODES.includes(fallback.mode) ? fallback.mode : 'escalate', agent: text(fallback.agent)},
    escalation: {chat: escalation.chat !== false, mail: escalation.mail === true, mail_address: text(escalation.mail_address)},
    hours: {enabled: hours.enabled === true, start: typeof hours.start === 'string' ? hours.start : '08:00',
      end: typeof hours.end === 'string' ? hours.end : '20:00'},
  };
}

// A stored rule as the form edits it: {kind, value, agent}.
export function ruleForm(rule) {
  const m = rule && rule.sender_match;
  const agent = text(rule && rule.agent);
  if (m === 'known_contact') return {kind: 'known_contact', value: '', agent};
  if (isObject(m) && typeof m.domain === 'string') return {kind: 'domain', value: m.domain, agent};
  return {kind: 'exact', value: isObject(m) ? text(m.exact) : '', agent};
}

// The form's routing as the back end reads it. Values go as typed: the back end's checks judge
// them and say what is wrong; only the empty optional texts are left out.
export function routingRecord(form) {
  const rules = form.rules.map((r) => ({
    sender_match: r.kind === 'known_contact' ? 'known_contact' : {[r.kind === 'domain' ? 'domain' : 'exact']: r.value},
    agent: r.agent,
  }));
  const fallback = {mode: form.fallback.mode};
  if (form.fallback.agent) fallback.agent = form.fallback.agent;
  const escalation = {chat: !!form.escalation.chat, mail: !!form.escalation.mail};
  if (form.escalation.mail_address) escalation.mail_address = form.escalation.mail_address;
  const record = {fallback, escalation, hours: {enabled: !!form.hours.enabled, start: form.hours.start, end: form.hours.end}};
  if (rules.length) record.rules = rules;
  return record;
}

// The whole configuration with one mailbox's routing replaced; the other mailboxes as stored.
export function withRouting(config, accountId, form) {
  const mailboxes = isObject(config) && isObject(config.mailboxes) ? {...config.mailboxes} : {};
  mailboxes[accountId] = routingRecord(form);
  return {mailboxes};
}

// Rule `i` moved by `step` (-1 up, +1 down); the list unchanged at either end.
export function moveRule(rules, i, step) {
  const j = i + step;
  if (i < 0 || i >= rules.length || j < 0 || j >= rules.length) return rules;
  const next = rules.slice();
  [next[i], next[j]] = [next[j], next[i]];
  return next;
}

// The routing of a mailbox in words, in the order the decision takes: [text key, values] lines.
// `nameOf` gives an agent's shown name; `onDuty` (a Set, optional) the agents that may answer on
// the mailbox, so a rule or fallback naming another agent is said to be passed over.
export function routingWords(form, nameOf = (a) => a, onDuty = null) {
  const who = (a) => nameOf(a) || a;
  const passed = (a) => onDuty && a && !onDuty.has(a);
  const lines = [['duty.w_first', {}]];
  for (const r of form.rules) {
    const values = {agent: who(r.agent), value: r.value.trim()};
    const key = r.kind === 'known_contact' ? 'duty.w_rule_known' : r.kind === 'domain' ? 'duty.w_rule_domain' : 'duty.w_rule_exact';
    lines.push([key, {...values, value: r.kind === 'domain' ? values.value.replace(/^@+/, '') : values.value}]);
    if (passed(r.agent)) lines.push(['duty.w_not_on_duty', {agent: who(r.agent)}]);
  }
  const f = form.fallback;
  if (f.mode === 'designated') {
    lines.push(f.agent ? ['duty.w_fallback_designated', {agent: who(f.agent)}] : ['duty.w_fallback_designated_none', {}]);
    if (f.agent && passed(f.agent)) lines.push(['duty.w_not_on_duty', {agent: who(f.agent)}]);
  } else {
    lines.push([f.mode === 'auto_pick' ? 'duty.w_fallback_auto_pick' : 'duty.w_fallback_escalate', {}]);
  }
  const e = form.escalation;
  const address = e.mail_address.trim();
  if (e.chat && e.mail && address) lines.push(['duty.w_escalate_chat_mail', {address}]);
  else if (e.mail && address) lines.push(['duty.w_escalate_mail', {address}]);
  else if (e.chat) lines.push(['duty.w_escalate_chat', {}]);
  else lines.push(['duty.w_escalate_none', {}]);
  if (e.mail && !address) lines.push(['duty.w_escalate_no_address', {}]);
  lines.push(hoursWords(form.hours));
  return lines;
}

// When replies are allowed, in words. Times the back end would not parse leave the hours open,
// as they do when mail is routed.
export function hoursWords(hours) {
  if (!hours || !hours.enabled) return ['duty.w_hours_always', {}];
  const start = parseTime(hours.start);
  const end = parseTime(hours.end);
  if (start === null || end === null || start === end) return ['duty.w_hours_always', {}];
  const values = {start: clock(start), end: clock(end)};
  return [start < end ? 'duty.w_hours_between' : 'duty.w_hours_overnight', values];
}

// "H:M" as minutes since midnight (hours 0-23, minutes 0-59, digits only), else null.
export function parseTime(value) {
  const m = /^(\d+):(\d+)$/.exec(String(value ?? '').trim());
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  return h <= 23 && min <= 59 ? h * 60 + min : null;
}

const clock = (minutes) => `${String(Math.floor(minutes / 60)).padStart(2, '0')}:${String(minutes % 60).padStart(2, '0')}`;

// The agents that may answer on a mailbox: it is shared with them and their level there is not
// off. `sharing`: thunderbird_sharing's answer; `instructions`: agent -> its stored mandates.
export function agentsOnDuty(sharing, instructions, accountId) {
  const shared = sharing && isObject(sharing.by_account) && Array.isArray(sharing.by_account[accountId])
    ? sharing.by_account[accountId] : [];
  return new Set(shared.filter((a) => entryOf(instructions && instructions[a], accountId).level !== 'off'));
}

// What the routing says of one agent on a mailbox — which mail it answers, and when: the rules
// and the fallback that name it, then the mailbox's reply hours, as lines of routingWords. Empty
// when nothing names it.
export function wordsForAgent(form, agent, nameOf) {
  const mine = {...form, rules: form.rules.filter((r) => r.agent === agent)};
  const lines = routingWords(mine, nameOf).filter(([key]) => key.startsWith('duty.w_rule_'));
  if (form.fallback.mode === 'designated' && form.fallback.agent === agent) lines.push(['duty.w_fallback_designated', {agent: nameOf(agent) || agent}]);
  if (lines.length) lines.push(hoursWords(form.hours));
  return lines;
}

// ---- Remote instructions --------------------------------------------------------------------

export const LEVELS = ['off', 'report', 'draft', 'trusted', 'full'];
export const TAB_MODES = ['background', 'focus'];

// One mailbox's entry with its defaults: {level, mandate, prompt_block}; other keys kept.
export function entryOf(config, accountId) {
  const stored = isObject(config) && isObject(config.mailboxes) ? config.mailboxes[accountId] : undefined;
  const e = isObject(stored) ? stored : {};
  return {...e, level: LEVELS.includes(e.level) ? e.level : 'off', mandate: text(e.mandate), prompt_block: e.prompt_block === true};
}

// The configuration with one mailbox's entry changed by `patch`. An entry back at its defaults
// (off, no mandate, no prompt block, nothing else) is left out.
export function withEntry(config, accountId, patch) {
  const base = isObject(config) ? config : {};
  const mailboxes = isObject(base.mailboxes) ? {...base.mailboxes} : {};
  const entry = {...entryOf(base, accountId), ...patch};
  const out = {level: entry.level};
  if (entry.mandate) out.mandate = entry.mandate;
  if (typeof entry.rows === 'boolean') out.rows = entry.rows;
  if (entry.prompt_block) out.prompt_block = true;
  if (out.level === 'off' && Object.keys(out).length === 1) delete mailboxes[accountId];
  else mailboxes[accountId] = out;
  return {...base, mailboxes};
}

// The trusted senders as the form shows them (one a line) and back (blank lines dropped, each
// line trimmed; the back end judges what is left).
export const sendersText = (config) => (isObject(config) && Array.isArray(config.trusted_senders) ? config.trusted_senders.join('\n') : '');
export const sendersFrom = (value) => String(value ?? '').split('\n').map((s) => s.trim()).filter(Boolean);

// Whether the hourly cap as typed can be sent: empty, or a whole number (the back end judges its
// range and says so); anything else is refused in the page, which names what it expects.
export const perHourTyped = (value) => /^\s*\d*\s*$/.test(String(value ?? ''));

// The agent-wide settings applied: the senders' text, the hourly cap ('' for none; a number the
// back end judges) and the tab mode ('' for none).
export function withAgentWide(config, {senders, perHour, tabMode}) {
  const next = {...(isObject(config) ? config : {}), mailboxes: isObject(config && config.mailboxes) ? config.mailboxes : {}};
  const list = sendersFrom(senders);
  if (list.length) next.trusted_senders = list; else delete next.trusted_senders;
  const cap = String(perHour ?? '').trim();
  if (cap === '') delete next.new_chats_per_hour;
  else next.new_chats_per_hour = /^\d+$/.test(cap) ? Number(cap) : cap;
  if (TAB_MODES.includes(tabMode)) next.proactive_tab_mode = tabMode; else delete next.proactive_tab_mode;
  return next;
}

// ---- Signatures -----------------------------------------------------------------------------

export const USER_SIGNATORY = 'user';
export const LOGO_POSITIONS = ['below', 'above'];

export const logoToken = (ref) => `[[QM_SIG_LOGO:${ref}]]`;
const logoBlock = (ref) => `<div>${logoToken(ref)}</div>`;

// A logo reference the page may turn into a file name: the 64 hex digits the upload gives.
export const isLogoHash = (ref) => typeof ref === 'string' && /^[0-9a-f]{64}$/.test(ref);

// Where a stored logo lies under the data directory, or null for a reference that is no hash.
export function logoPath(dataDir, ref) {
  if (!dataDir || !isLogoHash(ref)) return null;
  return `${String(dataDir).replace(/\/+$/, '')}/user/USER/signature_logos/${ref}.png`;
}

const ENTITIES = {'&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#39;': "'"};

// Plain text as signature HTML: shown as typed, its line breaks kept.
export function htmlFromPlain(value) {
  return String(value ?? '').replace(/\r\n?/g, '\n').replace(/[&<>"']/g, (c) => ({'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'}[c]))
    .split('\n').join('<br>');
}

// The plain text a signature's HTML was made from, or null when it is HTML of its own.
export function plainFromHtml(html) {
  const value = String(html ?? '');
  if (/<(?!br>)|(?<!<br)>/.test(value)) return null;
  const plain = value.split('<br>').join('\n').replace(/&(amp|lt|gt|quot|#39);/g, (e) => ENTITIES[e]);
  return htmlFromPlain(plain) === value ? plain : null;
}

// The editor's fields as the arguments of save_mail_signature (without account and signatory).
// The logo goes in its own line above or below the text, unless the HTML already places it.
export function signatureArgs({format, text: body, logo, position, agentsMayUse}) {
  let html = format === 'plain' ? htmlFromPlain(body) : String(body ?? '');
  const ref = logo || null;
  const where = LOGO_POSITIONS.includes(position) ? position : 'below';
  if (ref && !html.includes(logoToken(ref))) html = where === 'above' ? logoBlock(ref) + html : html + logoBlock(ref);
  const args = {html};
  if (ref) { args.logoHash = ref; args.logoPosition = where; }
  if (agentsMayUse) args.agentsMayUse = true;
  return args;
}

// A stored entry back in the editor's fields: the logo line the editor added taken out again, the
// text shown plain when it was made from plain text.
export function signatureFields(entry) {
  let html = text(entry && entry.html);
  const ref = entry && typeof entry.logo === 'string' && entry.logo ? entry.logo : null;
  const position = entry && LOGO_POSITIONS.includes(entry.logo_position) ? entry.logo_position : 'below';
  if (ref) {
    const block = logoBlock(ref);
    if (position === 'above' && html.startsWith(block)) html = html.slice(block.length);
    else if (position === 'below' && html.endsWith(block)) html = html.slice(0, -block.length);
  }
  const plain = plainFromHtml(html);
  return {format: plain === null ? 'html' : 'plain', text: plain === null ? html : plain, logo: ref, position,
    agentsMayUse: !!(entry && entry.agents_may_use)};
}

// The signatories an account's signatures are kept for, the user first: [{id, entry}].
export function signatoriesOf(map, accountId, agents) {
  const stored = isObject(map) && isObject(map[accountId]) ? map[accountId] : {};
  const ids = [USER_SIGNATORY, ...agents.filter((a) => a !== USER_SIGNATORY)];
  for (const id of Object.keys(stored)) if (!ids.includes(id)) ids.push(id);
  return ids.map((id) => ({id, entry: isObject(stored[id]) ? stored[id] : null}));
}

const KEEP = new Set(['B', 'STRONG', 'I', 'EM', 'U', 'S', 'SMALL', 'BIG', 'SUB', 'SUP', 'BR', 'P', 'DIV', 'SPAN', 'FONT',
  'UL', 'OL', 'LI', 'BLOCKQUOTE', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'HR', 'TABLE', 'TBODY', 'THEAD', 'TR', 'TD', 'TH', 'A']);
const DROP = new Set(['SCRIPT', 'STYLE', 'TEMPLATE', 'IFRAME', 'OBJECT', 'EMBED', 'NOSCRIPT', 'TITLE', 'HEAD']);

// A signature's preview as nodes of `doc`: the HTML read inertly, then only plain formatting tags
// rebuilt without any attribute (a link becomes its text), other tags reduced to their text, and
// the logo token — as text or as an image source — shown as the logo's image from `logoUrl` (a
// data URL of the stored logo), or left out when there is none.
export function signaturePreview(doc, html, logoRef, logoUrl) {
  const parsed = new doc.defaultView.DOMParser().parseFromString(`<body>${String(html ?? '')}</body>`, 'text/html');
  const token = logoRef ? logoToken(logoRef) : null;
  const url = typeof logoUrl === 'string' && logoUrl.startsWith('data:image/') ? logoUrl : null;
  const logo = () => {
    const img = doc.createElement('img');
    img.src = url;
    img.alt = '';
    img.className = 'signature-logo';
    return img;
  };
  const out = doc.createDocumentFragment();
  const copy = (from, into) => {
    for (const node of from.childNodes) {
      if (node.nodeType === 3) {
        const parts = token ? node.nodeValue.split(token) : [node.nodeValue];
        parts.forEach((part, i) => {
          if (i && url) into.appendChild(logo());
          if (part) into.appendChild(doc.createTextNode(part));
        });
      } else if (node.nodeType === 1) {
        const tag = node.tagName;
        if (DROP.has(tag)) continue;
        if (tag === 'IMG') {
          if (token && url && node.getAttribute('src') === token) into.appendChild(logo());
          continue;
        }
        if (KEEP.has(tag)) {
          const el = doc.createElement(tag === 'A' ? 'span' : tag.toLowerCase());
          copy(node, el);
          into.appendChild(el);
        } else {
          copy(node, into);
        }
      }
    }
  };
  copy(parsed.body, out);
  return out;
}

// ---- Duty log -------------------------------------------------------------------------------

export const LOG_LIMIT = 50;

const OUTCOMES = {
  named: 'duty.o_named', thread_owner: 'duty.o_thread_owner', designated: 'duty.o_designated', rule: 'duty.o_rule',
  escalate: 'duty.o_escalate', escalate_no_candidates: 'duty.o_no_candidates', auto_pick: 'duty.o_auto_pick',
  outside_duty_hours: 'duty.o_outside_hours',
};

// What a log entry says happened: [text key, values].
export function outcomeWords(entry, nameOf = (a) => a) {
  const key = OUTCOMES[entry && entry.outcome];
  const agent = entry && typeof entry.agent === 'string' ? (nameOf(entry.agent) || entry.agent) : '';
  if (!key) return ['duty.o_other', {outcome: String(entry && entry.outcome)}];
  return [key, {agent}];
}

// A live `duty-event` put in front of the shown entries when it is of the mailbox shown (or all
// are shown), the list kept at `limit`.
export function withLiveEntry(entries, event, accountId, limit = LOG_LIMIT) {
  if (!isObject(event) || (accountId && event.mailbox !== accountId)) return entries;
  return [event, ...entries].slice(0, limit);
}

// The verdicts the duty chat records, in words; any other verdict is shown as it was written.
const VERDICTS = {pass: 'duty.v_pass', handled: 'duty.v_handled', no_action: 'duty.v_no_action', none: 'duty.v_none'};

// A session's recorded verdict on its duty mail, as a line: [text key, values, the verdict's own
// text key or null], or null.
export function verdictLine(outcome) {
  if (!isObject(outcome) || typeof outcome.verdict !== 'string') return null;
  const statement = typeof outcome.statement === 'string' ? outcome.statement : '';
  const words = Object.hasOwn(VERDICTS, outcome.verdict) ? VERDICTS[outcome.verdict] : null;
  return [statement ? 'duty.verdict_stated' : 'duty.verdict', {verdict: outcome.verdict, statement}, words];
}
