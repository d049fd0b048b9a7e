// Arriving mail handed to the agent on duty: the mail's facts as the decision takes them, what the
// page does with each decision, a message handled once, and failures said in words.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {createMailRouter, dutySessionId, dutyVerdict, namedAgentOf, senderClass, threadIdsOf, threadRootOf,
  withDutyPass} from '../src/mail-route.js';
import {MAIL_ROUTE_TEXTS} from '../src/texts-mail-route.js';
import {NO_TOOLS} from '../src/tools.js';

test('the sender, its class, the thread root and the agent a mail names', () => {
  // The bridge gives each new mail its bare sender address and the contact holding it.
  const user = {display_name: 'Me', description: '', owner: 'user', owner_name: ''};
  const ann = {display_name: 'Ann', description: '', owner: 'external', owner_name: ''};
  const trusted = new Set(['tina@x.org', 'me@home.org']);
  for (const [address, known, kind] of [['me@home.org', user, 'user_own'], ['tina@x.org', null, 'trusted'],
    ['ann@x.org', ann, 'known'], ['tina@x.org', ann, 'trusted'], ['nobody@x.org', null, null], ['', null, null]]) {
    assert.equal(senderClass(address, known, trusted), kind, address);
  }
  assert.equal(senderClass('ann@x.org', ann, null), 'known');
  assert.equal(senderClass('ann@x.org', null, null), null);
  for (const [headers, own, root] of [
    [{references: ['<a@x> <b@x>'], 'in-reply-to': ['<b@x>']}, 'c@x', 'a@x'],
    [{references: ['<a@x>', '<b@x>']}, 'c@x', 'a@x'],
    [{'in-reply-to': ['<b@x>']}, 'c@x', 'b@x'],
    [{references: ['not an id']}, '<c@x>', 'c@x'],
    [null, 'c@x', 'c@x'],
    [{}, '', null],
  ]) {
    assert.equal(threadRootOf(headers, own), root, JSON.stringify(headers));
  }
  // The thread's earlier mail, for the owner's lookup: References oldest first, then the mail
  // answered, each once; the mail's own id is not among them.
  for (const [headers, ids] of [
    [{references: ['<a@x> <b@x>'], 'in-reply-to': ['<b@x>']}, ['a@x', 'b@x']],
    [{references: ['<a@x>', '<b@x>\r\n <c@x>'], 'in-reply-to': ['<d@x>']}, ['a@x', 'b@x', 'c@x', 'd@x']],
    [{'in-reply-to': '<b@x>'}, ['b@x']],
    [{references: ['not an id'], 'message-id': ['<c@x>']}, []],
    [null, []],
  ]) {
    assert.deepEqual(threadIdsOf(headers), ids, JSON.stringify(headers));
  }
  const agents = [{agentname: 'scribe', display_name: 'Scribe'}, {agentname: 'ivra', display_name: 'Ivra'}];
  for (const [recipients, named] of [[['Scribe <ada@x.org>'], 'scribe'], [['"ivra" <ada@x.org>'], 'ivra'],
    [['ada@x.org', 'Ada <ada@x.org>'], null], [['Scribe <a@x>', 'Ivra <b@x>'], null], [['scribe@x.org'], null], [null, null]]) {
    assert.equal(namedAgentOf(recipients, agents), named, JSON.stringify(recipients));
  }
});

test('a settled duty run gives its verdict from its tool results and its last words', () => {
  const tool = (name, error = false) => ({role: 'tool', name, content: '{}', error});
  for (const [run, verdict] of [
    [{steps: [tool('duty_pass')], roundText: 'Not mine: invoices go to Ivra.'}, {verdict: 'pass', statement: 'Not mine: invoices go to Ivra.'}],
    [{steps: [tool('duty_pass')], roundText: ''}, {verdict: 'pass', statement: null}],
    [{steps: [tool('duty_pass', true), tool('mail_send')], roundText: 'Sent.'}, {verdict: 'handled', statement: null}],
    [{steps: [tool('mail_send', true)], roundText: 'I could not send it.'}, {verdict: 'no_action', statement: null}],
    [{steps: [], roundText: '  ', text: ''}, {verdict: 'none', statement: null}],
    [null, {verdict: 'none', statement: null}],
  ]) {
    assert.deepEqual(dutyVerdict(run), verdict, JSON.stringify(run));
  }
  assert.equal(dutyVerdict({steps: [tool('duty_pass')], roundText: 'x'.repeat(900)}).statement.length, 500);
  const offer = withDutyPass(NO_TOOLS);
  assert.deepEqual(offer.routes.get('duty_pass'), {plugin_id: 'thunderbird', tool_name: 'duty_pass', requires_approval: false});
  assert.deepEqual(offer.definitions.map((d) => d.name), ['duty_pass']);
  assert.equal(withDutyPass(offer), offer);
});

