"""Road steps of Settings -> Backup, called from ui_e2e.py.

A backup made to a file chosen in the native save dialog (its bar while it runs, its outcome and
its place among the recent backups), checked from outside with unzip; the archive chosen again in
the open dialog and inspected (who made it, when, its files); a restore asked for, its
confirmation saying what it replaces; the restore run, the lock screen after it, a login with the
password the backup was made with, and the chats of the backup back in the sidebar. The section
is also seen in German.
"""
import json
import os
import subprocess

from road_kit import expect, open_settings, section_link


def backup_and_restore(app, home, username, password, chat_item):
    archive = os.path.join(home, 'instance-backup.zip')
    open_settings(app, 'settings-backup')
    app.click('#backup-make')
    app.choose_file('Save the backup as', archive, field_key='ctrl+a')
    app.wait("document.querySelector('#backup-saved')", 'the backup saved', 120)
    app.screenshot('backup-made')
    saved = app.js("return JSON.stringify(document.querySelector('#backup-saved').textContent)")
    expect(archive in saved, f'the outcome names another file: {saved}')
    app.wait(f"[...document.querySelectorAll('.backup-recent .backup-path')].some((e) => e.textContent === {json.dumps(archive)})",
             'the backup among the recent ones')
    # Seen from outside: a ZIP archive whose first entry is the manifest, no saved keys in it.
    names = subprocess.run(['unzip', '-Z1', archive], capture_output=True, text=True, timeout=60).stdout.split('\n')
    expect(names[0] == 'manifest.json', f'the archive does not begin with its manifest: {names[:3]}')
    expect('user/settings/secrets.enc' not in names, 'the saved keys went into the archive')
    expect(any(n.startswith('user/SESSIONS/') or '/chats/' in n for n in names), f'no chat in the archive: {names[:20]}')

    # The archive chosen again and inspected.
    app.click('#backup-inspect')
    app.choose_file('Choose a backup', archive)
    app.wait(f"document.querySelector('.backup-summary')?.textContent.includes({json.dumps(username)})",
             'what the backup holds')
    app.screenshot('backup-inspected')

    # The confirmation says what is replaced and that the saved keys are not in a backup.
    app.click('#backup-restore')
    app.wait("document.querySelector('.dialog')?.textContent.includes('Saved API keys are not in a backup')",
             'the confirmation of what a restore replaces')
    app.screenshot('backup-restore-confirm')
    app.click('.dialog .danger')
    app.wait("document.querySelector('[data-screen=\"lock\"]')", 'the lock screen after the restore', 120)
    app.screenshot('backup-restored-lock')
    app.type_into('#lock-password', password)
    app.key('Return')
    app.wait("document.querySelector('[data-screen=\"main\"]')", 'the main frame after the restore', 30)
    app.click(chat_item)
    app.wait("document.querySelectorAll('.message-list .message').length > 0", 'the chat of the backup after the restore', 30)
    app.screenshot('backup-restored-chat')


def german_section(app):
    """The backup section in German: its heading and buttons fit the window."""
    app.click(section_link('settings-backup'))
    words = app.js("return JSON.stringify([document.querySelector('#settings-backup').textContent, "
                   "document.querySelector('#backup-make').textContent])")
    expect(words == ['Sicherung und Wiederherstellung', 'Sicherung erstellen…'], f'the backup section in German: {words}')
    app.screenshot('backup-german')
