"""Road steps of reading chat messages aloud and of a call that speaks its answers, called from
ui_e2e.py after road_voice's call (the remote voice service's key is set by then).

One stand-in of the remote voice service on loopback serves both of its sockets: the stream-input
speech socket answers each text frame with a piece of audio (a WAV tone of a set length) and the
end of the input with its final message and a close; the realtime transcription socket answers a
call's first audio with the user's turn, and later sends what the road makes the user say over the
agent's spoken answer. Scribe speaks with a cloned voice of the stand-in's.

In the window: "Read aloud" on a message of two sentences plays both pieces, joined once, and ends;
on the answer, Stop ends the reading and closes the socket. A call's answer is spoken (the call
"Speaking" while it plays); an acknowledgement said over it pauses it ("Interrupted") and resumes
it, a real turn said over it cuts it off and is sent as the user's next message. The page's
reading state is read from the buttons' and the call state's data attributes.

Not driven here: a local speech engine (none can be installed in the window's road; the streamed
speech command's lanes are the back end's tests).
"""
import base64
import json
import os
import sys
import threading
import time

import road_kit
import road_voice
from road_kit import expect, free_port as unused_port, loopback_model, run_alone, sign_up


def tone_wav(seconds, rate=24000):
    """A quiet 220 Hz tone as 16-bit mono WAV bytes, faded in and out."""
    return road_kit.tone_wav(seconds, rate, hz=220, peak=0.2, fade=0.02)


class VoiceServiceStandIn(road_voice.RealtimeStandIn):
    """Both sockets of the remote voice service. `speech` holds one record per stream-input
    connection: its target, key, the text frames received and whether the client closed it."""

    def __init__(self, turn):
        super().__init__(turn, turn)
        self.speech = []
        self.piece_seconds = 1.0
        # Holding: the end of the input gets no final and no close, as a service still speaking.
        self.hold_final = False
        self.stt = None
        self.lock = threading.Lock()

    def say(self, message_type, text):
        """Sends a transcript on the newest realtime transcription connection."""
        with self.lock:
            expect(self.stt is not None, 'no realtime transcription connection to speak on')
            self._send_text(self.stt, json.dumps({'message_type': message_type, 'text': text}))

    def _session(self, conn, target, headers):
        if '/stream-input' in target:
            self._speak(conn, target, headers.get('xi-api-key'))
        else:
            self._transcribe(conn, target, headers.get('xi-api-key'))

    def _transcribe(self, conn, target, key):
        self.targets.append(target)
        self.keys.append(key)
        answered = False
        while True:
            opcode, payload = self._read_frame(conn)
            if opcode is None or opcode == 8:
                with self.lock:
                    if self.stt is conn:
                        self.stt = None
                conn.sendall(b'\x88\x00')
                return
            if opcode == 1 and not answered:
                answered = True
                with self.lock:
                    self.stt = conn
                    for kind in ('partial_transcript', 'committed_transcript'):
                        self._send_text(conn, json.dumps({'message_type': kind, 'text': self.committed}))

    def _speak(self, conn, target, key):
        record = {'target': target, 'key': key, 'frames': [], 'closed_by_client': False}
        self.speech.append(record)
        audio = base64_text(tone_wav(self.piece_seconds))
        while True:
            opcode, payload = self._read_frame(conn)
            if opcode is None:
                return
            if opcode == 8:
                record['closed_by_client'] = True
                conn.sendall(b'\x88\x00')
                return
            if opcode != 1:
                continue
            record['frames'].append(payload)
            text = json.loads(payload).get('text')
            if text == '' and not self.hold_final:
                self._send_text(conn, json.dumps({'audio': None, 'isFinal': True}))
                conn.sendall(b'\x88\x02\x03\xe8')  # close 1000
                return
            if text and text.strip():
                self._send_text(conn, json.dumps({'audio': audio, 'isFinal': False}))


def base64_text(data):
    return base64.b64encode(data).decode()


def button_state(app, selector):
    return app.js(f"const b = document.querySelector({json.dumps(selector)}); "
                  "return JSON.stringify(b ? {state: b.dataset.readState, pieces: +b.dataset.pieces, "
                  "played: +b.dataset.piecesPlayed, seams: +b.dataset.seams, text: b.title} : null)")


def press(app, message, button):
    """Presses a message's button as a user does: the pointer on the message first (its actions
    show while it is under the pointer), then on the button."""
    app.click(message + ' .role-label')
    app.click(message + ' ' + button)


