#!/usr/bin/env python3
"""Road steps of mail duty, in the real window, called from ui_e2e.py after Settings → Mail.

On an account the mail client reported: an agent given access to it and put on duty on its
Access tab (level and mandate, read back from the agent's file); the account's routing in
Settings → Mail — a rule and reply hours saved and read back, said in words — and a refused save
showing the check's reason with the stored routing unchanged; the user's own signature written as
plain text with a logo chosen in the real file dialog (stored at 320 pixels wide and shown in the
preview), agents allowed to sign with it; a duty pass of a mail from the rule's domain (the page's
own route command, standing in for the pass an incoming mail starts) appearing live in the duty
log, and the verdict its chat session recorded shown in that chat; the section in German.

Run alone (`road_mail_duty.py --engine … --screens …` under xvfb-run with a keyring, as
ui_e2e.py runs) it makes its own account first and stands in for the client's account report.
"""
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from road_kit import choose, data_dir, delete_chat, expect, invoke, rgb_png, run_alone, sign_up, to_german  # noqa: E402

ACCOUNT = 'account1'


def wide_png(width, height):
    """A width x height PNG, its left half blue and its right half orange."""
    return rgb_png(width, height, lambda x, y: b'\x20\x60\xa0' if x < width // 2 else b'\xe0\xa0\x20')


def png_size(path):
    with open(path, 'rb') as f:
        head = f.read(24)
    expect(head[:8] == b'\x89PNG\r\n\x1a\n', f'{path} is a PNG')
    return struct.unpack('>II', head[16:24])


def scroll_to(app, selector):
    """The element brought to the top of its view, below what stays in view above it: the
    settings' side list where it stands above the sections (a narrow window), an agent's tabs."""
    app.js(f"""const el = document.querySelector({json.dumps(selector)});
        const nav = el.closest('.settings') && document.querySelector('.settings-nav');
        const above = nav && getComputedStyle(nav).position === 'sticky' && nav.offsetWidth > nav.parentElement.offsetWidth * 0.6;
        const tabs = !el.closest('.settings') && document.querySelector('.agent-tabs');
        el.style.scrollMarginTop = (above ? nav.offsetHeight + 8 : tabs ? tabs.offsetHeight + 16 : 8) + 'px';
        el.scrollIntoView({{block: 'start'}}); return 'null'""")


def duty_road(app, home):
    data = data_dir(app)
    accounts = invoke(app, 'thunderbird_accounts_state', {})
    if not (isinstance(accounts, list) and any(a.get('id') == ACCOUNT for a in accounts if isinstance(a, dict))):
        print('road: mail duty skipped (no mail account was reported)')
        return
    app.click('#nav-settings')
    app.wait("document.querySelector('#duty-routing') && document.querySelector('.mail-grants li')", 'the mail duty section', 30)

    # The first agent may use the account (the grant the mail section gives), then goes on duty.
    agent = app.js("return JSON.stringify(document.querySelector('.mail-grants li').dataset.agent)")
    shown_name = app.js(f"return JSON.stringify(document.querySelector(\"[data-agent='{agent}'] label span\").textContent)")
    if app.js("return JSON.stringify(document.querySelector('.mail-grants li select').value)") == '':
        choose(app, '.mail-grants li select', 'read')
        app.wait("document.querySelector('.mail-grants li .mail-grant-words')?.textContent.includes('read')", 'the read grant')
    app.click_text("[aria-labelledby='side-agents'] .side-item", shown_name)
    app.click('#agent-tab-access')
    level = f"#agent-mail-duty fieldset[data-account='{ACCOUNT}'] .mduty-level"
    app.wait(f"document.querySelector({json.dumps(level)})", "the agent's mail duty")
    choose(app, level, 'draft')
    app.type_into(f"#agent-mail-duty fieldset[data-account='{ACCOUNT}'] .mduty-mandate", 'Answer the invoices of example.com')
    app.click('#mduty-save')
    app.wait("document.querySelector('#mduty-saved')?.textContent === 'Mail duty saved.'", 'the mail duty saved')
    stored = invoke(app, 'get_remote_instructions', {'agentname': agent})
    expect(stored.get('mailboxes', {}).get(ACCOUNT) == {'level': 'draft', 'mandate': 'Answer the invoices of example.com'},
           f"the agent's stored mail duty: {stored}")
    scroll_to(app, '#agent-mail-duty-title')
    app.screenshot('mail-duty-agent')

    # The account's routing: mail from example.com goes to the agent, replies all day long.
    app.click('#nav-settings')
    app.wait("document.querySelector('#duty-routing')", 'the routing form')
    app.click('#duty-add-rule')
    rule = "#duty-routing li[data-rule='0']"
    choose(app, f'{rule} .rule-kind', 'domain')
    app.type_into(f'{rule} .rule-value', 'example.com')
    choose(app, f'{rule} select:not(.rule-kind)', agent)
    app.click('#duty-hours-on')
    app.type_into('#duty-hours-start', '00:00')
    app.type_into('#duty-hours-end', '23:59')
    app.wait(f"document.querySelector('#duty-routing-words').textContent.includes('Mail from anyone at example.com goes to {shown_name}.')"
             " && document.querySelector('#duty-routing-words').textContent.includes('Replies only from 00:00 to 23:59')",
             'the routing in words')
    app.click('#duty-save')
    app.wait("document.querySelector('#duty-saved')?.textContent === 'Routing saved.'", 'the routing saved')
    routing = invoke(app, 'get_duty_routing', {})
    mailbox = routing.get('mailboxes', {}).get(ACCOUNT, {})
    expect(mailbox.get('rules') == [{'sender_match': {'domain': 'example.com'}, 'agent': agent}] and
           mailbox.get('hours') == {'enabled': True, 'start': '00:00', 'end': '23:59'} and
           mailbox.get('fallback') == {'mode': 'escalate'}, f'the stored routing: {routing}')
    expect(not app.js(f"return JSON.stringify(!!document.querySelector('#duty-routing-words').textContent.includes('not on duty'))"),
           'the agent on duty is not said to be passed over')
    scroll_to(app, '#settings-mail-duty')
    app.screenshot('mail-duty-routing')

    # A second rule naming no address is refused with the check's reason; nothing is stored.
    app.click('#duty-add-rule')
    app.type_into("#duty-routing li[data-rule='1'] .rule-value", 'not an address')
    choose(app, "#duty-routing li[data-rule='1'] select:not(.rule-kind)", agent)
    app.click('#duty-save')
    refusal = f"mailbox {ACCOUNT}: invalid exact sender match 'not an address'."
    app.wait(f"document.querySelector('#duty-routing .error')?.textContent === {json.dumps(refusal)}", 'the refused save in words')
    expect(invoke(app, 'get_duty_routing', {}) == routing, 'a refused save leaves the stored routing as it was')
    app.screenshot('mail-duty-refused')
    app.click("#duty-routing li[data-rule='1'] .rule-remove")

    # The user's signature: plain text with a logo picked in the file dialog, agents may use it.
    logo = os.path.join(home, 'road-logo.png')
    with open(logo, 'wb') as f:
        f.write(wide_png(640, 200))
    app.click(".signature-row[data-signatory='user'] .sig-edit")
    app.type_into('#sig-edit-user-text', 'Ada Lovelace, Analyst')
    app.click('#sig-edit-user .sig-pick-logo')
    app.choose_file('Choose a logo', logo)
    app.wait("document.querySelector('#sig-edit-user .sig-logo-note')?.textContent.includes('Logo ready')", 'the logo uploaded', 30)
    app.click('#sig-edit-user .sig-agents-may-use')
    app.click('#sig-edit-user .sig-save')
    saved = ".signature-row[data-signatory='user']"
    app.wait(f"document.querySelector(\"{saved} .ok\")?.textContent === 'Signature saved.'"
             f" && document.querySelector(\"{saved} .signature-preview img.signature-logo\")?.naturalWidth === 320",
             'the saved signature shown with its logo', 30)
    signatures = invoke(app, 'list_mail_signatures', {})
    entry = signatures.get(ACCOUNT, {}).get('user', {})
    hash_ = entry.get('logo') or ''
    expect(len(hash_) == 64 and entry.get('html') == f'Ada Lovelace, Analyst<div>[[QM_SIG_LOGO:{hash_}]]</div>' and
           entry.get('logo_position') == 'below' and entry.get('agents_may_use') is True, f'the stored signature: {signatures}')
    expect(png_size(os.path.join(data, 'user', 'USER', 'signature_logos', hash_ + '.png')) == (320, 100),
           'the logo stored at 320 by 100 pixels')
    expect(app.js(f"return JSON.stringify(document.querySelector(\"{saved} .signature-preview\").textContent)") == 'Ada Lovelace, Analyst',
           'the preview shows the text, not the token')
    scroll_to(app, '#duty-sig-title')
    app.screenshot('mail-duty-signature')

    # A duty pass of a mail from the rule's domain: the entry appears in the log as it is written.
    scroll_to(app, '#duty-log-title')
    app.wait("document.querySelector('#duty-log-entries')", 'the duty log')
    decision = invoke(app, 'route_duty_mail', {'accountId': ACCOUNT, 'from': 'bob@example.com', 'subject': 'Invoice 42',
                                               'fromClass': 'unknown', 'messageId': 4242})
    expect(decision == {'action': 'agent', 'agent': agent, 'outcome': 'rule'}, f'the duty decision: {decision}')
    first = "document.querySelector('#duty-log-entries li')"
    app.wait(f"{first}?.textContent.includes('From bob@example.com: Invoice 42') && "
             f"{first}.textContent.includes({json.dumps(shown_name + ' answers (by a rule)')})", 'the duty log entry, live')
    app.screenshot('mail-duty-log')

    # The agent's own page says which mail it now answers on the account, and when.
    app.click_text("[aria-labelledby='side-agents'] .side-item", shown_name)
    app.click('#agent-tab-access')
    box = f"document.querySelector(\"#agent-mail-duty fieldset[data-account='{ACCOUNT}']\")"
    app.wait(f"{box}?.textContent.includes({json.dumps(f'Mail from anyone at example.com goes to {shown_name}.')}) && "
             f"{box}.textContent.includes('Replies only from 00:00 to 23:59')", "the routing said on the agent's page")
    scroll_to(app, '#agent-mail-duty-title')
    app.screenshot('mail-duty-agent-routed')

    # The chat the agent answered it in records its verdict; the chat says it.
    session = 'duty-road-session'
    app.js(f"await window.quillmere.invoke('ensure_chat_session', {{req: {{session_id: '{session}', agentname: {json.dumps(agent)},"
           " label: 'Invoice 42'}}); return 'null'")
    invoke(app, 'append_session_action_event', {'sessionId': session, 'agentname': agent,
                                                'event': {'kind': 'duty_outcome', 'verdict': 'answered',
                                                          'statement': 'Sent the invoice copy', 'ts': 0}})
    app.search_sessions('Invoice 42')
    app.click_text('.sidebar .side-label', 'Invoice 42')
    app.wait("document.querySelector('#duty-outcome')?.textContent === 'Duty outcome: answered — Sent the invoice copy'",
             "the duty session's outcome in its chat")
    app.screenshot('mail-duty-outcome')
    # The chat goes again, so that the road's later steps find their own chats among the recent ones.
    delete_chat(app, session, 'the duty chat deleted')
    app.type_into('.side-search', '')


def section_fits(app, name, selector='.mail-duty'):
    """No box of the section is wider than its room, nor the section wider than its column."""
    wide = app.js(r'''
        const own = 'input, textarea, select, .visually-hidden';
        const section = document.querySelector('''+json.dumps(selector)+r''');
        const bad = [];
        if (section.getBoundingClientRect().width > section.parentElement.clientWidth + 1) bad.push('the section');
        for (const el of section.querySelectorAll('*')) {
          if (el.closest(own) || getComputedStyle(el).display === 'inline') continue;
          if (el.clientWidth > 0 && el.scrollWidth > el.clientWidth + 1) bad.push(`${el.tagName} ${el.className} holds ${el.scrollWidth} in ${el.clientWidth}`);
        }
        return JSON.stringify(bad);''')
    app.screenshot(name)
    expect(not wide, f'{name}: the duty section is wider than its room: {wide}')


def german(app):
    """The duty section in German: its headings, the routing in words and the log's entry."""
    if not app.js("return JSON.stringify(!!document.querySelector('#duty-routing'))"):
        return
    scroll_to(app, '#settings-mail-duty')
    words = app.js("return JSON.stringify(document.querySelector('.mail-duty').innerText)")
    for text in ('Mail-Dienst', 'Wer antwortet', 'E-Mails von allen bei example.com gehen an', 'Signaturen', 'Dienstprotokoll',
                 'antwortet (nach einer Regel)'):
        expect(text in words, f'the duty section in German lacks {text!r}: {words[:400]}')
    # German runs longest: nothing of the section is wider than its room.
    section_fits(app, 'mail-duty-german')
    scroll_to(app, '#duty-log-title')
    app.screenshot('mail-duty-log-german')
    narrowest_grants(app)


def narrowest_grants(app):
    """The longest grant's words in the narrowest window: the grants' column never scrolls sideways."""
    grant = '.mail-grants li select'
    was = app.js(f"return JSON.stringify(document.querySelector('{grant}').value)")
    size = app.js('return JSON.stringify([innerWidth, innerHeight])')
    choose(app, grant, 'full')
    app.wait(f"document.querySelector('{grant}').value === 'full'"
             " && document.querySelector('.mail-grants li .mail-grant-words')?.textContent.includes('senden')", 'the full grant')
    app.resize(320, 300)
    scroll_to(app, '#mail-grants')
    section_fits(app, 'mail-grants-german-narrowest', '#mail-grants')
    choose(app, grant, was)
    app.wait(f"document.querySelector('{grant}').value === {json.dumps(was)}", 'the grant as it was')
    app.resize(*size)


def alone(app, home):
    sign_up(app)
    # The account the mail client would report once linked.
    with open(os.path.join(data_dir(app), 'thunderbird_accounts_state.json'), 'w') as f:
        json.dump([{'id': ACCOUNT, 'name': 'Road mail', 'identities': [{'email': 'ada@example.org'}]}], f)
    duty_road(app, home)
    to_german(app, 'the settings in German')
    german(app)
    # As the whole road does after the German steps: the smallest window, nothing wider.
    app.resize(320, 300)
    scroll_to(app, '#settings-mail-duty')
    section_fits(app, 'mail-duty-german-narrowest')


if __name__ == '__main__':
    sys.exit(run_alone('qm-road-duty-home-', alone))
