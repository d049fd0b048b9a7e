#!/usr/bin/env python3
"""The program's start beside the floor: a bare GTK window with one web view (bare_view.c).

Both are started alternately, the same number of times each, in the same way (the same
environment on a fresh home folder, the same display and session bus; see run_floor.sh). For each
start it prints:

- the time from the process start to its first screen painted, read from the X server: every
  drawing it reports (its damage events) over the window's rectangle is followed by a look at the
  rectangle's picture, and the first screen is painted at the first drawing after which the
  picture is the one it settles on (a blinking text cursor aside). The page's own clock is not
  read.
- the idle memory: the sum of PSS over the process and every process under it (the web engine's
  processes included), 10 s after that first screen.
- for the program, the time of each boot step from its log (the "boot timing" records): when it
  ended after the process start, how long it ran and on which thread.

Then the medians side by side, the memory of the program's main screen after a login (10 s after
it shows; three logins, alternating with the baseline's when there is one) beside the floor's idle
memory, with the web page process's private memory, and the load average beside each figure. Goals: first
screen at most 1.1x the floor's, memory at the first screen and at the main screen at most 1.1x.

The check fails (exit status 1) when a boot step that waits (runs 2 ms or more) holds the first
paint: it ran on the shell's thread before the first screen was painted (that thread draws the
window), or it ran on the boot thread before the back end was up, the page's commands had to wait
for the back end (the program logs how many did) and the first screen was painted after that.
The ratios are printed against their goals but do not fail the check: on a loaded machine they
say more about the load.

The floor shows a static copy of the program's own first screen (its markup as shown and its
style sheets, without scripts), taken from the program at the start of the run.

With a baseline engine (another build of the program, say the one before a change) its starts
join the alternation and its figures are printed beside the others.

  bench/ui/run_floor.sh <quillmere-engine> <bench_ui_bare_view> [starts] [baseline engine]
"""
import ctypes
import datetime
import json
import os
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'tests', 'desktop_shell'))
from terminal_echo import Screen, XDamageNotifyEvent  # noqa: E402
from ui_e2e import Program  # noqa: E402

