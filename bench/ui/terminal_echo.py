#!/usr/bin/env python3
"""A key's echo in a terminal of the real window, beside the plain terminal round trip.

The figure: a key pressed into the terminals panel's shell (a real X key press), from its arrival
in the page (the key event) to the frame that painted its echo, which went to the shell through
the terminal commands and came back through its output events. The baseline, in the same run: the
same key written straight to a shell's terminal by this process and its echo read back. Goal: the
figure's median at most 5 ms beyond the baseline's. It also prints when the echo's output event
reached the page, which shows how much of the figure is the emulator's wait for a frame.

  python3 bench/ui/terminal_echo.py <path of quillmere-engine>   (on a display with a keyring)
"""
import os
import pty
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'tests', 'desktop_shell'))
from ui_e2e import Program  # noqa: E402

KEYS = 60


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
    # Each key's arrival in the page (its key event in the terminal's input) to the frame that
    # painted one more "x" on the terminal's rows, and to the arrival of the output event after it.
    app.js('''
        window.__echo = [];
        const host = document.querySelector('.terminal-host');
        const rows = host.querySelector('.xterm-rows');
        const pending = [];
        let shown = (rows.textContent.match(/x/g) || []).length;
        window.__arrived = [];
        const keyed = [];
        host.addEventListener('keydown', () => { const now = performance.now(); pending.push(now); keyed.push(now); }, true);
        window.quillmere.listen('pty-output-' + host.dataset.ptyId, () => {
          const pressed = keyed.shift();
          if (pressed !== undefined) window.__arrived.push(performance.now() - pressed);
        });
        new MutationObserver(() => {
          const now = (rows.textContent.match(/x/g) || []).length;
          for (; shown < now && pending.length; shown++) {
            const pressed = pending.shift();
            // The emulator changes its rows in the frame's own callback: a task queued from here
            // runs once that frame is painted.
            setTimeout(() => window.__echo.push(performance.now() - pressed), 0);
          }
          shown = Math.max(shown, now);
        }).observe(rows, {childList: true, subtree: true, characterData: true});
        return 'null';''')
    app.click('.terminal-host')
    subprocess.run(['xdotool', 'type', '--delay', '80', '--', 'x' * keys], check=True, timeout=60)
    app.wait(f'window.__echo.length >= {keys}', 'every echo painted', 30)
    return app.js('return JSON.stringify(window.__echo)'), app.js('return JSON.stringify(window.__arrived)')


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
        window, arrived = window_echoes(app, KEYS)
        plain = plain_round_trips(KEYS)
        beyond = statistics.median(window) - statistics.median(plain)
        print(f'terminal key to painted echo: median {statistics.median(window):.2f} ms, worst {max(window):.2f} ms over '
              f'{len(window)} keys (its echo reached the page after a median {statistics.median(arrived):.2f} ms); the '
              f'plain terminal round trip: median {statistics.median(plain):.2f} ms; {beyond:.2f} ms beyond it (goal <= 5 ms)')
    finally:
        app.stop()
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(screens, ignore_errors=True)


if __name__ == '__main__':
    main()
