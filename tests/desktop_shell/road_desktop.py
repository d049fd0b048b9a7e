"""Road steps of the desktop integration, called from ui_e2e.py.

Settings -> Updates against a loopback update server with a signed manifest (the offer and its
notes; an altered manifest refused in words), the hand-off to a recording software manager; a
file of the data folder moved to the desktop's trash from the Files page and found there on disk
with its info file; a chat printed (to a PDF file under the road's driver) and read back with
pdftotext. The section is also seen in German.
"""
import base64
import json
import os
import subprocess
import time

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

from road_kit import LoopbackServer, QuietHandler, data_folder, expect, open_settings, poll, section_link


def print_target(home):
    """Where the program prints under the road's driver (set when the road starts it)."""
    return os.path.join(home, 'printed.pdf')


class UpdateServer:
    """Serves /updates/latest.json and its Ed25519 signature beside it."""

    def __init__(self):
        self.key = Ed25519PrivateKey.generate()
        self.manifest = b'{}'
        self.signature = b''
        outer = self

        class Handler(QuietHandler):
            def do_GET(self):
                body = {'/updates/latest.json': outer.manifest, '/updates/latest.json.sig': outer.signature}.get(self.path)
                self.answer(200 if body is not None else 404, body or b'', None)

        self.http = LoopbackServer(Handler)

    def offer(self, manifest, signed=True):
        self.manifest = json.dumps(manifest).encode()
        if signed:
            self.signature = base64.b64encode(self.key.sign(self.manifest))

    def endpoint(self):
        return f'{self.http.url}/updates/latest.json'

    def public_pem(self):
        return self.key.public_key().public_bytes(serialization.Encoding.PEM,
                                                  serialization.PublicFormat.SubjectPublicKeyInfo).decode()

    def close(self):
        self.http.close()


def stand_in(home, name, record):
    """A program on the test home's search path that writes the arguments it got to `record`."""
    path = os.path.join(home, 'bin', name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w') as f:
        f.write(f"#!/bin/sh\necho \"$*\" > '{record}'\n")
    os.chmod(path, 0o755)


def wait_for_file(path, what, seconds=30):
    expect(poll(lambda: os.path.exists(path) and os.path.getsize(path) > 0, seconds), f'{what}: {path} did not appear within {seconds} s')


def updates(app, home):
    server = UpdateServer()
    try:
        with open(data_folder(home, 'system', 'updater.json'), 'w') as f:
            json.dump({'endpoint': server.endpoint(), 'signing_key': server.public_pem()}, f)
        server.offer({'version': '0.2.0', 'notes': 'Faster backups and a print button.', 'pub_date': '2027-01-01T10:00:00Z'})
        manager = os.path.join(home, 'software-manager-args')
        stand_in(home, 'gnome-software', manager)

        open_settings(app, 'settings-updates')
        app.wait("document.querySelector('#update-channel')?.textContent.startsWith('Installed as')", 'the install channel')
        app.click('#update-check')
        app.wait("document.querySelector('#update-result')?.textContent === 'Version 0.2.0 is available (you have 0.1.0).'",
                 'the offered update')
        app.wait("document.querySelector('#update-notes')?.textContent === 'Faster backups and a print button.'",
                 'the notes of the offered update')
        app.screenshot('updates-offered')

        # A manifest changed after it was signed is never offered: the check fails in words.
        server.manifest = server.manifest.replace(b'0.2.0', b'9.9.9')
        app.click('#update-check')
        app.wait("document.querySelector('#settings-updates')?.closest('section').textContent.includes('not signed by the configured update key')",
                 'the altered manifest refused')
        expect(app.js("return JSON.stringify(!!document.querySelector('#update-result'))") is False,
               'an altered manifest was shown as an offer')
        app.screenshot('updates-altered-refused')

        app.click('#update-open-manager')
        wait_for_file(manager, 'the software manager')
        with open(manager) as f:
            expect(f.read().strip() == '--mode updates', 'the software manager was not opened on its updates page')
        app.wait("document.querySelector('#update-note')?.textContent.includes('software manager is opening')",
                 'the hand-off said in words')
    finally:
        server.close()


def trash(app, home):
    draft = data_folder(home, 'old-draft.txt')
    with open(draft, 'w') as f:
        f.write('an old draft\n')
    app.click('#nav-files')
    app.click('.crumbs li:first-child button')
    row = "#files-list tr[data-name='old-draft.txt']"
    app.wait(f"document.querySelector({json.dumps(row)})", 'the draft listed')
    app.click(f"{row} input[type=checkbox]")
    app.click('#files-trash')
    app.wait(f"!document.querySelector({json.dumps(row)})", 'the draft gone from the list')
    trash_dir = os.path.join(home, '.local', 'share', 'Trash')
    expect(not os.path.exists(draft), 'the draft is still in the data folder')
    with open(os.path.join(trash_dir, 'files', 'old-draft.txt')) as f:
        expect(f.read() == 'an old draft\n', 'the draft in the trash has other contents')
    with open(os.path.join(trash_dir, 'info', 'old-draft.txt.trashinfo')) as f:
        info = f.read()
    expect(info.startswith('[Trash Info]\nPath=') and 'old-draft.txt' in info and 'DeletionDate=' in info,
           f'the trash info file: {info}')
    app.screenshot('files-moved-to-trash')


def print_chat(app, home, chat_item):
    target = print_target(home)
    if os.path.exists(target):
        os.unlink(target)
    app.click(chat_item)
    app.wait("document.querySelectorAll('.message-list .message').length > 0", 'the chat to print', 30)
    app.click('#chat-more')
    app.click('#chat-print')
    wait_for_file(target, 'the printed chat', 60)
    text = ''
    deadline = time.time() + 30
    while time.time() < deadline and 'Hello from the loopback model.' not in text:
        time.sleep(0.3)
        text = subprocess.run(['pdftotext', target, '-'], capture_output=True, text=True, timeout=30).stdout
    expect('Hello from the loopback model.' in text, f'the printed chat does not hold the answer: {text[:300]}')
    pages = subprocess.run(['pdfinfo', target], capture_output=True, text=True, timeout=30).stdout
    expect('(A4)' in pages, f'the chat was not printed on A4: {pages}')


def desktop_integration(app, home, chat_item):
    updates(app, home)
    trash(app, home)
    print_chat(app, home, chat_item)


def german_section(app):
    """The updates section in German."""
    app.click(section_link('settings-updates'))
    words = app.js("return JSON.stringify([document.querySelector('#settings-updates').textContent, "
                   "document.querySelector('#update-check').textContent])")
    expect(words == ['Aktualisierungen', 'Jetzt prüfen'], f'the updates section in German: {words}')
    app.screenshot('updates-german')