BOS = '{"text":" ","voice_settings":{"similarity_boost":0.8,"stability":0.5,"use_speaker_boost":false}}'


def read_aloud_road(app, home):
    """Read aloud and its stop on a chat's messages, then a call whose answer is spoken and talked over."""
    standin = VoiceServiceStandIn('tell me something')
    hosts_file = road_voice.data_folder(home, 'user', 'settings', 'media_hosts.json')
    try:
        with open(hosts_file) as f:
            hosts = json.load(f)
        hosts['elevenlabs'] = f'http://127.0.0.1:{standin.port}'
        with open(hosts_file, 'w') as f:
            json.dump(hosts, f)
        app.js("await window.quillmere.invoke('save_voice_meta', {agentname: 'scribe', meta: {clean: {voice_id: 'road-voice'}}}); "
               "return 'null'")

        app.click_text('.sidebar .side-item', 'Scribe')
        app.click('#agent-new-chat')
        app.wait("document.querySelector('#composer')", 'a new chat with Scribe')
        app.type_into('#composer', 'Please say something. Then stop.')
        app.key('Return')
        app.wait("document.querySelector('.message-list .role-assistant .msg-read') && !document.querySelector('.streaming')",
                 'the answer with its Read aloud', 60)

        # The question, two sentences: two pieces, joined once, played to the end.
        question = '.message-list .role-user .msg-read'
        expect(button_state(app, question)['text'] == 'Read aloud', f'the button reads {button_state(app, question)}')
        press(app, '.message-list .role-user', '.msg-read')
        app.wait(f"document.querySelector({json.dumps(question)}).dataset.readState === 'done'", 'the question read to its end', 30)
        got = button_state(app, question)
        expect(got['pieces'] == 2 and got['played'] == 2 and got['seams'] == 1, f'the question as played: {got}')
        expect(len(standin.speech) == 1, f'read-aloud sockets: {len(standin.speech)}')
        first = standin.speech[0]
        expect(first['target'] == '/v1/text-to-speech/road-voice/stream-input?model_id=eleven_multilingual_v2&inactivity_timeout=60',
               f'the read-aloud socket was asked for {first["target"]}')
        expect(first['key'] == 'el-road-key', 'the read-aloud socket got no key')
        expect(first['frames'] == [BOS, '{"text":"Please say something. ","try_trigger_generation":true}',
                                   '{"text":"Then stop. ","try_trigger_generation":true}', '{"text":""}'],
               f'the frames the service received: {first["frames"]}')

        # The answer, stopped while the service still speaks it: the socket is closed by the page.
        standin.piece_seconds = 8.0
        standin.hold_final = True
        answer = '.message-list .role-assistant .msg-read'
        app.click(answer)
        app.wait(f"document.querySelector({json.dumps(answer)}).dataset.readState === 'playing'", 'the answer playing', 30)
        expect(button_state(app, answer)['text'] == 'Stop reading', f'while playing the button reads {button_state(app, answer)}')
        app.screenshot('read-aloud-playing')
        app.click(answer)
        app.wait(f"document.querySelector({json.dumps(answer)}).dataset.readState === 'stopped'", 'the reading stopped')
        deadline = time.time() + 10
        while not standin.speech[-1]['closed_by_client'] and time.time() < deadline:
            time.sleep(0.1)
        expect(standin.speech[-1]['closed_by_client'], 'the read-aloud socket stayed open after Stop')
        expect(standin.speech[-1]['frames'][1] == '{"text":"Hello from the loopback model. ","try_trigger_generation":true}',
               f'the answer as sent: {standin.speech[-1]["frames"]}')

        # A call: the user's turn is answered, and the answer is spoken.
        app.click('#chat-call')
        app.wait("document.querySelector('#call-consent-chat')", 'the microphone consent asked for this chat')
        app.click('#call-consent-chat')
        state = "document.querySelector('#call-state')"
        app.wait(f"{state}?.dataset.answerState === 'playing' && {state}.textContent === 'Call: Speaking'",
                 'the call speaking its answer', 60)
        expect(app.js("return JSON.stringify([...document.querySelectorAll('.message-list .role-user')].some((m) => "
                      "m.textContent.includes('tell me something')))"), 'the call\'s turn was not sent')
        spoken = standin.speech[-1]
        expect(any('Hello from the loopback model.' in f for f in spoken['frames']), f'the call\'s answer as sent: {spoken["frames"]}')
        app.screenshot('call-speaking')

        # An acknowledgement over the answer pauses it and lets it go on; it is not a turn.
        users_before = app.js("return JSON.stringify(document.querySelectorAll('.message-list .role-user').length)")
        standin.say('partial_transcript', 'mhm')
        app.wait(f"{state}.textContent === 'Call: Interrupted' && {state}.dataset.answerState === 'paused'",
                 'the answer paused while the user talks')
        app.screenshot('call-interrupted')
        standin.say('committed_transcript', 'mhm')
        app.wait(f"{state}.textContent === 'Call: Speaking' && {state}.dataset.answerState === 'playing'", 'the answer resumed')
        # A real turn over it cuts it off and is sent.
        standin.say('partial_transcript', 'wait')
        app.wait(f"{state}.textContent === 'Call: Interrupted'", 'the answer paused again')
        standin.say('committed_transcript', 'wait, stop there')
        app.wait("[...document.querySelectorAll('.message-list .role-user')].some((m) => m.textContent.includes('wait, stop there'))",
                 'the turn said over the answer sent', 30)
        users = app.js("return JSON.stringify([...document.querySelectorAll('.message-list .role-user')].map((m) => m.textContent))")
        expect(len(users) == users_before + 1 and not any('mhm' in u for u in users), f'the user\'s messages: {users}')
        app.wait(f"{state}.textContent === 'Call: Speaking'", 'the next answer spoken', 60)
        app.click('#call-hangup')
        app.wait("document.querySelector('#chat-call') && !document.querySelector('#call-state')", 'the call hung up')
        deadline = time.time() + 10
        while not standin.speech[-1]['closed_by_client'] and time.time() < deadline:
            time.sleep(0.1)
        expect(standin.speech[-1]['closed_by_client'], 'the answer\'s socket stayed open after the hang-up')
        # The chat made here is deleted, so the later steps find their chats among the recent ones.
        chat = app.js("return JSON.stringify(document.querySelector('.session').dataset.sessionId)")
        app.click('#chat-more')
        app.click('#chat-delete')
        app.click('.dialog .danger')
        app.wait(f"!document.querySelector('.sidebar .side-item[data-session-id={json.dumps(chat)}]')", 'the read-aloud chat deleted')
    finally:
        standin.close()
        # From here on the service is away: a port nothing listens on refuses at once.
        with open(hosts_file) as f:
            hosts = json.load(f)
        hosts['elevenlabs'] = f'http://127.0.0.1:{unused_port()}'
        with open(hosts_file, 'w') as f:
            json.dump(hosts, f)


