// Arriving mail handed to the agent on duty. The mail add-on reports new mail as an event; for
// each message of an account that is on duty (the routing names the account, or an agent shared
// with it holds a duty level there) the page asks the back end's duty decision with the mail's
// facts — its sender, the sender's class from the user's contacts and the agents' trusted senders,
// the root of its thread and the thread's earlier mail it names, an agent it is addressed to by
// name — and does what the decision says: the chosen agent answers it in a duty chat of its own
// (one per thread and agent, continued when the thread's next mail comes), the candidates are
// offered to the user to pick one, or the mail is left to the user with a notice in words. A duty chat's run records its verdict in the
// session's action log when it settles; an agent that passes the mail on leaves the other
// candidates to the user's pick.
//
// Every message is handled once: it is marked before anything is awaited, so the same message
// reported again, or twice at once, starts nothing more. The marks outlive a reload of the page.
// Mail content (subjects, addresses, names) is untrusted text: it reaches the agent as the text of
// its duty message and the window only as text.
import {call, sessions} from './api.js';
import {agentsOnDuty, entryOf} from './mail-duty.js';

// The chat turn and the tool offer (with them most of the chat's code) are read when the first mail
// is routed to an agent, not with the main frame that follows the mail.
const turnCode = () => import('./turn.js');
const sendTurn = (turn) => turnCode().then((m) => m.sendTurn(turn));
const loadToolOffer = (agentname) => import('./tools.js').then((m) => m.loadToolOffer(agentname));

export const NEW_MAIL_EVENT = 'new-mail';

export const routeApi = {
  route: (args) => call('route_duty_mail', args),
  command: (cmd, params) => call('thunderbird_send_command', {cmd, params}),
  routing: () => call('get_duty_routing'),
  sharing: () => call('thunderbird_sharing'),
  instructions: (agentname) => call('get_remote_instructions', {agentname}),
  recent: () => call('thunderbird_recent_events'),
  ensure: (sessionId, agentname, label) => sessions.ensure(sessionId, agentname, label),
  record: (sessionId, agentname, event) => call('append_session_action_event', {sessionId, agentname, event}),
};

const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const text = (v) => (typeof v === 'string' ? v : '');
const message = (e) => (e && e.message ? e.message : String(e));

// ---- The mail's facts ----------------------------------------------------------------------

// The sender's class for the routing rules: "user_own" for an address the user's contacts hold as
// the user's own, "trusted" for one that an agent on duty here trusts, "known" for any other
// contact, else null (an unknown sender). The bridge tells each new mail's bare sender address and
// the contact holding it (`sender_address`, `known_sender`), as the mail tools read them.
export function senderClass(address, knownSender, trusted) {
  if (isObject(knownSender) && knownSender.owner === 'user') return 'user_own';
  if (address && trusted && trusted.has(address)) return 'trusted';
  return isObject(knownSender) ? 'known' : null;
}

// The Message-IDs a header value names, without their angle brackets, in order.
function messageIds(value) {
  const values = Array.isArray(value) ? value : [value];
  const out = [];
  for (const v of values) {
    for (const m of text(v).matchAll(/<([^<>\s]+)>/g)) out.push(m[1]);
  }
  return out;
}

// The root Message-ID of a mail's thread: the first mail its References name, else the mail it
// answers, else the mail itself (it starts a thread). In the form the mail client reports ids.
export function threadRootOf(headers, ownMessageId) {
  const h = isObject(headers) ? headers : {};
  const root = messageIds(h.references)[0] || messageIds(h['in-reply-to'])[0] || text(ownMessageId).trim().replace(/^<|>$/g, '');
  return root || null;
}

// Every earlier mail of the thread a mail names: its References, oldest first, then the mail it
// answers, each once. An agent's claim on the thread may stand under any of them (the mail it
// answered, or the mail it sent), so the owner is looked up by all.
export function threadIdsOf(headers) {
  const h = isObject(headers) ? headers : {};
  return [...new Set([...messageIds(h.references), ...messageIds(h['in-reply-to'])])];
}

