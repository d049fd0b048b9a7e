"""What the road's modules share (ui_e2e.py and its road_*.py steps): the road's failure and its
checks, page helpers over a running Program (commands, selects, screenshots of a part of the
page, settings and their language), the test home's folders, small fixtures built here (pictures,
tones), loopback stand-ins (an HTTP server, a file host, WebSocket framing for both ends) and the
frame of a module run on its own.
"""
import base64
import hashlib
import http.server
import io
import json
import math
import os
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave
import zlib

# The key the loopback provider (qm-fake-provider) is started with.
FAKE_KEY = 'sk-loopback-key-4711'


class Failure(Exception):
    """A road step that did not see what it expected."""


def expect(condition, message):
    if not condition:
        raise Failure(message)


def poll(condition, seconds, every=0.1):
    """Asks `condition()` until it holds or `seconds` have passed; says whether it held."""
    deadline = time.time() + seconds
    while not condition():
        if time.time() > deadline:
            return False
        time.sleep(every)
    return True


# The page

def invoke(app, command, args=None):
    """A command called through the page's bridge, as the page calls it; its answer."""
    return app.js(f"return JSON.stringify(await window.quillmere.invoke({json.dumps(command)}, {json.dumps(args or {})}))")


def data_dir(app):
    """The data folder the program reports."""
    return invoke(app, 'get_instance_data_summary')['quillmere_data_dir']


def choose(app, selector, value):
    """Picks an option of a <select> as a user's pick reaches the page (its change event), once
    the option is there."""
    app.wait(f"[...document.querySelector({json.dumps(selector)})?.options ?? []].some((o) => o.value === {json.dumps(value)})",
             f'the option {value} of {selector}')
    app.js(f"const s = document.querySelector({json.dumps(selector)}); s.value = {json.dumps(value)}; "
           "s.dispatchEvent(new Event('change', {bubbles: true})); return 'null'")


def scroll_into_view(app, selector, block='center'):
    app.js(f"document.querySelector({json.dumps(selector)}).scrollIntoView({{block: {json.dumps(block)}}}); return 'null'")


def shot(app, selector, name, block='center'):
    """The screenshot `name` with `selector` brought into view first."""
    scroll_into_view(app, selector, block)
    app.screenshot(name)


def type_text(text, delay=8):
    """Typed as keys into whatever has the keyboard."""
    subprocess.run(['xdotool', 'type', '--delay', str(delay), '--', text], check=True, timeout=60)


def section_link(section):
    """The settings' side-list entry of a section (by its heading's id)."""
    return f'.settings-nav a[data-section="{section}"]'


def open_settings(app, section=None):
    """The settings, and one of their sections reached from the side list."""
    app.click('#nav-settings')
    if section:
        app.click(section_link(section))


# The languages in the order the settings' list shows them.
LANGUAGE_ORDER = ['en', 'fr', 'it', 'de', 'es']


def _choose_language(app, lang, what):
    """`lang` picked in the settings' language list with the keyboard, as a user picks it: the
    list opened, moved the steps from what it shows, and the pick taken with Return. Under load
    the list's popup can open after the first key, which is then lost: the list is read again and
    the pick made once more from where it stands."""
    open_settings(app)
    for attempt in range(3):
        current = app.js("return JSON.stringify(document.querySelector('#pref-language').value)")
        steps = LANGUAGE_ORDER.index(lang) - LANGUAGE_ORDER.index(current)
        if steps:
            app.click('#pref-language')
            for _ in range(abs(steps)):
                app.key('Down' if steps > 0 else 'Up')
            app.key('Return')
        condition = f"document.documentElement.lang === {json.dumps(lang)}"
        if attempt == 2:
            app.wait(condition, what)
            return
        if app.holds_within(condition, 8):
            return


def to_german(app, what='the page in German'):
    _choose_language(app, 'de', what)


def in_german(app, steps):
    """`steps()` run with the interface in German, then back in English, chosen in the settings."""
    to_german(app)
    try:
        steps()
    finally:
        _choose_language(app, 'en', 'the page in English again')


def delete_chat(app, session_id, what):
    """The open chat deleted from its menu, and gone from the sidebar."""
    app.click('#chat-more')
    app.click('#chat-delete')
    app.click('.dialog .danger')
    app.wait(f"!document.querySelector('.sidebar .side-item[data-session-id={json.dumps(session_id)}]')", what)


# The test home

def data_folder(home, *parts):
    """A path in the program's data folder under the test home."""
    return os.path.join(home, '.local', 'share', 'local.quillmere.app', 'QuillmereData', *parts)


def write_settings(home, name, value):
    """A file of user/settings written whole, as the program reads it."""
    folder = data_folder(home, 'user', 'settings')
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'w') as f:
        json.dump(value, f)


def read_text(path):
    with open(path) as f:
        return f.read()


# Fixtures built here, so the road carries no binary file

