#!/usr/bin/env python3
"""A key's echo in a terminal of the real window, beside the plain terminal round trip.

The figure: a key pressed into the terminals panel's shell (a real X key press), from its arrival
in the page (the key event) to the moment the echo's pixels are on the screen: the X server's
picture of the terminal's rows is read until it changes. The echo went to the shell through the
terminal commands and came back through its output events. The baseline, in the same run: the
same key written straight to a shell's terminal by this process and its echo read back. Goal: the
figure's median at most 5 ms beyond the baseline's. It also prints when the echo's output event
reached the page, which shows how much of the figure is the drawing.

The page's times and this process's are both read from the wall clock. The page's clock counts
whole milliseconds (Date.now() drops the fraction), so a page time is taken as its reading plus
half a millisecond, the middle of the millisecond it names. A change of the picture before the
echo reached the page (the cursor blinking) is not the echo and is passed over.

The picture is not polled: the X server reports every drawing on the screen (its damage events),
and the terminal's rows are read after each drawing that touches them. Reading them in a loop
kept the X server busy with this process's copies, which delayed the window's own drawing and
added up to a copy's time before a change was seen.

  python3 bench/ui/terminal_echo.py <path of quillmere-engine>   (on a display with a keyring)
"""
import ctypes
import ctypes.util
import os
import pty
import select
import shutil
import statistics
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'tests', 'desktop_shell'))
from ui_e2e import Program  # noqa: E402

KEYS = 60
KEYSYM_X = 0x78
# How long after a key the screen is watched for its echo.
WATCH_S = 0.3


class XRectangle(ctypes.Structure):
    _fields_ = [('x', ctypes.c_short), ('y', ctypes.c_short), ('width', ctypes.c_ushort), ('height', ctypes.c_ushort)]


class XDamageNotifyEvent(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('drawable', ctypes.c_ulong), ('damage', ctypes.c_ulong),
                ('level', ctypes.c_int), ('more', ctypes.c_int), ('timestamp', ctypes.c_ulong),
                ('area', XRectangle), ('geometry', XRectangle)]


# XEvent is a union of 24 longs.
XEvent = ctypes.c_long * 24
XDAMAGE_REPORT_RAW_RECTANGLES = 0


class XImage(ctypes.Structure):
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int), ('format', ctypes.c_int),
                ('data', ctypes.c_void_p), ('byte_order', ctypes.c_int), ('bitmap_unit', ctypes.c_int),
                ('bitmap_bit_order', ctypes.c_int), ('bitmap_pad', ctypes.c_int), ('depth', ctypes.c_int),
                ('bytes_per_line', ctypes.c_int), ('bits_per_pixel', ctypes.c_int)]


