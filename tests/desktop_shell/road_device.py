"""Road steps of the device panel beside a chat, called from ui_e2e.py (or run alone, below).

The real adb client answers to the tests' own host-protocol server (tests/device_preview/
adb_standin.py): a USB phone "Road_Phone" whose mirroring server stand-in streams a real H.264
stream made by x264, a portrait picture red above and blue below, every picture a key frame, ten a
second, for as long as the stream is watched. The mirroring server's file comes from a loopback
HTTP server whose digest the settings pin. In the window: the panel opens from the chat's menu,
says what the machine can run, starts on the USB device (its stages, then the screen), the picture
is drawn from the stream (checked pixel by pixel in a screenshot of the screen), a click on the
picture reaches the stand-in as a touch down and up at that place, typed text and Enter as text
and key messages, the Back button as its key code; closed and opened again the panel still shows
the stream; Stop ends it. In German: the panel's
words and a stream shown again.

Run alone: road_device.py --engine … --screens … under xvfb-run with a keyring, as ui_e2e.py is.
On the whole road (where Scribe answers with the loopback model) the agent's own
device_preview_start, allowed on its card, opens the chat's panel on its stream.

Not driven here: the emulator track (no emulator runs here; the back end's tests drive it with a
stand-in) and the emulator's refusal in words on a machine without KVM (this one has it; the
rule is a node test).
"""
import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile

from road_kit import (Failure, LoopbackServer, QuietHandler, data_folder, expect, poll, run_alone, sign_up, to_german,
                      type_text, write_settings)

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, '..', 'device_preview', 'adb_standin.py')
SERVER_BYTES = b'the road\'s stand-in mirroring server'
WIDTH, HEIGHT = 96, 160
PACKAGE = 'com.example.road'


