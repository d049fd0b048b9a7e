#!/usr/bin/env python3
"""Road steps of arriving mail handed to the agent on duty, in the real window, called from
ui_e2e.py after the mail duty steps.

A scripted mail add-on joins the program's real bridge WebSocket with this install's token and
reports new mail as the add-on does. On an account whose routing gives a sender to the agent:
the mail, reported twice in one frame and again in a second frame, is routed once; the agent's
duty chat opens in the sidebar, the agent reads the mail through its mail tools (the add-on is
asked for it once) and the chat records its verdict. The agent answers a mail by mail (allowed
on its card), and a reply to that answer from a sender no rule takes goes to the agent as the
thread's, in the same duty chat. A mail no rule takes is offered to the user
in a small prompt; the picked agent passes it with its duty tool, and the agent is not offered
again. A mail on an account where nobody is on duty is left to the user with a notice in words; a
mail on an account without duty starts nothing. In German the notice reads in German.

Run alone (`road_mail_route.py --engine … --fake-provider … --screens …` under xvfb-run with a
keyring, as ui_e2e.py runs) it makes its own account and gives a built-in agent the loopback model.
"""
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import road_mail  # noqa: E402  (the road's bridge port)
from road_kit import (Failure, data_dir, expect, invoke, loopback_model, poll, run_alone, sign_up, to_german,  # noqa: E402
                      ws_connect, ws_frame, ws_send)

ROUTED = 'account1'     # its routing gives bob@example.com to the agent, the rest to the user's pick
NOBODY = 'account3'     # routed, but nobody is on duty there
QUIET = 'account2'      # no routing, nobody on duty


def duty_session_id(account, thread, agent):
    """The duty chat's id as the page names it (FNV-1a over account, thread and agent)."""
    h = 0xcbf29ce484222325
    for byte in f'{account}\n{thread}\n{agent}'.encode():
        h = ((h ^ byte) * 0x100000001b3) & 0xffffffffffffffff
    return f'duty-{h:016x}'


class ScriptedAddOn:
    """The mail add-on's side of the bridge link over a real WebSocket: the hello with the token,
    one result frame per command (raw headers and messages from its table), keep-alives, and
    event frames on request. Every command it was sent is kept."""

    def __init__(self, port, token, accounts, messages):
        self.messages = messages
        self.commands = []
        self.lock = threading.Lock()
        self.sock = ws_connect(port)
        self.closed = False
        self.send({'type': 'hello', 'token': token, 'tb_version': 'road-add-on', 'accounts': accounts})
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.beat = threading.Thread(target=self._keep_alive, daemon=True)
        self.beat.start()

    def send(self, frame):
        with self.lock:
            ws_send(self.sock, json.dumps(frame), masked=True)

    def event(self, name, payload):
        self.send({'type': 'event', 'event': name, 'payload': payload})

    def asked(self, cmd, message_id=None):
        with self.lock:
            return [c for c in self.commands if c['cmd'] == cmd and (message_id is None or c['params'].get('message_id') == message_id)]

    def close(self):
        self.closed = True
        try:
            self.sock.close()
        except OSError:
            pass

    def _keep_alive(self):
        while not self.closed:
            time.sleep(15)
            try:
                self.send({'type': 'ka'})
            except OSError:
                return

    def _read(self):
        try:
            while True:
                opcode, payload = ws_frame(self.sock)
                if opcode is None or opcode == 8:
                    return
                if opcode == 9:
                    with self.lock:
                        ws_send(self.sock, payload, opcode=0xA, masked=True)
                    continue
                if opcode != 1:
                    continue
                frame = json.loads(payload)
                if frame.get('type') != 'cmd':
                    continue
                with self.lock:
                    self.commands.append(frame)
                self.send(self._answer(frame))
        except (OSError, ValueError):
            return

    def _answer(self, frame):
        params = frame.get('params') or {}
        known = self.messages.get(params.get('message_id'))
        if frame['cmd'] == 'get_raw_headers' and known:
            return {'type': 'result', 'id': frame['id'], 'ok': True, 'data': {'headers': known['raw']}}
        if frame['cmd'] == 'get_message' and known:
            return {'type': 'result', 'id': frame['id'], 'ok': True,
                    'data': {'headers': known['header'], 'body_text': known['body'], 'body_html': '', 'truncated': False, 'attachments': []}}
        if frame['cmd'] == 'send_direct':
            # The client names what it sent by its Message-ID, without angle brackets.
            subject = ((params.get('compose') or {}).get('subject') or '').replace(' ', '-').lower()
            return {'type': 'result', 'id': frame['id'], 'ok': True,
                    'data': {'header_message_id': f'sent-{subject}@example.org', 'copies': [], 'mode': 'sendNow'}}
        return {'type': 'result', 'id': frame['id'], 'ok': False, 'error': f"the road's add-on does not script {frame['cmd']}"}