def german(app):
    """Read aloud in German (the page is in German and a chat with Scribe is open when this runs):
    with the voice service's stand-in gone, the reading fails in words."""
    button = '.message-list .message:last-child .msg-read'
    app.wait(f"document.querySelector({json.dumps(button)})?.title === 'Vorlesen'", 'Read aloud in German')
    app.click(button)
    app.wait("document.querySelector('.message-list .read-problem')?.textContent.startsWith('Vorlesen nicht möglich: ')",
             'the failed reading said in German', 30)
    app.js("document.querySelector('.message-list .read-problem').scrollIntoView({block: 'center'}); return 'null'")
    app.screenshot('read-aloud-german')


def alone(app, home, provider_url):
    sign_up(app)
    app.click('#side-agents button')
    app.type_into('#agent-new-name', 'scribe')
    app.type_into('#agent-new-display', 'Scribe')
    app.click('#agent-create')
    app.wait("document.querySelector('#agent-display')?.value === 'Scribe'", "the new agent's page")
    loopback_model(app, provider_url, ['scribe'])
    app.js("await window.quillmere.invoke('set_provider_api_key', {input: {provider_id: 'elevenlabs', api_key: 'el-road-key'}}); "
           "return 'null'")
    hosts_file = road_voice.data_folder(home, 'user', 'settings', 'media_hosts.json')
    if not os.path.exists(hosts_file):
        with open(hosts_file, 'w') as f:
            json.dump({}, f)
    read_aloud_road(app, home)


if __name__ == '__main__':
    # These steps alone: `road_read_aloud.py --engine … --fake-provider … --screens …`.
    sys.exit(run_alone('qm-road-read-aloud-', alone, fake_provider=True))