const ACCOUNT = 'account1';
// A new mail's header as the bridge hands it on: the add-on's fields and the sender's facts.
const BOB = {display_name: 'Bob', description: '', owner: 'external', owner_name: ''};
const header = (id, more = {}) => ({id, subject: `Invoice ${id}`, author: 'Bob <bob@example.com>', recipients: ['Ada <ada@x.org>'],
  header_message_id: `m${id}@example.com`, junk: false, sender_address: 'bob@example.com', known_sender: BOB, ...more});
const newMail = (messages, account = ACCOUNT) => ({type: 'event', event: 'new-mail', payload: {account_id: account, folder_id: 'f', messages}});

class Storage {
  constructor() { this.items = new Map(); }
  getItem(k) { return this.items.has(k) ? this.items.get(k) : null; }
  setItem(k, v) { this.items.set(k, String(v)); }
}

// The back end as the commands answer, and the page's other ends, recording what was asked.
function world({decide, routing = {}, shared = ['scribe', 'ivra'], levels = {scribe: 'draft', ivra: 'full'}, instructions = {},
  run = () => ({steps: [], roundText: 'Done.', text: 'Done.'}), fail = {}, storage = new Storage(), threads = {}, kept = []} = {}) {
  const calls = [];
  const notices = [];
  const picks = [];
  const opened = [];
  let clock = 1_700_000_000_000;
  const thrown = (name) => { if (fail[name]) throw new Error(fail[name]); };
  const api = {
    routing: async () => { thrown('routing'); return {mailboxes: routing}; },
    sharing: async () => ({by_account: {[ACCOUNT]: shared}, by_email: {}}),
    instructions: async (a) => ({mailboxes: levels[a] ? {[ACCOUNT]: {level: levels[a], mandate: `${a}'s mandate`}} : {}, ...(instructions[a] || {})}),
    recent: async () => { thrown('recent'); return {events: kept}; },
    command: async (cmd, params) => {
      calls.push(['command', cmd, params]);
      thrown('command');
      return {headers: {references: [`<${threads[params.message_id] || `root-of-${params.message_id}`}@example.com>`],
        'in-reply-to': [`<parent-of-${params.message_id}@example.com>`]}};
    },
    route: async (args) => { calls.push(['route', args]); thrown('route'); return decide(args); },
    ensure: async (id, agent, label) => {
      calls.push(['ensure', id, agent, label]);
      if (fail.ensure) return {ok: false, error: {message: fail.ensure}};
      const created = !calls.some((c) => c[0] === 'ensure' && c[1] === id && c !== calls[calls.length - 1]);
      return {ok: true, data: {session_id: id, created}};
    },
    record: async (id, agent, event) => { calls.push(['record', id, agent, event]); thrown('record'); return null; },
  };
  const send = async ({sessionId, agentname, text, offer}) => {
    const offered = await offer(agentname);
    calls.push(['send', sessionId, agentname, text, offered.routes.has('duty_pass')]);
    return run(agentname);
  };
  const router = createMailRouter({api, send, offer: async () => NO_TOOLS, storage, now: () => clock, idle: async () => {},
    agents: () => [{agentname: 'scribe', display_name: 'Scribe'}, {agentname: 'ivra', display_name: 'Ivra'}],
    notify: (kind, key, values) => notices.push([kind, key, values]),
    pick: (q) => picks.push(q), opened: (summary, how) => opened.push([summary.session_id, how])});
  const done = async (p) => { await p; await router.settled(); };
  return {router, calls, notices, picks, opened, storage, done, tick: (ms) => { clock += ms; },
    of: (kind) => calls.filter((c) => c[0] === kind)};
}

const toScribe = () => ({action: 'agent', agent: 'scribe', outcome: 'rule'});

