#!/usr/bin/env python3
"""Road steps of Settings → Voice in the real window, called from ui_e2e.py.

A loopback stand-in of the remote voice service (its REST paths under /v1, a short WAV tone as
speech) and a loopback model hub serving one speech-recognition model file, with its pins given
to the program as data (user/settings/model_pins.json). In the window: the realtime speech bundle
said to be unpublished for this build and its install refused in words; a speech model's install
cancelled, then one with its progress bar to the end, then its removal; the remote key stored through the form (never shown back)
and the account's voices listed, one previewed and played; an agent's voice cloned from its own
reference samples only and recorded in its voice metadata; a voice designed; the default voice
chosen and saved, and "Say something" spoken with it; the section in German.

Run alone (`road_voice_settings.py --engine … --screens …` under xvfb-run with a keyring, as
ui_e2e.py runs) it makes its own account first.
"""
import hashlib
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from road_kit import (FileHub, LoopbackServer, QuietHandler, choose, data_folder, expect, in_german, open_settings,  # noqa: E402
                      run_alone, shot, sign_up, tone_wav)

MODEL = 'whisper-large-v3-turbo-q4_k_m'
MODEL_FILE = 'whisper-large-v3-turbo-Q4_K_M.gguf'
ITEM = f'#vs-engines [data-model="{MODEL}"]'
KEY = 'el-settings-road-key'


class VoiceService:
    """The remote voice service's REST paths on a loopback port. It records every request (path,
    key header, body) and answers as the service does."""

    def __init__(self, audio):
        self.audio = audio
        self.requests = []
        self.voices = [{'voice_id': 'v-road', 'name': 'Road Voice', 'category': 'premade'}]
        service = self

        class Handler(QuietHandler):
            protocol_version = 'HTTP/1.1'

            def _record(self, body=b''):
                service.requests.append({'method': self.command, 'path': self.path, 'key': self.headers.get('xi-api-key'),
                                         'type': self.headers.get('Content-Type'), 'body': body})

            def do_GET(self):
                self._record()
                if self.path == '/v1/voices':
                    return self.answer(200, {'voices': service.voices})
                return self.answer(404, {'detail': 'not found'})

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get('Content-Length') or 0))
                self._record(body)
                path = self.path.split('?')[0]
                if path.startswith('/v1/text-to-speech/'):
                    return self.answer(200, service.audio, 'audio/mpeg')
                if path == '/v1/voices/add':
                    service.voices.append({'voice_id': 'v-clone', 'name': 'Ivra clone', 'category': 'cloned'})
                    return self.answer(200, {'voice_id': 'v-clone'})
                if path == '/v1/text-to-voice/create-previews':
                    return self.answer(200, {'previews': [{'generated_voice_id': 'g-1', 'audio_base_64': ''}]})
                if path == '/v1/text-to-voice':
                    service.voices.append({'voice_id': 'v-designed', 'name': 'young female british', 'category': 'generated'})
                    return self.answer(200, {'voice_id': 'v-designed'})
                return self.answer(404, {'detail': 'not found'})

        self.http = LoopbackServer(Handler)
        self.url = self.http.url

    def posted(self, prefix):
        return [r for r in self.requests if r['method'] == 'POST' and r['path'].startswith(prefix)]

    def close(self):
        self.http.close()


class SettingsFiles:
    """The road's changes to files of user/settings, put back as they were at the end."""

    def __init__(self, home):
        self.folder = data_folder(home, 'user', 'settings')
        os.makedirs(self.folder, exist_ok=True)
        self.before = {}

    def merge(self, name, values):
        path = os.path.join(self.folder, name)
        old = None
        if os.path.exists(path):
            with open(path) as f:
                old = f.read()
        self.before.setdefault(name, old)
        current = json.loads(old) if old else {}
        current.update(values)
        with open(path, 'w') as f:
            json.dump(current, f)

    def restore(self):
        for name, old in self.before.items():
            path = os.path.join(self.folder, name)
            if old is None:
                os.remove(path)
            else:
                with open(path, 'w') as f:
                    f.write(old)


def wait_played(app, selector, what):
    app.wait(f"document.querySelector({json.dumps(selector)})?.src.startsWith('data:audio/')", f'{what} given to the player')
    app.wait(f"['playing', 'ended', 'failed'].includes(document.querySelector({json.dumps(selector)})?.dataset.play)",
             f'{what} played', 30)
    state = app.js(f"const a = document.querySelector({json.dumps(selector)}); "
                   "return JSON.stringify({play: a.dataset.play, why: a.parentElement.querySelector('[role=alert]')?.textContent ?? null})")
    expect(state['play'] in ('playing', 'ended'), f'{what} did not play: {state}')


