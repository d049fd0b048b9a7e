"""Road steps of reading chat messages aloud and of a call that speaks its answers, called from
ui_e2e.py after road_voice's call (the remote voice service's key is set by then).

One stand-in of the remote voice service on loopback serves both of its sockets: the stream-input
speech socket answers each text frame with a piece of audio (a WAV tone of a set length) and the
end of the input with its final message and a close; the realtime transcription socket answers a
call's first audio with the user's turn, and later sends what the road makes the user say over the
agent's spoken answer. Scribe speaks with a cloned voice of the stand-in's.

In the window: "Read aloud" on a message of two sentences plays both pieces, joined once, and ends;
on the answer, Stop ends the reading and closes the socket. A call's answer is spoken while the
stand-in model still writes it (the model holds its last piece until the road opens a gate, so the
first sentences reach the voice service before the answer's end, with the call "Speaking"); an
acknowledgement said over it pauses it ("Interrupted") and resumes it, a real turn said over it
cuts it off (nothing more of that answer is sent) and is sent as the user's next message once the
answer is done. The same call in German. The page's reading state is read from the buttons' and
the call state's data attributes.

Not driven here: a local speech engine (none can be installed in the window's road; the streamed
speech command's lanes are the back end's tests).
"""
import base64
import json
import os
import sys
import tempfile
import threading
import time

import road_kit
import road_voice
from road_kit import delete_chat, expect, free_port as unused_port, loopback_model, poll, run_alone, sign_up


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


def wait_for(condition, what, limit=30):
    """Waits for a condition on the stand-ins' side."""
    expect(poll(condition, limit, every=0.05), f'timed out waiting for {what}')


def sentence_frame(text):
    return json.dumps({'text': text + ' ', 'try_trigger_generation': True}, separators=(',', ':'))


# The stand-in model's story, as its pieces split it ("3" ".5", "warm" "er"), and the sentences
# the page sends of it.
STORY = ['The weather today is calm.', 'It will be 3.5 degrees warmer by noon.', 'Expect a clear evening.']


def story_turn(gate):
    """A turn the stand-in model answers with the story, holding its last piece until `gate` exists."""
    return f'tell me the weather, story road {gate}'


def streamed_call(app, standin):
    """A call whose answer is spoken while the stand-in model still writes it: the first sentences
    reach the voice service while the answer's last piece is held back by a gate that only this
    step opens. Talking over the answer then pauses it ("mhm" resumes it); a real turn cuts it off,
    after which nothing more of the answer is sent, however much of it is still written, and the
    turn waits for the answer's end to be sent as the next message, whose answer is spoken too."""
    gate = os.path.join(tempfile.mkdtemp(prefix='qm-road-story-'), 'gate')
    standin.committed = story_turn(gate)
    sockets_before = len(standin.speech)
    state = "document.querySelector('#call-state')"
    app.click('#chat-call')
    app.wait("document.querySelector('#call-consent-chat')", 'the microphone consent asked for this chat')
    app.click('#call-consent-chat')
    wait_for(lambda: len(standin.speech) > sockets_before and sentence_frame(STORY[0]) in standin.speech[-1]['frames'],
             'the first sentence of the answer reaching the voice service', 60)
    answer = standin.speech[-1]
    # The gate is still shut: the model has not sent the answer's last piece, and the page still
    # shows the answer being written.
    expect(not os.path.exists(gate), 'the gate opened early')
    expect(app.js("const s = document.querySelector('.stream-slot'); "
                  "return JSON.stringify(!!s && s.textContent.includes('calm') && !s.textContent.includes('evening'))"),
           'the answer is not being written while its first sentence is spoken')
    app.wait(f"{state}?.dataset.answerState === 'playing' && {state}.textContent === 'Call: Speaking'",
             'the call speaking the answer while it is written', 60)
    wait_for(lambda: sentence_frame(STORY[1]) in answer['frames'], 'the second sentence reaching the voice service')
    expect(answer['frames'] == [BOS, sentence_frame(STORY[0]), sentence_frame(STORY[1])],
           f'while the answer is written the service received {answer["frames"]}')
    expect(app.js("return JSON.stringify([...document.querySelectorAll('.message-list .role-user')].some((m) => "
                  "m.textContent.includes('tell me the weather')))"), 'the call\'s turn was not sent')
    app.screenshot('call-speaking-while-written')

    # An acknowledgement over the answer pauses it and lets it go on; it is not a turn.
    users_before = app.js("return JSON.stringify(document.querySelectorAll('.message-list .role-user').length)")
    standin.say('partial_transcript', 'mhm')
    app.wait(f"{state}.textContent === 'Call: Interrupted' && {state}.dataset.answerState === 'paused'",
             'the answer paused while the user talks')
    app.screenshot('call-interrupted')
    standin.say('committed_transcript', 'mhm')
    app.wait(f"{state}.textContent === 'Call: Speaking' && {state}.dataset.answerState === 'playing'", 'the answer resumed')
    # A real turn over it cuts it off; it is sent once the answer (still written) is done.
    standin.say('partial_transcript', 'wait')
    app.wait(f"{state}.textContent === 'Call: Interrupted'", 'the answer paused again')
    standin.say('committed_transcript', 'wait, stop there')
    app.wait(f"{state}.textContent === 'Call: Listening' && {state}.dataset.answerState === 'stopped'", 'the answer cut off')
    wait_for(lambda: answer['closed_by_client'], 'the cut-off answer\'s socket closed')
    expect(not app.js("return JSON.stringify([...document.querySelectorAll('.message-list .role-user')].some((m) => "
                      "m.textContent.includes('wait, stop there')))"), 'the turn was sent while the answer was still written')
    with open(gate, 'w'):
        pass
    app.wait("[...document.querySelectorAll('.message-list .role-assistant')].some((m) => m.textContent.includes('Expect a clear evening.'))",
             'the whole answer written', 30)
    app.wait("[...document.querySelectorAll('.message-list .role-user')].some((m) => m.textContent.includes('wait, stop there'))",
             'the turn said over the answer sent once it was done', 30)
    expect(answer['frames'] == [BOS, sentence_frame(STORY[0]), sentence_frame(STORY[1])],
           f'the cut-off answer went on being sent: {answer["frames"]}')
    users = app.js("return JSON.stringify([...document.querySelectorAll('.message-list .role-user')].map((m) => m.textContent))")
    expect(len(users) == users_before + 1 and not any('mhm' in u for u in users), f'the user\'s messages: {users}')
    # The next answer comes in one piece: its one sentence goes out when it is written whole, with
    # the end of the input.
    app.wait(f"{state}.textContent === 'Call: Speaking'", 'the next answer spoken', 60)
    wait_for(lambda: standin.speech[-1] is not answer and len(standin.speech[-1]['frames']) >= 3, 'the next answer sent')
    expect(standin.speech[-1]['frames'] == [BOS, sentence_frame('Hello from the loopback model.'), '{"text":""}'],
           f'the next answer as sent: {standin.speech[-1]["frames"]}')
    app.click('#call-hangup')
    app.wait("document.querySelector('#chat-call') && !document.querySelector('#call-state')", 'the call hung up')
    wait_for(lambda: standin.speech[-1]['closed_by_client'], 'the answer\'s socket closed after the hang-up', 10)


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

        # A call: the user's turn is answered, and the answer is spoken while it is written.
        streamed_call(app, standin)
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