SCREEN_W, SCREEN_H = 1280, 1200
# The rectangle watched: the program's first screen as it shows, centred on the display (the floor
# opens its window at the same size); set from the program at the start of the run.
WINDOW = ((SCREEN_W - 560) // 2, (SCREEN_H - 1080) // 2, 560, 1080)
# The picture is compared in cells: every fourth row, 40 pixels wide.
ROW_STEP, CELL_PX = 4, 40
# A picture within this share of differing cells is the settled one (a text cursor is ~0.2%).
SAME_SHARE = 0.01
# A drawing this share of the window or more is part of the screen's build-up, not a cursor.
LARGE_SHARE = 0.01
SETTLED_S = 1.5
IDLE_S = 10
WAITING_MS = 2.0
TIMING = re.compile(r'^\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})\].*boot timing: '
                    r'(?:step (\d+) ran ([\d.]+) ms on the (\w+) thread|(the back end is up)|(\d+) page commands waited)')


def cells(screen, rect):
    image = screen.x11.XGetImage(screen.display, screen.root, *rect, 0xFFFFFFFF, 2)  # ZPixmap
    if not image:
        raise RuntimeError('XGetImage failed')
    c = image.contents
    width, height, line, pixel = c.width, c.height, c.bytes_per_line, c.bits_per_pixel // 8
    data = ctypes.string_at(c.data, line * height)
    screen.libc.free(ctypes.c_void_p(c.data))
    screen.libc.free(ctypes.cast(image, ctypes.c_void_p))
    step = CELL_PX * pixel
    out = []
    for y in range(0, height, ROW_STEP):
        row = data[y * line: y * line + width * pixel]
        out.extend(hash(row[x:x + step]) for x in range(0, len(row), step))
    return out


def differing(a, b):
    return sum(1 for x, y in zip(a, b) if x != y) / len(a)


def centred(width, height):
    return ((SCREEN_W - width) // 2, (SCREEN_H - height) // 2, width, height)


def watch_first_screen(screen, started, proc, timeout=60):
    """Seconds from `started` (perf_counter) to the drawing after which the window's picture is the
    one it settles on; None when it never showed a screen."""
    x0, y0, w, h = WINDOW
    blank = cells(screen, WINDOW)
    pictures = []
    last_large = None
    while True:
        now = time.perf_counter()
        if now - started > timeout or proc.poll() is not None:
            break
        if last_large is not None and now - last_large > SETTLED_S and differing(pictures[-1][1], blank) > 0.2:
            break
        ready, _, _ = select.select([screen.fd], [], [], 0.05)
        if not ready and not screen.x11.XPending(screen.display):
            continue
        seen = time.perf_counter()
        area_sum = 0
        touched = False
        while screen.x11.XPending(screen.display):
            screen.x11.XNextEvent(screen.display, ctypes.byref(screen.event))
            if screen.event[0] & 0x7F != screen.damage_notify:
                continue
            a = ctypes.cast(ctypes.byref(screen.event), ctypes.POINTER(XDamageNotifyEvent)).contents.area
            if a.x < x0 + w and x0 < a.x + a.width and a.y < y0 + h and y0 < a.y + a.height:
                touched = True
                area_sum += a.width * a.height
        if not touched:
            continue
        pictures.append((seen, cells(screen, WINDOW)))
        if area_sum >= LARGE_SHARE * w * h:
            last_large = seen
    if not pictures:
        return None
    final = pictures[-1][1]
    if differing(final, blank) <= 0.2:
        return None
    return next(at for at, picture in pictures if differing(picture, final) <= SAME_SHARE) - started


def tree_pss_kib(pid):
    children = {}
    for line in subprocess.run(['ps', '-eo', 'pid=,ppid='], capture_output=True, text=True).stdout.split('\n'):
        parts = line.split()
        if len(parts) == 2:
            children.setdefault(int(parts[1]), []).append(int(parts[0]))
    pids, i, total = [pid], 0, 0
    while i < len(pids):
        pids.extend(children.get(pids[i], []))
        i += 1
    for p in pids:
        try:
            with open(f'/proc/{p}/smaps_rollup') as f:
                total += next(int(line.split()[1]) for line in f if line.startswith('Pss:'))
        except (OSError, StopIteration):
            pass
    return total, len(pids)


def environment(home):
    runtime = os.path.join(home, 'run')
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime, XDG_DATA_HOME=os.path.join(home, '.local/share'),
               XDG_CONFIG_HOME=os.path.join(home, '.config'))
    env.pop('QUILLMERE_DATA_DIR', None)
    env.pop('QUILLMERE_E2E_DRIVER', None)
    return env


def boot_steps(log_path, started_wall):
    """(number, ended ms after the start, ran ms, thread) per step, when the back end was up and how
    many of the page's commands waited for it."""
    steps, up, waited = [], None, 0
    with open(log_path, errors='replace') as f:
        for line in f:
            m = TIMING.match(line)
            if not m:
                continue
            at = datetime.datetime.strptime(m.group(1), '%Y-%m-%d %H:%M:%S.%f').timestamp() * 1000 - started_wall * 1000
            if m.group(6):
                waited = int(m.group(6))
            elif m.group(5):
                up = at
            else:
                steps.append((int(m.group(2)), at, float(m.group(3)), m.group(4)))
    return steps, up, waited


def holders(steps, up, waited, painted_ms):
    # The log's clock counts whole milliseconds: a step is taken to have ended within the
    # millisecond its record names.
    held = []
    for number, ended, ran, thread in steps:
        if ran < WAITING_MS:
            continue
        if thread == 'shell' and ended - ran < painted_ms:
            held.append((number, ran, 'ran on the shell thread before the first screen'))
        elif thread == 'boot' and waited and up is not None and up < painted_ms:
            held.append((number, ran, 'the page waited for the back end, which waited for it'))
    return held


def one_start(screen, argv, home, log_path):
    env = environment(home)
    with open(log_path, 'ab') as log:
        started_wall = time.time()
        started = time.perf_counter()
        proc = subprocess.Popen(argv, env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        painted = watch_first_screen(screen, started, proc)
        load = os.getloadavg()[0]
        pss = None
        if painted is not None:
            time.sleep(max(0.0, started + painted + IDLE_S - time.perf_counter()))
            pss = tree_pss_kib(proc.pid) + (page_process_private_kib(proc.pid),)
        return painted, pss, load, started_wall
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, 15)
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, 9)
                proc.wait()