def header(message_id, author, subject, thread, answers=None):
    """`answers`: the Message-ID of the earlier mail of the thread this one replies to."""
    return {'id': message_id, 'subject': subject, 'author': author, 'recipients': ['Ada <ada@example.org>'], 'cc': [],
            'date': '2027-01-02T08:00:00.000Z', 'read': False, 'flagged': False, 'junk': False, 'tags': [], 'folder_id': 'inbox',
            'header_message_id': f'm{message_id}@example.com', 'thread': thread, 'answers': answers}


def mail_table():
    rows = {
        501: header(501, 'Bob <bob@example.com>', 'Invoice 501 companion road mail_get_message {"account_id": "account1", "message_id": 501}',
                    'thread-501@example.com'),
        502: header(502, 'Carol <carol@unknown.org>', 'Question companion road duty_pass {}', 'thread-502@example.com'),
        # Bob's mail the agent answers by mail, and Carol's reply to that answer: no rule takes
        # Carol, the thread's answer makes her reply the agent's.
        503: header(503, 'Bob <bob@example.com>', 'Invoice 503 companion road mail_send {"account_id": "account1", '
                    '"to": "bob@example.com", "subject": "Re 503", "body_plain": "Paid."}', 'thread-503@example.com'),
        504: header(504, 'Carol <carol@unknown.org>', 'Re: Re 503', 'thread-503@example.com', answers='sent-re-503@example.org'),
        601: header(601, 'Dave <dave@example.net>', 'Lost parcel', 'thread-601@example.com'),
        602: header(602, 'Dave <dave@example.net>', 'Paket verloren', 'thread-602@example.com'),
        701: header(701, 'Erin <erin@example.org>', 'Newsletter', 'thread-701@example.com'),
    }
    def raw(h):
        refs = [h['thread']] + ([h['answers']] if h['answers'] else [])
        out = {'references': [' '.join(f'<{r}>' for r in refs)], 'message-id': [f"<{h['header_message_id']}>"]}
        if h['answers']:
            out['in-reply-to'] = [f"<{h['answers']}>"]
        return out
    return {k: {'header': {key: v for key, v in h.items() if key not in ('thread', 'answers')}, 'body': f'The body of mail {k}.',
                'raw': raw(h)} for k, h in rows.items()}


def new_mail(account, table, *ids):
    return {'account_id': account, 'folder_id': 'inbox', 'messages': [table[i]['header'] for i in ids]}


def log_entries(app, account, message_id):
    entries = invoke(app, 'get_duty_log', {'accountId': account, 'limit': 200})
    return [e for e in entries if e.get('message_id') == message_id]


def dismiss_notices(app, words):
    app.js(f"""for (const n of [...document.querySelectorAll('.notices .notice')])
        if (n.textContent.includes({json.dumps(words)})) n.querySelector('button').click();
        return 'null'""")


PEER = None
# What the step changed, as it found it: the later steps see the accounts, grants, mandates and
# routing the steps before left.
BEFORE = None


def restore(app):
    global PEER
    if BEFORE is None:
        return
    agent = BEFORE['agent']
    invoke(app, 'save_duty_routing', {'config': BEFORE['routing']})
    invoke(app, 'save_agent_plugin_bindings', {'input': {'agentname': agent}, 'bindings': BEFORE['bindings']})
    invoke(app, 'save_remote_instructions', {'agentname': agent, 'config': BEFORE['instructions']})
    if PEER:
        PEER.close()
        PEER = None
    if isinstance(BEFORE['accounts'], list):
        # A last hello with the accounts the mail client had reported, which the bridge keeps.
        peer = ScriptedAddOn(road_mail.PORT, BEFORE['token'], BEFORE['accounts'], {})
        app.wait("window.quillmere.invoke('thunderbird_status', {}).then((s) => window.__qmRoadBack = s.connected && s.tb_version === 'road-add-on'"
                 f" && Array.isArray(s.accounts) && s.accounts.length === {len(BEFORE['accounts'])}), window.__qmRoadBack === true",
                 "the mail client's accounts as they were", 30)
        peer.close()