def german_call(app, home):
    """A call in German (the page is in German when this runs) whose answer is spoken while it is
    written, seen in a screenshot; the chat is deleted after it and the voice service is away again."""
    gate = os.path.join(tempfile.mkdtemp(prefix='qm-road-story-'), 'gate')
    standin = VoiceServiceStandIn(story_turn(gate))
    standin.piece_seconds = 8.0
    standin.hold_final = True
    hosts_file = road_voice.data_folder(home, 'user', 'settings', 'media_hosts.json')
    with open(hosts_file) as f:
        hosts = json.load(f)
    away = hosts['elevenlabs']
    try:
        hosts['elevenlabs'] = f'http://127.0.0.1:{standin.port}'
        with open(hosts_file, 'w') as f:
            json.dump(hosts, f)
        app.click_text('.sidebar .side-item', 'Scribe')
        app.click('#agent-new-chat')
        app.wait("document.querySelector('#composer') && document.querySelector('#chat-call')", 'a new chat with Scribe in German')
        app.click('#chat-call')
        app.wait("document.querySelector('#call-consent-chat')", 'the microphone consent asked in German')
        app.click('#call-consent-chat')
        wait_for(lambda: standin.speech and sentence_frame(STORY[0]) in standin.speech[-1]['frames'],
                 'the first sentence of the answer reaching the voice service', 60)
        state = "document.querySelector('#call-state')"
        app.wait(f"{state}?.dataset.answerState === 'playing' && {state}.textContent === 'Anruf: Spricht'",
                 'the call speaking in German while the answer is written', 60)
        expect(not os.path.exists(gate) and app.js("return JSON.stringify(!!document.querySelector('.stream-slot'))"),
               'the answer was no longer being written')
        app.screenshot('call-speaking-while-written-german')
        with open(gate, 'w'):
            pass
        app.wait("[...document.querySelectorAll('.message-list .role-assistant')].some((m) => m.textContent.includes('Expect a clear evening.'))",
                 'the whole answer written', 30)
        wait_for(lambda: standin.speech[-1]['frames'][-1] == '{"text":""}', 'the end of the answer sent')
        app.click('#call-hangup')
        app.wait("document.querySelector('#chat-call') && !document.querySelector('#call-state')", 'the German call hung up')
        delete_chat(app, app.js("return JSON.stringify(document.querySelector('.session').dataset.sessionId)"),
                    'the German call\'s chat deleted')
    finally:
        standin.close()
        hosts['elevenlabs'] = away
        with open(hosts_file, 'w') as f:
            json.dump(hosts, f)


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
    road_kit.to_german(app)
    german_call(app, home)


if __name__ == '__main__':
    # These steps alone: `road_read_aloud.py --engine … --fake-provider … --screens …`.
    sys.exit(run_alone('qm-road-read-aloud-', alone, fake_provider=True))
