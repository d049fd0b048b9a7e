"""Road steps of Settings → Git, called from ui_e2e.py.

An identity made active from the form, an SSH key generated with its public key shown to copy (and
its Host block written), a host test whose verdict is said in words, the Host block shown, and the
section in German.
"""
import os

from road_kit import data_folder, expect, read_text, scroll_into_view, shot


def git_settings(app, home):
    scroll_into_view(app, '#settings-git', 'start')
    app.click_text('.git-settings button', 'New identity')
    app.type_into('#git-f-label', 'Road work')
    app.type_into('#git-f-name', 'Road Tester')
    app.type_into('#git-f-email', 'road@example.invalid')
    app.click('.git-identity-form input[type=checkbox]')
    app.click('.git-identity-form button[type=submit]')
    app.wait("document.querySelector('.git-identity[data-identity=\"road-work\"] [data-active=\"true\"]')",
             'the new identity listed as active')
    text = read_text(data_folder(home, 'git', 'config'))
    expect('\tname = Road Tester\n' in text, f'the managed git configuration names the identity: {text!r}')
    app.screenshot('git-identity-active')

    app.type_into('#git-key-label', 'road key')
    app.type_into('#git-key-alias', 'roadforge')
    app.type_into('#git-key-host', 'no-such-host.invalid')
    app.click('.git-keys button[type=submit]')
    app.wait("document.querySelector('#git-public-key')?.value.startsWith('ssh-ed25519 ')", 'the public key shown to copy', 30)
    shown = app.js("return JSON.stringify(document.querySelector('.git-made').innerText)")
    expect('PRIVATE' not in shown, 'the private key is shown')
    with open(os.path.join(home, '.ssh', 'config')) as f:
        expect('Host roadforge\n' in f.read(), 'the Host block of the new key')
    shot(app, '.git-made', 'git-key-generated')

    app.type_into('#git-test-host', 'no-such-host.invalid')
    app.click('.git-test button[type=submit]')
    app.wait("document.querySelector('.git-verdict')", 'the verdict of the host test', 45)
    verdict = app.js("return JSON.stringify(document.querySelector('.git-verdict p').textContent)")
    expect(verdict.startswith('The host did not answer'), f'the host test in words: {verdict}')
    shot(app, '.git-verdict', 'git-host-test')

    app.type_into('#git-block-alias', 'ROADFORGE')
    app.click('.git-blocks button[type=submit]')
    app.wait("document.querySelector('.git-block')?.textContent.startsWith('Host roadforge')", 'the Host block shown')


def german_git(app):
    scroll_into_view(app, '#settings-git', 'start')
    words = app.js("return JSON.stringify(document.querySelector('.git-settings').innerText)")
    expect('Identitäten' in words and 'SSH-Schlüssel' in words, f'the git section in German: {words[:300]}')
    app.screenshot('git-settings-german')