def two_colour_stream(path):
    """An x264 stream of 96x160 pictures, red above and blue below, each a key frame."""
    raw = path + '.yuv'
    half = WIDTH * HEIGHT // 2
    # Red is Y 81, U 90, V 240; blue is Y 41, U 240, V 110 (studio range).
    y = bytes([81]) * half + bytes([41]) * half
    u = bytes([90]) * (half // 4) + bytes([240]) * (half // 4)
    v = bytes([240]) * (half // 4) + bytes([110]) * (half // 4)
    with open(raw, 'wb') as f:
        f.write((y + u + v) * 5)
    subprocess.run(['x264', '--quiet', '--input-res', f'{WIDTH}x{HEIGHT}', '--fps', '10', '--keyint', '1',
                    '--profile', 'baseline', '-o', path, raw], check=True, stderr=subprocess.DEVNULL, timeout=60)


class DeviceStandIn:
    """The adb server with its phone and mirroring server, and the server file's HTTP host.
    `env` goes to the program's first start (the adb client finds its server through it)."""

    def __init__(self, home):
        self.dir = tempfile.mkdtemp(prefix='qm-road-device-')
        stream = os.path.join(self.dir, 'two-colour.264')
        two_colour_stream(stream)
        script = {
            'devices': 'R58ROAD device usb:1-1 product:road model:Road_Phone device:road transport_id:7\n',
            'shell': {'input keyevent KEYCODE_WAKEUP': '',
                      f'monkey -p {PACKAGE} -c android.intent.category.LAUNCHER 1': 'Events injected: 1\n'},
            'mirror': {'socket_prefix': 'mirror_', 'stream': stream, 'width': WIDTH, 'height': HEIGHT,
                       'pace_ms': 100, 'repeat': 3000, 'live': True},
        }
        with open(os.path.join(self.dir, 'script.json'), 'w') as f:
            json.dump(script, f)
        self.log_file = os.path.join(self.dir, 'log')
        port_file = os.path.join(self.dir, 'port')
        self.proc = subprocess.Popen([sys.executable, STANDIN, port_file, self.log_file, os.path.join(self.dir, 'script.json')],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, start_new_session=True)
        expect(poll(lambda: os.path.exists(port_file), 10, 0.05), 'the adb stand-in did not start')
        with open(port_file) as f:
            self.env = {'ANDROID_ADB_SERVER_PORT': f.read().strip()}

        class Jar(QuietHandler):
            def do_GET(self):
                self.answer(200, SERVER_BYTES, None)
        self.http = LoopbackServer(Jar)

    def install(self, home):
        """The real adb client where the program's SDK keeps it, and the mirroring server's pin."""
        tools = data_folder(home, 'toolchains', 'android-sdk', 'platform-tools')
        os.makedirs(tools, exist_ok=True)
        if not os.path.lexists(os.path.join(tools, 'adb')):
            os.symlink('/usr/bin/adb', os.path.join(tools, 'adb'))
        write_settings(home, 'device_mirror.json', {'server_url': f'{self.http.url}/mirror-server.jar',
                                                   'server_sha256': hashlib.sha256(SERVER_BYTES).hexdigest(),
                                                   'server_class': 'org.example.Mirror', 'socket_prefix': 'mirror_'})

    def log(self):
        if not os.path.exists(self.log_file):
            return []
        with open(self.log_file) as f:
            return f.read().splitlines()

    def controls(self):
        """The control messages the device received, as bytes, in order."""
        return [bytes.fromhex(line[len('control '):]) for line in self.log() if line.startswith('control ')]

    def close(self):
        self.http.close()
        try:
            os.killpg(self.proc.pid, 9)
        except ProcessLookupError:
            pass
        self.proc.wait()


def split_controls(chunks):
    """The control stream cut into its messages (a read may hold several): (type, fields)."""
    data = b''.join(chunks)
    out = []
    while data:
        kind = data[0]
        if kind == 2:
            action, _pointer, x, y, w, h, pressure = struct.unpack('>BQiiHHH', data[1:24])
            out.append(('touch', action, x, y, w, h, pressure))
            data = data[32:]
        elif kind == 1:
            n = struct.unpack('>I', data[1:5])[0]
            out.append(('text', data[5:5 + n].decode()))
            data = data[5 + n:]
        elif kind == 0:
            action, code = struct.unpack('>Bi', data[1:6])
            out.append(('key', action, code))
            data = data[14:]
        else:
            raise Failure(f'an unknown control message reached the device: {data.hex()}')
    return out


def pixel(path, x, y):
    out = subprocess.run(['convert', path, '-crop', f'1x1+{x}+{y}', '-depth', '8', 'txt:-'],
                         capture_output=True, text=True, timeout=30, check=True).stdout
    # "0,0: (253,0,0)  #FD0000  srgb(253,0,0)"
    values = out.splitlines()[-1].split('(', 1)[1].split(')', 1)[0].split(',')
    return tuple(round(float(v.strip().rstrip('%'))) for v in values[:3])


def canvas_box(app):
    """The picture's box on the screen: the canvas fitted with its shape kept."""
    r = app.js('''const c = document.querySelector('#device-canvas'); const r = c.getBoundingClientRect();
        const s = Math.min(r.width / c.width, r.height / c.height);
        const w = c.width * s, h = c.height * s;
        return JSON.stringify({x: r.left + (r.width - w) / 2, y: r.top + (r.height - h) / 2, w, h});''')
    ox, oy = app.window_origin()
    return {'x': ox + r['x'], 'y': oy + r['y'], 'w': r['w'], 'h': r['h']}


def open_panel(app, agent='Scribe'):
    app.click_text('.sidebar .side-item', agent)
    app.click('#agent-new-chat')
    app.wait("document.querySelector('#composer') && document.querySelector('#chat-more')", 'a new chat')
    app.click('#chat-more')
    app.click('#chat-device')
    app.wait("document.querySelector('.device-panel') && !document.querySelector('#device-source-avd').disabled || "
             "document.querySelector('#device-kvm')", 'what this machine can run, in the device panel', 30)


def start_on_usb(app, stand_in, what):
    app.click('#device-source-usb')
    app.type_into('#device-package', PACKAGE)
    # Every stage the panel lists while it starts, as it lists them.
    app.js('''window.roadStages = [];
        new MutationObserver(() => document.querySelectorAll('#device-stages li[data-stage]').forEach((li) => {
          if (!window.roadStages.includes(li.dataset.stage)) window.roadStages.push(li.dataset.stage);
        })).observe(document.querySelector('.device-panel'), {childList: true, subtree: true});
        return 'null';''')
    app.click('#device-start')
    app.wait("document.querySelector('#device-canvas') || document.querySelector('#device-failed')", f'{what}: the stream or a failure', 60)
    failed = app.js("return JSON.stringify(document.querySelector('#device-failed')?.textContent ?? null)")
    expect(failed is None, f'{what}: the start failed: {failed}\n' + '\n'.join(stand_in.log()[-20:]))
    app.wait("Number(document.querySelector('#device-canvas')?.dataset.frames) >= 2", f'{what}: pictures drawn from the stream', 30)
    stages = app.js('return JSON.stringify(window.roadStages)')
    expect(stages == ['launching', 'streaming'], f'{what}: the stages the panel listed: {stages}')


def device_road(app, home, stand_in, agent='Scribe'):
    stand_in.install(home)
    open_panel(app, agent)
    kvm = app.js("return JSON.stringify(document.querySelector('#device-kvm')?.textContent ?? null)")
    if kvm is not None:
        expect('KVM' in kvm and 'USB' in kvm, f'the reason the emulator cannot run: {kvm}')
    app.screenshot('device-panel')

    start_on_usb(app, stand_in, 'the first start')
    label = app.js("return JSON.stringify(document.querySelector('#device-label').textContent)")
    expect(label.strip() == 'On Road_Phone', f'the device named in the panel: {label}')
    log = stand_in.log()
    expect(f'shell:monkey -p {PACKAGE} -c android.intent.category.LAUNCHER 1' in log, f'the app was not launched: {log}')
    expect(any(line.startswith('pushed /data/local/tmp/') for line in log), f'the mirroring server was not pushed: {log}')

    # The picture on the screen: red above, blue below.
    box = canvas_box(app)
    app.screenshot('device-streaming')
    shot = os.path.join(app.screens, f'{app.shots:02d}-device-streaming.png')
    cx = round(box['x'] + box['w'] / 2)
    top, bottom = pixel(shot, cx, round(box['y'] + box['h'] * 0.25)), pixel(shot, cx, round(box['y'] + box['h'] * 0.75))
    expect(top[0] > 180 and top[1] < 70 and top[2] < 70, f'the upper half of the device screen is not red: {top}')
    expect(bottom[2] > 180 and bottom[0] < 70 and bottom[1] < 70, f'the lower half of the device screen is not blue: {bottom}')

    # A click at a quarter across and three quarters down reaches the device there.
    before = len(stand_in.controls())
    x, y = round(box['x'] + box['w'] * 0.25), round(box['y'] + box['h'] * 0.75)
    subprocess.run(['xdotool', 'mousemove', '--sync', str(x), str(y), 'click', '1'], check=True, timeout=10)
    app.pointer = (x, y)
    app.wait("document.activeElement?.id === 'device-canvas'", 'the keyboard on the device screen')
    type_text('hi', 30)
    app.key('Return')
    app.click('#device-back')
    poll(lambda: len(split_controls(stand_in.controls()[before:])) >= 6, 15)
    got = split_controls(stand_in.controls()[before:])
    touches = [m for m in got if m[0] == 'touch']
    expect([m[1] for m in touches] == [0, 1], f'a click is not a touch down and up: {got}')
    for m in touches:
        expect(abs(m[2] - WIDTH * 0.25) <= 2 and abs(m[3] - HEIGHT * 0.75) <= 2 and (m[4], m[5]) == (WIDTH, HEIGHT),
               f'the touch is not where the click was: {m}')
    expect([m[6] for m in touches] == [0xFFFF, 0], f'the touch pressure: {touches}')
    rest = [m for m in got if m[0] != 'touch']
    typed = ''.join(m[1] for m in rest if m[0] == 'text')
    keys = [(m[1], m[2]) for m in rest if m[0] == 'key']
    expect(typed == 'hi', f'the typed text on the device: {rest}')
    expect(keys == [(0, 66), (1, 66), (0, 4), (1, 4)], f'Enter and Back as key codes: {rest}')

    # Closed and opened again, the panel shows the stream it started, so it can still be stopped.
    app.click('#device-close')
    app.wait("!document.querySelector('.device-panel')", 'the device panel closed while streaming')
    app.click('#chat-more')
    app.click('#chat-device')
    app.wait("Number(document.querySelector('#device-canvas')?.dataset.frames) >= 1", 'the stream shown again in the reopened panel', 30)
    app.click('#device-stop')
    app.wait("document.querySelector('#device-start') && !document.querySelector('#device-canvas')", 'the panel stopped')
    expect(poll(lambda: any(line.startswith('reverse:killforward:') for line in stand_in.log()), 10),
           f'the tunnel was not removed at the stop: {stand_in.log()[-10:]}')
    app.screenshot('device-stopped')
    app.click('#device-close')
    app.wait("!document.querySelector('.device-panel')", 'the device panel closed')


def agent_run(app, stand_in):
    """Scribe's own device_preview_start (the loopback model calls it), allowed on its card, shows in
    the chat's device panel, which opens by itself; the panel's Stop ends it."""
    app.click_text('.sidebar .side-item', 'Scribe')
    app.click('#agent-new-chat')
    app.wait("document.querySelector('#composer')", 'the composer of the device chat')
    app.type_into('#composer', 'companion road device_preview_start {"source":"usb","package":"%s"}' % PACKAGE)
    app.key('Return')
    slot = '.stream-slot .tool-card'
    app.wait(f"document.querySelector('{slot} .tool-ask')?.hidden === false", 'the device start asking first', 60)
    expect(app.js("return JSON.stringify(!!document.querySelector('.device-panel'))") is False,
           'the device panel opened before the start was allowed')
    app.click(slot + ' .tool-allow')
    app.wait("Number(document.querySelector('#device-canvas')?.dataset.frames) >= 2", "the agent's device in the chat's panel", 60)
    label = app.js("return JSON.stringify(document.querySelector('#device-label').textContent)")
    expect(label.strip() == 'On Road_Phone · Started by Scribe', f"the agent's device named in the panel: {label}")
    app.screenshot('device-agent-run')
    app.click('#device-stop')
    app.wait("document.querySelector('#device-start') && !document.querySelector('#device-canvas')", "the agent's stream stopped")
    app.click('#device-close')


def german(app, stand_in, agent='Scribe'):
    """The panel in German (the page is in German when this runs), with a stream shown again."""
    app.click_text('.sidebar .side-item', agent)
    app.click('#agent-new-chat')
    app.wait("document.querySelector('#chat-more')", 'a new chat in German')
    app.click('#chat-more')
    app.wait("document.querySelector('#chat-device')?.textContent === 'Android-Gerät'", 'the device panel\'s entry in German')
    app.click('#chat-device')
    app.wait("document.querySelector('#device-title')?.textContent === 'Android-Gerät' && "
             "document.querySelector('#device-source-usb')?.parentElement.textContent.trim() === 'USB-Gerät' && "
             "document.querySelector('#device-start')?.textContent === 'Starten'", 'the device panel in German')
    start_on_usb(app, stand_in, 'the start in German')
    label = app.js("return JSON.stringify(document.querySelector('#device-label').textContent)")
    expect(label.strip() == 'Auf Road_Phone', f'the device named in German: {label}')
    expect(app.js("return JSON.stringify(document.querySelector('#device-back').textContent)") == 'Zurück',
           'the Back button in German')
    app.screenshot('device-german')
    app.click('#device-stop')
    app.wait("document.querySelector('#device-start')", 'the panel stopped in German')
    app.click('#device-close')
    # Back to the settings, where the road goes on.
    app.click('#nav-settings')
    app.wait("document.querySelector('#settings-keys')", 'the settings again')


def alone(app, home):
    stand_in = DeviceStandIn(home)
    try:
        sign_up(app, stand_in.env)
        app.wait("document.querySelectorAll('.sidebar .side-item').length >= 2", 'the agents in the sidebar')
        agent = app.js("return JSON.stringify(document.querySelector('[aria-labelledby=\"side-agents\"] .side-label').textContent)")
        device_road(app, home, stand_in, agent)
        to_german(app)
        german(app, stand_in, agent)
    finally:
        stand_in.close()


if __name__ == '__main__':
    sys.exit(run_alone('qm-road-device-home-', alone))
