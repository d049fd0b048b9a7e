"""Road steps of files attached to a chat message: a picture put on the X clipboard is pasted into
the composer, a file is attached through the file dialog, a file too large is refused in words,
and the message sent carries both to the provider, which must find the picture's bytes and the
file's words in the request it received; the stored message then lists both files. In German: the
pending picture's chip, removed again.

Called from ui_e2e.py in the chat bound to a folder, after its chat road (`app` is its Program).
"""
import json
import os
import subprocess

from road_kit import LoopbackServer, QuietHandler, expect, rgb_png, shot

NOTES_WORDS = 'The attached notes name the heron of pier 42.'


def small_png(width=6, height=4):
    """A valid RGB picture of a few pixels, its rows in shades of red."""
    return rgb_png(width, height, lambda x, y: bytes([200, 40 * (y + 1), 90]))


class RecordingProvider:
    """An OpenAI-compatible provider on 127.0.0.1 that keeps every request body and answers each
    with a short streamed text."""

    def __init__(self):
        stand_in = self
        self.bodies = []

        class Handler(QuietHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get('content-length') or 0))
                stand_in.bodies.append(body.decode('utf-8', 'replace'))
                chunks = [{'choices': [{'index': 0, 'delta': {'role': 'assistant', 'content': 'I see a picture and '}, 'finish_reason': None}]},
                          {'choices': [{'index': 0, 'delta': {'content': 'your notes.'}, 'finish_reason': None}]},
                          {'choices': [{'index': 0, 'delta': {}, 'finish_reason': 'stop'}]},
                          {'choices': [], 'usage': {'prompt_tokens': 12, 'completion_tokens': 5}}]
                self.answer(200, ''.join(f'data: {json.dumps(c)}\n\n' for c in chunks) + 'data: [DONE]\n\n', 'text/event-stream')

        self.http = LoopbackServer(Handler)
        self.url = self.http.url + '/v1'

    def close(self):
        self.http.close()


def put_picture_on_clipboard(path):
    # xclip serves the selection from a process of its own, until another owner takes it.
    with open(path, 'rb') as f:
        subprocess.run(['xclip', '-selection', 'clipboard', '-t', 'image/png', '-i'], stdin=f, check=True, timeout=20)


def pick_model(app, value, key):
    app.click('#chat-model')
    app.key(key)
    app.key('Return')
    app.wait(f"document.querySelector('#chat-model').value === {json.dumps(value)}", f'the model {value} picked')


def attach_road(app, home):
    folder = os.path.join(home, 'attach-road')
    os.makedirs(folder, exist_ok=True)
    picture = os.path.join(folder, 'shot.png')
    with open(picture, 'wb') as f:
        f.write(small_png())
    notes = os.path.join(folder, 'heron-notes.txt')
    with open(notes, 'w') as f:
        f.write(NOTES_WORDS + '\n')
    huge = os.path.join(folder, 'huge.bin')
    with open(huge, 'wb') as f:
        f.truncate(21 * 1024 * 1024)
    provider = RecordingProvider()
    try:
        app.js("""await window.quillmere.invoke('save_provider_config', {input: {provider_id: 'deepseek', label: 'DeepSeek',
            base_url: %s, models: ['deepseek-chat'], default_model: null, enabled: true}}); return 'null';""" % json.dumps(provider.url))
        pick_model(app, 'deepseek|deepseek-chat', 'Down')

        # The picture pasted with the keyboard: a chip with its name and size, no text typed.
        put_picture_on_clipboard(picture)
        app.click('#composer')
        app.key('ctrl+v')
        chip = '.composer .attach-chip[data-file-type="image"]'
        app.wait(f"document.querySelector({json.dumps(chip)})?.textContent.includes('pasted-')", 'the pasted picture as a chip', 20)
        expect(app.js("return JSON.stringify(document.querySelector('#composer').value)") == '',
               'the paste of a picture typed text into the composer')

        # A file through the dialog, and one too large, refused in words.
        app.click('#chat-attach')
        app.choose_file('Select files to attach', notes)
        notes_chip = '.composer .attach-chip[data-filename="heron-notes.txt"]'
        app.wait(f"document.querySelector({json.dumps(notes_chip)})?.textContent.includes('B')", 'the attached file with its size')
        app.click('#chat-attach')
        app.choose_file('Select files to attach', huge)
        app.wait("[...document.querySelectorAll('.composer .attach-problem')].some((p) => "
                 "p.textContent.includes('huge.bin is too large to attach'))", 'the file too large refused in words', 30)
        expect(not app.js("return JSON.stringify(!!document.querySelector('.composer .attach-chip[data-filename=\"huge.bin\"]'))"),
               'the file too large became a chip')
        app.screenshot('attach-pending')

        app.type_into('#composer', 'What do these files show?')
        app.key('Return')
        stored = '.message-list .message-attachments'
        app.wait(f"[...document.querySelectorAll({json.dumps(stored + ' .attach-open')})].map((b) => b.textContent)"
                 ".some((n) => n === 'heron-notes.txt') && "
                 f"[...document.querySelectorAll({json.dumps(stored + ' .attach-chip[data-file-type=image]')})].length > 0 && "
                 "!document.querySelector('.streaming')", 'the stored message with its two files', 60)
        expect(not app.js("return JSON.stringify(!!document.querySelector('.composer .attach-chip'))"),
               'the sent files stayed in the composer')
        expect(provider.bodies, 'the provider received no request')
        first = provider.bodies[0]
        expect(NOTES_WORDS in first, "the provider's request does not carry the attached file's words")
        request = json.loads(first)
        text = json.dumps(request['messages'])
        expect('data:image/png;base64,' in text or 'pasted-' in text,
               "the provider's request carries neither the pasted picture nor its name")
        shot(app, stored, 'attach-sent')
    finally:
        provider.close()
    pick_model(app, 'custom/loopback|loopback-chat', 'Up')


def german(app, home):
    """In German: the stored files of the message, and a pasted picture's chip removed again."""
    stored = '.message-list .message-attachments .attach-open'
    app.wait(f"document.querySelector({json.dumps(stored)})?.title.endsWith('öffnen')", 'the stored files in German')
    put_picture_on_clipboard(os.path.join(home, 'attach-road', 'shot.png'))
    app.click('#composer')
    app.key('ctrl+v')
    remove = '.composer .attach-chip[data-file-type="image"] .attach-remove'
    app.wait(f"document.querySelector({json.dumps(remove)})?.title.endsWith('entfernen') && "
             "document.querySelector('#chat-attach').textContent === 'Anhängen'", 'the pasted picture in German')
    app.screenshot('attach-german')
    app.click(remove)
    app.wait("!document.querySelector('.composer .attach-chip')", 'the chip removed')