def floor_page(engine, folder):
    # The program's first screen as shown, as one static page: its markup without scripts, its
    # style sheets inlined; and the size of the window showing it.
    home = tempfile.mkdtemp(prefix='qm-floor-home-')
    app = Program(engine, home, folder)
    try:
        app.start()
        app.wait("document.querySelector('[data-screen=\"first-run\"]')", 'the first-run screen', 60)
        time.sleep(0.5)
        size = app.js('return JSON.stringify([innerWidth, innerHeight])')
        html = app.js('''
            const sheets = [];
            for (const link of document.querySelectorAll('link[rel="stylesheet"]'))
              sheets.push('<style>' + await (await fetch(link.href)).text() + '</style>');
            const doc = document.documentElement.cloneNode(true);
            doc.querySelectorAll('script, link').forEach((e) => e.remove());
            doc.querySelector('head').insertAdjacentHTML('beforeend', sheets.join(''));
            return JSON.stringify('<!doctype html>' + doc.outerHTML);''')
    finally:
        app.stop()
        shutil.rmtree(home, ignore_errors=True)
    path = os.path.join(folder, 'first-screen.html')
    with open(path, 'w') as f:
        f.write(html)
    return path, size


def private_kib(pid):
    with open(f'/proc/{pid}/smaps_rollup') as f:
        return sum(int(line.split()[1]) for line in f if line.startswith(('Private_Clean:', 'Private_Dirty:')))


def page_process_private_kib(pid):
    # The web page process under the program (the largest private memory of its children).
    out = subprocess.run(['ps', '-o', 'pid=', '--ppid', str(pid)], capture_output=True, text=True).stdout.split()
    sizes = []
    for child in out:
        try:
            sizes.append(private_kib(int(child)))
        except OSError:
            pass
    return max(sizes, default=0)


def first_login(app, timeout=60):
    # From the first-run screen to the main screen: a new account, the quick settings as they are.
    app.wait("document.querySelector('[data-screen=\"first-run\"]')", 'the first-run screen', timeout)
    app.type_into('#first-username', 'bench')
    app.type_into('#first-password', 'bench password 2026')
    app.type_into('#first-again', 'bench password 2026')
    app.click('#first-create')
    app.wait("document.querySelector('[data-screen=\"quick-settings\"]')", 'the quick settings', timeout)
    app.click('#quick-finish')
    app.wait("document.querySelector('[data-screen=\"main\"]')", 'the main frame', timeout)


def main_screen_pss(engine, folder):
    home = tempfile.mkdtemp(prefix='qm-floor-home-')
    app = Program(engine, home, folder)
    try:
        app.start()
        first_login(app)
        time.sleep(IDLE_S)
        return tree_pss_kib(app.proc.pid), page_process_private_kib(app.proc.pid), os.getloadavg()[0]
    finally:
        app.stop()
        shutil.rmtree(home, ignore_errors=True)