// The agent a mail is addressed to by name: a recipient whose display name is an agent's shown
// name or id ("Scribe <me@example.org>"). Null when none is, or when two agents would be.
export function namedAgentOf(recipients, agents) {
  const names = new Map();
  for (const a of Array.isArray(agents) ? agents : []) {
    if (!a || !a.agentname) continue;
    for (const n of [a.agentname, a.display_name]) if (text(n).trim()) names.set(text(n).trim().toLowerCase(), a.agentname);
  }
  const found = new Set();
  for (const r of Array.isArray(recipients) ? recipients : []) {
    const s = text(r).trim();
    const open = s.lastIndexOf('<');
    if (open <= 0) continue;
    const shown = s.slice(0, open).trim().replace(/^"(.*)"$/, '$1').trim().toLowerCase();
    if (names.has(shown)) found.add(names.get(shown));
  }
  return found.size === 1 ? [...found][0] : null;
}

// What marks one message as handled: its account and its Message-ID, or the client's id for a
// message that has none.
export function mailKey(accountId, header) {
  const id = text(header && header.header_message_id).trim();
  return `${accountId}\n${id ? id : '#' + String(header && header.id)}`;
}

// The duty chat of a thread and agent: the same thread's next mail continues it.
export function dutySessionId(accountId, thread, agentname) {
  let h = 0xcbf29ce484222325n;
  for (const byte of new TextEncoder().encode(`${accountId}\n${thread}\n${agentname}`)) {
    h ^= BigInt(byte);
    h = (h * 0x100000001b3n) & 0xffffffffffffffffn;
  }
  return `duty-${h.toString(16).padStart(16, '0')}`;
}

// What the agent is told of the mail. The mail itself it reads through its mail tools; the
// subject stands last, as the mail gave it.
export function dutyText(mail, {level = null, mandate = ''} = {}) {
  const lines = [
    `A mail arrived on the mail account "${mail.accountId}", where you are on duty${level ? ` (level: ${level})` : ''}.`,
  ];
  if (text(mandate).trim()) lines.push(`Your mandate there: ${text(mandate).trim()}`);
  lines.push(`Read it with mail_get_message (account_id "${mail.accountId}", message_id ${mail.messageId}) and act on it as your mandate and level allow.`,
    'If it is not yours to answer, call duty_pass and say so plainly; the user then hands it on.', '',
    `From: ${mail.author || mail.from}`, `Subject: ${mail.subject === null ? '(no subject)' : mail.subject}`);
  return lines.join('\n');
}

// ---- The duty chat's verdict ---------------------------------------------------------------

// The tool a duty chat's agent passes a mail on with. The mail plugin serves it but does not list
// it, so it joins the duty chat's offer only.
export const DUTY_PASS = Object.freeze({name: 'duty_pass',
  description: 'Pass this mail on: it is outside your mandate on this account. State plainly why in your reply; the user hands it to another agent. Take no other action on this mail.',
  parameters: {type: 'object', properties: {}}});

export function withDutyPass(offer) {
  const routes = new Map(offer.routes);
  if (routes.has(DUTY_PASS.name)) return offer;
  routes.set(DUTY_PASS.name, {plugin_id: 'thunderbird', tool_name: DUTY_PASS.name, requires_approval: false});
  return {definitions: [...offer.definitions, DUTY_PASS], routes};
}

// The verdict of a settled duty run: "pass" when a duty_pass call succeeded, else "handled" when a
// mail_send did, else "no_action" when the agent said something, else "none"; a pass keeps the
// first 500 characters of what the agent said last.
export function dutyVerdict(run) {
  const results = (run && Array.isArray(run.steps) ? run.steps : []).filter((s) => s && s.role === 'tool');
  const ok = (name) => results.some((r) => r.name === name && !r.error);
  const final = text(run && run.roundText) || text(run && run.text);
  if (ok('duty_pass')) return {verdict: 'pass', statement: final.trim() ? final.slice(0, 500) : null};
  if (ok('mail_send')) return {verdict: 'handled', statement: null};
  return {verdict: final.trim() ? 'no_action' : 'none', statement: null};
}

