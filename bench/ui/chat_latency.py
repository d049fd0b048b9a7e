#!/usr/bin/env python3
"""The chat's two latency figures, measured in the real window against a loopback provider.

1. Send to first character painted: the user presses Enter; the provider (an OpenAI-compatible
   stand-in in this process, which notes the wall-clock time it writes its first byte of answer)
   answers; the page paints the first streamed text. The figure is the paint time minus the
   provider's first byte, printed beside the time from the key press to that first byte (the
   back end's preparation and the provider's own wait). Goal: at most 50 ms beyond the first byte.
2. Typing into the composer while an answer of 10,000 characters streams: the time from each key
   press to the frame that painted it, median and worst, beside the same typing with no answer
   streaming (the same run). Goal: median within one frame (16 ms), worst at most 50 ms.

  bench/ui/run.sh <path of quillmere-engine> ...   (runs this after the start-up figures)
  python3 bench/ui/chat_latency.py <path of quillmere-engine>   (on a display with a keyring)
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'tests', 'desktop_shell'))
from ui_e2e import Program  # noqa: E402

KEY = 'sk-bench-latency-0001'
LONG_CHARS = 10000
LONG_PIECES = 2000          # 5 characters a piece
LONG_GAP_S = 0.005          # about 10 s for the whole answer


class Provider:
    """An OpenAI-compatible streaming endpoint on 127.0.0.1 that records when it answered."""

    def __init__(self):
        self.first_bytes = []   # wall-clock seconds of each answer's first byte
        provider = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                body = json.dumps({'object': 'list', 'data': [{'id': 'bench', 'object': 'model'}]}).encode()
                self.send_response(200)
                self.send_header('Content-Type', 'application/json')
                self.send_header('Content-Length', str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                length = int(self.headers.get('Content-Length', '0'))
                request = json.loads(self.rfile.read(length) or b'{}')
                if self.headers.get('Authorization') != f'Bearer {KEY}':
                    self.send_response(401)
                    self.end_headers()
                    return
                last = ''
                for m in request.get('messages', []):
                    if m.get('role') == 'user' and isinstance(m.get('content'), str):
                        last = m['content']
                long = 'long' in last
                self.send_response(200)
                self.send_header('Content-Type', 'text/event-stream')
                self.send_header('Cache-Control', 'no-cache')
                self.end_headers()

                def event(payload):
                    self.wfile.write(f'data: {payload}\n\n'.encode())
                    self.wfile.flush()

                def chunk(text):
                    return json.dumps({'id': 'bench', 'object': 'chat.completion.chunk', 'model': 'bench',
                                       'choices': [{'index': 0, 'delta': {'content': text}, 'finish_reason': None}]})

                pieces = ['x' * (LONG_CHARS // LONG_PIECES)] * LONG_PIECES if long else ['Hello', ' there.']
                for i, piece in enumerate(pieces):
                    if i == 0:
                        provider.first_bytes.append(time.time())
                    event(chunk(piece))
                    if long:
                        time.sleep(LONG_GAP_S)
                event(json.dumps({'id': 'bench', 'object': 'chat.completion.chunk', 'model': 'bench',
                                  'choices': [{'index': 0, 'delta': {}, 'finish_reason': 'stop'}]}))
                event('[DONE]')

        self.server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.url = f'http://127.0.0.1:{self.server.server_address[1]}/v1'

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def key_delays(app, text):
    # Types `text` into the composer with real key presses; each key's delay from its press to the
    # frame that painted it (a task queued from that frame's callback runs once it is painted).
    app.js('''
        window.__keys = [];
        const el = document.querySelector('#composer');
        if (!el.__timed) {
          el.__timed = true;
          el.addEventListener('keydown', (e) => {
            const pressed = e.timeStamp;
            requestAnimationFrame(() => setTimeout(() => window.__keys.push(performance.now() - pressed), 0));
          });
        }
        return 'null';''')
    app.click('#composer')
    subprocess.run(['xdotool', 'type', '--delay', '60', '--', text], check=True, timeout=60)
    app.wait(f'window.__keys.length >= {len(text)}', 'every key painted', 30)
    return app.js('return JSON.stringify(window.__keys)')


def figure(ms):
    return f'median {statistics.median(ms):.1f} ms, worst {max(ms):.1f} ms over {len(ms)} keys'


def main():
    engine = sys.argv[1]
    sends = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    home = tempfile.mkdtemp(prefix='qm-bench-chat-home-')
    screens = tempfile.mkdtemp(prefix='qm-bench-chat-')
    provider = Provider()
    app = Program(engine, home, screens)
    try:
        app.start()
        app.wait("document.querySelector('[data-screen=\"first-run\"]')", 'the first-run screen', 60)
        app.type_into('#first-username', 'bench')
        app.type_into('#first-password', 'bench password 2026')
        app.type_into('#first-again', 'bench password 2026')
        app.click('#first-create')
        app.wait("document.querySelector('[data-screen=\"quick-settings\"]')", 'the quick settings', 60)
        app.click('#quick-finish')
        app.wait("document.querySelector('[data-screen=\"main\"]')", 'the main frame', 60)
        app.js(f'''
            const q = window.quillmere;
            await q.invoke('create_custom_provider', {{input: {{provider_name: 'Bench', base_url: {json.dumps(provider.url)},
                compatible_api: 'openai', api_key: {json.dumps(KEY)}, icon_path: null}}}});
            await q.invoke('assign_model_to_agent', {{input: {{agentname: 'veska', provider_id: 'custom/bench', model: 'bench'}}}});
            await q.invoke('ensure_chat_session', {{req: {{session_id: 'bench-chat', agentname: 'veska', label: 'Bench chat'}}}});
            return 'null';''')
        app.wait("document.querySelector(\".sidebar .side-item[data-session-id='bench-chat']\")", 'the bench chat in the list')
        app.click(".sidebar .side-item[data-session-id='bench-chat']")
        app.wait("document.querySelector('.session[data-session-id=\"bench-chat\"] #composer')", 'the bench chat')

        # 1. Send to the first character painted, against the provider's first byte.
        beyond, before = [], []
        for i in range(sends):
            app.type_into('#composer', f'hello {i}')
            app.js("performance.clearMeasures('qm:delta-paint'); return 'null'")
            count = len(provider.first_bytes)
            pressed = time.time()
            app.key('Return')
            app.wait("performance.getEntriesByName('qm:delta-paint').length > 0", 'the first streamed character', 60)
            painted = app.js('''
                const m = performance.getEntriesByName('qm:delta-paint')[0];
                return JSON.stringify((performance.timeOrigin + m.startTime + m.duration) / 1000);''')
            app.wait("!document.querySelector('.streaming')", 'the stored answer', 60)
            first = provider.first_bytes[count]
            beyond.append((painted - first) * 1000)
            before.append((first - pressed) * 1000)
        print(f'send to first character painted: median {statistics.median(beyond):.1f} ms beyond the provider\'s first byte '
              f'(max {max(beyond):.1f} ms; the key press to that first byte: median {statistics.median(before):.0f} ms; '
              f'{sends} sends; goal <= 50 ms beyond the first byte)')

        # 2. Typing while an answer of 10,000 characters streams, beside typing with none.
        text = 'the quick brown fox jumps over the lazy dog'
        quiet = key_delays(app, text)
        app.type_into('#composer', 'long answer please')
        app.key('Return')
        app.wait("document.querySelector('.streaming .message-body')?.textContent.length > 500", 'the long answer streaming', 60)
        busy = key_delays(app, text)
        streamed = app.js("return JSON.stringify(document.querySelector('.streaming .message-body')?.textContent.length ?? -1)")
        app.wait("!document.querySelector('.streaming')", 'the end of the long answer', 120)
        print(f'typing during a {LONG_CHARS:,}-character streamed answer, key press to painted frame: {figure(busy)} '
              f'(with no answer streaming: {figure(quiet)}; {streamed} characters painted when typing ended; '
              f'goal: median <= 16 ms, worst <= 50 ms)')
    finally:
        app.stop()
        provider.close()
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(screens, ignore_errors=True)


if __name__ == '__main__':
    main()
