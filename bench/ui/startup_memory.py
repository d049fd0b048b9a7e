#!/usr/bin/env python3
"""Start-up and idle memory of the desktop program, measured as a user sees them.

Runs the real quillmere-engine several times on a fresh home folder (under xvfb-run and a private
session bus with gnome-keyring, see run.sh) and prints, for each start, the time from the process
start to the first paint of the first screen, and, once, the memory of the program with its web
processes (sum of PSS) after 10 s on the main frame. Goals: first paint at most 400 ms, memory at
most 200 MB. The memory figure is printed beside the program's own process alone, the part that
does not come from the web engine's processes.

  bench/ui/run.sh <path of quillmere-engine> [starts]
"""
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'tests', 'desktop_shell'))
from ui_e2e import Program  # noqa: E402


def main():
    engine = sys.argv[1]
    starts = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    screens = tempfile.mkdtemp(prefix='qm-bench-ui-')
    paints = []
    for _ in range(starts):
        home = tempfile.mkdtemp(prefix='qm-bench-ui-home-')
        app = Program(engine, home, screens)
        try:
            app.start()
            app.wait("document.querySelector('[data-screen=\"first-run\"]')", 'the first-run screen', 60)
            paints.append(app.first_paint_ms())
        finally:
            app.stop()
            shutil.rmtree(home, ignore_errors=True)
    print(f'first paint after process start: median {statistics.median(paints):.0f} ms '
          f'(min {min(paints):.0f}, max {max(paints):.0f}, {starts} starts; goal <= 400 ms)')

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
    finally:
        app.stop()
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(screens, ignore_errors=True)


if __name__ == '__main__':
    main()
