// Mail duty's page logic: a mailbox's routing between the stored record, the form and its words;
// an agent's mandates; signatures between the editor and the stored entry, and their preview; the
// duty log's entries in words and live.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {JSDOM} from 'jsdom';
import {
  agentsOnDuty, hoursWords, htmlFromPlain, logoPath, logoToken, moveRule, outcomeWords, parseTime, plainFromHtml,
  routingOf, routingRecord, routingWords, signatoriesOf, signatureArgs, signatureFields, signaturePreview, verdictLine,
  perHourTyped, withAgentWide, withEntry, withLiveEntry, withRouting, wordsForAgent,
} from '../src/mail-duty.js';
import {MAIL_DUTY_TEXTS} from '../src/texts-mail-duty.js';

const HASH = 'ab'.repeat(32);

test('a stored routing reads into the form and back unchanged; a mailbox without one gets the defaults', () => {
  const stored = {
    rules: [
      {sender_match: {exact: ' ann@example.org '}, agent: 'ivra'},
      {sender_match: {domain: '@example.com'}, agent: 'veska'},
      {sender_match: 'known_contact', agent: 'team/scribe'},
    ],
    fallback: {mode: 'designated', agent: 'ivra'},
    escalation: {chat: false, mail: true, mail_address: 'me@example.org'},
    hours: {enabled: true, start: '22:00', end: '06:00'},
  };
  const config = {mailboxes: {acc1: stored, acc2: {}}};
  const form = routingOf(config, 'acc1');
  assert.deepEqual(form.rules.map((r) => [r.kind, r.value, r.agent]),
    [['exact', ' ann@example.org ', 'ivra'], ['domain', '@example.com', 'veska'], ['known_contact', '', 'team/scribe']]);
  assert.deepEqual(routingRecord(form), stored);
  // Saving one mailbox leaves the others as stored.
  const next = withRouting(config, 'acc1', {...form, rules: []});
  assert.deepEqual(next.mailboxes.acc2, {});
  assert.equal('rules' in next.mailboxes.acc1, false);

  const none = routingOf({}, 'missing');
  assert.deepEqual(none, {rules: [], fallback: {mode: 'escalate', agent: ''}, escalation: {chat: true, mail: false, mail_address: ''},
    hours: {enabled: false, start: '08:00', end: '20:00'}});
  // Empty optional texts are left out, so a designated fallback without an agent stays agent-less.
  assert.deepEqual(routingRecord({...none, fallback: {mode: 'designated', agent: ''}}),
    {fallback: {mode: 'designated'}, escalation: {chat: true, mail: false}, hours: {enabled: false, start: '08:00', end: '20:00'}});
  // A value a check would refuse goes as typed: the back end says what is wrong with it.
  assert.deepEqual(routingRecord({...none, rules: [{kind: 'domain', value: 'no dot', agent: 'Bad'}]}).rules,
    [{sender_match: {domain: 'no dot'}, agent: 'Bad'}]);
});

test('rules move within the list and stay put at its ends', () => {
  const rules = ['a', 'b', 'c'];
  assert.deepEqual(moveRule(rules, 1, -1), ['b', 'a', 'c']);
  assert.deepEqual(moveRule(rules, 1, 1), ['a', 'c', 'b']);
  assert.equal(moveRule(rules, 0, -1), rules);
  assert.equal(moveRule(rules, 2, 1), rules);
});

test('times of day parse as the routing parses them; hours in words follow', () => {
  const cases = [['8:5', 485], ['08:30', 510], [' 20:00 ', 1200], ['24:00', null], ['12:60', null], ['12', null],
    ['12:30:00', null], ['08 : 30', null], ['-1:00', null], ['', null]];
  for (const [value, minutes] of cases) assert.equal(parseTime(value), minutes, value);
  const hours = [
    [{enabled: false, start: 'x', end: 'y'}, 'duty.w_hours_always'],
    [{enabled: true, start: '08:00', end: '20:00'}, 'duty.w_hours_between'],
    [{enabled: true, start: '22:00', end: '6:00'}, 'duty.w_hours_overnight'],
    [{enabled: true, start: '09:00', end: '09:00'}, 'duty.w_hours_always'],
    [{enabled: true, start: 'soon', end: '20:00'}, 'duty.w_hours_always'],
  ];
  for (const [h, key] of hours) assert.equal(hoursWords(h)[0], key, JSON.stringify(h));
  assert.deepEqual(hoursWords({enabled: true, start: '22:00', end: '6:00'})[1], {start: '22:00', end: '06:00'});
});