class Screen:
    """The X server's picture of a rectangle, its drawings (damage events) and key presses through the
    XTest extension."""

    def __init__(self):
        self.x11 = ctypes.CDLL(ctypes.util.find_library('X11'))
        self.xtst = ctypes.CDLL(ctypes.util.find_library('Xtst'))
        self.xdamage = ctypes.CDLL(ctypes.util.find_library('Xdamage'))
        self.libc = ctypes.CDLL(None)
        x, t, d = self.x11, self.xtst, self.xdamage
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        d.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
        d.XDamageCreate.restype = ctypes.c_ulong
        d.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        self.display = x.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError('no X display')
        self.root = x.XDefaultRootWindow(self.display)
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not d.XDamageQueryExtension(self.display, ctypes.byref(event_base), ctypes.byref(error_base)):
            raise RuntimeError('the X server has no DAMAGE extension')
        self.damage_notify = event_base.value  # XDamageNotify is the extension's first event
        # Drawing into any window lands in the screen's picture, which the root window's damage sees.
        d.XDamageCreate(self.display, self.root, XDAMAGE_REPORT_RAW_RECTANGLES)
        self.fd = x.XConnectionNumber(self.display)
        self.event = XEvent()

    def picture(self, rect):
        image = self.x11.XGetImage(self.display, self.root, *rect, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            raise RuntimeError('XGetImage failed')
        contents = image.contents
        digest = zlib.crc32(ctypes.string_at(contents.data, contents.bytes_per_line * contents.height))
        self.libc.free(ctypes.c_void_p(contents.data))
        self.libc.free(ctypes.cast(image, ctypes.c_void_p))
        return digest

    def press(self, keysym):
        code = self.x11.XKeysymToKeycode(self.display, keysym)
        self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x11.XSync(self.display, 0)

    def drawings(self, rect):
        # Whether a drawing the X server reported since the last call touched `rect`.
        x0, y0, w, h = rect
        touched = False
        while self.x11.XPending(self.display):
            self.x11.XNextEvent(self.display, ctypes.byref(self.event))
            if self.event[0] & 0x7F != self.damage_notify:
                continue
            area = ctypes.cast(ctypes.byref(self.event), ctypes.POINTER(XDamageNotifyEvent)).contents.area
            if area.x < x0 + w and x0 < area.x + area.width and area.y < y0 + h and y0 < area.y + area.height:
                touched = True
        return touched

    def changes_after_press(self, keysym, rect, watch):
        # The wall-clock times (ms) at which the picture changed during `watch` seconds: when the X
        # server reported a drawing over the rectangle that changed its picture.
        self.drawings(rect)
        before = self.picture(rect)
        self.press(keysym)
        end = time.perf_counter() + watch
        changes = []
        while True:
            left = end - time.perf_counter()
            if left <= 0:
                break
            if not self.x11.XPending(self.display):
                select.select([self.fd], [], [], left)
            if not self.drawings(rect):
                continue
            seen = time.time() * 1000
            now = self.picture(rect)
            if now != before:
                changes.append(seen)
                before = now
        return changes

    def close(self):
        self.x11.XCloseDisplay(self.display)


def plain_round_trips(keys):
    # A shell on a terminal of this process's own: each key written, its echo read back.
    pid, fd = pty.fork()
    if pid == 0:
        os.environ.update(PS1='$ ', TERM='xterm-256color')
        os.execvp('bash', ['bash', '--norc', '--noprofile', '-i'])

    def drain(quiet):
        while select.select([fd], [], [], quiet)[0]:
            if not os.read(fd, 4096):
                return

    drain(0.3)
    delays = []
    for _ in range(keys):
        start = time.perf_counter()
        os.write(fd, b'x')
        seen = b''
        while b'x' not in seen:
            seen += os.read(fd, 4096)
        delays.append((time.perf_counter() - start) * 1000)
        time.sleep(0.02)
    os.write(fd, b'\x15exit\r')
    os.close(fd)
    os.waitpid(pid, 0)
    return delays


def window_echoes(app, keys):
    # Each key's arrival in the page and its echo's output event, on the wall clock; the picture
    # of the terminal's rows watched after each press.
    app.js('''
        const host = document.querySelector('.terminal-host');
        // Whole milliseconds: the middle of the millisecond read is the best guess of the time.
        const wall = () => Date.now() + 0.5;
        window.__keyed = [];
        window.__arrived = [];
        let waiting = 0;
        host.addEventListener('keydown', () => { window.__keyed.push(wall()); waiting++; }, true);
        window.quillmere.listen('pty-output-' + host.dataset.ptyId, () => {
          if (waiting > 0) { waiting--; window.__arrived.push(wall()); }
        });
        return 'null';''')
    app.click('.terminal-host')
    time.sleep(0.3)
    ox, oy = app.window_origin()
    box = app.js("const r = document.querySelector('.terminal-host').getBoundingClientRect(); "
                 "return JSON.stringify([r.left, r.top, r.width, Math.min(r.height, 160)])")
    rect = (ox + int(box[0]), oy + int(box[1]), int(box[2]), int(box[3]))
    screen = Screen()
    try:
        changes = []
        for _ in range(keys):
            changes.append(screen.changes_after_press(KEYSYM_X, rect, WATCH_S))
            time.sleep(0.05)
    finally:
        screen.close()
    app.wait(f'window.__arrived.length >= {keys}', 'every echo in the page', 30)
    keyed = app.js('return JSON.stringify(window.__keyed)')
    arrived = app.js('return JSON.stringify(window.__arrived)')
    painted, reached = [], []
    for key, echo, seen in zip(keyed, arrived, changes):
        # The first change once the echo was in the page: from the start of the millisecond the
        # page read when it arrived.
        after = [t for t in seen if t >= echo - 0.5]
        if after:
            painted.append(after[0] - key)
            reached.append(echo - key)
    return painted, reached


def main():
    engine = sys.argv[1]
    home = tempfile.mkdtemp(prefix='qm-bench-term-home-')
    screens = tempfile.mkdtemp(prefix='qm-bench-term-')
    app = Program(engine, home, screens)
    try:
        app.start({'SHELL': '/bin/bash'})
        app.wait("document.querySelector('[data-screen=\"first-run\"]')", 'the first-run screen', 60)
        app.type_into('#first-username', 'bench')
        app.type_into('#first-password', 'bench password 2026')
        app.type_into('#first-again', 'bench password 2026')
        app.click('#first-create')
        app.wait("document.querySelector('[data-screen=\"quick-settings\"]')", 'the quick settings', 60)
        app.click('#quick-finish')
        app.wait("document.querySelector('[data-screen=\"main\"]')", 'the main frame', 60)
        app.click('#nav-terminals')
        app.click('#terminal-new')
        app.wait("document.querySelector('.terminal-host .xterm-rows')?.textContent.trim().length > 0", 'the shell prompt', 30)
        time.sleep(0.5)
        window, reached = window_echoes(app, KEYS)
        if len(window) < KEYS // 2:
            raise SystemExit(f'only {len(window)} of {KEYS} echoes were seen on the screen')
        plain = plain_round_trips(KEYS)
        beyond = statistics.median(window) - statistics.median(plain)
        print(f'terminal key to echo on the screen: median {statistics.median(window):.2f} ms, worst {max(window):.2f} ms over '
              f'{len(window)} keys (its echo reached the page after a median {statistics.median(reached):.2f} ms); the '
              f'plain terminal round trip: median {statistics.median(plain):.2f} ms; {beyond:.2f} ms beyond it (goal <= 5 ms)')
    finally:
        app.stop()
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(screens, ignore_errors=True)


if __name__ == '__main__':
    main()
