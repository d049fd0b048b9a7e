#!/usr/bin/env python3
"""Writes the order in which the desktop library's functions are placed (src/bin/boot-order.txt).

A page of code is mapped into the program the first time any of it runs, and the kernel maps the
neighbouring pages with it; scattered over the library's 20 MB of code, the few thousand functions
a start runs touched about 11 MB of it. Placed together they fit in one or two.

The program is started under valgrind's call counter, on a fresh home folder, as run.sh starts it;
once to its first screen, held there, then through a first login to its main screen and held there
too; then once more on that account, from its lock screen to the main screen (a returning user's
start). Every function of the desktop library that ran is written out: those of the first screen
first, then those the login added, then those the returning start added, each group in name order
so that the file changes only where the code did. A function the file does not name (new code, a renamed one) is placed as before; the
linker ignores names it does not find. Run it again after changes to what the program does at its
start; it takes a few minutes.

  bench/ui/run_boot_order.sh <quillmere-engine> [output file]
"""
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'tests', 'desktop_shell'))
from startup_floor import first_login  # noqa: E402
from ui_e2e import Program  # noqa: E402

LIBRARY = 'libquillmere-desktop.so'
# How long the program is held at each screen, so that what its idle timers run is counted too.
HOLD_S = 30


def executed(profile):
    """The names of the desktop library's functions that ran, from a call counter profile."""
    objects, functions, ran, current = {}, {}, set(), None

    def name(table, text):
        # The profile names a thing once with its number, "(12) name", then by the number alone.
        m = re.match(r'\((\d+)\)(?: (.*))?$', text)
        if not m:
            return text
        if m.group(2) is not None:
            table[m.group(1)] = m.group(2)
        return table.get(m.group(1))

    with open(profile, errors='replace') as f:
        for line in f:
            line = line.rstrip('\n')
            if line.startswith('ob='):
                current = name(objects, line[3:])
            elif line.startswith('cob='):
                name(objects, line[4:])
            elif line.startswith('fn='):
                function = name(functions, line[3:])
                if current and current.endswith(LIBRARY) and function:
                    ran.add(function)
            elif line.startswith('cfn='):
                name(functions, line[4:])
    # Recursive calls are counted under the name with "'<depth>" added; addresses without a name
    # cannot be placed.
    return {re.sub(r"'\d+$", '', f) for f in ran if not f.startswith('0x')}


def profiled_run(engine, folder, home, steps):
    """The desktop library's functions that ran from the process start through `steps(app)` and
    the hold after them."""
    out = os.path.join(folder, 'profile.%p')
    wrapper = os.path.join(folder, 'engine.sh')
    with open(wrapper, 'w') as f:
        f.write('#!/bin/sh\nexec valgrind --tool=callgrind --demangle=no --dump-instr=no '
                f'--callgrind-out-file={out} {engine} "$@"\n')
    os.chmod(wrapper, 0o755)
    app = Program(wrapper, home, folder)
    try:
        app.start()
        steps(app)
        time.sleep(HOLD_S)
        subprocess.run(['callgrind_control', '--dump', str(app.proc.pid)], check=True, capture_output=True)
        time.sleep(3)
    finally:
        # Ended as a user's quit ends it, so that a later start finds the account as it was left.
        app.stop()
        if app.proc and app.proc.poll() is None:
            os.killpg(app.proc.pid, signal.SIGKILL)
            app.proc.wait()
    profiles = [p for p in glob.glob(os.path.join(folder, 'profile.*')) if os.path.getsize(p)]
    if not profiles:
        raise SystemExit('boot_order: the call counter wrote no profile')
    ran = set()
    for p in profiles:
        ran |= executed(p)
        os.unlink(p)
    return ran


def unlock(app):
    app.wait("document.querySelector('[data-screen=\"lock\"]')", 'the lock screen', 300)
    # A restart moves the window to its saved place once the back end is up, late under the call
    # counter: typing waits until it stands still, or the pointer's click would miss the field.
    place, still = None, 0
    while still < 3:
        time.sleep(1)
        now = app.js('return JSON.stringify([screenX, screenY, outerWidth, outerHeight])')
        still = still + 1 if now == place else 0
        place = now
    app.type_into('#lock-password', 'bench password 2026')
    app.click('#lock-login')
    app.wait("document.querySelector('[data-screen=\"main\"]')", 'the main frame', 300)


def main():
    engine = os.path.abspath(sys.argv[1])
    target = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
        os.path.dirname(__file__), '..', '..', 'src', 'bin', 'boot-order.txt')
    if subprocess.run(['which', 'valgrind', 'callgrind_control'], capture_output=True).returncode:
        raise SystemExit('boot_order: needs valgrind (apt install valgrind)')
    folder = tempfile.mkdtemp(prefix='qm-order-')
    homes = [tempfile.mkdtemp(prefix='qm-order-home-') for _ in range(2)]
    first = profiled_run(engine, folder, homes[0], lambda app: app.wait(
        "document.querySelector('[data-screen=\"first-run\"]')", 'the first-run screen', 300))
    main_screen = profiled_run(engine, folder, homes[1], lambda app: first_login(app, timeout=300)) - first
    # A returning user's start: the same account again, from its lock screen to the main screen.
    returning = profiled_run(engine, folder, homes[1], unlock) - first - main_screen
    with open(target, 'w') as f:
        f.write('\n'.join(sorted(first) + sorted(main_screen) + sorted(returning)) + '\n')
    print(f'{target}: {len(first)} functions of the first screen, {len(main_screen)} more of the main screen, '
          f'{len(returning)} more of a returning start')
    for home in homes:
        shutil.rmtree(home, ignore_errors=True)
    shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    main()