test('the routing in words says each rule, who is passed over, the fallback, how the user is asked', () => {
  const names = {ivra: 'Ivra', veska: 'Veska'};
  const nameOf = (a) => names[a];
  const base = routingOf({}, 'x');
  const cases = [
    [{}, null, ['duty.w_first', 'duty.w_fallback_escalate', 'duty.w_escalate_chat', 'duty.w_hours_always']],
    [{rules: [{kind: 'domain', value: ' @@example.com ', agent: 'veska'}, {kind: 'known_contact', value: '', agent: 'ivra'}],
      fallback: {mode: 'designated', agent: 'veska'}}, new Set(['ivra']),
    ['duty.w_first', 'duty.w_rule_domain', 'duty.w_not_on_duty', 'duty.w_rule_known', 'duty.w_fallback_designated',
      'duty.w_not_on_duty', 'duty.w_escalate_chat', 'duty.w_hours_always']],
    [{fallback: {mode: 'designated', agent: ''}, escalation: {chat: false, mail: true, mail_address: ' '}}, null,
      ['duty.w_first', 'duty.w_fallback_designated_none', 'duty.w_escalate_none', 'duty.w_escalate_no_address', 'duty.w_hours_always']],
    [{fallback: {mode: 'auto_pick', agent: ''}, escalation: {chat: true, mail: true, mail_address: 'me@x.org'}}, null,
      ['duty.w_first', 'duty.w_fallback_auto_pick', 'duty.w_escalate_chat_mail', 'duty.w_hours_always']],
    [{escalation: {chat: false, mail: true, mail_address: 'me@x.org'}}, null,
      ['duty.w_first', 'duty.w_fallback_escalate', 'duty.w_escalate_mail', 'duty.w_hours_always']],
  ];
  for (const [patch, onDuty, keys] of cases) {
    const lines = routingWords({...base, ...patch}, nameOf, onDuty);
    assert.deepEqual(lines.map(([k]) => k), keys, JSON.stringify(patch));
    for (const [k] of lines) assert.ok(MAIL_DUTY_TEXTS[k], k);
  }
  const lines = routingWords({...base, ...cases[1][0]}, nameOf, new Set(['ivra']));
  assert.deepEqual(lines[1][1], {agent: 'Veska', value: 'example.com'});
  assert.deepEqual(lines[2][1], {agent: 'Veska'});
  // An agent's own page lists only what names it.
  const mine = wordsForAgent({...base, ...cases[1][0]}, 'veska', nameOf);
  assert.deepEqual(mine.map(([k]) => k), ['duty.w_rule_domain', 'duty.w_fallback_designated', 'duty.w_hours_always']);
  const overnight = {...base, ...cases[1][0], hours: {enabled: true, start: '22:00', end: '06:00'}};
  assert.deepEqual(wordsForAgent(overnight, 'ivra', nameOf).map(([k]) => k), ['duty.w_rule_known', 'duty.w_hours_overnight']);
  assert.deepEqual(wordsForAgent(base, 'veska', nameOf), []);
});

test('an agent is on duty on a mailbox shared with it where its level is not off', () => {
  const sharing = {by_account: {acc: ['ivra', 'veska', 'scribe']}, by_email: {}};
  const instructions = {
    ivra: {mailboxes: {acc: {level: 'draft'}}},
    veska: {mailboxes: {acc: {level: 'off', prompt_block: true}}},
    scribe: null,
    nova: {mailboxes: {acc: {level: 'full'}}},
  };
  assert.deepEqual([...agentsOnDuty(sharing, instructions, 'acc')], ['ivra']);
  assert.deepEqual([...agentsOnDuty(sharing, instructions, 'other')], []);
  assert.deepEqual([...agentsOnDuty(null, instructions, 'acc')], []);
});

