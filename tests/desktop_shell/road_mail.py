"""Road steps of Settings → Mail, called from ui_e2e.py.

The real mail client's profile in the road's home: the section says the add-on is not in it,
installs it, the client started headless with that profile links to the program's bridge, the
section says so and lists the client's account, a grant given to an agent is saved in its
bindings and said in words, and the section in German.
"""
import json
import os
import signal
import subprocess

from road_kit import choose, expect, free_port, scroll_into_view

CLIENT = '/usr/bin/thunderbird'

# The add-on dials 127.0.0.1:47811; the road's program listens on a port of its own, stamped into
# the add-on it provisions, so that another instance of the program beside the road (holding
# 47811) neither keeps its bridge off nor answers its client.
PORT = free_port()


def prepare_profile(home):
    """A profile the client uses: a local-folders account, the copied add-on enabled, and its
    background started without a window."""
    base = os.path.join(home, '.thunderbird')
    profile = os.path.join(base, 'road.default')
    os.makedirs(profile, exist_ok=True)
    with open(os.path.join(base, 'profiles.ini'), 'w') as f:
        f.write('[Profile0]\nName=road\nIsRelative=1\nPath=road.default\nDefault=1\n')
    prefs = {
        'extensions.autoDisableScopes': 0,
        'extensions.webextensions.background-delayed-startup': False,
        'mail.shell.checkDefaultClient': False,
        'mail.provider.suppress_dialog_on_startup': True,
        'mailnews.start_page.enabled': False,
        'datareporting.policy.dataSubmissionEnabled': False,
        'mail.accountmanager.accounts': 'account1',
        'mail.accountmanager.localfoldersserver': 'server1',
        'mail.account.account1.server': 'server1',
        'mail.server.server1.type': 'none',
        'mail.server.server1.hostname': 'Local Folders',
        'mail.server.server1.name': 'Road mail',
        'mail.server.server1.userName': 'nobody',
        'mail.server.server1.directory-rel': '[ProfD]Mail/Local Folders',
    }
    with open(os.path.join(profile, 'user.js'), 'w') as f:
        for name, value in prefs.items():
            f.write(f'user_pref({json.dumps(name)}, {json.dumps(value)});\n')
    return profile


def mail_settings(app, home):
    if not os.path.exists(CLIENT):
        print('road: Settings → Mail skipped (the mail client is not installed)')
        return
    profile = prepare_profile(home)
    app.click('#nav-settings')
    app.wait("document.querySelector('#mail-state')?.textContent.includes('not in Thunderbird')",
             'the mail section saying the add-on is not in the profile', 30)
    scroll_into_view(app, '#settings-mail', 'start')
    app.screenshot('mail-not-provisioned')
    app.click('#mail-provision')
    app.wait("document.querySelector('#mail-provisioned')", 'the add-on installed', 30)
    addon = os.path.join(profile, 'extensions', 'quillmere-bridge@quillmere.app', 'background.js')
    with open(addon) as f:
        script = f.read()
    expect('__QM_MAIL_BRIDGE_TOKEN__' not in script and str(PORT) in script, 'the copied add-on carries the token and the port')
    expect(oct(os.stat(addon).st_mode & 0o777) == '0o600', 'the stamped script is owner-only')
    client = subprocess.Popen([CLIENT, '--headless', '--profile', profile], env={**os.environ, 'HOME': home},
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        app.wait("document.querySelector('#mail-state')?.textContent.includes('Linked to Thunderbird')",
                 'the mail client linked to the bridge', 90)
        app.wait("document.querySelector('.mail-account')", 'the client\'s account listed', 30)
        scroll_into_view(app, '#settings-mail', 'start')
        app.screenshot('mail-linked')
        # A grant for the first agent, in words, saved in its bindings.
        agent = app.js("return JSON.stringify(document.querySelector('.mail-grants li')?.dataset.agent || '')")
        expect(agent, 'an agent row under the account')
        choose(app, '.mail-grants li select', 'write')
        app.wait("document.querySelector('.mail-grants li .mail-grant-words')?.textContent.includes('never send')",
                 'the grant said in words')
        bindings = app.js(
            f"return JSON.stringify(await window.quillmere.invoke('get_agent_plugin_bindings', {{input: {{agentname: {json.dumps(agent)}}}}}))")
        mail = [b for b in bindings.get('bindings', []) if b.get('plugin_id') == 'thunderbird']
        expect(mail and mail[0].get('enabled') is True and 'write' in json.dumps(mail[0].get('config', {})),
               f'the grant in the agent\'s bindings: {mail}')
        app.screenshot('mail-granted')
    finally:
        try:
            os.killpg(client.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        client.wait(timeout=30)


def german_mail(app):
    if not os.path.exists(CLIENT):
        return
    scroll_into_view(app, '#settings-mail', 'start')
    words = app.js("return JSON.stringify(document.querySelector('#settings-mail').parentElement.innerText)")
    expect('E-Mail' in words and 'Konten und wer sie nutzen darf' in words, f'the mail section in German: {words[:300]}')
    app.screenshot('mail-german')