def route_road(app, home, agent):
    """`agent` has a model that answers (the loopback stand-in)."""
    global PEER, BEFORE
    token_file = os.path.join(data_dir(app), 'thunderbird', 'bridge_token')
    if not os.path.exists(token_file):
        # The bridge makes this install's token on the first hello it checks.
        try:
            ScriptedAddOn(road_mail.PORT, 'not the token', [], {}).close()
        except Failure:
            pass
        poll(lambda: os.path.exists(token_file), 5)
    with open(token_file) as f:
        token = f.read().strip()
    BEFORE = {'agent': agent, 'token': token, 'routing': invoke(app, 'get_duty_routing', {}),
              'bindings': invoke(app, 'get_agent_plugin_bindings', {'input': {'agentname': agent}}),
              'instructions': invoke(app, 'get_remote_instructions', {'agentname': agent}),
              'accounts': invoke(app, 'thunderbird_accounts_state', {})}
    table = mail_table()
    accounts = [{'id': a, 'name': name, 'type': 'imap', 'identities': [{'id': f'id-{a}', 'email': email, 'name': 'Ada', 'label': ''}]}
                for a, name, email in ((ROUTED, 'Road mail', 'ada@example.org'), (QUIET, 'Quiet mail', 'ada@quiet.example.org'),
                                       (NOBODY, 'Shop mail', 'shop@example.org'))]
    PEER = ScriptedAddOn(road_mail.PORT, token, accounts, table)
    app.wait("window.quillmere.invoke('thunderbird_status', {}).then((s) => window.__qmRoadLinked = s.connected && s.tb_version === 'road-add-on'),"
             " window.__qmRoadLinked === true", "the road's add-on linked to the bridge", 30)

    # The agent may use the routed account and is on duty there; the routing gives it Bob before
    # the rules already there, leaves the rest to the user's pick, and names the shop's account
    # with nobody on duty.
    app.js(f"""const q = window.quillmere;
        const b = await q.invoke('get_agent_plugin_bindings', {{input: {{agentname: {json.dumps(agent)}}}}});
        const list = (b.bindings || []).filter((x) => x.plugin_id !== 'thunderbird');
        const mine = (b.bindings || []).find((x) => x.plugin_id === 'thunderbird') || {{plugin_id: 'thunderbird', config: {{}}}};
        list.push({{...mine, enabled: true, config: {{...(mine.config || {{}}), accounts: {{...((mine.config || {{}}).accounts || {{}}), {ROUTED}: 'full'}}}}}});
        await q.invoke('save_agent_plugin_bindings', {{input: {{agentname: {json.dumps(agent)}}}, bindings: {{...b, bindings: list}}}});
        const r = await q.invoke('get_remote_instructions', {{agentname: {json.dumps(agent)}}});
        await q.invoke('save_remote_instructions', {{agentname: {json.dumps(agent)}, config: {{...r, mailboxes: {{...(r.mailboxes || {{}}),
          {ROUTED}: {{level: 'draft', mandate: 'Answer the invoices'}}}}}}}});
        const d = await q.invoke('get_duty_routing', {{}});
        const before = (d.mailboxes || {{}}).{ROUTED} || {{}};
        await q.invoke('save_duty_routing', {{config: {{mailboxes: {{...(d.mailboxes || {{}}),
          {ROUTED}: {{...before, rules: [{{sender_match: {{exact: 'bob@example.com'}}, agent: {json.dumps(agent)}}}, ...(before.rules || [])],
            fallback: {{mode: 'auto_pick'}}, escalation: {{chat: true, mail: false}}}},
          {NOBODY}: {{fallback: {{mode: 'escalate'}}, escalation: {{chat: true, mail: false}}, hours: {{enabled: false, start: '08:00', end: '20:00'}}}}}}}}}});
        return 'null'""")

    # Bob's mail, reported twice in one frame and again in the next: one route, one duty chat.
    PEER.event('new-mail', new_mail(ROUTED, table, 501, 501))
    PEER.event('new-mail', new_mail(ROUTED, table, 501))
    session = duty_session_id(ROUTED, 'thread-501@example.com', agent)
    app.wait(f"document.querySelector(\".sidebar .side-item[data-session-id='{session}']\")", "the duty chat in the sidebar", 30)
    app.wait(f"window.quillmere.invoke('read_duty_outcome', {{sessionId: '{session}', agentname: {json.dumps(agent)}}})"
             ".then((o) => window.__qmRoadVerdict = o && o.verdict), window.__qmRoadVerdict === 'no_action'",
             "the duty chat's verdict recorded", 90)
    reads = PEER.asked('get_message', 501)
    expect(len(reads) == 1 and reads[0]['params'].get('expected_account_id') == ROUTED,
           f'the agent read the mail through its mail tools once: {reads}')
    expect(len(PEER.asked('get_raw_headers', 501)) == 1, f"the mail's headers asked once: {PEER.asked('get_raw_headers')}")
    entries = log_entries(app, ROUTED, 501)
    expect(len(entries) == 1 and entries[0].get('agent') == agent and entries[0].get('outcome') == 'rule'
           and entries[0].get('thread_root') == 'thread-501@example.com', f"one duty decision for Bob's mail: {entries}")
    app.click(f".sidebar .side-item[data-session-id='{session}']")
    app.wait("[...document.querySelectorAll('.message-list .message')].some((m) => m.textContent.includes('The tool answered'))"
             " && [...document.querySelectorAll('.message-list .message')].some((m) => m.textContent.includes('message_id 501'))",
             'the duty chat: the mail handed over and the answer after reading it', 30)
    app.screenshot('mail-route-duty-chat')

    # Bob's next mail the agent answers by mail, allowed on its card; Carol's reply to that answer
    # is no rule's, yet it goes to the agent as the thread's, in the same duty chat.
    PEER.event('new-mail', new_mail(ROUTED, table, 503))
    answered = duty_session_id(ROUTED, 'thread-503@example.com', agent)
    app.wait(f"document.querySelector(\".sidebar .side-item[data-session-id='{answered}']\")", "the answering duty chat in the sidebar", 30)
    app.click(f".sidebar .side-item[data-session-id='{answered}']")
    asking = '.stream-slot .tool-card[data-asking="1"] .tool-allow'
    app.wait(f"document.querySelector({json.dumps(asking)})", 'the agent asking to send its answer', 60)
    app.click(asking)
    app.wait(f"window.quillmere.invoke('read_duty_outcome', {{sessionId: '{answered}', agentname: {json.dumps(agent)}}})"
             ".then((o) => window.__qmRoadSent = o && o.verdict), window.__qmRoadSent === 'handled'", "the answer sent by mail", 90)
    expect(len(PEER.asked('send_direct')) == 1, f"the answer sent once: {PEER.asked('send_direct')}")
    PEER.event('new-mail', new_mail(ROUTED, table, 504))
    app.wait(f"window.quillmere.invoke('get_duty_log', {{accountId: '{ROUTED}', limit: 200}})"
             ".then((l) => window.__qmRoadOwner = l.filter((e) => e.message_id === 504).map((e) => e.outcome).join()),"
             " window.__qmRoadOwner === 'thread_owner'", "Carol's reply routed to the agent that answered the thread", 30)
    entries = log_entries(app, ROUTED, 504)
    expect(len(entries) == 1 and entries[0].get('agent') == agent and entries[0].get('thread_root') == 'thread-503@example.com',
           f"Carol's reply in the duty log: {entries}")
    app.wait(f"window.quillmere.invoke('read_duty_outcome', {{sessionId: '{answered}', agentname: {json.dumps(agent)}}})"
             ".then((o) => window.__qmRoadNext = o && o.verdict), window.__qmRoadNext === 'no_action'",
             "the agent's turn on Carol's reply settled in the thread's duty chat", 90)
    app.click(f".sidebar .side-item[data-session-id='{session}']")
    app.click(f".sidebar .side-item[data-session-id='{answered}']")
    app.wait("[...document.querySelectorAll('.message-list .message')].some((m) => m.textContent.includes('message_id 503'))"
             " && [...document.querySelectorAll('.message-list .message')].some((m) => m.textContent.includes('message_id 504'))",
             "Carol's reply handed to the agent in the thread's duty chat", 30)
    expect(not app.js("return JSON.stringify(!!document.querySelector('.duty-pick'))"), 'nobody asked to pick for a thread the agent answered')
    app.screenshot('mail-route-thread-answered')

    # Carol's mail: no rule takes it, so the user is asked; the picked agent passes it on.
    PEER.event('new-mail', new_mail(ROUTED, table, 502))
    pick = f".duty-pick .duty-pick-agent[data-agent='{agent}']"
    app.wait(f"document.querySelector({json.dumps(pick)})", 'the pick among the agents on duty', 30)
    words = app.js("return JSON.stringify(document.querySelector('.duty-pick').textContent)")
    expect('Who answers this mail?' in words and 'carol@unknown.org' in words, f'the pick says which mail: {words}')
    app.screenshot('mail-route-pick')
    app.click(pick)
    passed = duty_session_id(ROUTED, 'thread-502@example.com', agent)
    app.wait(f"window.quillmere.invoke('read_duty_outcome', {{sessionId: '{passed}', agentname: {json.dumps(agent)}}})"
             ".then((o) => window.__qmRoadPass = o && o.verdict), window.__qmRoadPass === 'pass'", "the pass recorded", 90)
    app.wait("document.querySelector('.duty-pick') || [...document.querySelectorAll('.notices .notice')].some((n) => n.textContent.includes('passed on the mail from carol@unknown.org'))",
             'after the pass: the other agents offered, or the mail left to the user', 30)
    expect(not app.js(f"return JSON.stringify(!!document.querySelector({json.dumps(pick)}))"), 'the agent that passed is not offered again')
    outcomes = [e.get('outcome') for e in reversed(log_entries(app, ROUTED, 502))]
    expect(outcomes == ['auto_pick', 'named'], f"Carol's mail in the duty log: offered, then the agent named: {outcomes}")
    app.screenshot('mail-route-passed')
    app.js("for (const b of document.querySelectorAll('.duty-pick .duty-pick-leave')) b.click(); return 'null'")
    dismiss_notices(app, 'carol@unknown.org')

    # A mail where nobody is on duty is left to the user in words; a mail of an account without
    # duty starts nothing.
    PEER.event('new-mail', new_mail(QUIET, table, 701))
    PEER.event('new-mail', new_mail(NOBODY, table, 601))
    app.wait("[...document.querySelectorAll('.notices .notice')].some((n) => n.textContent.includes("
             "'A mail from dave@example.net on account3 is left to you (“Lost parcel”): no agent is on duty on this account.'))",
             'the mail left to the user, in words', 30)
    app.screenshot('mail-route-left-to-you')
    expect([e.get('outcome') for e in log_entries(app, NOBODY, 601)] == ['escalate_no_candidates'], 'the escalation in the duty log')
    expect(log_entries(app, QUIET, 701) == [], 'a mail of an account without duty is not routed')
    dismiss_notices(app, 'dave@example.net')

    # The duty chats go again, so that the road's later steps find their own chats among the
    # recent ones.
    app.click('#nav-settings')
    for chat in (session, answered, passed):
        invoke(app, 'delete_chat_session', {'sessionId': chat})
        app.wait(f"!document.querySelector(\".sidebar .side-item[data-session-id='{chat}']\")", 'the duty chat deleted')


