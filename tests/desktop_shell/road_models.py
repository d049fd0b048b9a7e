#!/usr/bin/env python3
"""Road steps of the Models page, in the real window, called from ui_e2e.py.

A loopback model hub serves a tiny random-weight model file (written with the model-file writer
the install script keeps, QM_GGUF_PY), slowly and with ranges, and the program is given its
address and the file's pins as data (user/settings/model_pins.json). On the page: the suggested
models with their size and how they fit this machine, the models this build has no pins for said
in words, the model server's runtime ready (installed by the road's first local chat turn) or, run alone,
not installed and its install refused in words; an install
with its progress bar, cancelled (nothing left behind); an install cut by a restart of the program
and resumed after it from where it stopped (a range request, the page saying how much had arrived);
the installed model with its context size, its speed test answered in words, the page in German,
and its removal saying what it removes.

Run alone (`road_models.py --engine … --screens …` under xvfb-run with a keyring, as ui_e2e.py
runs) it makes its own account first.
"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from road_kit import Failure, FileHub, data_folder, expect, in_german, poll, run_alone, shot, sign_up, write_settings  # noqa: E402

MODEL = 'minicpm5-1b-q4_k_m'
MODEL_FILE = 'MiniCPM5-1B-Q4_K_M.gguf'
ITEM = f'[data-model="{MODEL}"]'
ROW = '#models-page ' + ITEM


def tiny_model(folder):
    gguf_py = os.environ.get('QM_GGUF_PY', '')
    writer = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'local_runtime', 'make_tiny_gguf.py')
    if not os.path.isfile(os.path.join(gguf_py, 'gguf', '__init__.py')):
        raise Failure(f'the model-file writer is missing at {gguf_py!r} (QM_GGUF_PY; run scripts/install-deps.sh)')
    out = os.path.join(folder, 'tiny.gguf')
    subprocess.run(['/usr/bin/python3', writer, gguf_py, out, '2048'], check=True, timeout=120, capture_output=True)
    with open(out, 'rb') as f:
        return f.read()


def point_store_at(home, hub, body):
    write_settings(home, 'model_sources.json', {'huggingface': hub.url + '/'})
    write_settings(home, 'model_pins.json', {MODEL: {MODEL_FILE: {'sha256': hashlib.sha256(body).hexdigest(), 'size': len(body)}}})


def partial_path(home):
    return data_folder(home, 'models', 'user', MODEL, MODEL_FILE + '.partial')


def partial_size(home):
    try:
        return os.path.getsize(partial_path(home))
    except OSError:
        return -1


def open_page(app):
    app.click('#nav-models')
    app.wait(f"document.querySelector('{ROW}')", 'the model among the suggestions', 30)


def row_js(what):
    return f"document.querySelector('{ROW}')?.{what}"


def models_road(app, home, start_again):
    """`start_again()` starts the program again after the road stopped it and logs in."""
    folder = tempfile.mkdtemp(prefix='qm-road-models-')
    body = tiny_model(folder)
    hub = FileHub({'/' + MODEL_FILE: body}, paced=True)
    try:
        point_store_at(home, hub, body)
        open_page(app)
        # The suggestions: this one with its pinned size and the host's verdict; those this build
        # has no pins for say so instead of offering an install that would be refused.
        app.wait(row_js("dataset.action === 'install'"), 'an install offered for the pinned model')
        size_kb = round(len(body) / 1024)
        app.wait(row_js(f"textContent.includes('{size_kb} KB to download')"), 'its size')
        app.wait(row_js("querySelector('.lm-verdict')?.textContent.trim().length > 10"), 'its fit to this machine in words', 30)
        unavailable = app.js("return JSON.stringify([...document.querySelectorAll('#lm-suggested [data-action=\"unavailable\"]')].length)")
        expect(unavailable >= 10, f'the unpinned suggestions are not said to be unavailable ({unavailable})')
        # On the whole road the first local chat turn installed the model server from the pins the
        # program was started with: the card says it is ready and which build runs. Run alone, the
        # program has no runtime pins: not installed, and its install is refused in words.
        app.wait("['ready', 'absent'].includes(document.querySelector('#lm-runtime')?.dataset.state)", 'the runtime state', 30)
        runtime_ready = app.js("return JSON.stringify(document.querySelector('#lm-runtime').dataset.state === 'ready')")
        shot(app, ROW, 'models-suggested')
        if runtime_ready:
            app.wait("document.querySelector('#lm-runtime-state').textContent.startsWith('Ready, running on the processor (CPU)')",
                     'the runtime ready on the CPU')
            shot(app, '#lm-runtime', 'models-runtime-ready')
        else:
            app.wait("document.querySelector('#lm-runtime-state').textContent.startsWith('Not installed')", 'the runtime not installed')
            app.wait("document.querySelector('#lm-runtime-variant')?.textContent.includes('processor (CPU)')", 'the variant it would run')
            app.click('#lm-runtime-install')
            app.wait("document.querySelector('#lm-runtime-error')?.dataset.kind === 'runtime_unpinned'", 'the runtime refusal in words', 30)
            app.wait("document.querySelector('#lm-runtime')?.dataset.state === 'absent'", 'the runtime still not installed')
            shot(app, '#lm-runtime', 'models-runtime-refused')

        # An install, with its progress, cancelled: nothing is left behind.
        hub.hold(len(body) // 2)
        app.click(f'{ROW} .lm-install')
        app.wait(f"document.querySelector('#lm-installed {ITEM} progress')", 'the progress bar among the installed', 30)
        app.wait(f"Number(document.querySelector('#lm-installed {ITEM} [data-progress]')?.dataset.progress) >= 20",
                 'the progress moving', 60)
        shot(app, f'#lm-installed {ITEM}', 'models-downloading')
        app.click(f'#lm-installed {ITEM} .lm-cancel')
        app.wait(f"document.querySelector('#lm-suggested {ITEM}')?.dataset.action === 'install'", 'the model offered again', 30)
        app.wait(f"document.querySelector('#lm-suggested {ITEM} [data-outcome=\"cancelled\"]')", 'the cancel said')
        expect(partial_size(home) < 0, 'a cancelled download left its partial file')
        hub.release()

        # An install cut by a restart of the program goes on from where it stopped.
        held = len(body) * 2 // 5
        hub.hold(held)
        ranges_before = len(hub.ranges)
        app.click(f'{ROW} .lm-install')
        expect(poll(lambda: partial_size(home) == held, 60), f'the download did not reach {held} bytes ({partial_size(home)})')
        app.stop()
        expect(partial_size(home) == held, f'the restart lost what had arrived ({partial_size(home)} of {held} bytes)')
        hub.release()
        start_again()
        open_page(app)
        app.wait(row_js("dataset.action === 'resume'"), 'the download offered to resume after the restart', 30)
        app.wait(row_js(f"querySelector('[data-resume]')?.textContent.includes('{round(held / 1024)} KB already downloaded')"),
                 'how much had arrived')
        shot(app, ROW, 'models-resume-after-restart')
        app.click(f'{ROW} .lm-install')
        app.wait(f"document.querySelector('#lm-installed {ITEM}')?.dataset.action === 'installed'", 'the model installed', 60)
        expect(hub.ranges[ranges_before + 1:] == [f'bytes={held}-'], f'the resume did not go on from {held}: {hub.ranges}')
        with open(data_folder(home, 'models', 'user', MODEL, MODEL_FILE), 'rb') as f:
            expect(f.read() == body, 'the installed file is not the hub\'s')

        # The installed model: its context size and its speed test, answered in words.
        app.wait(f"document.querySelector('#lm-installed {ITEM} .lm-context')?.textContent.includes('Context')", 'its context size')
        app.click(f'#lm-installed {ITEM} .lm-bench')
        app.wait(f"['done', 'failed'].includes(document.querySelector('#lm-installed {ITEM} [data-bench]')?.dataset.bench)",
                 'the speed test answered', 120)
        bench = app.js(f"const b = document.querySelector('#lm-installed {ITEM} [data-bench]'); "
                       "return JSON.stringify({state: b.dataset.bench, kind: b.querySelector('[data-kind]')?.dataset.kind ?? null, "
                       "text: b.textContent})")
        if bench['state'] == 'done':
            expect('tokens per second' in bench['text'] or 'no speed figure' in bench['text'], f'the speed test: {bench}')
        else:
            # The tiny model serves 2048 tokens of context, fewer than the speed test's prompt: the
            # server refuses the request and the page says so with both sizes.
            expect(bench['kind'] in ('missing_command', 'runtime_unpinned', 'server_exited', 'server_timeout', 'bench_context'),
                   f'the speed test failed without words: {bench}')
            if bench['kind'] == 'bench_context':
                expect('longer than the 2048 tokens of context' in bench['text'], f'the refused speed test: {bench}')
        shot(app, f'#lm-installed {ITEM}', 'models-installed')

        # The page in German.
        def german():
            open_page(app)
            app.wait("document.querySelector('#models-page h1')?.textContent === 'Modelle auf diesem Rechner'", 'the page in German')
            app.wait(f"document.querySelector('#lm-installed {ITEM} .lm-uninstall')?.textContent === 'Entfernen'",
                     'the removal in German')
            app.wait(f"document.querySelector('#lm-runtime-state')?.textContent.startsWith({json.dumps('Bereit' if runtime_ready else 'Nicht installiert')})",
                     'the runtime in German')
            shot(app, f'#lm-installed {ITEM}', 'models-de')
        in_german(app, german)

        # The removal says what it removes; the model is offered again afterwards.
        open_page(app)
        app.click(f'#lm-installed {ITEM} .lm-uninstall')
        app.wait("document.querySelector('.dialog #confirm-text')?.textContent.includes('agents that use it')", 'what a removal removes')
        app.screenshot('models-uninstall-confirm')
        app.click('.dialog .danger')
        app.wait(f"document.querySelector('#lm-suggested {ITEM}')?.dataset.action === 'install'", 'the model offered after its removal', 30)
        expect(not os.path.exists(data_folder(home, 'models', 'user', MODEL)), 'the model folder is still there')
    finally:
        hub.close()


def alone(app, home):
    import road_everyday
    sign_up(app)

    def start_again():
        app.start()
        road_everyday.lock_steps(app, 'wrong', 'analytical engine 1843')
    models_road(app, home, start_again)


if __name__ == '__main__':
    sys.exit(run_alone('qm-road-models-home-', alone))