def main():
    engine, bare = sys.argv[1], sys.argv[2]
    starts = int(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[3] else 5
    baseline = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] else None
    folder = tempfile.mkdtemp(prefix='qm-floor-')
    try:
        global WINDOW
        page, (width, height) = floor_page(engine, folder)
        WINDOW = centred(width, height)
        print(f'floor page: a copy of the first-run screen, {os.path.getsize(page)} bytes, shown {width}x{height}')
        screen = Screen()
        runs = {'program': [], 'floor': []}
        programs = [('program', [engine]), ('floor', [bare, page, str(width), str(height)])]
        if baseline:
            runs['baseline'] = []
            programs.append(('baseline', [baseline]))
        failures = []
        for i in range(starts):
            for name, argv in programs:
                home = tempfile.mkdtemp(prefix='qm-floor-home-')
                log_path = os.path.join(home, 'out.log')
                try:
                    painted, pss, load, started_wall = one_start(screen, argv, home, log_path)
                    if painted is None:
                        raise SystemExit(f'{name}: no screen painted (log: {open(log_path, errors="replace").read()[-2000:]})')
                    ms = painted * 1000
                    runs[name].append((ms, pss[0], pss[2]))
                    print(f'start {i + 1} {name:8}: first screen {ms:6.0f} ms, idle memory {pss[0] / 1024:6.1f} MB PSS '
                          f'over {pss[1]} processes, the page process {pss[2] / 1024:.1f} MB private (load {load:.1f})')
                    if name != 'floor':
                        steps, up, waited = boot_steps(log_path, started_wall)
                        print('    boot steps (ended ms after the start / ran ms / thread): ' +
                              ', '.join(f'{n}: {e:.0f}/{r:.1f}/{t}' for n, e, r, t in steps) +
                              (f'; back end up at {up:.0f} ms, {waited} page commands waited for it' if up is not None else ''))
                        for number, ran, why in holders(steps, up, waited, ms):
                            failures.append(f'start {i + 1} {name}: boot step {number} ({ran:.1f} ms) holds the first paint: {why}')
                finally:
                    shutil.rmtree(home, ignore_errors=True)
        med = {name: (statistics.median(r[0] for r in runs[name]), statistics.median(r[1] for r in runs[name]),
                      statistics.median(r[2] for r in runs[name])) for name in runs}
        print(f"first screen painted, median: program {med['program'][0]:.0f} ms, floor {med['floor'][0]:.0f} ms, "
              f"{med['program'][0] / med['floor'][0]:.2f}x (goal <= 1.1x); {starts} starts each, alternating")
        print(f"idle memory at the first screen, median: program {med['program'][1] / 1024:.1f} MB, floor "
              f"{med['floor'][1] / 1024:.1f} MB, {med['program'][1] / med['floor'][1]:.2f}x (goal <= 1.1x); the page process "
              f"{med['program'][2] / 1024:.1f} MB private against {med['floor'][2] / 1024:.1f} MB")
        if baseline:
            print(f"the baseline, median: first screen {med['baseline'][0]:.0f} ms "
                  f"({med['baseline'][0] / med['floor'][0]:.2f}x the floor), idle memory {med['baseline'][1] / 1024:.1f} MB "
                  f"({med['baseline'][1] / med['floor'][1]:.2f}x)")
        logins = {name: [] for name in runs if name != 'floor'}
        for i in range(3):
            for name, argv in programs:
                if name == 'floor':
                    continue
                (pss, count), page, load = main_screen_pss(argv[0], folder)
                logins[name].append((pss, page))
                print(f'login {i + 1} {name:8}: idle memory at the main screen {pss / 1024:6.1f} MB PSS over {count} processes, '
                      f'the page process {page / 1024:.1f} MB private (load {load:.1f})')
        for name, figures in logins.items():
            pss = statistics.median(f[0] for f in figures)
            page = statistics.median(f[1] for f in figures)
            print(f"idle memory at the main screen after login, {name}, median: {pss / 1024:.1f} MB, "
                  f"{pss / med['floor'][1]:.2f}x the floor's (goal <= 1.1x); the page process {page / 1024:.1f} MB private")
        for line in failures:
            print('CHECK FAILED: ' + line)
        return 1 if failures else 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