def german(app):
    """A mail left to the user, said in German; then what the step changed is put back and the
    road's add-on leaves."""
    global PEER
    if PEER is None:
        return
    try:
        PEER.event('new-mail', new_mail(NOBODY, mail_table(), 602))
        app.wait("[...document.querySelectorAll('.notices .notice')].some((n) => n.textContent.includes("
                 "'Eine E-Mail von dave@example.net auf account3 bleibt Ihnen überlassen („Paket verloren“)'))",
                 'the mail left to the user, in German', 30)
        app.screenshot('mail-route-left-to-you-german')
        dismiss_notices(app, 'dave@example.net')
    finally:
        restore(app)


def alone(app, home, provider_url):
    sign_up(app)
    loopback_model(app, provider_url, ['veska'])
    # The account the mail client reported before, as the whole road has it.
    with open(os.path.join(data_dir(app), 'thunderbird_accounts_state.json'), 'w') as f:
        json.dump([{'id': ROUTED, 'name': 'Road mail', 'identities': [{'email': 'ada@example.org'}]}], f)
    try:
        route_road(app, home, 'veska')
        to_german(app, 'the settings in German')
        german(app)
    finally:
        if PEER:
            PEER.close()
    accounts = invoke(app, 'thunderbird_accounts_state', {})
    expect([a.get('id') for a in accounts] == [ROUTED], f'the accounts as they were: {accounts}')
    routing = invoke(app, 'get_duty_routing', {})
    expect(routing == {}, f'the routing as it was: {routing}')


if __name__ == '__main__':
    sys.exit(run_alone('qm-road-route-home-', alone, fake_provider=True))