def rgb_png(width, height, colour):
    """A width x height RGB PNG whose pixel at (x, y) is the three bytes colour(x, y)."""
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    rows = b''.join(b'\x00' + b''.join(colour(x, y) for x in range(width)) for y in range(height))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))


def tone_wav(seconds, rate=16000, hz=440, peak=8000 / 32767, fade=0.0):
    """A sine tone as 16-bit mono WAV bytes at `peak` of full scale, faded in and out over `fade`
    seconds."""
    n = int(seconds * rate)
    ramp = int(fade * rate)
    samples = bytearray()
    for i in range(n):
        gain = min(1.0, i / ramp, (n - 1 - i) / ramp) if ramp else 1.0
        samples += struct.pack('<h', int(peak * gain * 32767 * math.sin(2 * math.pi * hz * i / rate)))
    out = io.BytesIO()
    with wave.open(out, 'wb') as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(samples))
    return out.getvalue()


def free_port():
    """A loopback port nothing listens on (a request there is refused at once)."""
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


# HTTP stand-ins

class QuietHandler(http.server.BaseHTTPRequestHandler):
    """A stand-in's request handler that keeps the road's output free of its request log."""

    def log_message(self, *args):
        pass

    def answer(self, status, body, kind='application/json', headers=None):
        """A whole answer: `body` as bytes, text or (anything else) JSON; `kind` its type, None for
        no Content-Type; `headers` more of them."""
        data = body if isinstance(body, bytes) else body.encode() if isinstance(body, str) else json.dumps(body).encode()
        self.send_response(status)
        if kind:
            self.send_header('Content-Type', kind)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class LoopbackServer:
    """A stand-in's HTTP server: `handler` served on 127.0.0.1, at a free port, from a thread of
    its own until close(); over TLS with `certificate` (its PEM file and key file)."""

    def __init__(self, handler, certificate=None):
        self.server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
        if certificate:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*certificate)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.port = self.server.server_address[1]
        self.url = f"{'https' if certificate else 'http'}://127.0.0.1:{self.port}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class FileHub:
    """A download host on 127.0.0.1 (a model hub, a release server): `files` maps the end of a
    path to its bytes; "Range: bytes=N-" is answered as 206 from N. Every path and Range header
    asked is kept. Paced, a body goes in pieces of 8 KiB with a pause between them, and hold(at)
    stops it at that byte until release() (or the client goes away)."""

    def __init__(self, files, paced=False):
        self.files = files
        self.paced = paced
        self.requests = []
        self.ranges = []
        self.hold_at = None
        self.gate = threading.Event()
        hub = self

        class Handler(QuietHandler):
            protocol_version = 'HTTP/1.1'

            def do_GET(self):
                hub.requests.append(self.path)
                path = self.path.split('?')[0]
                body = next((b for end, b in hub.files.items() if path.endswith(end)), None)
                if body is None:
                    self.send_response(404)
                    self.send_header('Content-Length', '0')
                    self.end_headers()
                    return
                asked = self.headers.get('Range')
                hub.ranges.append(asked)
                start = 0
                if asked and asked.startswith('bytes=') and asked[6:].split('-')[0].isdigit():
                    start = min(int(asked[6:].split('-')[0]), len(body))
                    self.send_response(206)
                    self.send_header('Content-Range', f'bytes {start}-{len(body) - 1}/{len(body)}')
                else:
                    self.send_response(200)
                self.send_header('Content-Type', 'application/octet-stream')
                self.send_header('Content-Length', str(len(body) - start))
                self.send_header('Connection', 'close')
                self.end_headers()
                try:
                    if hub.paced:
                        hub._send_paced(self.wfile, body, start)
                    else:
                        self.wfile.write(body[start:])
                except (BrokenPipeError, ConnectionResetError):
                    pass

        self.http = LoopbackServer(Handler)
        self.url = self.http.url

    def _send_paced(self, out, body, at):
        while at < len(body):
            if self.hold_at is not None and at >= self.hold_at:
                while not self.gate.wait(0.1):
                    pass
            end = min(len(body), at + 8192)
            if self.hold_at is not None and at < self.hold_at < end:
                end = self.hold_at
            out.write(body[at:end])
            out.flush()
            at = end
            time.sleep(0.05)

    def hold(self, at):
        self.gate.clear()
        self.hold_at = at

    def release(self):
        self.hold_at = None
        self.gate.set()

    def close(self):
        self.release()
        self.http.close()


# WebSocket framing, for stand-in servers and for scripted peers that dial the program

WS_GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11'


def ws_request(conn):
    """The request line's target and the headers (names in lower case) of an HTTP request read
    from `conn`; None when it closes first."""
    head = b''
    while b'\r\n\r\n' not in head:
        piece = conn.recv(4096)
        if not piece:
            return None
        head += piece
    lines = head.split(b'\r\n\r\n')[0].decode('latin-1').split('\r\n')
    headers = {k.strip().lower(): v.strip() for k, v in (line.split(':', 1) for line in lines[1:] if ':' in line)}
    return lines[0].split(' ')[1], headers