test('mandate edits keep what they do not touch and drop an entry back at its defaults', () => {
  const config = {mailboxes: {a: {level: 'trusted', mandate: 'Answer invoices', rows: false}, b: {level: 'report'}},
    trusted_senders: ['boss@x.org']};
  const prompt = withEntry(config, 'a', {prompt_block: true});
  assert.deepEqual(prompt.mailboxes.a, {level: 'trusted', mandate: 'Answer invoices', rows: false, prompt_block: true});
  assert.deepEqual(prompt.trusted_senders, ['boss@x.org']);
  assert.deepEqual(withEntry(config, 'b', {level: 'off'}).mailboxes, {a: config.mailboxes.a});
  assert.deepEqual(withEntry({mailboxes: {}}, 'c', {mandate: 'Watch'}).mailboxes, {c: {level: 'off', mandate: 'Watch'}});
  assert.deepEqual(config.mailboxes.b, {level: 'report'}, 'the loaded record is not changed in place');

  const cases = [
    [{senders: ' a@x.org \n\n b@y.org', perHour: '', tabMode: ''}, {trusted_senders: ['a@x.org', 'b@y.org']}],
    [{senders: '', perHour: '12', tabMode: 'focus'}, {new_chats_per_hour: 12, proactive_tab_mode: 'focus'}],
    // A cap the back end refuses reaches it as typed, so its own words say why.
    [{senders: '', perHour: '0', tabMode: 'elsewhere'}, {new_chats_per_hour: 0}],
  ];
  for (const [wide, expected] of cases) {
    const next = withAgentWide({...config, new_chats_per_hour: 5, proactive_tab_mode: 'background'}, wide);
    assert.deepEqual({...next, mailboxes: undefined}, {mailboxes: undefined, ...expected}, JSON.stringify(wide));
    assert.equal(next.mailboxes, config.mailboxes);
  }
  // What the command layer could not even read as a number is refused in the page, in words.
  for (const [typed, ok] of [['', true], [' 12 ', true], ['0', true], ['twelve', false], ['1.5', false], ['-3', false]]) {
    assert.equal(perHourTyped(typed), ok, typed);
  }
});

test('plain text becomes signature HTML and is recognised again; HTML of its own stays HTML', () => {
  const plain = ['Ada Lovelace\nAnalyst <ada@example.org>', 'Tom & "Jerry" \'s', '', 'one\r\ntwo'];
  for (const p of plain) assert.equal(plainFromHtml(htmlFromPlain(p)), p.replace(/\r\n/g, '\n'), p);
  assert.equal(htmlFromPlain('a <b>\nc'), 'a &lt;b&gt;<br>c');
  for (const html of ['<b>Ada</b>', 'Ada<br/>', 'x &amp;amp; y > z', 'a&nbsp;b']) assert.equal(plainFromHtml(html), null, html);
});

test('a signature goes from the editor to the stored entry and back, its logo in the place chosen', () => {
  const cases = [
    [{format: 'plain', text: 'Ada\nAnalyst', logo: HASH, position: 'above'},
      {html: `<div>${logoToken(HASH)}</div>Ada<br>Analyst`, logoHash: HASH, logoPosition: 'above'}],
    [{format: 'html', text: '<b>Ada</b>', logo: HASH, position: 'below', agentsMayUse: true},
      {html: `<b>Ada</b><div>${logoToken(HASH)}</div>`, logoHash: HASH, logoPosition: 'below', agentsMayUse: true}],
    // HTML that places the token itself gets no second logo.
    [{format: 'html', text: `<img src="${logoToken(HASH)}"> Ada`, logo: HASH, position: 'above'},
      {html: `<img src="${logoToken(HASH)}"> Ada`, logoHash: HASH, logoPosition: 'above'}],
    [{format: 'plain', text: 'Ada', logo: null, position: 'above'}, {html: 'Ada'}],
  ];
  for (const [fields, args] of cases) {
    assert.deepEqual(signatureArgs(fields), args, JSON.stringify(fields));
    const back = signatureFields({html: args.html, logo: args.logoHash ?? null, logo_position: args.logoPosition ?? null,
      agents_may_use: !!args.agentsMayUse});
    assert.deepEqual(back, {agentsMayUse: false, ...fields, position: fields.logo ? fields.position : 'below'});
  }
  // An entry stored elsewhere (no position, a reference that is no hash) opens as it is stored.
  assert.deepEqual(signatureFields({html: 'Hi [[QM_SIG_LOGO:x]]', logo: 'x', logo_position: null}),
    {format: 'plain', text: 'Hi [[QM_SIG_LOGO:x]]', logo: 'x', position: 'below', agentsMayUse: false});
});

test('an account\'s signatories: the user first, then the agents, then others stored', () => {
  const map = {acc: {zed: {html: 'Z'}, user: {html: 'U', logo: null, logo_position: null}}};
  assert.deepEqual(signatoriesOf(map, 'acc', ['ivra']).map(({id, entry}) => [id, entry && entry.html]),
    [['user', 'U'], ['ivra', null], ['zed', 'Z']]);
  assert.deepEqual(signatoriesOf({}, 'acc', []).map((r) => r.id), ['user']);
});

