"""Road steps of a voice call in a chat and of Settings → Voice, called from ui_e2e.py.

A call with Scribe: the Call button records the chat's microphone consent, the window's permission
request is allowed through it, the web engine's mock microphone (the test display has no sound
card) feeds the voice loop, and a stand-in of the remote realtime transcription socket (a small
WebSocket server of the road's own) answers the first audio with a partial and a committed
transcript: the call's state and the live text show, the turn is sent as the user's message and
answered, and Hang up ends the call. Settings → Voice resets the remembered permissions and
withdraws the consent.

Not driven here: a spoken answer and barge-in over it (road_read_aloud.py), and the local
recogniser with the voice-activity model (the mock microphone plays a tone, not speech; the
commands' tests drive that path with a spoken clip).
"""
import base64
import json
import os
import socket
import threading

from road_kit import data_folder, expect, ws_accept, ws_frame, ws_request, ws_send


class RealtimeStandIn:
    """A WebSocket server on loopback that speaks the realtime transcription service's messages:
    after the first audio chunk of a connection it sends a partial and then a committed
    transcript. It records the request line and every chunk message."""

    def __init__(self, partial, committed):
        self.partial = partial
        self.committed = committed
        self.targets = []
        self.chunks = []
        self.keys = []
        self.listener = socket.socket()
        self.listener.bind(('127.0.0.1', 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self.listener.close()

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        try:
            request = ws_request(conn)
            if request is None:
                return
            target, headers = request
            if 'sec-websocket-key' not in headers:
                self._answer_plain(conn, target)
                return
            ws_accept(conn, headers)
            self._session(conn, target, headers)
        except OSError:
            return
        finally:
            conn.close()

    def _session(self, conn, target, headers):
        """One WebSocket connection, switched already: the transcription service's answers."""
        self.targets.append(target)
        self.keys.append(headers.get('xi-api-key'))
        answered = False
        while True:
            opcode, payload = self._read_frame(conn)
            if opcode is None or opcode == 8:
                conn.sendall(b'\x88\x00')
                return
            if opcode == 1:
                self.chunks.append(json.loads(payload))
                if not answered:
                    answered = True
                    for message in ({'message_type': 'partial_transcript', 'text': self.partial},
                                    {'message_type': 'committed_transcript', 'text': self.committed}):
                        self._send_text(conn, json.dumps(message))

    @staticmethod
    def _answer_plain(conn, target):
        """A plain request to the service's host (Settings → Voice lists its voices while the host
        points here): the voice list is empty, anything else is not found."""
        voices = target.split('?')[0].rstrip('/').endswith('/voices')
        body = b'{"voices":[]}' if voices else b'{"detail":"not found"}'
        status = '200 OK' if voices else '404 Not Found'
        conn.sendall(f'HTTP/1.1 {status}\r\nContent-Type: application/json\r\nContent-Length: {len(body)}\r\n'
                     'Connection: close\r\n\r\n'.encode() + body)

    @staticmethod
    def _read_frame(conn):
        opcode, data = ws_frame(conn)
        return opcode, None if data is None else data.decode('utf-8', 'replace')

    @staticmethod
    def _send_text(conn, text):
        ws_send(conn, text)


def voice_road(app, home):
    """A call with Scribe through the remote recogniser's stand-in, then Settings → Voice."""
    standin = RealtimeStandIn('what is the', 'what is the weather like')
    try:
        hosts_file = data_folder(home, 'user', 'settings', 'media_hosts.json')
        hosts = {}
        if os.path.exists(hosts_file):
            with open(hosts_file) as f:
                hosts = json.load(f)
        hosts['elevenlabs'] = f'http://127.0.0.1:{standin.port}'
        with open(hosts_file, 'w') as f:
            json.dump(hosts, f)
        app.js("await window.quillmere.invoke('set_provider_api_key', {input: {provider_id: 'elevenlabs', api_key: 'el-road-key'}}); "
               "return 'null'")

        app.click_text('.sidebar .side-item', 'Scribe')
        app.click('#agent-new-chat')
        app.wait("document.querySelector('#composer') && document.querySelector('#chat-call')", 'the Call button of a new chat')
        app.screenshot('call-button')
        app.click('#chat-call')
        # Asked once for the chat; a second call in it asks no more.
        app.wait("document.querySelector('#call-consent-chat')", 'the microphone consent asked')
        app.screenshot('call-consent')
        app.click('#call-consent-chat')
        app.wait("document.querySelector('#call-state') || document.querySelector('.call-problem')", 'the call started or its problem', 30)
        problem = app.js("return JSON.stringify(document.querySelector('.call-problem')?.textContent ?? null)")
        expect(problem is None, f'the call did not start: {problem}')
        app.wait("document.querySelector('#call-state')?.textContent === 'Call: Listening'", 'the call listening')
        app.wait("document.querySelector('#call-partial')?.textContent === 'what is the' || "
                 "[...document.querySelectorAll('.message-list .role-user')].some((m) => m.textContent.includes('what is the weather like'))",
                 'the live partial text or the sent turn', 30)
        app.screenshot('call-turn-heard')
        app.wait("[...document.querySelectorAll('.message-list .role-user')].some((m) => m.textContent.includes('what is the weather like'))",
                 'the call\'s turn sent as the user\'s message', 30)
        app.wait("[...document.querySelectorAll('.message-list .role-assistant')].length > 0 || document.querySelector('.turn-problem')",
                 'the answer to the spoken turn (or its problem in words)', 60)
        app.wait("document.querySelector('#call-state')?.textContent === 'Call: Listening'", 'the call listening again after the answer', 30)
        app.screenshot('call-answered')
        expect(standin.targets and standin.targets[0].startswith('/v1/speech-to-text/realtime?model_id=scribe_v2_realtime'),
               f'the realtime socket was asked for {standin.targets}')
        expect(standin.keys[0] == 'el-road-key', 'the realtime socket got no key')
        chunk = standin.chunks[0]
        expect(chunk['message_type'] == 'input_audio_chunk' and chunk['sample_rate'] == 16000 and
               len(base64.b64decode(chunk['audio_base_64'])) == 3200,
               f'the microphone\'s chunk as sent: {dict(chunk, audio_base_64=len(chunk["audio_base_64"]))}')
        app.click('#call-hangup')
        app.wait("document.querySelector('#chat-call') && !document.querySelector('#call-state')", 'the call hung up')
        app.click('#chat-call')
        app.wait("document.querySelector('#call-state')?.textContent === 'Call: Listening'", 'a second call without asking again', 30)
        expect(not app.js("return JSON.stringify(!!document.querySelector('#call-consent-chat'))"), 'the consent was asked again')
        app.click('#call-hangup')
        app.wait("document.querySelector('#chat-call') && !document.querySelector('#call-state')", 'the second call hung up')

        app.click('#nav-settings')
        app.click('#voice-reset')
        app.wait("document.querySelector('#voice-note')?.textContent === 'Remembered permissions cleared (0 removed).'",
                 'the remembered permissions reset')
        app.click("a[data-section='settings-voice']")
        app.screenshot('settings-voice')
        app.click('#voice-withdraw')
        app.wait("document.querySelector('#voice-note')?.textContent === 'Microphone consent withdrawn.'", 'the consent withdrawn')
    finally:
        standin.close()


def german(app):
    """Settings → Voice in German (the page is in German when this runs)."""
    app.click('#nav-settings')
    app.wait("document.querySelector('#settings-voice')?.textContent === 'Stimme' && "
             "document.querySelector('#voice-reset')?.textContent === 'Gespeicherte Berechtigungen vergessen'",
             'Settings → Voice in German')
    app.click("a[data-section='settings-voice']")
    app.wait("document.activeElement?.id === 'settings-voice'", 'Settings → Voice reached from the side list')
    app.screenshot('settings-voice-german')