def ws_accept(conn, headers):
    """Switches the connection to WebSocket, answering the request's key."""
    accept = base64.b64encode(hashlib.sha1((headers['sec-websocket-key'] + WS_GUID).encode()).digest()).decode()
    conn.sendall(('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n'
                  f'Sec-WebSocket-Accept: {accept}\r\n\r\n').encode())


def ws_connect(port, path='/'):
    """A WebSocket client connection to 127.0.0.1:port, once the server switched to it."""
    sock = socket.create_connection(('127.0.0.1', port), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f'GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n'
                  f'Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n').encode())
    head = b''
    while b'\r\n\r\n' not in head:
        chunk = sock.recv(1)
        expect(chunk, 'the server closed the handshake')
        head += chunk
    expect(head.startswith(b'HTTP/1.1 101'), f'the server refused the handshake: {head[:80]!r}')
    sock.settimeout(None)
    return sock


def _exactly(conn, n):
    data = b''
    while len(data) < n:
        piece = conn.recv(n - len(data))
        if not piece:
            raise EOFError
        data += piece
    return data


def ws_frame(conn):
    """The next frame's opcode and payload (unmasked); (None, None) once the connection ends."""
    try:
        b0, b1 = _exactly(conn, 2)
        length = b1 & 0x7f
        if length == 126:
            length = struct.unpack('>H', _exactly(conn, 2))[0]
        elif length == 127:
            length = struct.unpack('>Q', _exactly(conn, 8))[0]
        mask = _exactly(conn, 4) if b1 & 0x80 else b'\0\0\0\0'
        data = bytes(c ^ mask[i % 4] for i, c in enumerate(_exactly(conn, length)))
    except (EOFError, OSError):
        return None, None
    return b0 & 0x0f, data


def ws_send(conn, data, opcode=1, masked=False):
    """One final frame; a client's (`masked`) carries a fresh mask."""
    if isinstance(data, str):
        data = data.encode()
    n = len(data)
    mask_bit = 0x80 if masked else 0
    head = bytes([0x80 | opcode]) + (bytes([mask_bit | n]) if n < 126 else
                                     bytes([mask_bit | 126]) + struct.pack('>H', n) if n < 65536 else
                                     bytes([mask_bit | 127]) + struct.pack('>Q', n))
    if masked:
        mask = os.urandom(4)
        head += mask
        data = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
    conn.sendall(head + data)


# A module's steps run on their own

def sign_up(app, env=None):
    """The program started on a fresh home, its first account made, on to the main frame."""
    app.start(env)
    app.create_first_account()
    app.click('#quick-finish')
    app.wait("document.querySelector('[data-screen=\"main\"]')", 'the main frame')


def loopback_model(app, provider_url, agentnames):
    """The loopback provider connected (as DeepSeek, with the road's key) and its chat model
    assigned to each of `agentnames`."""
    app.js("""const q = window.quillmere;
        await q.invoke('save_provider_config', {input: {provider_id: 'deepseek', label: 'DeepSeek', base_url: %s,
          models: ['deepseek-chat'], default_model: null, enabled: true}});
        await q.invoke('set_provider_api_key', {input: {provider_id: 'deepseek', api_key: %s}});
        for (const agentname of %s) {
          await q.invoke('assign_model_to_agent', {input: {agentname, provider_id: 'deepseek', model: 'deepseek-chat'}});
        }
        return 'null';""" % (json.dumps(provider_url), json.dumps(FAKE_KEY), json.dumps(list(agentnames))))


def run_alone(prefix, steps, fake_provider=False):
    """Runs a module's steps without the rest of the road (under xvfb-run with a keyring, as
    ui_e2e.py runs): `--engine` and `--screens` (and `--fake-provider` when asked) from the
    command line, a fresh home folder named from `prefix`, then steps(app, home) or, with the
    loopback provider started, steps(app, home, provider_url). Prints a failure and gives the
    exit status; the program and the provider are stopped in any case."""
    import argparse
    from ui_e2e import Program
    parser = argparse.ArgumentParser()
    parser.add_argument('--engine', required=True)
    parser.add_argument('--screens', required=True)
    if fake_provider:
        parser.add_argument('--fake-provider', required=True)
    args = parser.parse_args()
    os.makedirs(args.screens, exist_ok=True)
    home = tempfile.mkdtemp(prefix=prefix)
    fake = None
    app = Program(args.engine, home, args.screens)
    try:
        if fake_provider:
            fake = subprocess.Popen([args.fake_provider, '--key', FAKE_KEY], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    text=True)
            steps(app, home, json.loads(fake.stdout.readline())['base_url'])
        else:
            steps(app, home)
    except Failure as e:
        print(f'FAILED: {e}', file=sys.stderr)
        print(f"the program's home folder is kept at {home}", file=sys.stderr)
        return 1
    finally:
        app.stop()
        if fake:
            fake.stdin.close()
            fake.wait(10)
    return 0