// ---- The router ----------------------------------------------------------------------------

const MARKS = 'qm-mail-routed';
const MAX_MARKS = 2000;
const HOUR_MS = 3600 * 1000;

function readStored(storage) {
  try {
    const v = JSON.parse((storage && storage.getItem(MARKS)) || 'null');
    return isObject(v) ? v : {};
  } catch { return {}; }
}

// `deps`: api (routeApi's shape), send (sendTurn's), offer (loadToolOffer's), agents() (the agent
// list), notify(kind, key, values) (a notice in words), pick({id, mail, candidates}) (offers the
// candidates), opened(summary, focus) (a duty chat made or brought up), storage (sessionStorage),
// now() (milliseconds), idle(sessionId) (resolves once the session's own turn is over).
export function createMailRouter(deps) {
  const {api = routeApi, send = sendTurn, offer = loadToolOffer, agents = () => [], notify = () => {}, pick = () => {},
    opened = () => {}, storage = null, now = () => Date.now(), idle = waitIdle} = deps;
  const stored = readStored(storage);
  const marks = new Set(Array.isArray(stored.marks) ? stored.marks : []);
  const chats = isObject(stored.chats) ? stored.chats : {};     // duty session id -> {at, agent}: when it was made
  const turns = new Map();                                      // duty session id -> its last turn
  let picks = 0;

  const keep = () => {
    if (!storage) return;
    const list = [...marks].slice(-MAX_MARKS);
    const ids = Object.keys(chats).filter((id) => isObject(chats[id])).sort((a, b) => chats[b].at - chats[a].at);
    for (const id of Object.keys(chats)) if (!ids.slice(0, MAX_MARKS).includes(id)) delete chats[id];
    try { storage.setItem(MARKS, JSON.stringify({marks: list, chats})); } catch { /* no storage */ }
  };

  // The account's duty: its routing, who is on duty there and what each of them holds.
  async function dutyOf(accountId) {
    const [routing, sharing] = await Promise.all([api.routing(), api.sharing()]);
    const shared = isObject(sharing) && isObject(sharing.by_account) && Array.isArray(sharing.by_account[accountId])
      ? sharing.by_account[accountId] : [];
    const instructions = {};
    await Promise.all([...new Set(shared)].map(async (a) => {
      try { instructions[a] = await api.instructions(a); } catch { instructions[a] = {}; }
    }));
    const onDuty = [...agentsOnDuty(sharing, instructions, accountId)];
    const configured = isObject(routing) && isObject(routing.mailboxes) && isObject(routing.mailboxes[accountId]);
    return {routing: configured ? routing.mailboxes[accountId] : null, onDuty, instructions,
      active: configured || onDuty.length > 0};
  }

  // The facts of one message, as route_duty_mail takes them.
  async function factsOf(accountId, header, duty) {
    const from = text(header.sender_address);
    const trusted = new Set();
    for (const a of duty.onDuty) {
      const senders = duty.instructions[a] && duty.instructions[a].trusted_senders;
      for (const s of Array.isArray(senders) ? senders : []) trusted.add(text(s).trim().toLowerCase());
    }
    let headers = null;
    try {
      const raw = await api.command('get_raw_headers', {message_id: header.id, expected_account_id: accountId});
      headers = raw && raw.headers;
    } catch { /* the thread is then the mail's own */ }
    return {accountId, messageId: header.id, from, author: text(header.author), subject: typeof header.subject === 'string' ? header.subject : null,
      fromClass: senderClass(from, header.known_sender, trusted), threadRoot: threadRootOf(headers, header.header_message_id),
      threadIds: threadIdsOf(headers), namedAgent: namedAgentOf(header.recipients, agents())};
  }

  function routeArgs(mail, namedAgent) {
    const args = {accountId: mail.accountId, from: mail.from};
    if (namedAgent) args.namedAgent = namedAgent;
    if (mail.threadRoot) args.threadRoot = mail.threadRoot;
    if (mail.threadIds && mail.threadIds.length) args.threadIds = mail.threadIds;
    if (mail.fromClass) args.fromClass = mail.fromClass;
    if (mail.subject !== null) args.subject = mail.subject;
    if (Number.isSafeInteger(mail.messageId)) args.messageId = mail.messageId;
    return args;
  }

  const words = (mail) => ({from: mail.from || '?', subject: mail.subject === null || mail.subject === '' ? '—' : mail.subject,
    account: mail.accountId});

  // Does what a decision says; resolves once the duty chat's turn is under way (not its end).
  async function act(decision, mail, duty) {
    if (!isObject(decision)) throw new Error('the duty routing gave no decision');
    if (decision.action === 'agent' && decision.agent) return startDuty(mail, decision.agent, duty, []);
    if (decision.action === 'auto_pick') {
      const candidates = Array.isArray(decision.candidates) ? decision.candidates.map((c) => c.agentname).filter(Boolean) : [];
      if (candidates.length) return offerPick(mail, candidates, duty, []);
      notify('info', 'route.left_no_candidates', words(mail));
      return undefined;
    }
    if (decision.outcome === 'outside_duty_hours') return undefined;  // the duty log carries it
    const chat = !duty.routing || !isObject(duty.routing.escalation) || duty.routing.escalation.chat !== false;
    if (chat) notify('info', decision.outcome === 'escalate_no_candidates' ? 'route.left_no_candidates' : 'route.left_to_you', words(mail));
    return undefined;
  }

  function offerPick(mail, candidates, duty, passed) {
    picks += 1;
    pick({id: picks, mail, candidates, passed,
      choose: (agentname) => chosen(mail, agentname, duty, passed), dismiss: () => {}});
  }

  // The user picked an agent: the decision is asked again naming it, so the log says who took it.
  async function chosen(mail, agentname, duty, passed) {
    try {
      const decision = await api.route(routeArgs(mail, agentname));
      if (isObject(decision) && decision.action === 'agent' && decision.agent === agentname) {
        return await startDuty(mail, agentname, duty, passed);
      }
      return await act(decision, mail, duty);
    } catch (e) {
      notify('error', 'route.failed', {...words(mail), message: message(e)});
      return undefined;
    }
  }

  async function startDuty(mail, agentname, duty, passed) {
    const mine = entryOf(duty.instructions[agentname], mail.accountId);
    const own = isObject(duty.instructions[agentname]) ? duty.instructions[agentname] : {};
    const sessionId = dutySessionId(mail.accountId, mail.threadRoot || mailKey(mail.accountId, {header_message_id: '', id: mail.messageId}), agentname);
    const known = Object.hasOwn(chats, sessionId) || turns.has(sessionId);
    const cap = Number.isInteger(own.new_chats_per_hour) ? own.new_chats_per_hour : null;
    if (!known && cap !== null) {
      const since = now() - HOUR_MS;
      const recent = Object.values(chats).filter((c) => isObject(c) && c.agent === agentname && c.at >= since).length;
      if (recent >= cap) {
        notify('info', 'route.over_cap', {...words(mail), agent: agentname, n: cap});
        return undefined;
      }
    }
    const label = mail.subject === null || mail.subject.trim() === '' ? `✉ ${mail.from}` : `✉ ${mail.subject}`;
    const made = await api.ensure(sessionId, agentname, label.slice(0, 200));
    if (made && made.ok === false) throw new Error((made.error && made.error.message) || 'the duty chat was not made');
    const created = !!(made && made.data && made.data.created);
    if (!known) chats[sessionId] = {at: now(), agent: agentname};
    keep();
    opened({session_id: sessionId, agentname, label: label.slice(0, 200), archived: false, message_count: 0,
      updated_at: String(Math.floor(now() / 1000))}, {created, focus: own.proactive_tab_mode === 'focus'});
    const previous = turns.get(sessionId) || Promise.resolve();
    const turn = previous.then(async () => {
      await idle(sessionId);
      const run = await send({sessionId, agentname, text: dutyText(mail, {level: mine.level, mandate: mine.mandate}),
        offer: async (a) => withDutyPass(await offer(a))});
      await settle(run, mail, agentname, sessionId, duty, passed);
    }).catch((e) => notify('error', 'route.turn_failed', {...words(mail), agent: agentname, message: message(e)}));
    turns.set(sessionId, turn);
    return undefined;
  }

  async function settle(run, mail, agentname, sessionId, duty, passed) {
    if (run && run.error && !run.stopped) {
      notify('error', 'route.turn_failed', {...words(mail), agent: agentname, message: run.error.message || run.error.code});
    }
    const verdict = dutyVerdict(run);
    const event = {kind: 'duty_outcome', verdict: verdict.verdict, ts: now()};
    if (verdict.statement !== null) event.statement = verdict.statement;
    try { await api.record(sessionId, agentname, event); } catch (e) {
      notify('error', 'route.outcome_not_kept', {...words(mail), agent: agentname, message: message(e)});
    }
    if (verdict.verdict !== 'pass') return;
    const tried = [...passed, agentname];
    const rest = duty.onDuty.filter((a) => !tried.includes(a));
    if (rest.length) offerPick(mail, rest, duty, tried);
    else notify('info', 'route.passed_no_one_left', {...words(mail), agent: agentname});
  }

  async function handleMessage(accountId, header) {
    const start = {accountId, messageId: header.id, from: text(header.sender_address),
      subject: typeof header.subject === 'string' ? header.subject : null};
    try {
      const duty = await dutyOf(accountId);
      if (!duty.active) return;
      const mail = await factsOf(accountId, header, duty);
      const decision = await api.route(routeArgs(mail, mail.namedAgent));
      await act(decision, mail, duty);
    } catch (e) {
      notify('error', 'route.failed', {...words(start), message: message(e)});
    }
  }

  // One event frame of the mail bridge ({type, event, payload}); resolves once each new message
  // was routed and its duty chat, if any, started.
  function handleEvent(frame) {
    if (!isObject(frame) || frame.event !== NEW_MAIL_EVENT || !isObject(frame.payload)) return Promise.resolve();
    const accountId = text(frame.payload.account_id);
    const list = Array.isArray(frame.payload.messages) ? frame.payload.messages : [];
    const work = [];
    for (const header of list) {
      if (!accountId || !isObject(header) || !Number.isSafeInteger(header.id)) continue;
      // Mail the client holds as junk is nobody's duty.
      if (header.junk === true) continue;
      const key = mailKey(accountId, header);
      if (marks.has(key)) continue;
      marks.add(key);
      work.push(header);
    }
    if (!work.length) return Promise.resolve();
    keep();
    return Promise.all(work.map((h) => handleMessage(accountId, h))).then(() => undefined);
  }

  // The mail events the bridge kept while nobody followed them (the window locked, the page not
  // loaded yet), oldest first; what was handled already is not handled again.
  async function catchUp() {
    let kept = null;
    try { kept = await api.recent(); } catch { return; }
    const events = isObject(kept) && Array.isArray(kept.events) ? kept.events : [];
    await Promise.all(events.filter((e) => isObject(e) && e.event === NEW_MAIL_EVENT).map((e) => handleEvent(e)));
  }

  // Every duty turn started so far has settled.
  const settled = () => Promise.all([...turns.values()]).then(() => undefined);

  return {handleEvent, catchUp, settled};
}

// Resolves once `sessionId` has no turn of the user's under way.
export async function waitIdle(sessionId, answering = null, pause = (ms) => new Promise((r) => setTimeout(r, ms))) {
  const busy = answering ?? (await turnCode()).isAnswering;
  while (busy(sessionId)) await pause(500);
}