def voice_settings_road(app, home):
    audio = tone_wav(0.4)
    service = VoiceService(audio)
    body = b'GGUF' + bytes(range(256)) * 1200
    hub = FileHub({'/' + MODEL_FILE: body}, paced=True)
    files = SettingsFiles(home)
    try:
        files.merge('media_hosts.json', {'elevenlabs': service.url})
        files.merge('model_sources.json', {'huggingface': hub.url + '/'})
        files.merge('model_pins.json', {MODEL: {MODEL_FILE: {'sha256': hashlib.sha256(body).hexdigest(), 'size': len(body)}}})
        # The settings read the store's list when they open: open them afresh (they may be the
        # page shown now, read before the road's pins were written).
        app.click('#nav-tasks')
        open_settings(app, 'settings-voice')

        # The realtime speech bundle: this build has no published digest for it, so it says so
        # and its install is refused in words, nothing downloaded.
        app.wait("document.querySelector('#vs-bundle')?.dataset.action === 'unpublished'", 'the bundle said to be unpublished', 30)
        app.click('#vs-bundle .vs-install')
        app.wait("document.querySelector('#vs-bundle-error')?.dataset.kind === 'unpublished'", 'the bundle\'s install refused in words')
        expect(not os.path.exists(data_folder(home, 'runtimes', 'marrowick')), 'the refused bundle install made its folder')

        # A speech model: an install cancelled (nothing left behind), then one with the progress
        # bar to its end, then its removal.
        app.wait(f"document.querySelector('{ITEM}')?.dataset.action === 'install'", 'the speech model offered for install', 30)
        hub.hold(len(body) // 2)
        app.click(f'{ITEM} .vs-install')
        app.wait(f"document.querySelector('{ITEM}')?.dataset.action === 'installing'", 'the install under way', 30)
        app.click(f'{ITEM} .vs-cancel')
        app.wait(f"document.querySelector('{ITEM}')?.dataset.action === 'install'", 'the speech model offered again after the cancel', 30)
        expect(not os.path.exists(data_folder(home, 'models', 'user', MODEL, MODEL_FILE + '.partial')),
               'the cancelled install left its partial file')
        hub.release()
        hub.hold(len(body) // 2)
        app.click(f'{ITEM} .vs-install')
        app.wait(f"Number(document.querySelector('{ITEM} [data-progress]')?.dataset.progress) >= 20", 'the install\'s progress', 60)
        shot(app, ITEM, 'settings-voice-installing')
        hub.release()
        app.wait(f"document.querySelector('{ITEM}')?.dataset.action === 'installed'", 'the speech model installed', 60)
        with open(data_folder(home, 'models', 'user', MODEL, MODEL_FILE), 'rb') as f:
            expect(f.read() == body, 'the installed file is not the hub\'s')
        app.click(f'{ITEM} .vs-remove')
        app.wait("document.querySelector('.dialog #confirm-text')?.textContent.includes('Remove Whisper Turbo')", 'the removal asked')
        app.click('.dialog .danger')
        app.wait(f"document.querySelector('{ITEM}')?.dataset.action === 'install'", 'the speech model removed', 30)
        expect(not os.path.exists(data_folder(home, 'models', 'user', MODEL)), 'the removed model\'s folder is still there')

        # The remote key through the form: stored, never shown back; the voices are then listed
        # with it.
        app.type_into('#vs-key-input', KEY)
        app.click('#vs-key-save')
        app.wait("document.querySelector('#vs-key-state')?.dataset.has === 'yes' && document.querySelector('#vs-key-input').value === ''",
                 'the key stored and the field cleared')
        app.wait("document.querySelector('#vs-voice-list [data-voice=\"v-road\"]')", 'the account\'s voices', 30)
        expect(not app.js(f"return JSON.stringify(document.body.innerHTML.includes({json.dumps(KEY)}))"), 'the key is shown in the page')
        lists = [r for r in service.requests if r['path'] == '/v1/voices']
        expect(lists and lists[-1]['key'] == KEY, f'the voices were not asked with the stored key: {[r["key"] for r in lists]}')

        # A preview, played.
        app.click('#vs-voice-list [data-voice="v-road"] .vs-preview')
        wait_played(app, '#vs-preview-audio', 'the preview')
        preview = service.posted('/v1/text-to-speech/v-road')[-1]
        expect(json.loads(preview['body'])['text'] == 'Hello, this is how I sound.' and 'language_code=en' in preview['path'],
               f'the preview asked {preview["path"]} {preview["body"][:200]}')
        shot(app, '#vs-voice-list', 'settings-voice-preview')

        # A clone from the agent's own reference samples only, recorded in its voice metadata.
        choose(app, '#vs-clone-agent', 'ivra')
        app.click('#vs-clone-go')
        app.wait("document.querySelector('#vs-clone-note')?.classList.contains('ok') || document.querySelector('#vs-clone-error, #vs-clone-note.error')",
                 'the clone answered', 30)
        note = app.js("return JSON.stringify(document.querySelector('#vs-clone-note, #vs-clone-error')?.textContent)")
        expect(note and 'cloned' in note, f'the clone failed: {note}')
        sent = service.posted('/v1/voices/add')[-1]['body']
        names = sorted(part.split(b'filename="', 1)[1].split(b'"', 1)[0].decode() for part in sent.split(b'\r\n--') if b'filename="' in part)
        pool = sorted(os.listdir(data_folder(home, 'agents', 'ivra', 'References', 'Voice', 'Clean')))
        expect(names == pool and names, f'the clone sent {names}, the agent\'s samples are {pool}')
        meta = app.js("return JSON.stringify(await window.quillmere.invoke('read_voice_meta', {agentname: 'ivra'}))")
        expect('v-clone' in json.dumps(meta), f'the clone is not in the agent\'s voice metadata: {meta}')

        # A designed voice.
        app.type_into('#vs-design-accent', 'british')
        app.type_into('#vs-design-text', 'Hello from a designed voice on the road.')
        app.click('#vs-design-go')
        app.wait("document.querySelector('#vs-design-note')?.classList.contains('ok') || document.querySelector('#vs-design-error')",
                 'the design answered', 30)
        made = service.posted('/v1/text-to-voice/create-previews')[-1]
        expect(json.loads(made['body']) == {'voice_description': 'young female with a british accent',
                                            'text': 'Hello from a designed voice on the road.'}, f'the design asked {made["body"]}')
        app.wait("document.querySelector('#vs-voice-list [data-voice=\"v-designed\"]')", 'the designed voice listed', 30)

        # The default voice, saved, and the test line spoken with it.
        choose(app, '#vs-engine', 'elevenlabs')
        choose(app, '#vs-voice', 'v-road')
        app.click('#vs-save-default')
        app.wait("document.querySelector('#vs-default-saved')", 'the default voice saved')
        with open(data_folder(home, 'user', 'settings', 'voice.json')) as f:
            stored = json.load(f)
        expect(stored == {'provider_id': 'elevenlabs', 'model_id': None, 'voice': 'v-road'}, f'the stored default: {stored}')
        app.type_into('#vs-say-text', 'Testing the default voice')
        app.click('#vs-say')
        wait_played(app, '#vs-say-audio', 'the test line')
        said = service.posted('/v1/text-to-speech/v-road')[-1]
        expect(json.loads(said['body'])['text'] == 'Testing the default voice', f'the test line asked {said["body"][:200]}')
        shot(app, '#vs-default', 'settings-voice-default')
    finally:
        files.restore()
        hub.close()
        service.close()


def german(app):
    """Settings → Voice in German (the page is in German when this runs)."""
    open_settings(app, 'settings-voice')
    app.wait("document.querySelector('#vs-engines h3')?.textContent === 'Sprach-Engines auf diesem Rechner' && "
             "document.querySelector('#vs-bundle [role=status]')?.textContent.startsWith('Für diese Version nicht veröffentlicht') && "
             "document.querySelector('#vs-say')?.textContent === 'Etwas sagen'", 'Settings → Voice in German', 30)
    shot(app, '#vs-engines', 'settings-voice-engines-german')


def alone(app, home):
    sign_up(app)
    voice_settings_road(app, home)

    def narrow_german():
        german(app)
        # As the whole road checks the settings: nothing of the section wider than the
        # smallest window.
        app.resize(320, 300)
        wide = app.js(r"""
            const bad = [];
            for (const el of document.querySelectorAll('section.voice-settings, section.voice-settings *')) {
              if (el.closest('pre, input, textarea, select')) continue;
              const style = getComputedStyle(el);
              if (style.display === 'inline' || style.display === 'none') continue;
              if (el.clientWidth > 0 && el.scrollWidth > el.clientWidth + 1)
                bad.push(el.tagName + '#' + el.id + '.' + el.className + ' ' + el.scrollWidth + ' in ' + el.clientWidth);
            }
            return JSON.stringify(bad.slice(0, 12));""")
        app.screenshot('settings-voice-german-narrowest')
        expect(not wide, f'Settings → Voice is wider than the smallest window: {wide}')
        app.resize(560, 1080)
    in_german(app, narrow_german)


if __name__ == '__main__':
    sys.exit(run_alone('qm-road-voice-settings-home-', alone))