test('a logo is looked for only under its hash in the logo folder', () => {
  assert.equal(logoPath('/d/QuillmereData/', HASH), `/d/QuillmereData/user/USER/signature_logos/${HASH}.png`);
  for (const ref of ['../../secrets', HASH.toUpperCase(), HASH.slice(1), `${HASH}/x`, null]) assert.equal(logoPath('/d', ref), null, String(ref));
  assert.equal(logoPath(null, HASH), null);
});

test('a signature preview keeps plain formatting only and shows the logo where its token stands', () => {
  const doc = new JSDOM('').window.document;
  const url = 'data:image/png;base64,iVBORw0KGgo=';
  const render = (html, logoUrl = url) => {
    const box = doc.createElement('div');
    box.appendChild(signaturePreview(doc, html, HASH, logoUrl));
    return box;
  };
  const hostile = render('<b onclick="x()">Ada</b><script>alert(1)</script><style>*{}</style><a href="javascript:x()">site</a>'
    + '<img src="https://tracker.example/p.png" onerror="x()"><iframe src="https://x"></iframe><custom-tag>kept text</custom-tag>');
  assert.equal(hostile.innerHTML, '<b>Ada</b><span>site</span>kept text');

  const withLogo = render(`<p style="color:red">Ada</p>${logoToken(HASH)}<img src="${logoToken(HASH)}" width="9000">`);
  assert.equal(withLogo.querySelectorAll('img.signature-logo').length, 2);
  assert.ok([...withLogo.querySelectorAll('img')].every((i) => i.getAttribute('src') === url && !i.hasAttribute('width')));
  assert.equal(withLogo.querySelector('p').getAttribute('style'), null);

  // Without the logo's data (or with an address that is not one) the token is left out.
  for (const bad of [null, 'https://example.org/logo.png']) {
    const box = render(`Ada ${logoToken(HASH)}!`, bad);
    assert.equal(box.innerHTML, 'Ada !', String(bad));
  }
});

test('duty log entries in words, live ones put first for the mailbox shown', () => {
  const nameOf = (a) => ({ivra: 'Ivra'}[a]);
  const cases = [
    [{outcome: 'rule', agent: 'ivra'}, 'duty.o_rule', 'Ivra'],
    [{outcome: 'named', agent: 'team/x'}, 'duty.o_named', 'team/x'],
    [{outcome: 'thread_owner', agent: 'ivra'}, 'duty.o_thread_owner', 'Ivra'],
    [{outcome: 'designated', agent: 'ivra'}, 'duty.o_designated', 'Ivra'],
    [{outcome: 'escalate'}, 'duty.o_escalate', ''],
    [{outcome: 'escalate_no_candidates'}, 'duty.o_no_candidates', ''],
    [{outcome: 'auto_pick'}, 'duty.o_auto_pick', ''],
    [{outcome: 'outside_duty_hours'}, 'duty.o_outside_hours', ''],
  ];
  for (const [entry, key, agent] of cases) {
    assert.deepEqual(outcomeWords(entry, nameOf), [key, {agent}]);
    assert.ok(MAIL_DUTY_TEXTS[key], key);
  }
  assert.deepEqual(outcomeWords({outcome: 'later'}), ['duty.o_other', {outcome: 'later'}]);

  const shown = [{mailbox: 'a', ts: 2}, {mailbox: 'a', ts: 1}];
  assert.deepEqual(withLiveEntry(shown, {mailbox: 'a', ts: 3}, 'a', 2), [{mailbox: 'a', ts: 3}, {mailbox: 'a', ts: 2}]);
  assert.equal(withLiveEntry(shown, {mailbox: 'b', ts: 3}, 'a'), shown);
  assert.equal(withLiveEntry(shown, null, 'a'), shown);
  assert.equal(withLiveEntry(shown, {mailbox: 'b', ts: 3}, '').length, 3);
});

test('a duty session\'s verdict reads as a line, with its statement when there is one', () => {
  assert.deepEqual(verdictLine({verdict: 'answered', statement: 'Sent the invoice'}),
    ['duty.verdict_stated', {verdict: 'answered', statement: 'Sent the invoice'}, null]);
  // The duty chat's own verdicts are said in words, never as their ids.
  for (const [verdict, words] of [['pass', 'duty.v_pass'], ['handled', 'duty.v_handled'], ['no_action', 'duty.v_no_action'],
    ['none', 'duty.v_none']]) {
    assert.deepEqual(verdictLine({verdict}), ['duty.verdict', {verdict, statement: ''}, words]);
  }
  assert.equal(verdictLine({verdict: 'constructor'})[2], null);
  for (const nothing of [null, undefined, {}, {verdict: 3}]) assert.equal(verdictLine(nothing), null);
});