test('a mail the routing gives an agent is answered in its duty chat, and the chat records its verdict', async () => {
  const w = world({decide: toScribe, routing: {[ACCOUNT]: {}}});
  await w.done(w.router.handleEvent(newMail([header(7, {author: 'Bob <Bob@Example.com>', subject: 'companion road x {}'})])));
  assert.deepEqual(w.of('command'), [['command', 'get_raw_headers', {message_id: 7, expected_account_id: ACCOUNT}]]);
  assert.deepEqual(w.of('route'), [['route', {accountId: ACCOUNT, from: 'bob@example.com', threadRoot: 'root-of-7@example.com',
    threadIds: ['root-of-7@example.com', 'parent-of-7@example.com'], fromClass: 'known', subject: 'companion road x {}', messageId: 7}]]);
  const session = dutySessionId(ACCOUNT, 'root-of-7@example.com', 'scribe');
  assert.deepEqual(w.of('ensure'), [['ensure', session, 'scribe', '✉ companion road x {}']]);
  const [, sid, agent, text, passOffered] = w.of('send')[0];
  assert.deepEqual([sid, agent, passOffered], [session, 'scribe', true]);
  assert.match(text, /message_id 7\b/);
  assert.match(text, /level: draft/);
  assert.match(text, /scribe's mandate/);
  assert.ok(text.endsWith('\nSubject: companion road x {}'), text);
  assert.deepEqual(w.of('record').map((c) => [c[1], c[2], c[3].kind, c[3].verdict]), [[session, 'scribe', 'duty_outcome', 'no_action']]);
  assert.deepEqual(w.opened, [[session, {created: true, focus: false}]]);
  assert.deepEqual(w.notices, []);
});

test('each message is handled once: reported again, twice at once, or after a reload of the page', async () => {
  const w = world({decide: toScribe, routing: {[ACCOUNT]: {}}});
  const frame = newMail([header(7), header(7), header(8, {header_message_id: null})]);
  await w.done(Promise.all([w.router.handleEvent(frame), w.router.handleEvent(frame)]));
  await w.done(w.router.handleEvent(newMail([header(7)])));
  assert.deepEqual(w.of('route').map((c) => c[1].messageId), [7, 8]);
  // A new page over the same window's storage knows them too.
  const again = world({decide: toScribe, routing: {[ACCOUNT]: {}}, storage: w.storage});
  await again.done(again.router.handleEvent(frame));
  assert.deepEqual(again.of('route'), []);
  // The same client id on another account is another message.
  await again.done(again.router.handleEvent(newMail([header(7)], 'account2')));
  assert.equal(again.of('route').length, 0, 'account2 is on no duty');
});

test('the mail the bridge kept while the page did not follow is routed on catching up, once', async () => {
  const kept = [{at: 1, event: 'new-mail', payload: newMail([header(21), header(22)]).payload},
    {at: 2, event: 'send-to-chat', payload: {}}, {at: 3, event: 'new-mail', payload: newMail([header(22)]).payload}];
  const w = world({decide: toScribe, routing: {[ACCOUNT]: {}}, kept});
  await w.done(Promise.all([w.router.catchUp(), w.router.handleEvent(newMail([header(21)]))]));
  assert.deepEqual(w.of('route').map((c) => c[1].messageId).sort(), [21, 22]);
  const failing = world({decide: toScribe, routing: {[ACCOUNT]: {}}, fail: {recent: 'Command not found'}});
  await failing.done(failing.router.catchUp());
  assert.deepEqual([failing.of('route'), failing.notices], [[], []]);
});

test('only mail of an account on duty is routed, and never junk or other events', async () => {
  const cases = [
    [{routing: {}, shared: []}, newMail([header(1)]), 0],                         // no routing, nobody on duty
    [{routing: {}, shared: ['scribe'], levels: {}}, newMail([header(1)]), 0],     // shared, but off duty
    [{routing: {}, shared: ['scribe']}, newMail([header(1)]), 1],                 // an agent on duty
    [{routing: {[ACCOUNT]: {}}, shared: []}, newMail([header(1)]), 1],            // the routing names the account
    [{routing: {[ACCOUNT]: {}}}, newMail([header(1, {junk: true})]), 0],
    [{routing: {[ACCOUNT]: {}}}, {type: 'event', event: 'send-to-chat', payload: {account_id: ACCOUNT, messages: [header(1)]}}, 0],
    [{routing: {[ACCOUNT]: {}}}, newMail([header(1, {id: '1'})]), 0],
    [{routing: {[ACCOUNT]: {}}}, newMail([header(1)], ''), 0],
  ];
  for (const [setup, frame, routed] of cases) {
    const w = world({decide: toScribe, ...setup});
    await w.done(w.router.handleEvent(frame));
    assert.equal(w.of('route').length, routed, JSON.stringify([setup, frame.event]));
  }
});

test('the same thread continues its duty chat; another thread gets its own; a chat cap leaves the mail to the user', async () => {
  const w = world({decide: toScribe, routing: {[ACCOUNT]: {}}, threads: {1: 't', 2: 't', 3: 'u', 4: 'v', 5: 'w'},
    instructions: {scribe: {new_chats_per_hour: 2, proactive_tab_mode: 'focus'}}});
  const sessions = () => w.of('send').map((c) => c[1]);
  await w.done(w.router.handleEvent(newMail([header(1)])));
  await w.done(w.router.handleEvent(newMail([header(2, {subject: 'Re: Invoice 1'})])));
  const thread = dutySessionId(ACCOUNT, 't@example.com', 'scribe');
  assert.deepEqual(sessions(), [thread, thread], "the thread's next mail continues its chat");
  assert.deepEqual(w.opened.map((o) => o[1]), [{created: true, focus: true}, {created: false, focus: true}]);
  await w.done(w.router.handleEvent(newMail([header(3)])));
  await w.done(w.router.handleEvent(newMail([header(4)])));
  assert.deepEqual(sessions().slice(2), [dutySessionId(ACCOUNT, 'u@example.com', 'scribe')], 'the third thread is over the cap of 2');
  assert.deepEqual(w.notices.map((n) => [n[1], n[2].agent, n[2].n]), [['route.over_cap', 'scribe', 2]]);
  w.tick(3600 * 1000 + 1);
  await w.done(w.router.handleEvent(newMail([header(5)])));
  assert.equal(sessions().at(-1), dutySessionId(ACCOUNT, 'w@example.com', 'scribe'), 'an hour later a new chat may open again');
});

test('the sender and its class come from what the bridge tells of each new mail', async () => {
  const w = world({decide: toScribe, routing: {[ACCOUNT]: {}}, instructions: {scribe: {trusted_senders: [' Tina@X.org ']}}});
  const me = {display_name: 'Me', description: '', owner: 'user', owner_name: ''};
  await w.done(w.router.handleEvent(newMail([
    header(21, {author: 'Me <ME@home.org>', sender_address: 'me@home.org', known_sender: me}),
    header(22, {author: 'Tina <tina@x.org>', sender_address: 'tina@x.org', known_sender: null}),
    header(23, {author: 'Zed <zed@x.org>', sender_address: 'zed@x.org', known_sender: null}),
    header(24, {author: undefined, sender_address: undefined, known_sender: undefined}),
  ])));
  const facts = Object.fromEntries(w.of('route').map(([, a]) => [a.messageId, [a.from, a.fromClass || null]]));
  assert.deepEqual(facts, {21: ['me@home.org', 'user_own'], 22: ['tina@x.org', 'trusted'], 23: ['zed@x.org', null], 24: ['', null]});
});

test('a mail addressed to an agent by name names it to the decision', async () => {
  const w = world({decide: (args) => ({action: 'agent', agent: args.namedAgent, outcome: 'named'}), routing: {[ACCOUNT]: {}}});
  await w.done(w.router.handleEvent(newMail([header(3, {recipients: ['Ivra <ada@x.org>'], subject: ''})])));
  assert.deepEqual(w.of('route')[0][1], {accountId: ACCOUNT, from: 'bob@example.com', namedAgent: 'ivra', threadRoot: 'root-of-3@example.com',
    threadIds: ['root-of-3@example.com', 'parent-of-3@example.com'], fromClass: 'known', subject: '', messageId: 3});
  assert.deepEqual(w.of('send').map((c) => c[2]), ['ivra']);
  assert.equal(w.of('ensure')[0][3], '✉ bob@example.com', 'a chat of a mail without subject is named by its sender');
});

test('an automatic pick asks the user, and the picked agent answers under a decision naming it', async () => {
  const w = world({decide: (args) => (args.namedAgent ? {action: 'agent', agent: args.namedAgent, outcome: 'named'}
    : {action: 'auto_pick', outcome: 'auto_pick', candidates: [{agentname: 'scribe', level: 'draft'}, {agentname: 'ivra', level: 'full'}]})});
  await w.done(w.router.handleEvent(newMail([header(5)])));
  assert.equal(w.picks.length, 1);
  assert.deepEqual(w.picks[0].candidates, ['scribe', 'ivra']);
  assert.deepEqual(w.of('send'), []);
  await w.picks[0].choose('ivra');
  await w.router.settled();
  assert.equal(w.of('route')[1][1].namedAgent, 'ivra');
  assert.deepEqual(w.of('send').map((c) => c[2]), ['ivra']);
});

test('an agent that passes leaves the other agents on duty to the user\'s pick, and the last pass the mail itself', async () => {
  const passes = (agent) => ({steps: [{role: 'tool', name: 'duty_pass', content: '{}', error: false}], roundText: `${agent} passes.`});
  const w = world({decide: (args) => ({action: 'agent', agent: args.namedAgent || 'scribe', outcome: args.namedAgent ? 'named' : 'rule'}),
    routing: {[ACCOUNT]: {}}, run: passes});
  await w.done(w.router.handleEvent(newMail([header(6)])));
  assert.deepEqual(w.of('record')[0][3], {kind: 'duty_outcome', verdict: 'pass', ts: 1_700_000_000_000, statement: 'scribe passes.'});
  assert.equal(w.picks.length, 1);
  assert.deepEqual([w.picks[0].candidates, w.picks[0].passed], [['ivra'], ['scribe']]);
  await w.picks[0].choose('ivra');
  await w.router.settled();
  assert.equal(w.picks.length, 1, 'nobody is left to offer');
  assert.deepEqual(w.notices.map((n) => [n[1], n[2].agent]), [['route.passed_no_one_left', 'ivra']]);
});

test('an escalation is said in words when the routing asks by chat, never outside the reply hours', async () => {
  for (const [decision, routing, said] of [
    [{action: 'escalate', outcome: 'escalate'}, {}, 'route.left_to_you'],
    [{action: 'escalate', outcome: 'escalate_no_candidates'}, {}, 'route.left_no_candidates'],
    [{action: 'escalate', outcome: 'escalate'}, {escalation: {chat: false, mail: true}}, null],
    [{action: 'escalate', outcome: 'outside_duty_hours'}, {}, null],
    [{action: 'auto_pick', outcome: 'auto_pick'}, {}, 'route.left_no_candidates'],
  ]) {
    const w = world({decide: () => decision, routing: {[ACCOUNT]: routing}});
    await w.done(w.router.handleEvent(newMail([header(9, {subject: 'Quarterly figures'})])));
    assert.deepEqual(w.notices.map((n) => n[1]), said ? [said] : [], JSON.stringify(decision));
    if (said) assert.deepEqual(w.notices[0][2], {from: 'bob@example.com', subject: 'Quarterly figures', account: ACCOUNT});
    assert.deepEqual(w.of('send'), []);
  }
});

test('failures on the way are said in words, and what still can go on does', async () => {
  for (const [fail, run, said, sent] of [
    [{route: 'QuillmereData directory not found.'}, undefined, ['route.failed', 'QuillmereData directory not found.'], 0],
    [{routing: 'cannot read the routing'}, undefined, ['route.failed', 'cannot read the routing'], 0],
    [{ensure: 'invalid session id'}, undefined, ['route.failed', 'invalid session id'], 0],
    [{command: 'Thunderbird bridge is not linked'}, undefined, null, 1],
    [{}, () => ({steps: [], roundText: '', error: {code: 'provider_error', message: 'LLM call failed: 500'}}),
      ['route.turn_failed', 'LLM call failed: 500'], 1],
    [{record: 'vault locked'}, undefined, ['route.outcome_not_kept', 'vault locked'], 1],
  ]) {
    const w = world({decide: toScribe, routing: {[ACCOUNT]: {}}, fail, ...(run ? {run} : {})});
    await w.done(w.router.handleEvent(newMail([header(11)])));
    assert.deepEqual(w.notices.map((n) => [n[1], n[2].message]), said ? [said] : [], JSON.stringify(fail));
    assert.equal(w.of('send').length, sent, JSON.stringify(fail));
    if (fail.command) {
      assert.equal('threadRoot' in w.of('route')[0][1], true, 'without the headers the thread is the mail\'s own');
      assert.equal('threadIds' in w.of('route')[0][1], false);
    }
  }
});

test('every text is there in the five languages with the same placeholders', () => {
  for (const [key, row] of Object.entries(MAIL_ROUTE_TEXTS)) {
    assert.equal(row.length, 5, key);
    const names = (s) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort().join(',');
    for (const s of row) assert.equal(names(s), names(row[0]), `${key}: ${s}`);
  }
});
