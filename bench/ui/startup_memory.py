#!/usr/bin/env python3
"""Start-up and idle memory of the desktop program, measured as a user sees them.

Runs the real quillmere-engine several times on a fresh home folder (under xvfb-run and a private
session bus with gnome-keyring, see run.sh) and prints, for each start, the time from the process
start to the page's first paint and to the first-run screen painted (the page marks it), and, once, the memory of the program with its web
processes (sum of PSS) after 10 s on the main frame. Goals: first paint at most 400 ms, memory at
most 200 MB. The memory figure is printed beside the program's own process alone, the part that
does not come from the web engine's processes. Then the time from a click on a session of 10,000
messages to its newest messages on screen (goal at most 100 ms), beside a 50-message session, and
the same two start-up figures for the lock screen of the existing account.

  bench/ui/run.sh <path of quillmere-engine> [starts] [path of qm-fake-provider] [baseline engine]

With a baseline engine (another build of the program, say the one before a change) the first-paint
starts alternate between the two, and the baseline's figure is printed beside the engine's: both
measured in the same run, on the same machine load.
"""
import json
import os
import shutil
import subprocess
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'tests', 'desktop_shell'))
from ui_e2e import Program  # noqa: E402


def first_screen_ms(app, timeout=5):
    # The page marks its first screen a frame after it shows it; a build without the mark gives none.
    deadline = time.time() + timeout
    while (at := app.first_screen_ms()) is None and time.time() < deadline:
        time.sleep(0.05)
    return at


def main():
    engine = sys.argv[1]
    starts = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    opens = 5
    fake_provider = sys.argv[3] if len(sys.argv) > 3 and sys.argv[3] else None
    baseline = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] else None
    screens = tempfile.mkdtemp(prefix='qm-bench-ui-')
    programs = [engine, baseline] if baseline else [engine]
    paints = [[] for _ in programs]
    screens_at = [[] for _ in programs]
    for _ in range(starts):
        for which, program in enumerate(programs):
            home = tempfile.mkdtemp(prefix='qm-bench-ui-home-')
            app = Program(program, home, screens)
            try:
                app.start()
                app.wait("document.querySelector('[data-screen=\"first-run\"]')", 'the first-run screen', 60)
                paints[which].append(app.first_paint_ms())
                # The first-run screen itself, painted.
                if (at := first_screen_ms(app)) is not None:
                    screens_at[which].append(at)
            finally:
                app.stop()
                shutil.rmtree(home, ignore_errors=True)
    figure = lambda ms: f'median {statistics.median(ms):.0f} ms (min {min(ms):.0f}, max {max(ms):.0f})'
    beside = f'; the baseline {baseline}: {figure(paints[1])}' if baseline else ''
    print(f'first paint after process start: {figure(paints[0])}, {starts} starts{beside}; goal <= 400 ms')
    if screens_at[0]:
        beside = f'; the baseline: {figure(screens_at[1])}' if baseline and screens_at[1] else ''
        print(f'first-run screen painted after process start: {figure(screens_at[0])}{beside}; goal <= 400 ms')

    home = tempfile.mkdtemp(prefix='qm-bench-ui-home-')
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
        time.sleep(10)
        total, count = app.pss_kib()
        with open(f'/proc/{app.proc.pid}/smaps_rollup') as f:
            own = next(int(line.split()[1]) for line in f if line.startswith('Pss:'))
        print(f'memory after 10 s on the main frame: {total / 1024:.1f} MB PSS over {count} processes '
              f'(the program alone {own / 1024:.1f} MB; goal <= 200 MB)')

        # Opening a long session: its newest messages on screen after the click, beside a short
        # session opened the same way in the same run (the paging must not grow with the session).
        started = time.time()
        app.make_session('bench-long', 'veska', 'Long session', 10000)
        app.make_session('bench-short', 'veska', 'Short session', 50)
        print(f'(10,050 messages stored in {time.time() - started:.0f} s)')
        longs, shorts = [], []
        for _ in range(opens):
            longs.append(app.open_session_ms('Long session'))
            shorts.append(app.open_session_ms('Short session'))
        print(f'10,000-message session, click to its newest messages on screen: median {statistics.median(longs):.0f} ms '
              f'(max {max(longs):.0f}; the 50-message session {statistics.median(shorts):.0f} ms; {opens} opens each; '
              f'goal <= 100 ms)')

        # A streamed answer (400 deltas from the OpenAI-compatible stand-in, 40 ms apart): the delay
        # from each delta's arrival in the page to the frame that painted it, beside the page's
        # frame interval measured during the same answer.
        if fake_provider:
            fake = subprocess.Popen([fake_provider, '--key', 'sk-bench-key-0001'], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, text=True)
            try:
                url = json.loads(fake.stdout.readline())['base_url']
                app.js(f'''
                    const q = window.quillmere;
                    await q.invoke('create_custom_provider', {{input: {{provider_name: 'Bench', base_url: {json.dumps(url)},
                        compatible_api: 'openai', api_key: 'sk-bench-key-0001', icon_path: null}}}});
                    await q.invoke('assign_model_to_agent', {{input: {{agentname: 'veska', provider_id: 'custom/bench', model: 'bench'}}}});
                    return 'null';''')
                app.wait("document.querySelector('.session[data-session-id=\"bench-short\"] #composer')", 'the short session')
                app.js('''performance.clearMeasures('qm:delta-paint');
                    window.__frames = [];
                    const tick = (t) => { window.__frames.push(t); if (window.__frames.length < 5000) requestAnimationFrame(tick); };
                    requestAnimationFrame(tick);
                    return 'null';''')
                app.type_into('#composer', 'slow')
                app.key('Return')
                app.wait("document.querySelector('.streaming')", 'the streamed answer', 60)
                app.wait("!document.querySelector('.streaming')", 'the end of the streamed answer', 120)
                figures = app.js('''
                    const d = performance.getEntriesByName('qm:delta-paint').map((e) => e.duration).sort((a, b) => a - b);
                    const f = window.__frames; const gaps = [];
                    for (let i = 1; i < f.length; i++) gaps.push(f[i] - f[i - 1]);
                    gaps.sort((a, b) => a - b);
                    const at = (a, p) => a.length ? a[Math.min(a.length - 1, Math.floor(p * a.length))] : null;
                    return JSON.stringify({n: d.length, p50: at(d, 0.5), p95: at(d, 0.95), max: d[d.length - 1] ?? null,
                                           frame: at(gaps, 0.5)});''')
                print(f"streamed delta, arrival to its painted frame: median {figures['p50']:.1f} ms, p95 {figures['p95']:.1f} ms, "
                      f"max {figures['max']:.1f} ms over {figures['n']} deltas (the page's frame interval {figures['frame']:.1f} ms; "
                      f"goal: within one frame)")
            finally:
                fake.stdin.close()
                fake.wait(10)
    finally:
        app.stop()
    try:
        # Every later start shows the lock screen of the existing account: the same two figures.
        lock_paints, lock_screens = [], []
        for _ in range(starts):
            app = Program(engine, home, screens)
            try:
                app.start()
                app.wait("document.querySelector('[data-screen=\"lock\"]')", 'the lock screen', 60)
                lock_paints.append(app.first_paint_ms())
                if (at := first_screen_ms(app)) is not None:
                    lock_screens.append(at)
            finally:
                app.stop()
        print(f'start of an existing account: first paint {figure(lock_paints)}'
              + (f', the lock screen painted {figure(lock_screens)}' if lock_screens else '')
              + f', {starts} starts; goal <= 400 ms')
    finally:
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(screens, ignore_errors=True)


if __name__ == '__main__':
    main()
