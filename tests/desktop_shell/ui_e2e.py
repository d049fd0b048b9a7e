#!/usr/bin/env python3
"""The interface end to end, driven as a user would drive it.

The real quillmere-engine runs on the X display of xvfb-run with a fresh home folder. Its hands
are real X input events (xdotool moves the pointer, clicks and types into the window); its eyes
are the program's test driver socket (QUILLMERE_E2E_DRIVER), through which it reads what the page
shows and where an element is. Every screen it passes is saved as a PNG in --screens.

Road: first run (account, password twice, stay logged in off), the quick settings, the main frame,
a new agent with its page, a chat with streamed answers, a stop and a tool call of the file plugin
switched on on the agent's page, web search (Settings -> Internet, the agent's approval switch, a
search allowed on its card, a fetch through a redirect, a refused address), the vision plugin's
image model and the agent's behavioural rules set there, a new workspace with a member's job
description, a chat bound to its folder, a git repository (its
branch and counts in the folder panel; a read, an edit allowed on its card and counted in the
panel, a write outside refused by the sandbox, the chat's file activity, a command run whose output
streams into its card, one stopped from it, an agent's shell watched and taken over), a terminal
(an echo, a resize the shell is told of), a task made, paused, resumed and run now (its history and
its session), a weekly event with one occurrence skipped (its gap in the month), a password change,
the companion apps (an install refused without a release key, a signed one installed, one
cancelled, the app opened; its window attached, an agent's call reaching it, detached, and a
closed window shown as such), every screen in the smallest window and in a middle width
(nothing wider than its column, the sidebar kept on screen), the everyday details (see
road_everyday.py), log out, a wrong password (its message shown, the field cleared and focused),
the right one, a restart onto the lock screen and a login with the
new password into the last chat, and last, with a window manager on the display, a test application from the
catalogue launched from a chat once allowed, listed among the running applications and closed once
allowed, a capture allowed on its card and shown there, the chat bound by the agent to a workspace,
and the program's editor (on a document) and settings opened by an agent's launch of them. It prints the time from the process start to the first paint of the first screen and
the program's memory (PSS of the program and its web processes) after 10 s on the main frame.
"""
import argparse
import hashlib
import http.server
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

import road_attach
import road_backup
import road_cards
import road_desktop
import road_chat
import road_settings
import road_everyday
import road_files
import road_forges
import road_git
import road_lsp
import road_local_chat
import road_mail
import road_mail_duty
import road_mail_route
import road_models
import road_office
import road_windows
import road_voice
import road_device
import road_voice_settings
import road_read_aloud
from road_kit import FAKE_KEY, Failure, LoopbackServer, QuietHandler, expect, free_port, rgb_png


class Program:
    def __init__(self, engine, home, screens):
        self.engine = engine
        self.home = home
        self.screens = screens
        self.proc = None
        self.sock = None
        self.file = None
        self.shots = 0
        self.started_at = 0.0
        self.pointer = None
        # The window the page scripts and clicks go to: the main one, or (label, title) of another.
        self.window = None

    def create_first_account(self, password='analytical engine 1843'):
        """For a road module run alone: the first-run screen's account made, the window placed at the
        top left, up to the quick settings."""
        self.wait("document.querySelector('[data-screen=\"first-run\"]')", 'the first-run screen')
        self.resize(1000, 860)
        self.js("await window.quillmere.invoke('plugin:window|set_position', {x: 0, y: 0}); return 'null'")
        self.type_into('#first-username', 'ada')
        self.type_into('#first-display', 'Ada Lovelace')
        self.type_into('#first-password', password)
        self.type_into('#first-again', password)
        self.click('#first-create')
        self.wait("document.querySelector('[data-screen=\"quick-settings\"]')", 'the quick settings', 60)

    def start(self, extra_env=None):
        runtime = os.path.join(self.home, 'run')
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        driver = os.path.join(self.home, 'driver.sock')
        if os.path.exists(driver):
            os.unlink(driver)
        env = dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=runtime, QUILLMERE_E2E_DRIVER=driver,
                   XDG_DATA_HOME=os.path.join(self.home, '.local/share'),
                   XDG_CONFIG_HOME=os.path.join(self.home, '.config'),
                   QUILLMERE_E2E_PRINT_TO_PDF=road_desktop.print_target(self.home),
                   QUILLMERE_E2E_OFFICE_BRIDGE_PORT=str(road_office.PORT),
                   QUILLMERE_E2E_MAIL_BRIDGE_PORT=str(road_mail.PORT))
        env.pop('QUILLMERE_DATA_DIR', None)
        env.update(extra_env or {})
        # The test home's bin folder comes first on the search path: what installing a companion
        # app puts there, and the stand-in elevation program, go there.
        env['PATH'] = os.path.join(self.home, 'bin') + os.pathsep + env.get('PATH', '/usr/bin:/bin')
        # The language servers npm installs, as a user's search path has them.
        env['PATH'] += os.pathsep + os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support', 'node', 'node_modules', '.bin')
        log = open(os.path.join(self.home, 'engine.log'), 'ab')
        self.started_at = time.time()
        self.proc = subprocess.Popen([self.engine], env=env, stdout=log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        deadline = time.time() + 60
        while not os.path.exists(driver):
            if self.proc.poll() is not None:
                raise Failure(f'the program ended with status {self.proc.returncode} before its page loaded')
            if time.time() > deadline:
                raise Failure('the page did not load within 60 s')
            time.sleep(0.05)
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(driver)
        self.file = self.sock.makefile('rw')

    def stop(self):
        if self.sock:
            self.sock.close()
            self.sock = None
        if self.proc and self.proc.poll() is None:
            os.killpg(self.proc.pid, 15)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, 9)
                self.proc.wait()

    def js(self, body):
        request = {'js': body}
        if self.window:
            request['window'] = self.window[0]
        self.file.write(json.dumps(request) + '\n')
        self.file.flush()
        reply = json.loads(self.file.readline())
        if 'error' in reply:
            raise Failure(f'page script failed: {reply["error"]}\n{body}')
        return json.loads(reply['ok']) if reply['ok'] not in ('', None) else None

    def holds_within(self, condition, seconds):
        """Whether `condition` comes to hold within `seconds` (no failure, no screenshot)."""
        deadline = time.time() + seconds
        while time.time() < deadline:
            if self.js(f'return JSON.stringify(!!({condition}))'):
                return True
            time.sleep(0.1)
        return False

    def wait(self, condition, what, timeout=20):
        deadline = time.time() + timeout
        while True:
            value = self.js(f'return JSON.stringify(!!({condition}))')
            if value:
                return
            if time.time() > deadline:
                text = self.js('return JSON.stringify(document.body.innerText.slice(0, 600))')
                # A closed tool card hides its result from the text above: its whole text says why a call failed.
                cards = self.js("return JSON.stringify([...document.querySelectorAll('.tool-card')].slice(-2)"
                                ".map((c) => c.textContent.replace(/\\s+/g, ' ').trim().slice(0, 600)))")
                self.screenshot('failed-' + what.replace(' ', '-'))
                shown = '\n'.join(['', 'The last tool cards read:'] + cards) if cards else ''
                raise Failure(f'{what}: not seen within {timeout} s. The page shows:\n{text}{shown}')
            time.sleep(0.1)

    def screen(self):
        return self.js("return JSON.stringify(document.querySelector('[data-screen]')?.dataset.screen ?? null)")

    def window_origin(self):
        # Right after one of the program's windows closes, the X server's list can briefly hold
        # only the closing one (or none): look again for a few seconds before giving up.
        deadline = time.time() + 10
        while True:
            best = self._largest_window()
            if best is not None:
                return best
            if time.time() > deadline:
                raise Failure('the program shows no window')
            time.sleep(0.2)

    def _largest_window(self):
        try:
            wid = subprocess.run(['xdotool', 'search', '--sync', '--onlyvisible', '--pid', str(self.proc.pid)],
                                 capture_output=True, text=True, timeout=20).stdout.split()
        except subprocess.TimeoutExpired:
            return None
        # The largest of the program's windows: a tooltip or a list's pop-up is a window too. An
        # editor window is told apart by its title.
        best = None
        for w in wid:
            name = subprocess.run(['xdotool', 'getwindowname', w], capture_output=True, text=True, timeout=10).stdout.strip()
            if (self.window and name != self.window[1]) or (not self.window and name.startswith('Editor')):
                continue
            geometry = subprocess.run(['xdotool', 'getwindowgeometry', '--shell', w],
                                      capture_output=True, text=True, timeout=10).stdout
            values = dict(line.split('=', 1) for line in geometry.split() if '=' in line)
            if 'WIDTH' not in values:
                continue
            area = int(values['WIDTH']) * int(values['HEIGHT'])
            if best is None or area > best[0]:
                best = (area, int(values['X']), int(values['Y']))
        return None if best is None else (best[1], best[2])

    def click(self, selector):
        self.wait(f'document.querySelector({json.dumps(selector)})', f'element {selector}')
        # An element on a page section not shown (a tab of the agent's page) is reached as a user
        # reaches it: its tab is clicked first.
        tab = self.js(f"const p = document.querySelector({json.dumps(selector)}).closest('[role=tabpanel][hidden]'); "
                      "return JSON.stringify(p ? '#' + p.getAttribute('aria-labelledby') : null)")
        if tab:
            self.click(tab)
        # A page still filling in (sections above loading, a list arriving) moves the element
        # between finding it and clicking it: click only once its box has held still for two
        # frames, it is enabled, and it is what the point hits (not an overlay or a neighbour).
        box = self.js(f'''
            const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
            let last = null;
            for (let i = 0; i < 100; i++) {{
              const el = document.querySelector({json.dumps(selector)});
              if (!el) {{ last = null; await frame(); continue; }}
              el.scrollIntoView({{block: 'center'}});
              const r = el.getBoundingClientRect();
              const x = r.left + r.width / 2, y = r.top + r.height / 2;
              const hit = document.elementFromPoint(x, y);
              const here = hit && (hit === el || el.contains(hit) || (hit.control === el) || hit.contains(el));
              const box = {{x, y, w: r.width, h: r.height}};
              if (here && !el.disabled && last && last.x === x && last.y === y && last.w === r.width) return JSON.stringify(box);
              last = box;
              await frame();
            }}
            return JSON.stringify(last || {{x: 0, y: 0, w: 0, h: 0}});''')
        if box['w'] <= 0 or box['h'] <= 0:
            raise Failure(f'{selector} is not visible')
        ox, oy = self.window_origin()
        x, y = ox + round(box['x']), oy + round(box['y'])
        # A move with --sync waits for the pointer to move, so it must not ask for where it is.
        if (x, y) == self.pointer:
            x += 1
        self.pointer = (x, y)
        subprocess.run(['xdotool', 'mousemove', '--sync', str(x), str(y), 'click', '1'], check=True, timeout=10)

    def click_text(self, selector, text):
        # The element of `selector` whose text is `text`, marked so that a plain selector finds it.
        self.wait(f"[...document.querySelectorAll({json.dumps(selector)})].some((e) => e.textContent.trim() === {json.dumps(text)})",
                  f'{selector} reading {text}')
        self.js(f'''
            document.querySelectorAll('[data-e2e-pick]').forEach((e) => e.removeAttribute('data-e2e-pick'));
            [...document.querySelectorAll({json.dumps(selector)})].find((e) => e.textContent.trim() === {json.dumps(text)})
                .setAttribute('data-e2e-pick', '1');
            return 'null';''')
        self.click('[data-e2e-pick]')

    def choose_file(self, title, path, field_key='ctrl+l'):
        # Answers the native file chooser the page opened: waits for its window, gives it the
        # keyboard, types the file's path into its location field and opens it. A save dialog
        # has its name field in focus already: field_key 'ctrl+a' selects the proposed name.
        deadline = time.time() + 20
        wid = []
        while not wid:
            wid = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', f'^{title}$'],
                                 capture_output=True, text=True, timeout=10).stdout.split()
            if not wid and time.time() > deadline:
                self.screenshot('failed-no-chooser')
                raise Failure(f'the file chooser "{title}" did not open within 20 s')
            time.sleep(0.2)
        # Under load the chooser's completion popup can take the first Return, or a typed
        # character can be lost: an open chooser gets a second Return, then the path once more.
        def open_now():
            return subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', f'^{title}$'],
                                  capture_output=True, text=True, timeout=10).stdout.split()

        def wait_closed(seconds):
            until = time.time() + seconds
            while open_now():
                if time.time() > until:
                    return False
                time.sleep(0.2)
            return True

        for attempt in range(3):
            if attempt and not open_now():
                return
            subprocess.run(['xdotool', 'windowfocus', '--sync', wid[0]], check=attempt == 0, timeout=10)
            if attempt < 2:
                subprocess.run(['xdotool', 'key', '--clearmodifiers', field_key], check=True, timeout=10)
                if attempt == 1:
                    subprocess.run(['xdotool', 'key', '--clearmodifiers', 'ctrl+a'], check=True, timeout=10)
                time.sleep(0.3)
                subprocess.run(['xdotool', 'type', '--delay', '8', '--', path], check=True, timeout=60)
                time.sleep(0.5)
            subprocess.run(['xdotool', 'key', '--clearmodifiers', 'Return'], check=True, timeout=10)
            if wait_closed(8):
                return
            subprocess.run(['xdotool', 'key', '--clearmodifiers', 'Return'], check=True, timeout=10)
            if wait_closed(6):
                return
            self.screenshot('chooser-still-open')
        self.screenshot('failed-chooser-open')
        raise Failure(f'the file chooser "{title}" did not close after choosing {path}')

    def type_into(self, selector, text):
        self.click(selector)
        self.wait(f'document.activeElement === document.querySelector({json.dumps(selector)})', f'focus on {selector}')
        typed = f'document.querySelector({json.dumps(selector)}).value === {json.dumps(text)}'
        # xdotool types a character its keyboard map lacks (ß, é) by mapping a spare key to it for
        # the moment; under load such a key can come out as another character. A field that does
        # not read the text is emptied and typed into once more, as a user corrects a slip.
        for attempt in range(2):
            subprocess.run(['xdotool', 'key', '--clearmodifiers', 'ctrl+a', 'BackSpace'], check=True, timeout=10)
            subprocess.run(['xdotool', 'type', '--delay', '8', '--', text], check=True, timeout=60)
            if attempt == 0 and self.holds_within(typed, 8):
                return
        self.wait(typed, f'text in {selector}')

    def key(self, name):
        subprocess.run(['xdotool', 'key', '--clearmodifiers', name], check=True, timeout=10)

    def resize(self, width, height):
        # The window's own size request, held to the window's minimum size by the shell; done when
        # the page has laid itself out at the new size.
        before = self.js('return JSON.stringify([innerWidth, innerHeight])')
        self.js(f"await window.quillmere.invoke('plugin:window|set_size', {{width: {width}, height: {height}}}); return 'null'")
        if before != [width, height]:
            self.wait(f'innerWidth !== {before[0]} || innerHeight !== {before[1]}', f'the window at {width}x{height}')
        self.js('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return "null"')
        return self.js('return JSON.stringify([innerWidth, innerHeight])')

    def check_layout(self, name):
        # Nothing widens its column: the page itself never scrolls, no box but those that scroll
        # their own wide content (code, tables, fields) is wider than its room, and the sidebar stays
        # on screen even after everything that can scroll sideways has been scrolled to its end.
        found = self.js(r'''
            const name = (el) => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') +
              (typeof el.className === 'string' && el.className.trim() ? '.' + el.className.trim().split(/\s+/).join('.') : '');
            const ownScroll = 'pre, .table-scroll, .message-body table, .katex-display, .report, input, textarea, select, .visually-hidden';
            const bad = [];
            const page = document.scrollingElement;
            if (page.scrollWidth > page.clientWidth) bad.push(`the page is ${page.scrollWidth} px wide in ${page.clientWidth}`);
            if (page.scrollHeight > page.clientHeight) bad.push(`the page is ${page.scrollHeight} px high in ${page.clientHeight}`);
            for (const el of document.querySelectorAll('body *')) {
              if (el.closest(ownScroll)) continue;
              const style = getComputedStyle(el);
              if (style.display === 'inline' || style.display === 'none' || style.textOverflow === 'ellipsis') continue;
              if (el.clientWidth > 0 && el.scrollWidth > el.clientWidth + 1) {
                bad.push(`${name(el)} holds ${el.scrollWidth} px in ${el.clientWidth}`);
              }
            }
            for (let el = document.querySelector('.sidebar'); el; el = el.parentElement) el.scrollLeft = 1e6;
            for (const el of document.querySelectorAll('.content, .content *')) {
              if (!el.closest(ownScroll)) el.scrollLeft = 1e6;
            }
            const side = document.querySelector('.sidebar')?.getBoundingClientRect();
            if (side && (side.left < 0 || side.right > innerWidth)) {
              bad.push(`the sidebar is at ${side.left}..${side.right} in a window ${innerWidth} px wide`);
            }
            return JSON.stringify(bad.slice(0, 12));''')
        self.screenshot(name)
        if found:
            raise Failure(f'{name}: the layout is wider than the window:\n  ' + '\n  '.join(found))

    def screenshot(self, name):
        # What the page shows is on the screen once two frames have been painted.
        self.js('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return "null"')
        time.sleep(0.15)
        self.shots += 1
        path = os.path.join(self.screens, f'{self.shots:02d}-{name}.png')
        subprocess.run(['import', '-window', 'root', path], timeout=30)
        print(f'screenshot {path}')

    def make_session(self, session_id, agent, label, count, text='message {i}'):
        # A session of `count` user messages, stored through the session store's commands in
        # batches (what a long conversation leaves behind).
        self.js(f'''
            await window.quillmere.invoke('ensure_chat_session', {{req: {{session_id: {json.dumps(session_id)},
                agentname: {json.dumps(agent)}, label: {json.dumps(label)}}}}});
            return 'null';''')
        # A page script must end within the driver's minute: the messages go in pieces of 500.
        for first in range(1, count + 1, 500):
            last = min(count, first + 499)
            self.js(f'''
                const q = window.quillmere;
                for (let i = {first}; i <= {last}; i += 25) {{
                  const batch = [];
                  for (let j = i; j < i + 25 && j <= {last}; j++) {{
                    batch.push(q.invoke('persist_user_message', {{req: {{session_id: {json.dumps(session_id)},
                                                                         content: {json.dumps(text)}.replace('{{i}}', j)}}}}));
                  }}
                  await Promise.all(batch);
                }}
                return 'null';''')

    def search_sessions(self, text):
        # Types a search into the sessions list and waits until the list shows its answer: the
        # entries move when it comes, so a click before it could land on whatever moved there.
        self.type_into('.side-search', text)
        self.wait("(() => { const items = [...document.querySelectorAll('.sidebar .side-item[data-session-id] .side-label')]; "
                  f"return items.length > 0 && items.every((e) => e.textContent.toLowerCase().includes({json.dumps(text.lower())})); }})()",
                  f'the sessions found for {text}')

    def open_session_ms(self, label):
        # Opens the session of `label` from the sidebar with a real click; the page's own measure
        # from the click to its newest messages on screen.
        self.js("performance.clearMeasures('qm:session-open'); return 'null'")
        self.search_sessions(label)
        self.click_text('.sidebar .side-label', label)
        self.wait("performance.getEntriesByName('qm:session-open').length > 0", f'{label} on screen', 60)
        return self.js("return JSON.stringify(performance.getEntriesByName('qm:session-open')[0].duration)")

    def first_paint_ms(self):
        # The page's first contentful paint on the wall clock, against the process start here.
        at = self.js('''
            const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
            return JSON.stringify(p ? performance.timeOrigin + p.startTime : null);''')
        return None if at is None else at - self.started_at * 1000

    def first_screen_ms(self):
        # The first screen a user can act on (first run or lock) painted, against the process start.
        at = self.js('''
            const m = performance.getEntriesByName('qm-first-screen')[0];
            return JSON.stringify(m ? performance.timeOrigin + m.startTime : null);''')
        return None if at is None else at - self.started_at * 1000

    def pss_kib(self):
        pids = [self.proc.pid]
        out = subprocess.run(['ps', '-eo', 'pid=,ppid='], capture_output=True, text=True).stdout.split('\n')
        children = {}
        for line in out:
            parts = line.split()
            if len(parts) == 2:
                children.setdefault(int(parts[1]), []).append(int(parts[0]))
        i = 0
        while i < len(pids):
            pids.extend(children.get(pids[i], []))
            i += 1
        total = 0
        for pid in pids:
            try:
                with open(f'/proc/{pid}/smaps_rollup') as f:
                    for line in f:
                        if line.startswith('Pss:'):
                            total += int(line.split()[1])
            except OSError:
                pass
        return total, len(pids)

    def gl_drivers_mapped(self):
        # The GL libraries mapped into the program's own process (its web processes need EGL; the
        # program itself draws with cairo and must not carry the drivers).
        with open(f'/proc/{self.proc.pid}/maps') as f:
            names = {os.path.basename(line.split()[-1]) for line in f if line.count(' ') >= 5}
        return sorted(n for n in names if n.endswith('_dri.so') or n.startswith(('libEGL_', 'libGLX_', 'libLLVM')))


class ModelListProvider:
    """The providers' model-list APIs on 127.0.0.1, as the catalogue update asks them: one fal.ai
    page (held until the test releases it, so the run can be seen and cancelled) and the public
    /v1/models list; every other provider asks with a key, which the test home has none of."""

    FAL_PAGE = {'models': [{'endpoint_id': 'fal-ai/loopback-image',
                            'metadata': {'display_name': 'Loopback Image', 'category': 'text-to-image'}}]}
    PUBLIC_LIST = {'data': [{'id': 'nw-loopback-chat'}]}

    def __init__(self):
        self.release = threading.Event()
        self.fal_asked = threading.Event()
        owner = self

        class Handler(QuietHandler):
            def do_GET(self):
                if self.path == '/v1/models?limit=50&status=active':
                    owner.fal_asked.set()
                    owner.release.wait(60)
                    body = owner.FAL_PAGE
                elif self.path == '/v1/models':
                    body = owner.PUBLIC_LIST
                else:
                    self.send_response(404)
                    self.end_headers()
                    return
                data = json.dumps(body).encode()
                try:
                    self.send_response(200)
                    self.send_header('Content-Type', 'application/json')
                    self.send_header('Content-Length', str(len(data)))
                    self.end_headers()
                    self.wfile.write(data)
                except OSError:
                    pass  # the run was cancelled and closed the connection

        self.http = LoopbackServer(Handler)
        self.url = self.http.url

    def point_catalogue_at_me(self, home):
        folder = os.path.join(home, '.local', 'share', 'local.quillmere.app', 'QuillmereData', 'system', 'catalog')
        os.makedirs(folder, exist_ok=True)
        ids = ['fal-ai', 'neuralwatt', 'venice', 'mistral', 'deepseek', 'z-ai', 'elevenlabs', 'tensorx']
        with open(os.path.join(folder, 'hosts.json'), 'w') as f:
            json.dump({i: self.url for i in ids}, f)

    def close(self):
        self.release.set()
        self.http.close()


class WebStandIn:
    """The DuckDuckGo HTML results page and two web pages on 127.0.0.1, answering like the real
    ones: /html/ lists two results for any query, /moved redirects to /article."""

    RESULTS = ('<html><body><div class="result"><a rel="nofollow" class="result__a" '
               'href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fone.example%2Fnews&amp;rut=1">Loopback &amp; news</a>'
               '<a class="result__snippet" href="#">The <b>first</b> result.</a></div>'
               '<div class="result"><a class="result__a" href="https://two.example/">Second result</a>'
               '<a class="result__snippet">Another snippet.</a></div></body></html>')
    ARTICLE = ('<html><head><title>Loopback Article</title><script>var x = 1;</script></head>'
               '<body><h1>Heading</h1><p>Readable text of the article.</p></body></html>')

    def __init__(self):
        owner = self
        self.asked = []

        class Handler(QuietHandler):
            def do_GET(self):
                owner.asked.append(self.path)
                if self.path.startswith('/html/?'):
                    self.answer(200, 'text/html; charset=utf-8', owner.RESULTS)
                elif self.path == '/moved':
                    self.send_response(302)
                    self.send_header('Location', '/article')
                    self.send_header('Content-Length', '0')
                    self.end_headers()
                elif self.path == '/article':
                    self.answer(200, 'text/html; charset=utf-8', owner.ARTICLE)
                else:
                    self.answer(404, 'text/plain', 'not here')

            def answer(self, status, kind, text):
                data = text.encode()
                self.send_response(status)
                self.send_header('Content-Type', kind)
                self.send_header('Content-Length', str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        self.http = LoopbackServer(Handler)
        self.url = self.http.url

    def point_search_at_me(self, home):
        folder = os.path.join(home, '.local', 'share', 'local.quillmere.app', 'QuillmereData', 'system', 'internet')
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, 'hosts.json'), 'w') as f:
            json.dump({'brave': self.url, 'serper': self.url, 'duckduckgo': self.url}, f)

    def close(self):
        self.http.close()


class FalQueueStandIn:
    """The fal generation queue on 127.0.0.1 (plain HTTP, named as the queue host in the data
    directory's media hosts), answering like the real one: an image request is completed at its
    first poll, its result naming a picture on a loopback file host over TLS (a certificate of the
    road's own, which the program trusts under the driver); a video request stays in the queue."""

    def __init__(self, home):
        owner = self
        self.asked = []
        self.keys = set()
        self.cert = os.path.join(home, 'media-host.pem')
        key = os.path.join(home, 'media-host.key')
        subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', self.cert,
                        '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'],
                       check=True, capture_output=True, timeout=60)
        self.picture = solid_png(32, bytes((40, 90, 160)))
        self.file_keys = set()

        class Queue(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                owner.asked.append(('POST', self.path))
                owner.keys.add(self.headers.get('Authorization'))
                self.rfile.read(int(self.headers.get('Content-Length') or 0))
                rid = 'img-1' if 'flux' in self.path else 'vid-1'
                self.answer(200, {'request_id': rid, 'status': 'IN_QUEUE'})

            def do_GET(self):
                owner.asked.append(('GET', self.path))
                owner.keys.add(self.headers.get('Authorization'))
                if self.path.endswith('/img-1/status'):
                    self.answer(200, {'status': 'COMPLETED'})
                elif self.path.endswith('/img-1'):
                    self.answer(200, {'images': [{'url': owner.files_url + '/out.png', 'content_type': 'image/png'}]})
                elif self.path.endswith('/vid-1/status'):
                    self.answer(200, {'status': 'IN_QUEUE' if owner.polls() < 2 else 'IN_PROGRESS'})
                else:
                    self.answer(404, {'detail': 'not here'})

            def answer(self, status, body):
                data = json.dumps(body).encode()
                self.send_response(status)
                self.send_header('Content-Type', 'application/json')
                self.send_header('Content-Length', str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        class Files(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                owner.asked.append(('FILE', self.path))
                owner.file_keys.add(self.headers.get('Authorization'))
                self.send_response(200 if self.path == '/out.png' else 404)
                self.send_header('Content-Type', 'image/png')
                self.send_header('Content-Length', str(len(owner.picture)))
                self.end_headers()
                self.wfile.write(owner.picture)

            def log_message(self, *args):
                pass

        self.queue = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Queue)
        self.files = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Files)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.cert, key)
        self.files.socket = context.wrap_socket(self.files.socket, server_side=True)
        self.threads = [threading.Thread(target=server.serve_forever, daemon=True) for server in (self.queue, self.files)]
        for thread in self.threads:
            thread.start()
        self.url = f'http://127.0.0.1:{self.queue.server_address[1]}'
        self.files_url = f'https://127.0.0.1:{self.files.server_address[1]}'

    def polls(self):
        return sum(1 for method, path in list(self.asked) if method == 'GET' and path.endswith('/vid-1/status'))

    def point_queue_at_me(self, home):
        folder = os.path.join(home, '.local', 'share', 'local.quillmere.app', 'QuillmereData', 'system', 'media')
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, 'hosts.json'), 'w') as f:
            json.dump({'fal_queue': self.url}, f)

    def close(self):
        for server in (self.queue, self.files):
            server.shutdown()
            server.server_close()


def switch_off_again(app, switch, plugin, chat_item):
    """On Scribe's page, the plugin a road switched on (its `switch`) switched off again, so that
    the roads after this one see the offer they expect; then back in the chat `chat_item`."""
    app.click_text('.sidebar .side-item', 'Scribe')
    app.wait(f'document.querySelector({json.dumps(switch)})?.checked', f'{plugin} on')
    app.click(switch)
    app.wait(f'!document.querySelector({json.dumps(switch)}).checked && !document.querySelector({json.dumps(switch)}).disabled',
             f'{plugin} switched off and saved')
    app.click(chat_item)
    app.wait("document.querySelector('#composer')", 'the chat again')


def media_road(app, home, chat_item, last, queue):
    """The media plugin switched on Scribe's page; in a chat, the loopback model calls generate_image
    against the loopback fal queue and its card shows the image with its prompt, price and saved
    file; then generate_video, whose card shows the queue's progress and is cancelled from there."""
    queue.point_queue_at_me(home)
    app.js("await window.quillmere.invoke('set_provider_api_key', {input: {provider_id: 'fal-ai', api_key: 'fal-road-key'}}); "
           "return 'null'")
    app.click_text('.sidebar .side-item', 'Scribe')
    media_switch = "li[data-plugin='media-generation'] > label input[role=switch]"
    app.wait(f'document.querySelector({json.dumps(media_switch)})', 'the media plugin among the switches')
    if not app.js(f'return JSON.stringify(document.querySelector({json.dumps(media_switch)}).checked)'):
        app.click(media_switch)
    app.wait(f'document.querySelector({json.dumps(media_switch)}).checked && !document.querySelector({json.dumps(media_switch)}).disabled',
             'the media plugin switched on and saved')
    bindings = app.js("return JSON.stringify(await window.quillmere.invoke('get_agent_plugin_bindings', {input: {agentname: 'scribe'}}))")
    expect(any(b['plugin_id'] == 'media-generation' and b['enabled'] for b in bindings['bindings']),
           f'the stored media binding: {bindings}')

    app.click('#agent-new-chat')
    app.wait("document.querySelector('#composer')", 'the composer of the media chat')
    app.type_into('#composer', 'companion road generate_image {"prompt":"a lighthouse at dusk","model_id":"fal-ai/flux/schnell",'
                  '"provider_id":"fal-ai"}')
    app.key('Return')
    card = ".message-list > li:last-child .tool-card"
    app.wait(f"{last}?.querySelector('.message-body').textContent.includes('The tool answered')", 'the answer after the image', 90)
    app.wait(f"document.querySelector({json.dumps(card + ' .media-result img.generated-image')})", 'the image on its card', 30)
    app.click(card + ' summary')
    app.wait(f"document.querySelector({json.dumps(card + ' img.generated-image')}).naturalWidth === 32", 'the image loaded from its file', 30)
    shown = app.js(f"return JSON.stringify(['.media-prompt', '.media-price', '.media-saved'].map((s) => "
                   f"document.querySelector({json.dumps(card)} + ' ' + s).textContent))")
    expect(shown[0] == 'Prompt: a lighthouse at dusk' and shown[1] == 'Price: $0.003 per image'
           and shown[2].startswith("Saved in the agent’s media folder: ") and '/agents/scribe/outputs/generated/gen-' in shown[2],
           f'the image card: {shown}')
    saved = shown[2].split(': ', 1)[1]
    expect(os.path.isfile(saved) and open(saved, 'rb').read() == queue.picture, f'the saved image at {saved}')
    expect(queue.keys == {'Key fal-road-key'} and queue.file_keys == {None},
           f'the fal key on the queue ({queue.keys}) and nothing on the file host ({queue.file_keys})')
    app.screenshot('chat-media-image')

    app.type_into('#composer', 'companion road generate_video {"prompt":"waves at night","model_id":"fal-ai/loopback-video"}')
    app.key('Return')
    slot = '.stream-slot .tool-card'
    app.wait(f"document.querySelector({json.dumps(slot + ' .media-live .run-status')})?.textContent.includes('poll 2 of 100')",
             "the video's progress on its card", 60)
    app.screenshot('chat-media-video-progress')
    app.click(slot + ' .media-live .run-stop')
    app.wait(f"{last}?.querySelector('.message-body').textContent.includes('The tool answered')", 'the answer after the video', 60)
    app.wait(f"document.querySelector({json.dumps(card + ' .tool-result')})?.textContent.startsWith("
             "'Cancelled by the user; request vid-1 may still finish, its result is at ')", 'the cancelled video told to the model', 30)
    polls = queue.polls()
    time.sleep(4)
    expect(queue.polls() == polls, 'the queue was polled on after the cancel')
    app.screenshot('chat-media-video-cancelled')

    switch_off_again(app, media_switch, 'the media plugin', chat_item)


def web_search_road(app, home, chat_item, last):
    """Settings -> Internet (provider, results per search, a search key shown only masked, the
    test search, the fetch limits); on Scribe's page the web-search plugin and the approval of
    searches switched on; in a new chat a search that waits for Allow on its card and then shows its
    results as links, a fetch through a redirect that shows both addresses and the text's length,
    and a fetch of a non-public address refused with the reason."""
    web = WebStandIn()
    try:
        web.point_search_at_me(home)
        app.click('#nav-settings')
        app.wait("document.querySelector('#internet-provider')", 'the internet settings')
        app.js("const s = document.querySelector('#internet-provider'); s.value = 'duckduckgo'; "
               "s.dispatchEvent(new Event('change', {bubbles: true})); return 'null'")
        app.type_into('#internet-count', '3')
        app.click('#internet-save')
        app.wait("document.querySelector('#internet-settings .ok') && "
                 "document.querySelector('#internet-active')?.dataset.active === 'duckduckgo'", 'the saved search settings')
        stored = app.js("return JSON.stringify(await window.quillmere.invoke('internet_get_settings', {}))")
        expect(stored['search_provider'] == 'duckduckgo' and stored['max_results'] == 3, f'the stored search settings: {stored}')
        brave = "li[data-search-provider='brave']"
        app.type_into(f'{brave} input[type=password]', 'brave-key-loopback-1234')
        app.key('Return')
        app.wait(f'document.querySelector({json.dumps(brave + " .key-state")})?.textContent.includes("\u2022")', 'the Brave key, masked')
        expect('brave-key-loopback-1234' not in app.js('return JSON.stringify(document.body.innerText)'),
               'the search key is shown in the clear')
        app.wait("document.querySelector('#internet-fetch-limits')?.textContent.includes('16000')", 'the fetch limits')
        app.click('#internet-test')
        app.wait("document.querySelector('#internet-test-outcome')?.textContent.includes('DuckDuckGo')", 'the test search answered', 40)
        app.screenshot('settings-internet')
        app.click(f'{brave} button[type=button]')
        app.wait(f'document.querySelector({json.dumps(brave + " .key-state")})?.textContent === "no key"', 'the Brave key removed')

        app.click_text('.sidebar .side-item', 'Scribe')
        ws_switch = "li[data-plugin='web-search'] > label input[role=switch]"
        app.wait(f'document.querySelector({json.dumps(ws_switch)})', 'the web-search plugin among the switches')
        if not app.js(f'return JSON.stringify(document.querySelector({json.dumps(ws_switch)}).checked)'):
            app.click(ws_switch)
        app.wait("document.querySelector('#web-approve-web_search') && !document.querySelector('#web-approve-web_search').disabled",
                 'the approval switches of web search')
        expect(not app.js("return JSON.stringify(document.querySelector('#web-approve-web_search').checked)"),
               'the approval of web searches is on before it was switched on')
        app.click('#web-approve-web_search')
        app.wait("document.querySelector('#web-approve-web_search').checked && !document.querySelector('#web-approve-web_search').disabled",
                 'the approval of web searches switched on and saved')
        bindings = app.js("return JSON.stringify(await window.quillmere.invoke('get_agent_plugin_bindings', {input: {agentname: 'scribe'}}))")
        found = [b for b in bindings['bindings'] if b['plugin_id'] == 'web-search']
        expect(found and found[0]['enabled'] and found[0]['config'].get('auto_approve_search') is True
               and found[0]['config'].get('auto_approve_fetch') is False, f'the stored web-search binding: {found}')
        app.screenshot('agent-web-search')

        # In a chat of its own, so that the chat of the earlier roads keeps its last card.
        app.click('#agent-new-chat')
        app.wait("document.querySelector('#composer')", 'the composer of the web chat')
        app.type_into('#composer', 'search road loopback news')
        app.key('Return')
        slot = '.stream-slot .tool-card'
        app.wait(f"document.querySelector({json.dumps(slot + ' .tool-ask')})?.hidden === false", 'the search asking first', 60)
        expect(not any(p.startswith('/html/') and 'loopback+news' in p for p in web.asked), 'the search ran before it was allowed')
        app.screenshot('chat-search-asks')
        app.click(slot + ' .tool-allow')
        card = ".message-list > li:last-child .tool-card"
        app.wait(f"{last}?.querySelector('.message-body').textContent.includes('The tool answered')", 'the answer after the search', 60)
        app.wait(f"document.querySelectorAll({json.dumps(card + ' .web-result a.web-title')}).length === 2", 'the results as links', 30)
        links = app.js(f"return JSON.stringify([...document.querySelectorAll({json.dumps(card + ' .web-result')})].map((li) => "
                       "[li.querySelector('a').textContent, li.querySelector('a').getAttribute('href'), li.querySelector('.web-snippet').textContent]))")
        expect(links == [['Loopback & news', 'https://one.example/news', 'The first result.'],
                         ['Second result', 'https://two.example/', 'Another snippet.']], f'the search results on the card: {links}')
        app.click(card + ' summary')
        app.screenshot('chat-search-results')

        app.type_into('#composer', f'fetch road {web.url}/moved')
        app.key('Return')
        app.wait(f"document.querySelector({json.dumps(card + ' .web-final')})?.textContent.endsWith('/article')",
                 'the fetch with its final address', 60)
        shown = app.js(f"return JSON.stringify(['.web-address', '.web-final', '.web-length'].map((s) => "
                       f"document.querySelector({json.dumps(card)} + ' ' + s).textContent))")
        expect(shown == [f'Address: {web.url}/moved', f'Answered from: {web.url}/article', '37 characters of text'],
               f'the fetch card: {shown}')
        app.click(card + ' summary')
        app.screenshot('chat-fetch-card')

        app.type_into('#composer', 'fetch road http://169.254.169.254/latest/meta-data/')
        app.key('Return')
        app.wait(f"document.querySelector({json.dumps(card + ' .web-refused')})?.textContent.includes('169.254.169.254')",
                 'the refused address on its card', 60)
        refusal = app.js(f"return JSON.stringify(document.querySelector({json.dumps(card + ' .web-refused')}).textContent)")
        expect('link-local' in refusal and 'not a public internet address' in refusal, f'the refusal: {refusal}')
        app.click(card + ' summary')
        app.screenshot('chat-fetch-refused')

        switch_off_again(app, ws_switch, 'the web-search plugin', chat_item)
    finally:
        web.close()


def desktop_road(app, home, x_test_window, portal_standin, last):
    """The desktop assistant on the real desktop: with a window manager (openbox) on the display, a
    test application from the catalogue (a desktop entry in the test home) is launched from a chat
    once allowed on its card, listed among the running applications, and closed once allowed; then
    a capture, allowed on its card, answered by a stand-in of the screenshot portal on the session
    bus, shows its picture on the card; the agent binds the chat to a workspace by its name; and
    launches of the program's editor on a document and of its settings open them in the program."""
    apps = os.path.join(home, '.local', 'share', 'applications')
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, 'qm-road-app.desktop'), 'w') as f:
        f.write('[Desktop Entry]\nType=Application\nName=Road App\nComment=The road\'s test application\n'
                f'Exec="{x_test_window}" roadapp RoadApp "Road window"\nStartupWMClass=roadapp\n')
    wm = subprocess.Popen(['openbox', '--sm-disable'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          start_new_session=True)
    running = ("(await window.quillmere.invoke('plugin_execute_tool', {call: {id: 'road-probe', plugin_id: 'desktop-assistant', "
               "tool_name: 'list_running_apps', parameters: {}, agent_id: 'scribe'}}))")
    road_windows = f"(({running}).result?.apps?.filter((a) => a.wm_class === 'roadapp') ?? [])"

    def road_processes():
        found = []
        for pid in os.listdir('/proc'):
            try:
                with open(f'/proc/{pid}/cmdline', 'rb') as f:
                    if b'Road window' in f.read():
                        found.append(int(pid))
            except (OSError, ValueError):
                pass
        return found
    try:
        # The manager has taken the program's window into its client list.
        app.wait(f"{running}.result?.count >= 1", "the window manager listing the program's window", 30)
        app.click_text('.sidebar .side-item', 'Scribe')
        da_switch = "li[data-plugin='desktop-assistant'] > label input[role=switch]"
        app.wait(f'document.querySelector({json.dumps(da_switch)})', "the desktop assistant among Scribe's plugins")
        app.click(da_switch)
        app.wait(f'document.querySelector({json.dumps(da_switch)}).checked && !document.querySelector({json.dumps(da_switch)}).disabled '
                 "&& document.querySelector('#desktop-switches')", 'the desktop assistant switched on and saved')
        app.click('#agent-new-chat')
        app.wait("document.querySelector('#composer')", 'the composer of the desktop chat')
        slot = '.stream-slot .tool-card'
        card = '.message-list > li:last-child .tool-card'

        def ask_and_allow(text, kind, value, shot):
            app.type_into('#composer', text)
            app.key('Return')
            app.wait(f"document.querySelector({json.dumps(slot + ' .tool-ask')})?.hidden === false", f'{shot}: the card asking first', 60)
            asked = app.js(f"return JSON.stringify([...document.querySelectorAll({json.dumps(slot + ' .tool-asked .asked-row')})]"
                           ".map((r) => [r.dataset.kind, r.querySelector('dd').textContent]))")
            expect(kind is None or [kind, value] in asked, f'{shot}: the card shows {asked}, not the {kind} {value}')
            app.screenshot(shot)
            app.click(slot + ' .tool-allow')

        # Launched from the catalogue once allowed; nothing starts while the card asks.
        ask_and_allow('companion road launch_app {"app_id":"qm-road-app"}', 'app', 'qm-road-app', 'desktop-launch-asks')
        app.wait(f"{last}?.querySelector('.message-body').textContent.includes('The tool answered')", 'the answer after the launch', 60)
        app.wait(f"document.querySelector({json.dumps(card + ' .tool-result')})?.textContent.includes('\"launched\":true')",
                 'the launch on its card', 30)
        app.wait(f"{road_windows}.length === 1", "the test application's window among the running applications", 30)
        # Out of the way of the program's window, where the user would drag it.
        ox, oy = app.window_origin()
        width = app.js('return JSON.stringify(outerWidth)')
        x = ox + width + 20 if ox + width + 240 < 1280 else 20
        subprocess.run(['xdotool', 'search', '--sync', '--class', 'roadapp', 'windowmove', str(x), '1080'],
                       check=True, timeout=20, capture_output=True)

        # Listed by the agent, with its catalogue entry.
        app.type_into('#composer', 'companion road list_running_apps {}')
        app.key('Return')
        app.wait(f"document.querySelector({json.dumps(card + ' .tool-result')})?.textContent.includes('Road window')",
                 'the running applications on their card', 60)
        listed = app.js(f"return JSON.stringify(JSON.parse(document.querySelector({json.dumps(card + ' .tool-result')}).textContent)"
                        ".apps.filter((a) => a.wm_class === 'roadapp'))")
        expect(len(listed) == 1 and listed[0]['app_id'] == 'qm-road-app' and listed[0]['name'] == 'Road App'
               and [w['title'] for w in listed[0]['windows']] == ['Road window'], f'the test application as listed: {listed}')
        app.screenshot('desktop-running-apps')

        # Closed the normal way once allowed: its window goes, and so does its process. Until then
        # nothing but the close takes it away: its window is still listed and its process runs.
        expect(app.js(f"return JSON.stringify({road_windows}.length)") == 1 and len(road_processes()) == 1,
               f'the test application gone before its close was asked: {road_processes()}')
        ask_and_allow('companion road close_app {"app":"qm-road-app"}', 'window', 'qm-road-app', 'desktop-close-asks')
        app.wait(f"document.querySelector({json.dumps(card + ' .tool-result')})?.textContent.includes('\"closing\":true')",
                 'the close on its card', 60)
        app.wait(f"{road_windows}.length === 0", "the test application's window gone", 30)
        deadline = time.time() + 20
        while road_processes():
            if time.time() > deadline:
                raise Failure(f'the test application is still running after its window closed: {road_processes()}')
            time.sleep(0.2)
        app.screenshot('desktop-closed')

        # A capture: the portal saves a picture and answers with its address (a blank in its name).
        shot = os.path.join(home, 'Pictures', 'Road shot.png')
        os.makedirs(os.path.dirname(shot), exist_ok=True)
        with open(shot, 'wb') as f:
            f.write(solid_png(40, b'\xc0\x30\x30'))
        portal = subprocess.Popen([portal_standin], env=dict(os.environ, QM_PORTAL_ANSWER='grant file://' + shot.replace(' ', '%20')),
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True)
        try:
            expect(portal.stdout.readline().strip() == 'ready', 'the screenshot portal stand-in did not come up')
            ask_and_allow('companion road take_screenshot {}', None, None, 'desktop-capture-asks')
            app.wait(f"document.querySelector({json.dumps(card + ' img.tool-shot')})?.src.startsWith('data:image/png;base64,') && "
                     f"document.querySelector({json.dumps(card + ' img.tool-shot')}).naturalWidth === 40",
                     "the captured picture on the capture's card", 60)
            result = app.js(f"return JSON.stringify(JSON.parse(document.querySelector({json.dumps(card + ' .tool-result')}).textContent))")
            expect(result['path'] == shot and result['width'] == 40 and result['height'] == 40, f'the capture: {result}')
            app.screenshot('desktop-capture-shown')
        finally:
            os.killpg(portal.pid, 15)
            portal.wait(10)

        # The page's own tool: the chat bound by the agent to a workspace it is a member of, named
        # in another case; the chat's folder panel shows the folder at once, with its access.
        alpha = app.js("return JSON.stringify((await window.quillmere.invoke('list_recent_workspaces')).find((w) => w.name === 'Alpha'))")
        members = app.js("return JSON.stringify(await window.quillmere.invoke('v1_list_workspace_members', {workspaceId: %s}))"
                         % json.dumps(alpha['workspace_id']))
        if not any(m['agentname'] == 'scribe' for m in members):
            app.js("await window.quillmere.invoke('v1_add_workspace_member', {workspaceId: %s, agentname: 'scribe', access: 'read'}); "
                   "return 'null'" % json.dumps(alpha['workspace_id']))
        app.wait("document.querySelector('#folders-summary')?.textContent.includes('No folders')", 'the desktop chat without folders')
        app.type_into('#composer', 'companion road bind_workspace {"workspace_name":"alpha"}')
        app.key('Return')
        app.wait(f"document.querySelector({json.dumps(card + ' .tool-result')})?.textContent.includes('\"bound\":true')",
                 "the agent's bind on its card", 60)
        app.wait(f"[...document.querySelectorAll('.bound-folder')].some((li) => li.textContent.includes({json.dumps(alpha['last_known_path'])}))",
                 'the folder the agent bound in the folder panel', 30)
        app.screenshot('desktop-bound-workspace')

        # The program's editor launched on a document: its window opens on the document's folder
        # with the document open, and no process starts for it.
        doc_path = os.path.join(home, 'Documents', 'road note.txt')
        with open(doc_path, 'w') as f:
            f.write('written for the road\n')
        ask_and_allow('companion road launch_app ' + json.dumps({'app_id': 'ThimraEditor', 'file': doc_path}, separators=(',', ':')),
                      'app', 'ThimraEditor', 'desktop-launch-editor-asks')
        windows = "(await window.quillmere.invoke('plugin:window|get_all_windows'))"
        app.wait(f"{windows}.some((w) => w.startsWith('thimraeditor-window:'))", "the editor's window", 60)
        label = app.js(f"return JSON.stringify({windows}.find((w) => w.startsWith('thimraeditor-window:')))")
        app.window = (label, 'Editor — Documents')
        deadline = time.time() + 30
        while True:
            try:
                app.wait("document.querySelector('#editor-file')?.textContent === 'road note.txt' && "
                         "document.querySelector('.cm-content')?.textContent.includes('written for the road')",
                         'the document open in the editor the agent launched', 30)
                break
            except Failure as e:
                if 'there is no window' not in str(e) or time.time() > deadline:
                    app.window = None
                    raise
                time.sleep(0.2)
        app.screenshot('desktop-editor-on-document')
        app.window = None
        app.js(f"await window.quillmere.invoke('plugin:window|close', {{label: {json.dumps(label)}}}); return 'null'")
        app.wait(f"{windows}.every((w) => w !== {json.dumps(label)})", "the agent's editor window closed")

        # One of the program's own windows: launch_app opens the settings screen in the running
        # program.
        ask_and_allow('companion road launch_app {"app_id":"Settings"}', 'app', 'Settings', 'desktop-launch-settings-asks')
        app.wait("document.querySelector('#settings-keys')", 'the settings screen the agent opened', 60)
        app.screenshot('desktop-settings-opened')
    finally:
        for pid in road_processes():
            try:
                os.kill(pid, 9)
            except OSError:
                pass
        os.killpg(wm.pid, 15)
        try:
            wm.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(wm.pid, 9)
            wm.wait()


def update_catalogue(app, home):
    """Settings -> Model catalogue -> "Update the catalogue": the providers asked one by one with a
    cancel, a cancelled run, then a whole run and what it changed or why a provider gave nothing."""
    lists = ModelListProvider()
    try:
        lists.point_catalogue_at_me(home)
        app.click('#catalog-update')
        lists.fal_asked.wait(30)
        app.wait("document.querySelector('.catalog-sync-steps [data-provider=\"fal-ai\"]')?.dataset.step === 'running'",
                 'fal.ai being asked', 30)
        app.screenshot('catalogue-updating')
        app.click('#catalog-update-cancel')
        app.wait("!document.querySelector('#catalog-update-cancel') && document.body.innerText.includes('cancelled')",
                 'the cancelled update')
        app.screenshot('catalogue-update-cancelled')
        lists.release.set()
        time.sleep(2)  # the cancelled run lets go of its last request
        lists.release.clear()
        lists.fal_asked.clear()
        app.click('#catalog-update')
        lists.fal_asked.wait(30)
        lists.release.set()
        app.wait("document.querySelectorAll('.catalog-sync-outcomes li').length === 8", 'the outcome of every provider', 60)
        outcome = json.loads(app.js(
            "return JSON.stringify(JSON.stringify(Object.fromEntries([...document.querySelectorAll('.catalog-sync-outcomes li')]"
            ".map((li) => [li.dataset.provider, [li.dataset.outcome, li.textContent]]))))"))
        expect(outcome['fal-ai'][0] == 'ok' and '1 added' in outcome['fal-ai'][1], f'the fal.ai outcome: {outcome["fal-ai"]}')
        expect(outcome['neuralwatt'][0] == 'ok' and '1 added' in outcome['neuralwatt'][1], f'the NeuralWatt outcome: {outcome["neuralwatt"]}')
        expect(outcome['mistral'][0] == 'failed' and 'Mistral API key not configured' in outcome['mistral'][1],
               f'the Mistral outcome: {outcome["mistral"]}')
        app.type_into('#catalog-search', 'loopback')
        app.wait("[...document.querySelectorAll('.catalog-table tbody tr')].some((r) => r.dataset.model === 'fal-ai/fal-ai/loopback-image')",
                 'the fetched model in the catalogue')
        app.screenshot('catalogue-updated')
        app.type_into('#catalog-search', '')
        # A provider's own refresh on its settings: what changed, or why it could not.
        lists.PUBLIC_LIST = {'data': [{'id': 'nw-loopback-chat'}, {'id': 'nw-loopback-coder'}]}
        nw = "li.provider[data-provider='neuralwatt']"
        app.click(f'{nw} summary')
        app.click(f'{nw} .refresh-models')
        app.wait(f'document.querySelector({json.dumps(nw + " .key-outcome")})?.textContent === '
                 '"Models refreshed: 1 added, 0 removed, 0 repriced"', 'the refreshed NeuralWatt models', 30)
        app.screenshot('provider-models-refreshed')
        app.click(f'{nw} summary')
        mistral = "li.provider[data-provider='mistral']"
        app.click(f'{mistral} summary')
        app.click(f'{mistral} .refresh-models')
        app.wait(f'document.querySelector({json.dumps(mistral + " .error")})?.textContent.includes("Mistral API key not configured")',
                 'the refresh refused without a key', 30)
        app.click(f'{mistral} summary')
    finally:
        lists.close()


class VeniceStandIn:
    """Venice's image API on 127.0.0.1: a generation answers with the PNG it made."""

    def __init__(self, picture):
        owner = self
        self.asked = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get('Content-Length') or 0)
                owner.asked.append((self.path, json.loads(self.rfile.read(length) or b'{}')))
                status, kind, data = (200, 'image/png', picture) if self.path.endswith('/image/generate') \
                    else (404, 'application/json', b'{}')
                self.send_response(status)
                self.send_header('Content-Type', kind)
                self.send_header('Content-Length', str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.url = f'http://127.0.0.1:{self.server.server_address[1]}'

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def saved_image_road(app, home):
    """On Scribe's page a Venice image model generates a picture: it is saved in Scribe's output
    folder and the section shows it from that file. The catalogue gets one Venice image model
    for this step and the media hosts point Venice at a loopback stand-in; both are put back."""
    data = os.path.join(home, '.local', 'share', 'local.quillmere.app', 'QuillmereData')
    cache = os.path.join(data, 'system', 'catalog', 'model_catalog.json')
    hosts = os.path.join(data, 'system', 'media', 'hosts.json')
    with open(cache, 'rb') as f:
        cached = f.read()
    picture = solid_png(48, b'\xc8\x28\x28')
    venice = VeniceStandIn(picture)
    try:
        catalogue = json.loads(cached)
        catalogue['models'].append({'model_id': 'loopback-venice-image', 'provider_id': 'venice', 'company': 'Venice',
                                    'label': 'Loopback Venice Image', 'description': None, 'category': 'text-to-image',
                                    'input_modalities': ['text'], 'output_modalities': ['image'],
                                    'pricing': {'per_image': 0.01}, 'capabilities': [], 'status': 'active'})
        with open(cache + '.road', 'w') as f:
            json.dump(catalogue, f)
        os.replace(cache + '.road', cache)
        os.makedirs(os.path.dirname(hosts), exist_ok=True)
        with open(hosts, 'w') as f:
            json.dump({'venice': venice.url + '/api/v1'}, f)
        app.js("await window.quillmere.invoke('set_provider_api_key', "
               "{input: {provider_id: 'venice', api_key: 'venice-loopback-key'}}); return 'null'")
        app.click_text('.sidebar .side-item', 'Scribe')
        option = "#agent-images-model option[value='venice/loopback-venice-image']"
        app.wait(f'document.querySelector({json.dumps(option)})', 'the Venice image model on the page')
        app.js("const s = document.querySelector('#agent-images-model'); s.value = 'venice/loopback-venice-image'; "
               "s.dispatchEvent(new Event('change', {bubbles: true})); return 'null'")
        app.type_into('#agent-images-prompt', 'a red square')
        app.click('#agent-images-go')
        app.wait("document.querySelector('#agent-images-result')?.dataset.ok === 'yes' && "
                 "document.querySelector('#agent-images-picture')?.dataset.from === 'file' && "
                 "document.querySelector('#agent-images-picture').src.startsWith('data:image/png;base64,')",
                 'the generated picture shown from its saved file', 30)
        app.screenshot('agent-images-saved')
        expect(len(venice.asked) == 1 and venice.asked[0][1].get('prompt') == 'a red square', f'Venice was asked: {venice.asked}')
        folder = os.path.join(data, 'agents', 'scribe', 'outputs', 'generated')
        saved = [n for n in os.listdir(folder) if n.startswith('image-') and n.endswith('.png')]
        expect(len(saved) == 1, f"the pictures in Scribe's output folder: {saved}")
        with open(os.path.join(folder, saved[0]), 'rb') as f:
            expect(f.read() == picture, 'the saved picture holds what Venice made')
        shown = app.js("return JSON.stringify(document.querySelector('#agent-images-result').textContent)")
        expect(os.path.join(folder, saved[0]) in shown, f'the section names the saved file: {shown}')
    finally:
        venice.close()
        app.js("await window.quillmere.invoke('remove_provider_api_key', {input: {provider_id: 'venice'}}); return 'null'")
        if os.path.exists(hosts):
            os.remove(hosts)
        with open(cache + '.road', 'wb') as f:
            f.write(cached)
        os.replace(cache + '.road', cache)


def solid_png(side, rgb):
    """A side x side PNG of one colour."""
    return rgb_png(side, side, lambda x, y: rgb)


def one_pixel_png():
    return solid_png(1, b'\x40\x80\xc0')


class ReleaseForge:
    """The code forge of the companion apps' releases on 127.0.0.1: each app's latest-release page
    redirects to its tag page, release files redirect to where they are stored, and the checksum
    list is signed with a release key made here. A package is a shell script that puts the app's
    programs into the test home's bin folder, as installing it would; the stand-in elevation
    program there runs it for "apt install -y <package>" and logs every call. The launcher's
    package stalls after its first bytes until the test releases it, so its install can be
    cancelled mid-download."""

    VERSION = '1.4.0'

    def __init__(self, home):
        self.home = home
        self.bin = os.path.join(home, 'bin')
        self.release = threading.Event()
        self.stalled = threading.Event()
        keys = os.path.join(home, 'release-key')
        os.makedirs(keys, exist_ok=True)
        private = os.path.join(keys, 'private.pem')
        subprocess.run(['openssl', 'genpkey', '-algorithm', 'ed25519', '-out', private], check=True, timeout=30)
        self.public_pem = subprocess.run(['openssl', 'pkey', '-in', private, '-pubout'], check=True, timeout=30,
                                         capture_output=True, text=True).stdout
        self.packages = {}
        for app, display, cli in (('wordtessel', 'WordTessel', 'wordtessel-cli'), ('gridtessel', 'GridTessel', 'gridtessel-cli'),
                                  ('pdftessel', 'PdfTessel', 'pdftessel-cli')):
            script = (f"cat > '{self.bin}/{cli}' <<'EOF'\n#!/bin/sh\necho '{display} {self.VERSION}'\nEOF\n"
                      f"cat > '{self.bin}/{app}' <<'EOF'\n#!/bin/sh\necho opened >> '{self.bin}/{app}.opened'\nEOF\n"
                      f"chmod +x '{self.bin}/{cli}' '{self.bin}/{app}'\n")
            self.packages[f'{app}-{self.VERSION}-linux-x86_64.deb'] = script.encode()
        self.packages[f'arttessel-launcher-{self.VERSION}-linux-x86_64.deb'] = ('# padding\n' * 20000).encode()
        self.sums = ''.join(f'{hashlib.sha256(body).hexdigest()}  {name}\n' for name, body in self.packages.items()).encode()
        sums_file = os.path.join(keys, 'SHA256SUMS.txt')
        with open(sums_file, 'wb') as f:
            f.write(self.sums)
        self.signature = subprocess.run(['openssl', 'pkeyutl', '-sign', '-inkey', private, '-rawin', '-in', sums_file],
                                        check=True, timeout=30, capture_output=True).stdout
        os.makedirs(self.bin, exist_ok=True)
        pkexec = os.path.join(self.bin, 'pkexec')
        with open(pkexec, 'w') as f:
            f.write('#!/bin/sh\necho "$*" >> "$(dirname "$0")/pkexec.log"\n'
                    '[ "$1 $2 $3" = "apt install -y" ] && [ -f "$4" ] || { echo "E: unexpected call: $*" >&2; exit 100; }\n'
                    'exec sh "$4"\n')
        os.chmod(pkexec, 0o755)
        owner = self

        class Handler(QuietHandler):
            def send(self, status, body=b'', headers=()):
                try:
                    self.send_response(status)
                    for name, value in headers:
                        self.send_header(name, value)
                    self.send_header('Content-Length', str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                except OSError:
                    pass  # the client only wanted the headers, or gave up

            def do_GET(self):
                parts = self.path.split('/')
                # /brackenmoor/<repo>/releases/...
                if len(parts) < 5 or parts[1] != 'brackenmoor' or parts[3] != 'releases':
                    return self.send(404)
                repo, rest = parts[2], '/'.join(parts[4:])
                if rest == 'latest':
                    return self.send(302, headers=[('Location', f'/brackenmoor/{repo}/releases/tag/v{owner.VERSION}')])
                if rest == f'tag/v{owner.VERSION}':
                    return self.send(200, b'<html>release page</html>', [('Content-Type', 'text/html')])
                if rest.startswith(f'download/v{owner.VERSION}/'):
                    return self.send(302, headers=[('Location', f'/brackenmoor/{repo}/releases/stored/{parts[-1]}')])
                name = parts[-1] if rest.startswith('stored/') else None
                if name == 'SHA256SUMS.txt':
                    return self.send(200, owner.sums)
                if name == 'SHA256SUMS.txt.sig':
                    return self.send(200, owner.signature)
                body = owner.packages.get(name)
                if body is None:
                    return self.send(404)
                if not name.startswith('arttessel-launcher'):
                    return self.send(200, body)
                try:
                    self.send_response(200)
                    self.send_header('Content-Length', str(len(body)))
                    self.end_headers()
                    self.wfile.write(body[:1000])
                    self.wfile.flush()
                    owner.stalled.set()
                    owner.release.wait(60)
                    self.wfile.write(body[1000:])
                except OSError:
                    pass  # the install was cancelled and closed the connection

        self.http = LoopbackServer(Handler)
        self.url = self.http.url

    def configure(self, signed):
        folder = os.path.join(self.home, '.local', 'share', 'local.quillmere.app', 'QuillmereData', 'system')
        os.makedirs(folder, exist_ok=True)
        settings = {'forge_origin': self.url}
        if signed:
            settings['release_signing_key'] = self.public_pem
        with open(os.path.join(folder, 'tessel_installer.json'), 'w') as f:
            json.dump(settings, f)

    def elevated_calls(self):
        try:
            with open(os.path.join(self.bin, 'pkexec.log')) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def close(self):
        self.release.set()
        self.http.close()


def companion_apps(app, home):
    """The companion apps' page: each app's state and its latest release from the loopback forge;
    an install without a release key stops before the administrator step and says what to do;
    with the key the signed release installs through the stand-in elevation program and the row
    shows the installed version; the launcher's install cancelled mid-download; the installed app
    opened."""
    forge = ReleaseForge(home)
    try:
        forge.configure(signed=False)
        app.click('#nav-apps')
        word = "li[data-app-id='wordtessel']"
        launcher = "section[data-app-id='arttessel-launcher']"
        app.wait(f"document.querySelectorAll('.app-list .app-row').length === 3 && "
                 f"document.querySelector({json.dumps(word + ' .app-latest')})?.textContent.includes('1.4.0')",
                 'the three apps with their latest release', 60)
        states = app.js("return JSON.stringify(JSON.stringify([...document.querySelectorAll('.app-list .app-row')]"
                        ".map((r) => [r.dataset.appId, r.dataset.format, r.dataset.action])))")
        apps = json.loads(states)
        expect([a[0] for a in apps] == ['wordtessel', 'gridtessel', 'pdftessel'] and apps[0] == ['wordtessel', 'absent', 'install'],
               f'the apps before any install: {states}')
        app.screenshot('companion-apps')
        # No release key: the package is fetched and checked, but never handed to the administrator.
        app.click(f'{word} .app-install')
        app.wait(f"document.querySelector({json.dumps(word + ' .app-outcome')})?.textContent.includes('no release signing key is configured')",
                 'the install stopped before the administrator step', 60)
        expect(forge.elevated_calls() == [], f'the elevation program ran without a release key: {forge.elevated_calls()}')
        app.screenshot('companion-install-unsigned')
        # With the key the signed release installs, step by step, and the row shows the version.
        forge.configure(signed=True)
        app.click(f'{word} .app-install')
        app.wait(f"document.querySelector({json.dumps(word)})?.dataset.format === 'deb' && "
                 f"document.querySelector({json.dumps(word + ' .app-state')}).textContent.includes('WordTessel 1.4.0') && "
                 f"document.querySelector({json.dumps(word + ' .app-outcome')})?.dataset.outcome === 'ok'",
                 'the app installed with its version', 60)
        calls = forge.elevated_calls()
        expect(len(calls) == 1 and calls[0].startswith('apt install -y /') and calls[0].endswith('/wordtessel-1.4.0-linux-x86_64.deb'),
               f'the elevated package run: {calls}')
        app.screenshot('companion-installed')
        # An install cancelled while it downloads: its row says so and nothing is installed.
        app.click(f'{launcher} .app-install')
        forge.stalled.wait(30)
        app.wait(f"document.querySelector({json.dumps(launcher + ' .app-progress')})?.dataset.step === 'downloading'",
                 'the download under way', 30)
        app.screenshot('companion-downloading')
        app.click(f'{launcher} .app-cancel')
        app.wait(f"document.querySelector({json.dumps(launcher + ' .app-outcome')})?.textContent.includes('cancelled') && "
                 f"document.querySelector({json.dumps(launcher + ' .app-install')})", 'the cancelled install', 30)
        expect(len(forge.elevated_calls()) == 1, 'the cancelled install reached the elevation program')
        app.screenshot('companion-install-cancelled')
        # The installed app opens.
        app.click(f'{word} .app-open')
        deadline = time.time() + 20
        while not os.path.exists(os.path.join(forge.bin, 'wordtessel.opened')):
            if time.time() > deadline:
                raise Failure('the installed app did not open')
            time.sleep(0.1)
    finally:
        forge.close()


def companion_live(app, home, stand_in):
    """Live control of the installed word processor: a stand-in window the user opened listens on
    the app's control port (a setting here) and holds its control key; the page shows it running,
    Attach joins it (the listener proves the key first), an agent's companion tool call goes to the
    window and its answer shows on the card, Detach leaves the window open; attached again, the
    window closed by the user shows on the page as lost; another program on the port is refused in
    words and never sent the key; the page in the smallest window."""
    here = os.path.dirname(os.path.abspath(__file__))
    window_program = os.path.join(here, '..', 'mcp_host', 'window_stand_in.py')
    data = os.path.join(home, '.local', 'share', 'local.quillmere.app', 'QuillmereData')
    port = free_port()
    os.makedirs(os.path.join(data, 'system', 'companions'), exist_ok=True)
    with open(os.path.join(data, 'system', 'companions', 'live-ports.json'), 'w') as f:
        json.dump({'wordtessel': port}, f)
    # The installed package's command-line program becomes the SDK stand-in, which in connect
    # mode carries each call to the window; its version line stays the package's.
    cli = os.path.join(home, 'bin', 'wordtessel-cli')
    with open(cli, 'w') as f:
        f.write(f"#!/bin/sh\ncase \"$1\" in --version) echo 'WordTessel 1.4.0'; exit 0;; esac\n"
                f'exec node {os.path.abspath(stand_in)} "$@"\n')
    os.chmod(cli, 0o755)
    key_file = os.path.join(home, '.config', 'wordtessel', f'control-key.local-{port}')
    env = dict(os.environ, QM_WINDOW_KEY='road-key-' + os.urandom(8).hex(), QM_WINDOW_KEY_FILE=key_file)

    def open_window():
        proc = subprocess.Popen([sys.executable, window_program, '--control', str(port)], env=env)
        deadline = time.time() + 20
        while True:
            try:
                socket.create_connection(('127.0.0.1', port), 0.2).close()
                return proc
            except OSError:
                if time.time() > deadline:
                    proc.kill()
                    raise Failure('the stand-in window did not open its control port')
                time.sleep(0.05)

    word = "li[data-app-id='wordtessel']"
    live = word + ' .app-live'
    window = open_window()
    try:
        app.click('#nav-apps')
        app.wait(f"document.querySelector({json.dumps(live)})?.dataset.live === 'running' && "
                 f"document.querySelector({json.dumps(word + ' .app-icon')})?.complete && "
                 f"document.querySelector({json.dumps(word + ' .app-icon')}).naturalWidth === 64",
                 'the open window shown running, with the app icon', 30)
        app.screenshot('companion-live-running')
        app.click(f'{live} .app-attach')
        app.wait(f"document.querySelector({json.dumps(live)})?.dataset.live === 'attached' && "
                 f"!document.querySelector({json.dumps(live)}).dataset.busy && document.querySelector({json.dumps(live + ' .app-detach')})",
                 'the window attached', 30)
        app.screenshot('companion-live-attached')
        app.resize(320, 300)
        app.js(f"document.querySelector({json.dumps(live)}).scrollIntoView({{block: 'center'}}); return 'null'")
        app.check_layout('companion-live-narrowest')
        app.resize(560, 1080)

        # An agent's call of a word-processor tool goes to the window, and its answer shows.
        app.click_text('.sidebar .side-item', 'Scribe')
        switch = "li[data-plugin='wordtessel'] > label input[role=switch]"
        app.wait(f'document.querySelector({json.dumps(switch)})', 'the wordtessel plugin among the switches')
        app.click(switch)
        app.wait(f'document.querySelector({json.dumps(switch)}).checked && !document.querySelector({json.dumps(switch)}).disabled',
                 'the wordtessel plugin switched on and saved')
        app.click('#agent-new-chat')
        app.wait("document.querySelector('#composer')", 'the composer of the live chat')
        app.type_into('#composer', 'companion road wordtessel_get_text {}')
        app.key('Return')
        card = ".message-list > li:last-child .tool-card"
        result = card + ' .tool-result'
        app.wait(f"document.querySelector({json.dumps(result)})?.textContent.includes('answered_by')"
                 f" && document.querySelector({json.dumps(result)}).textContent.includes('window')"
                 f" && document.querySelector({json.dumps(result)}).textContent.includes('get_text')",
                 "the window's answer on the card", 60)
        app.screenshot('chat-companion-live-card')

        app.click('#nav-apps')
        app.wait(f"document.querySelector({json.dumps(live + ' .app-detach')})", 'the attached app on its page', 30)
        app.click(f'{live} .app-detach')
        app.wait(f"document.querySelector({json.dumps(live)})?.dataset.live === 'running' && "
                 f"!document.querySelector({json.dumps(live)}).dataset.busy",
                 'the app detached, its window still open', 30)
        expect(window.poll() is None, 'the window the user opened was closed by the detach')
        # Attached again, then the user closes the window: the page says so.
        app.click(f'{live} .app-attach')
        app.wait(f"document.querySelector({json.dumps(live)})?.dataset.live === 'attached'", 'the window attached again', 30)
        window.terminate()
        window.wait(10)
        app.wait(f"document.querySelector({json.dumps(live)})?.dataset.live === 'closed' && "
                 f"document.querySelector({json.dumps(word + ' .app-live-outcome')})?.dataset.outcome === 'window_closed'",
                 'the closed window shown as no longer attached', 30)
        app.screenshot('companion-live-window-closed')
        # Another program on the port, which cannot prove it holds the key: refused in words, and
        # the key never sent to it.
        impostor = socket.socket()
        try:
            impostor.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            impostor.bind(('127.0.0.1', port))
            impostor.listen(8)
            app.click(f'{live} .app-attach')
            app.wait(f"document.querySelector({json.dumps(word + ' .app-live-outcome')})?.dataset.outcome === 'proof-failed' && "
                     f"document.querySelector({json.dumps(word + ' .app-live-outcome')}).textContent.includes('could not prove it is the app') && "
                     f"document.querySelector({json.dumps(live + ' .app-live-state')}).textContent.includes('not the app holds its control port')",
                     'the listener that is not the app refused', 30)
            app.screenshot('companion-live-impostor')
            impostor.settimeout(1)
            heard = b''
            while True:
                try:
                    conn, _ = impostor.accept()
                except OSError:
                    break
                with conn:
                    conn.settimeout(1)
                    try:
                        while chunk := conn.recv(4096):
                            heard += chunk
                    except OSError:
                        pass
            expect(env['QM_WINDOW_KEY'].encode() not in heard and b'app.quit' not in heard,
                   f'the listener that is not the app was sent: {heard[:200]}')
        finally:
            impostor.close()
    finally:
        if window.poll() is None:
            window.kill()
            window.wait(10)


def narrow_windows(app, home):
    # Every screen in the smallest window the program allows and in a middle width, with what
    # widens a column: long unbroken names, a deep folder path, a long model id, and in chat a long
    # word, a long address, a wide code block and a wide table.
    word = 'Unbrokenwordwithoutanyplacetobreakit' * 5
    code = '```python\nvalues = [' + ', '.join(str(i * 7919) for i in range(60)) + ']\n```'
    table = ('| ' + ' | '.join(f'heading{i}' for i in range(12)) + ' |\n|' + '---|' * 12 + '\n| ' +
             ' | '.join(f'cell{i}' * 3 for i in range(12)) + ' |')
    answer = '\n\n'.join([word, 'https://example.org/' + 'path/' * 40, code, table, '$$' + '+'.join(f'x_{{{i}}}' for i in range(60)) + '$$'])
    folder = os.path.join(home, 'Projects', *(['a_folder_name_that_runs_on_without_a_single_break'] * 3))
    os.makedirs(folder)
    app.js(f"""
        const q = window.quillmere;
        await q.invoke('ensure_chat_session', {{req: {{session_id: 'narrow-1', agentname: 'veska', label: {json.dumps(word)}}}}});
        await q.invoke('persist_user_message', {{req: {{session_id: 'narrow-1', content: {json.dumps(word)}}}}});
        await q.invoke('persist_assistant_message', {{req: {{session_id: 'narrow-1', content: {json.dumps(answer)}}}}});
        await q.invoke('create_workspace', {{workspaceFolder: {json.dumps(folder)}, name: {json.dumps(word)}}});
        return 'null';""")
    app.click('#side-agents button')
    app.type_into('#agent-new-name', 'lexicon')
    app.type_into('#agent-new-display', word)
    app.click('#agent-create')
    app.wait("[...document.querySelectorAll('.sidebar .side-item')].some((e) => e.textContent === " + json.dumps(word) + ")",
             'the agent with the long name in the sidebar')
    row = ".custom-provider[data-provider='custom/loopback']"
    model = 'loopback-' + 'model-id-with-no-room-for-a-break-' * 4
    for size, tag in (((320, 300), 'narrowest'), ((900, 700), 'middle')):
        got = app.resize(*size)
        if tag == 'narrowest':
            expect(got == [480, 400], f'the window is {got}, not its minimum size of 480x400')
        app.click('#side-agents button')
        app.wait("document.querySelector('#agent-create')", 'the agents page')
        app.check_layout(f'agents-{tag}')
        app.click_text('.sidebar .side-item', word)
        app.wait(f"document.querySelector('#agent-display')?.value === {json.dumps(word)}", 'the page of the agent with the long name')
        app.check_layout(f'agent-page-{tag}')
        # The session list reloads a moment after each search: the clicks wait for it to settle.
        sessions = "document.querySelectorAll('.sidebar .side-item[data-session-id]').length"
        app.type_into('.side-search', 'Unbroken')
        app.wait(f'{sessions} === 1', 'the session found by its label')
        app.click(".sidebar .side-item[data-session-id='narrow-1']")
        app.wait("document.querySelector('.message-list .role-assistant .code-block')", 'the chat with wide content', 30)
        app.wait("document.querySelector('.message-list .role-assistant table')", 'the table in the chat')
        app.check_layout(f'chat-{tag}')
        app.type_into('.side-search', '')
        app.wait(f'{sessions} >= 3', 'every session in the sidebar again')
        app.click('#side-ws button')
        app.wait(f"[...document.querySelectorAll('.ws-card strong')].some((e) => e.textContent === {json.dumps(word)})",
                 'the workspace with the long name and path')
        app.check_layout(f'workspaces-{tag}')
        app.click('#nav-terminals')
        app.wait("document.querySelector('#terminal-folder') && document.querySelector('#sdk-status')", 'the terminals panel', 30)
        app.check_layout(f'terminals-{tag}')
        app.click('#nav-apps')
        app.wait("document.querySelectorAll('.app-list .app-row').length === 3", 'the companion apps', 60)
        app.check_layout(f'companion-apps-{tag}')
        app.click('#nav-settings')
        app.wait(f'document.querySelector({json.dumps(row)})', 'the providers in the settings')
        if tag == 'narrowest':
            app.type_into(f'{row} .custom-model-name', model)
            app.click(f'{row} .custom-model-add')
            app.wait(f'document.querySelector({json.dumps(row + " .custom-models")})?.textContent.includes({json.dumps(model)})',
                     'the model with the long id')
        app.check_layout(f'settings-{tag}')
        app.js("document.querySelector('#settings-providers, .providers').scrollIntoView(); return 'null'")
        app.check_layout(f'providers-{tag}')
        app.wait("document.querySelectorAll('.catalog-table tbody tr').length > 0", 'the model catalogue', 30)
        app.js("document.querySelector('.catalog-table').scrollIntoView(); return 'null'")
        app.check_layout(f'catalogue-{tag}')
    app.resize(560, 1080)


def run(engine, fake_provider, screens, x_test_window, portal_standin):
    home = tempfile.mkdtemp(prefix='qm-ui-e2e-')
    # The OpenAI-compatible stand-in on 127.0.0.1; it serves until its standard input closes.
    fake = subprocess.Popen([fake_provider, '--key', FAKE_KEY], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    fake_url = json.loads(fake.stdout.readline())['base_url']
    expect(fake_url.startswith('http://127.0.0.1:'), f'the stand-in is not on the loopback address: {fake_url}')
    workspace_folder = os.path.join(home, 'Projects', 'alpha')
    os.makedirs(workspace_folder)
    os.makedirs(os.path.join(home, 'Documents'))
    # The companion apps' command-line servers: the SDK stand-in under each app's program name.
    companion_bin = os.path.join(home, 'companion-bin')
    os.makedirs(companion_bin)
    stand_in = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support', 'node', 'companion_stand_in.mjs')
    for program in ('gridtessel-cli', 'pdftessel-cli'):
        shim = os.path.join(companion_bin, program)
        with open(shim, 'w') as f:
            f.write(f'#!/bin/sh\nexec node {os.path.abspath(stand_in)} "$@"\n')
        os.chmod(shim, 0o755)
    companion_path = {'PATH': companion_bin + os.pathsep + os.environ.get('PATH', '/usr/bin:/bin')}
    # The local model's hub and pinned runtime archive, before the program first starts.
    local_hub, local_spec = road_local_chat.prepare(home)
    app = Program(engine, home, screens)
    media_queue = FalQueueStandIn(home)
    forge_stand_in = road_forges.ForgeStandIn(home)
    # The adb client of every start of the program finds the device stand-in's server.
    device_stand_in = road_device.DeviceStandIn(home)
    os.environ.update(device_stand_in.env)
    ok = False
    try:
        # First run.
        app.start({**companion_path, 'QUILLMERE_E2E_MEDIA_CA': media_queue.cert, **forge_stand_in.env})
        app.wait("document.querySelector('[data-screen=\"first-run\"]')", 'the first-run screen')
        road_windows.wizard_size(app)
        paint = app.first_paint_ms()
        print(f'first paint of the first-run screen: {paint:.0f} ms after the process start' if paint
              else 'first paint: not reported')
        app.screenshot('first-run')
        expect(app.resize(320, 300) == [480, 400], 'the window went below its minimum size of 480x400')
        app.check_layout('first-run-narrowest')
        app.resize(900, 700)
        app.check_layout('first-run-middle')
        app.resize(560, 1080)
        app.type_into('#first-username', 'ada')
        app.type_into('#first-display', 'Ada Lovelace')
        app.type_into('#first-password', 'analytical engine 1843')
        app.type_into('#first-again', 'analytical engine 1842')
        app.click('#first-create')
        app.wait("document.querySelector('.card .error')?.textContent.includes('differ')", 'the mismatch message')
        app.type_into('#first-again', 'analytical engine 1843')
        app.click('#first-create')
        app.wait("document.querySelector('[data-screen=\"quick-settings\"]')", 'the quick settings', 60)
        app.screenshot('quick-settings')
        app.click('#quick-finish')
        app.wait("document.querySelector('[data-screen=\"main\"]')", 'the main frame')
        app.wait("document.querySelectorAll('.sidebar .side-item').length >= 2", 'the built-in agents in the sidebar')
        app.screenshot('main-frame')

        # Hostile content in a session: nothing runs, nothing loads, no command is called. The
        # session is made through the store's commands (what a model's answers would leave), then
        # opened and read as a user would, its older messages loaded by scrolling up.
        pwn = "window.pwned=1;window.quillmere.invoke('qm_trace',{kind:'pwn',level:'info',message:'pwned'})"
        hostile = '\n\n'.join([
            f'<script>{pwn}</script>',
            f'<img src=x onerror="{pwn}">',
            f'[click me](javascript:{pwn})',
            '[data link](data:text/html,<script>alert(1)</script>)',
            f'<svg><script>{pwn}</script><circle onload="{pwn}"/></svg>',
            '<iframe src="qm://localhost/index.html"></iframe>',
            '<span style="background:url(https://example.invalid/p)">styled</span>',
            '$\\href{javascript:alert(1)}{math link}$ and $e^{i\\pi}+1=0$',
            '```html\n<script>window.pwned=1</script>\n```',
            '[a web link](https://example.org/docs)',
        ])
        app.js(f"""
            const q = window.quillmere;
            await q.invoke('ensure_chat_session', {{req: {{session_id: 'hostile-1', agentname: 'veska', label: 'Hostile answers'}}}});
            for (let i = 1; i <= 60; i++) {{
              await q.invoke('persist_user_message', {{req: {{session_id: 'hostile-1', content: 'message ' + i}}}});
            }}
            await q.invoke('persist_assistant_message', {{req: {{session_id: 'hostile-1', content: {json.dumps(hostile)}}}}});
            return 'null';""")
        app.search_sessions('Hostile')
        app.click('.sidebar .side-section:nth-of-type(2) .side-item')
        app.wait("document.querySelectorAll('.messages .message').length === 50", 'the newest page of 50 messages', 30)
        app.wait("document.querySelector('.messages .role-assistant .katex')", 'the typeset math')
        time.sleep(1)
        findings = app.js("""
            const root = document.querySelector('.messages');
            const bad = root.querySelectorAll('script,iframe,object,embed,foreignObject');
            const handlers = [...root.querySelectorAll('*')].flatMap((el) => [...el.attributes])
                .filter((a) => /^on/i.test(a.name) || /javascript:/i.test(a.value)).map((a) => a.name + '=' + a.value);
            return JSON.stringify({pwned: window.pwned === 1, bad: bad.length, handlers,
                code: !!root.querySelector('.code-block code.hljs'),
                links: [...root.querySelectorAll('a')].map((a) => a.getAttribute('href'))});""")
        expect(not findings['pwned'], 'hostile content ran script in the page')
        expect(findings['bad'] == 0 and not findings['handlers'], f'hostile markup reached the page: {findings}')
        expect(findings['code'], 'the code block was not highlighted')
        expect(all(h is None or h.startswith('https:') for h in findings['links']), f'unsafe links: {findings["links"]}')
        app.screenshot('hostile-session')
        # A click on the web link copies it and never navigates the application's view.
        app.click(".messages a[data-external='1']")
        time.sleep(0.5)
        expect(app.js('return JSON.stringify(location.href)').startswith('qm://localhost/'), 'a link navigated the view')
        # Scrolling up loads the older messages.
        app.click('.messages .message')
        for _ in range(40):
            subprocess.run(['xdotool', 'click', '4'], check=True, timeout=10)
        app.wait("document.querySelectorAll('.messages .message').length === 61", 'the older messages after scrolling up', 30)
        with open(os.path.join(home, 'engine.log'), errors='replace') as f:
            expect('[qm-trace][pwn]' not in f.read(), 'hostile content called a command')

        # Memory after 10 s on the main frame.
        time.sleep(10)
        pss, count = app.pss_kib()
        print(f'memory after 10 s on the main frame: {pss / 1024:.1f} MB PSS over {count} processes')
        drivers = app.gl_drivers_mapped()
        expect(not drivers, f'the program carries GL drivers it does not use: {drivers}')

        # A new agent.
        app.click('#side-agents button')
        app.type_into('#agent-new-name', 'scribe')
        app.type_into('#agent-new-display', 'Scribe')
        app.click('#agent-create')
        app.wait("document.querySelector('#agent-display')?.value === 'Scribe'", "the new agent's page")
        app.wait("document.querySelector('#agent-models-title')", "the agent's models")
        # Its memory: empty, and without an embedding model recall says it searches the text alone.
        app.wait("document.querySelector('#agent-memory-engine')?.dataset.ready === 'no'", "the agent's memory status")
        memory_text = app.js("return JSON.stringify(document.querySelector('#agent-memory').textContent)")
        expect('0 entries' in memory_text and 'Nothing ingested yet.' in memory_text, f'the memory section: {memory_text}')
        app.screenshot('agent-page')
        # Its image section: the catalogue's fal.ai image models with their price per image; a
        # generation without a fal.ai key comes back on the section in words, with its prompt.
        app.wait("document.querySelector('#agent-images-model')?.options.length > 0", "the agent's image models")
        expect(app.js("return JSON.stringify(document.querySelector('#agent-images-price').textContent)").startswith('Price: $'),
               'the price of the chosen image model')
        app.type_into('#agent-images-prompt', 'a lighthouse at dusk')
        app.click('#agent-images-go')
        app.wait("document.querySelector('#agent-images-result')?.dataset.ok === 'no' && "
                 "document.querySelector('#agent-images-result').textContent.includes('Fal.ai API key not configured') && "
                 "document.querySelector('#agent-images-result').textContent.includes('a lighthouse at dusk')",
                 'the image generation refused without a key', 30)
        app.screenshot('agent-images')

        # Its pictures and voice, each added from a file through the native chooser. Only media
        # is taken, by its bytes; voice samples are stored encrypted; the clean slot keeps one.
        media_dir = os.path.join(home, 'Media')
        os.makedirs(media_dir)
        png = one_pixel_png()
        wav = b'RIFF' + (36).to_bytes(4, 'little') + b'WAVEfmt ' + bytes.fromhex('10000000010001004' +
              '01f0000803e00000200100064617461') + (0).to_bytes(4, 'little')
        for name, data in (('face.png', png), ('pool.png', png), ('clean-one.wav', wav), ('clean-two.wav', wav),
                           ('not-audio.wav', b'#!/bin/sh\necho hi\n')):
            with open(os.path.join(media_dir, name), 'wb') as f:
                f.write(data)
        agent_dir = os.path.join(home, '.local', 'share', 'local.quillmere.app', 'QuillmereData', 'agents', 'scribe')
        app.wait("document.querySelector('#agent-references-list-empty')", 'the empty reference pictures')
        app.click('#agent-references-add')
        app.choose_file('Select an image', os.path.join(media_dir, 'face.png'))
        app.wait("document.querySelector('#agent-references-list li[data-name=\"face.png\"] img')", 'the reference picture shown')
        expect(os.path.exists(os.path.join(agent_dir, 'References', 'Images', 'HeroFace', 'face.png')),
               'the reference picture is not in the agent folder')

        app.wait("document.querySelector('#agent-voice-status')?.dataset.has === 'no'", 'no clean voice sample yet')
        app.click('#agent-voice-add-clean')
        app.choose_file('Select an audio file', os.path.join(media_dir, 'not-audio.wav'))
        app.wait("document.querySelector('#agent-voice .error')?.textContent.includes('Not an audio file')",
                 'a file that is no audio refused')
        app.click('#agent-voice-add-clean')
        app.choose_file('Select an audio file', os.path.join(media_dir, 'clean-one.wav'))
        app.wait("document.querySelector('#agent-voice-status')?.dataset.has === 'yes'", 'the clean sample ready')
        app.click('#agent-voice-add-clean')
        app.choose_file('Select an audio file', os.path.join(media_dir, 'clean-two.wav'))
        app.wait("[...document.querySelectorAll('#agent-voice-clean li')].map((l) => l.dataset.name).join() === 'clean-two.wav'",
                 'the new clean sample in place of the old one')
        with open(os.path.join(agent_dir, 'References', 'Voice', 'Clean', 'clean-two.wav'), 'rb') as f:
            expect(f.read(6) == b'QMENC1', 'the voice sample is stored in the clear')

        app.click('#agent-pool-add')
        app.choose_file('Select an image', os.path.join(media_dir, 'pool.png'))
        app.wait("document.querySelector('#agent-pool-list li[data-name=\"pool.png\"] img')", 'the picture in the wizard pool')
        app.screenshot('agent-media')
        app.check_layout('agent-media-layout')

        app.click('#agent-references-list li[data-name="face.png"] .media-remove')
        app.wait("document.querySelector('#agent-references-list-empty')", 'the reference picture removed')
        app.click('#agent-voice-clean li[data-name="clean-two.wav"] .media-remove')
        app.wait("document.querySelector('#agent-voice-status')?.dataset.has === 'no'", 'the clean sample removed')
        app.click('#agent-pool-clear')
        app.wait("document.querySelector('#agent-pool-list-empty')", 'the wizard pool cleared')

        road_settings.setup_starts_on_the_provider_just_connected(app, fake_url, FAKE_KEY)

        # Providers. A built-in provider pointed at the loopback stand-in: a wrong key is refused in
        # words by the key test, the right one is accepted and only ever shown masked, then removed.
        app.click('#nav-settings')
        preset = "li.provider[data-provider='deepseek']"
        app.wait(f'document.querySelector({json.dumps(preset)})', 'the providers section')
        app.click(f'{preset} summary')
        app.type_into(f'{preset} .provider-url', fake_url)
        app.click(f'{preset} .save-url')
        app.wait(f'document.querySelector({json.dumps(preset + " .key-outcome")})', 'the saved address')
        app.type_into(f'{preset} input[type=password]', 'sk-wrong-key-0000')
        app.key('Return')
        app.wait(f'document.querySelector({json.dumps(preset + " .key-state")})?.textContent.includes("\u2022")',
                 'the wrong key, masked')
        app.click(f'{preset} .test-key')
        app.wait(f'document.querySelector({json.dumps(preset + " .error")})?.textContent.includes("rejected the API key")',
                 'the refusal of the wrong key', 40)
        app.screenshot('provider-key-refused')
        app.type_into(f'{preset} input[type=password]', FAKE_KEY)
        app.key('Return')
        app.wait(f'document.querySelector({json.dumps(preset + " .key-state")})?.textContent.includes("sk-\u2022\u2022\u2022\u2022711")',
                 'the right key, masked')
        app.click(f'{preset} .test-key')
        app.wait(f'document.querySelector({json.dumps(preset + " .key-outcome")})?.textContent.includes("accepted the key")',
                 'the accepted key', 40)
        expect(FAKE_KEY not in app.js('return JSON.stringify(document.documentElement.outerHTML + document.body.innerText)'),
               'the API key is shown in the page')
        app.screenshot('provider-key-accepted')
        app.click_text(f'{preset} button', 'Remove key')
        app.wait(f'document.querySelector({json.dumps(preset + " .key-state")})?.textContent === "no key"', 'the removed key')

        # A custom OpenAI-compatible provider at the stand-in, with its key, and a model of it.
        app.type_into('#custom-name', 'Loopback')
        app.type_into('#custom-url', fake_url)
        app.type_into('#custom-key', FAKE_KEY)
        app.click('#custom-add')
        row = ".custom-provider[data-provider='custom/loopback']"
        app.wait(f'document.querySelector({json.dumps(row)})', 'the new custom provider')
        app.type_into(f'{row} .custom-model-name', 'loopback-chat')
        app.type_into(f"{row} input[id$='-context']", '32k')
        app.click(f'{row} .custom-model-add')
        app.wait(f'document.querySelector({json.dumps(row + " .error")})?.textContent.includes("whole number")',
                 'the refusal of a context window that is not a number')
        app.type_into(f"{row} input[id$='-context']", '32000')
        app.click(f'{row} .custom-model-add')
        app.wait(f'document.querySelector({json.dumps(row + " .custom-models")})?.textContent.includes("loopback-chat")',
                 'the new model of the provider')
        expect(FAKE_KEY not in app.js('return JSON.stringify(document.documentElement.outerHTML + document.body.innerText)'),
               'the API key is shown in the page')
        app.screenshot('providers')

        # The model catalogue with prices and context windows, searched by name.
        app.wait("document.querySelectorAll('.catalog-table tbody tr').length > 10", 'the model catalogue', 30)
        app.type_into('#catalog-search', 'gpt-5-mini')
        app.wait("document.querySelectorAll('.catalog-table tbody tr').length === 1", 'the model found by its name')
        cells = app.js("return JSON.stringify([...document.querySelectorAll('.catalog-table tbody td')].map((t) => t.textContent))")
        expect(cells[0] == 'OpenAI' and cells[2] == '400K' and cells[4] == '$0.25', f'the catalogue row: {cells}')
        app.screenshot('catalogue')
        update_catalogue(app, home)
        road_settings.catalogue_unreachable(app, home)
        road_git.git_settings(app, home)
        app.forge_stand_in = forge_stand_in
        road_forges.forge_settings(app, home)
        road_office.office_settings(app, home)
        saved_image_road(app, home)

        # A new chat with Scribe before it has a model: it is in the sessions list at once, the
        # composer has the focus, the chat says that a model is needed before anything is typed, a
        # message sent anyway stays in the composer, and the turn leads to the model setting.
        app.click_text('.sidebar .side-item', 'Scribe')
        app.click('#agent-new-chat')
        app.wait("document.querySelector('#composer') && document.activeElement === document.querySelector('#composer')",
                 'the focused composer of the new chat')
        first_chat = app.js("return JSON.stringify(document.querySelector('.session').dataset.sessionId)")
        app.wait(f"document.querySelector(\".sidebar .side-item[data-session-id='{first_chat}']\")", 'the new chat in the sessions list')
        app.wait("document.querySelector('#empty-choose-model')", 'the empty chat saying that Scribe has no model')
        app.screenshot('chat-no-model')
        road_office.office_composer(app, home)
        road_office.close_connector()
        app.type_into('#composer', 'Are you there?')
        app.key('Return')
        app.wait("document.querySelector('.turn-problem.kind-no_model')", 'the turn saying that Scribe has no model', 30)
        expect(app.js("return JSON.stringify(document.querySelector('#composer').value)") == 'Are you there?',
               'the text sent to an agent without a model was lost')
        app.screenshot('chat-no-model-text-kept')
        app.click('#turn-choose-model')

        # Scribe answers with that model, its default.
        app.wait("document.querySelector('#agent-models-title')", "Scribe's models")
        app.wait("document.querySelector('#assign-provider')?.value === 'custom/loopback'", 'the provider with a key offered first')
        app.type_into('#assign-model', 'loopback-chat')
        app.key('Escape')  # the suggestions of the model list close
        app.click('#assign-submit')
        app.wait("[...document.querySelectorAll('.assignments li')].some((e) => e.textContent.includes('loopback-chat'))",
                 'the model assigned to Scribe')
        app.click('.assignments li button')
        app.wait("document.querySelector('.assignments li .badge')", 'the default model of Scribe')
        app.screenshot('agent-models')
        road_settings.agent_sections(app)
        road_settings.agent_memory_listed(app)

        # A persona written into Scribe's identity document, saved with its reason, reaches the
        # system prompt of its next chat: the stand-in answers with the first line of the prompt's
        # identity section.
        persona = 'You are Scribe, a meticulous archivist who answers in complete sentences.'
        app.wait("document.querySelector('#agent-identity-text')", "Scribe's identity document")
        app.type_into('#agent-identity-text', persona)
        app.type_into('#agent-identity-reason', 'first persona')
        app.click('#agent-identity-save')
        app.wait("document.querySelector('#agent-identity-save')?.parentElement.querySelector('.ok')", 'the saved identity document')
        app.screenshot('agent-identity')
        app.click('#agent-new-chat')
        app.wait("document.querySelector('#composer')", 'the composer of the persona chat')
        app.type_into('#composer', 'persona check')
        app.key('Return')
        app.wait("[...document.querySelectorAll('.message-list .role-assistant')].pop()?.textContent.includes(%s)"
                 % json.dumps('Identity: ' + persona), 'the persona in the system prompt of the chat', 60)
        app.click_text('.sidebar .side-item', 'Scribe')
        app.wait("document.querySelector('#agent-models-title')", "Scribe's page again")

        # Chat with Scribe: a streamed answer from the stand-in, painted as it arrives and stored.
        app.click('#agent-new-chat')
        app.wait("document.querySelector('#composer')", 'the composer of the new chat')
        chat = app.js("return JSON.stringify(document.querySelector('.session').dataset.sessionId)")
        chat_item = f".sidebar .side-item[data-session-id='{chat}']"
        app.type_into('#composer', 'Hello there')
        app.key('Return')
        last = "[...document.querySelectorAll('.message-list .role-assistant')].pop()"
        app.wait(f"{last}?.textContent.includes('Hello from the loopback model.')", 'the streamed answer, stored', 60)
        app.wait(f"{last}?.querySelector('.usage')", 'the usage of the answer')
        expect(app.js("return JSON.stringify(document.querySelector('#composer').value)") == '', 'the composer kept the sent text')
        roles = app.js("return JSON.stringify([...document.querySelectorAll('.message-list .role-label')].map((e) => e.textContent))")
        expect(roles == ['You', 'Scribe'], f'the role labels: {roles}')
        # The first answer names the chat: the generated title reaches the sessions list by itself.
        app.wait(f"document.querySelector({json.dumps(chat_item + ' .side-label')})?.textContent.startsWith('Hello from the loopback')",
                 'the generated title in the sessions list', 30)
        app.screenshot('chat-answer')

        # "Truncate from here" on the answer removes that answer alone; the question, edited and
        # sent again, is answered in its place.
        app.click('.message-list .role-assistant .msg-truncate')
        app.wait("document.querySelector('.dialog')?.textContent.includes('Every earlier message stays')", 'the truncate dialog')
        app.screenshot('chat-truncate-dialog')
        app.click('.dialog .danger')
        app.wait("document.querySelectorAll('.message-list .message').length === 1 && document.querySelector('.message-list .role-user')",
                 'the question kept after the answer was removed', 30)
        app.click('.message-list .role-user .msg-edit')
        app.type_into('.message-list .edit-text', 'Hello again')
        app.click('.message-list .edit-send')
        app.wait(f"{last}?.textContent.includes('Hello from the loopback model.') && "
                 "document.querySelectorAll('.message-list .message').length === 2 && "
                 "document.querySelector('.message-list .role-user .message-body').textContent.trim() === 'Hello again'",
                 'the edited question and its new answer', 60)

        # Copy puts the answer on the clipboard: pasted into the composer with the keyboard, it
        # reads as the answer. Answer again replaces the last answer by a new one under the same
        # question.
        app.click('.message-list .role-assistant .msg-copy')
        app.wait("document.querySelector('.message-list .role-assistant .msg-copy')?.textContent === 'Copied'", 'the copied answer')
        app.screenshot('chat-answer-copied')
        app.click('#composer')
        app.key('ctrl+v')
        app.wait("document.querySelector('#composer').value === 'Hello from the loopback model.'", 'the copied answer pasted')
        app.key('ctrl+a')
        app.key('BackSpace')
        answer_id = app.js(f"return JSON.stringify({last}.dataset.messageId)")
        app.click('.message-list .role-assistant .msg-regenerate')
        app.wait(f"{last}?.dataset.messageId && {last}.dataset.messageId !== {json.dumps(answer_id)} && "
                 f"{last}.textContent.includes('Hello from the loopback model.') && "
                 "document.querySelectorAll('.message-list .message').length === 2", 'the new answer in place of the old one', 60)
        stored = app.js(f"return JSON.stringify((await window.quillmere.invoke('load_chat_session', {{req: {{session_id: {json.dumps(chat)}}}}}))"
                        ".data.messages.map((m) => [m.role, m.content]))")
        expect(stored == [['user', 'Hello again'], ['assistant', 'Hello from the loopback model.']],
               f'the session after Answer again: {stored}')
        app.screenshot('chat-answered-again')

        # A second model of Scribe, from the built-in provider at the stand-in with a key it
        # refuses, picked in the composer for this chat only: the turn says in words where it
        # failed that the key was refused, with the way to the provider's settings; with the key
        # mended, Retry answers in the failed turn's place. The chat then goes back to the default.
        app.js("""const q = window.quillmere;
            await q.invoke('save_provider_config', {input: {provider_id: 'deepseek', label: 'DeepSeek', base_url: %s,
                models: ['deepseek-chat'], default_model: null, enabled: true}});
            await q.invoke('assign_model_to_agent', {input: {agentname: 'scribe', provider_id: 'deepseek', model: 'deepseek-chat'}});
            await q.invoke('set_provider_api_key', {input: {provider_id: 'deepseek', api_key: 'sk-revoked-0000'}});
            return 'null';""" % json.dumps(fake_url))
        app.click_text('.sidebar .side-item', 'Scribe')
        app.wait("document.querySelector('#agent-models-title')", "Scribe's page")
        app.click(chat_item)
        app.wait("document.querySelectorAll('#chat-model option').length === 2", 'the two models of Scribe in the composer')
        app.click('#chat-model')
        app.key('Down')
        app.key('Return')
        app.wait("document.querySelector('#chat-model').value === 'deepseek|deepseek-chat'", 'the second model picked for this chat')
        app.type_into('#composer', 'Still there?')
        app.key('Return')
        app.wait("document.querySelector('.message-list .turn-problem.kind-bad_key #turn-provider-settings')",
                 'the refused key, in words, in its turn', 60)
        app.screenshot('chat-key-refused')
        app.js("await window.quillmere.invoke('set_provider_api_key', {input: {provider_id: 'deepseek', api_key: %s}}); "
               "return 'null'" % json.dumps(FAKE_KEY))
        app.click('.message-list .turn-retry')
        app.wait(f"!document.querySelector('.message-list .turn-problem') && {last}?.textContent.includes('Hello from the loopback model.') && "
                 "document.querySelectorAll('.message-list .message').length === 4", 'the answer of the retried turn', 60)
        app.click('#chat-model')
        app.key('Up')
        app.key('Return')
        app.wait("document.querySelector('#chat-model').value === 'custom/loopback|loopback-chat'", 'the default model again')

        # A provider that is overloaded answers 503 with a pause to wait: while the back end waits
        # to try again, the turn says it is waiting for the provider (told so by the back end, which
        # names the failed attempt); the answer follows and the waiting state is gone.
        app.type_into('#composer', 'busy, are you?')
        app.key('Return')
        app.wait("document.querySelector('.streaming.waiting[data-retry-attempt=\"1\"] .phase:not([hidden])')"
                 "?.textContent.includes('Attempt 2 of 4')",
                 'the turn waiting for the provider, from the back end', 15)
        app.screenshot('chat-waiting-for-provider')
        app.wait(f"!document.querySelector('.streaming') && {last}?.textContent.includes('Hello from the loopback model.') && "
                 "document.querySelectorAll('.message-list .message').length === 6", 'the answer after the wait', 60)

        # Shift+Enter breaks the line; Escape stops a long answer, and what arrived is kept.
        app.type_into('#composer', 'slow')
        app.key('shift+Return')
        subprocess.run(['xdotool', 'type', '--', 'please'], check=True, timeout=10)
        app.wait("document.querySelector('#composer').value === 'slow\\nplease'", 'the line break in the composer')
        app.key('Return')
        app.wait("document.querySelector('.streaming .message-body')?.textContent.includes('word5')", 'the long answer streaming', 60)
        app.screenshot('chat-streaming')
        app.key('Escape')
        app.wait("!document.querySelector('.streaming')", 'the stopped answer, stored', 30)
        app.wait("document.querySelector('.message-list .stop-marker')", 'the stopped answer marked as stopped')
        stopped = app.js(f"return JSON.stringify({last}.querySelector('.message-body').textContent)")
        expect('word1' in stopped and 'word400' not in stopped, f'the stopped answer: {stopped[:80]}…')

        # A long answer keeps arriving while another session is on screen, and is there on return.
        app.type_into('#composer', 'slow once more')
        app.key('Return')
        app.wait("document.querySelector('.streaming .message-body')?.textContent.includes('word3')", 'the second long answer', 60)
        app.search_sessions('Hostile')
        app.click_text('.sidebar .side-label', 'Hostile answers')
        app.wait("document.querySelector('.messages .katex')", 'the other session')
        app.type_into('.side-search', '')
        app.click(chat_item)
        app.wait(f"{last}?.textContent.includes('word400')", 'the whole answer after coming back', 60)
        app.screenshot('chat-after-switch')

        # Tools: on Scribe's page the sandboxed file plugin is switched on; a message asking for a
        # tool makes the stand-in call the first offered tool, whose card shows the call and the
        # dispatcher's result (the page binds no folder to the chat yet, so the result is the
        # truthful denial), and the final answer streams after it.
        app.click_text('.sidebar .side-item', 'Scribe')
        fs_switch = "li[data-plugin='sandboxed-fs'] input[role=switch]"
        app.wait(f'document.querySelector({json.dumps(fs_switch)})', 'the file plugin among the switches')
        expect(not app.js(f'return JSON.stringify(document.querySelector({json.dumps(fs_switch)}).checked)'),
               'the file plugin is on before it was switched on')
        app.click(fs_switch)
        app.wait(f'document.querySelector({json.dumps(fs_switch)}).checked && !document.querySelector({json.dumps(fs_switch)}).disabled',
                 'the file plugin switched on and saved')
        # The task plugin, bound to every new agent, would offer its tools first: off for now.
        tm_switch = "li[data-plugin='task-manager'] input[role=switch]"
        expect(app.js(f'return JSON.stringify(document.querySelector({json.dumps(tm_switch)})?.checked)'),
               'the task plugin is not on for a new agent')
        app.click(tm_switch)
        app.wait(f'!document.querySelector({json.dumps(tm_switch)}).checked && !document.querySelector({json.dumps(tm_switch)}).disabled',
                 'the task plugin switched off and saved')
        # So is the desktop assistant, bound first: off too, so the file tool is the one offered first.
        da_switch = "li[data-plugin='desktop-assistant'] > label input[role=switch]"
        expect(app.js(f'return JSON.stringify(document.querySelector({json.dumps(da_switch)})?.checked)'),
               'the desktop assistant among the switches')
        app.wait("document.querySelector('#desktop-switches')", "the desktop assistant's own switches while it is on")
        app.click(da_switch)
        app.wait(f'!document.querySelector({json.dumps(da_switch)}).checked && !document.querySelector({json.dumps(da_switch)}).disabled '
                 "&& !document.querySelector('#desktop-switches')", 'the desktop assistant switched off and saved')
        # And web search, bound on to every new agent, with its approval switches while it is on.
        ws_on = "li[data-plugin='web-search'] > label input[role=switch]"
        expect(app.js(f'return JSON.stringify(document.querySelector({json.dumps(ws_on)})?.checked)'),
               'the web-search plugin is not on for a new agent')
        app.wait("document.querySelector('#web-search-switches')", "the web-search approval switches while it is on")
        app.click(ws_on)
        app.wait(f'!document.querySelector({json.dumps(ws_on)}).checked && !document.querySelector({json.dumps(ws_on)}).disabled '
                 "&& !document.querySelector('#web-search-switches')", 'the web-search plugin switched off and saved')
        app.screenshot('agent-plugins')
        # The vision plugin switched on, with the model that looks at attached images for Scribe's
        # chats (of the loopback provider); stored in its binding.
        vision_switch = "li[data-plugin='vision'] > label input[role=switch]"
        app.click(vision_switch)
        app.wait(f'document.querySelector({json.dumps(vision_switch)}).checked && !document.querySelector({json.dumps(vision_switch)}).disabled',
                 'the vision plugin switched on and saved')
        image_row = "#vision-models form[data-capability='image-vision']"
        app.wait(f"document.querySelector({json.dumps(image_row + ' select')})?.querySelector(\"option[value='custom/loopback']\")",
                 'the loopback provider among the choices')
        app.js(f"const s = document.querySelector({json.dumps(image_row + ' select')}); s.value = 'custom/loopback'; "
               "s.dispatchEvent(new Event('change', {bubbles: true})); return 'null'")
        app.type_into(image_row + ' input.vision-model', 'loopback-chat')
        app.click(image_row + ' .vision-save')
        bindings_of = "(await window.quillmere.invoke('get_agent_plugin_bindings', {input: {agentname: 'scribe'}})).bindings"
        app.wait(f"{bindings_of}.find((b) => b.plugin_id === 'vision')?.capabilities?.some((c) => c.id === 'image-vision' "
                 "&& c.provider_id === 'custom/loopback' && c.model_id === 'loopback-chat')", 'the image model in the binding')
        app.screenshot('agent-vision-models')
        # Scribe's behavioural rules: a style, two traits and a rule of the user's own, saved and
        # shown again when the page is opened anew.
        app.js("const s = document.querySelector('#rules-preset'); s.value = 'Formal'; "
               "s.dispatchEvent(new Event('change', {bubbles: true})); return 'null'")
        app.type_into('#rules-traits', 'curious, dry')
        app.type_into('#rules-custom', 'Cite your sources.')
        app.click('#rules-save')
        app.wait("document.querySelector('#agent-rules .ok')", 'the saved rules')
        rules = app.js("return JSON.stringify(await window.quillmere.invoke('mind_control_load_profile', {agentId: 'scribe'}))")
        expect(rules == {'preset': 'Formal', 'custom_rules': 'Cite your sources.', 'traits': ['curious', 'dry']},
               f'the stored rules: {rules}')
        app.click_text('.sidebar .side-item', 'Veska')
        app.wait("document.querySelector('#rules-preset')?.value === ''", "Veska's rules, none")
        app.click_text('.sidebar .side-item', 'Scribe')
        app.wait("document.querySelector('#rules-preset')?.value === 'Formal' && "
                 "document.querySelector('#rules-traits').value === 'curious, dry'", "Scribe's rules again")
        app.js("document.querySelector('#agent-rules').scrollIntoView({block: 'start'}); return 'null'")
        app.screenshot('agent-rules')
        app.click(chat_item)
        app.wait("document.querySelector('#composer')", 'the chat again')
        app.type_into('#composer', 'Please use a tool')
        app.key('Return')
        card = ".message-list > li:last-child .tool-card"
        app.wait(f"document.querySelector({json.dumps(card)})?.textContent.includes('proto_file_read')", 'the tool card', 60)
        app.wait(f"document.querySelector({json.dumps(card + ' .tool-result')})?.textContent.includes('The workspace sandbox is not up')",
                 "the dispatcher's result on the card")
        app.wait(f"{last}?.querySelector('.message-body').textContent.includes('The tool answered')", 'the answer after the tool')
        app.click(card + ' summary')
        app.wait(f"document.querySelector({json.dumps(card)}).open", 'the tool card open')
        app.screenshot('chat-tool-card')

        # Web search and page fetches.
        web_search_road(app, home, chat_item, last)
        road_office.office_tool_card(app, home, chat_item, switch_off_again)

        # Media generation: an image and a cancelled video on the loopback fal queue.
        media_road(app, home, chat_item, last, media_queue)

        # Tasks: on Scribe's page the task-manager plugin is switched on again and Scribe's task access
        # raised to write; the stand-in's task road makes it call task_create, and the task is in
        # the task list. Assigned to Scribe and run now, the task is answered in its own session and
        # its run settled as completed; a task whose model call fails is settled as failed, in words.
        app.click_text('.sidebar .side-item', 'Scribe')
        app.wait(f'document.querySelector({json.dumps(tm_switch)})', 'the task plugin among the switches')
        app.click(tm_switch)
        app.wait(f'document.querySelector({json.dumps(tm_switch)}).checked && !document.querySelector({json.dumps(tm_switch)}).disabled',
                 'the task plugin switched on and saved')
        app.wait("document.querySelector('#task-scope')?.value === 'read'", "Scribe's task access, read by default")
        app.js("const s = document.querySelector('#task-scope'); s.value = 'write'; s.dispatchEvent(new Event('change', {bubbles: true})); return 'null'")
        app.click('#task-access-save')
        app.wait("document.querySelector('#agent-task-access .ok')", 'the saved task access')
        stored = app.js("return JSON.stringify(await window.quillmere.invoke('task_manager_get_agent_config', {agentname: 'scribe'}))")
        expect(stored == {'events_enabled': True, 'per_workspace': {}, 'scope': 'write'}, f'the stored task access: {stored}')
        app.screenshot('agent-task-access')
        app.click('#agent-new-chat')
        app.wait("document.querySelector('#composer')", 'the composer of the task chat')
        app.type_into('#composer', 'task road Water the plants')
        app.key('Return')
        task_card = ".message-list > li:last-child .tool-card"
        app.wait(f"document.querySelector({json.dumps(task_card)})?.textContent.includes('task_create')", 'the task tool card', 60)
        app.wait(f"document.querySelector({json.dumps(task_card + ' .tool-result')})?.textContent.includes('created with the ceiling ON')",
                 "the task plugin's result on the card", 60)
        app.wait(f"{last}?.querySelector('.message-body').textContent.includes('The tool answered')", 'the answer after the task was created', 60)
        tasks = app.js("return JSON.stringify(await window.quillmere.invoke('task_manager_list', {}))")
        made = [t for t in tasks if t['title'] == 'Water the plants']
        expect(len(made) == 1 and made[0]['ceiling'] == 10, f'the task the agent created: {tasks}')
        task_id = made[0]['id']
        app.js("await window.quillmere.invoke('task_manager_patch', {id: %s, patch: {assignments: [{agentname: 'scribe', role: 'gardener'}]}}); "
               "await window.quillmere.invoke('task_manager_run_now', {id: %s}); return 'null'" % (json.dumps(task_id), json.dumps(task_id)))
        runs_of = "(await window.quillmere.invoke('task_manager_list_runs', {id: %s}))"
        app.wait(f"{runs_of % json.dumps(task_id)}[0]?.outcome_kind === 'completed'", 'the run settled as completed', 60)
        session = app.js("return JSON.stringify((await window.quillmere.invoke('task_manager_get', {id: %s})).session_id)" % json.dumps(task_id))
        answers = app.js("return JSON.stringify((await window.quillmere.invoke('load_chat_session', {req: {session_id: %s}})).data.messages"
                         ".filter((m) => m.role === 'assistant').map((m) => m.content))" % json.dumps(session))
        expect(answers == ['Hello from the loopback model.'], f"the task session's answers: {answers}")
        failing = app.js("return JSON.stringify((await window.quillmere.invoke('task_manager_create', {new: {title: 'refuse on purpose', "
                         "description: '', temporality: 'one_off', always_allow: false, assignments: [{agentname: 'scribe', role: ''}]}})).id)")
        app.js("await window.quillmere.invoke('task_manager_run_now', {id: %s}); return 'null'" % json.dumps(failing))
        app.wait(f"{runs_of % json.dumps(failing)}[0]?.outcome_kind === 'failed'", 'the run of the failing model settled as failed', 60)
        reason = app.js(f"return JSON.stringify({runs_of % json.dumps(failing)}[0].outcome_reason)")
        expect('refuses this on purpose' in reason, f'the reason of the failed run: {reason}')
        # The notices of the two starts are put away (they would cover the session's head).
        app.js("document.querySelectorAll('.notice button').forEach((b) => b.click()); return 'null'")
        app.click(chat_item)
        app.wait("document.querySelector('#composer')", 'the chat again')

        # Companion apps: stand-in command-line servers (MCP servers on the SDK) are on the
        # program's PATH. On Scribe's page the spreadsheet's and the PDF tool's plugins are switched
        # on and one spreadsheet tool off, one by one; an agent's call of a spreadsheet tool shows
        # its arguments and the app's answer on its card, and the PDF tool's script run waits on
        # its card for Allow before it reaches the app.
        app.click_text('.sidebar .side-item', 'Scribe')
        for plugin in ('gridtessel', 'pdftessel'):
            switch = f"li[data-plugin='{plugin}'] > label input[role=switch]"
            app.wait(f'document.querySelector({json.dumps(switch)})', f'the {plugin} plugin among the switches')
            app.click(switch)
            app.wait(f'document.querySelector({json.dumps(switch)}).checked && !document.querySelector({json.dumps(switch)}).disabled',
                     f'the {plugin} plugin switched on and saved')
        app.click('#companion-switches-gridtessel > summary')
        set_cell = "#companion-switches-gridtessel li[data-tool='set_cell'] input[role=switch]"
        app.wait(f'document.querySelector({json.dumps(set_cell)})?.checked', "the spreadsheet's set_cell switch, on")
        app.click(set_cell)
        app.wait(f'!document.querySelector({json.dumps(set_cell)}).checked && !document.querySelector({json.dumps(set_cell)}).disabled',
                 'set_cell switched off and saved')
        stored = app.js("return JSON.stringify((await window.quillmere.invoke('get_agent_plugin_bindings', {input: {agentname: 'scribe'}}))"
                        ".bindings.find((b) => b.plugin_id === 'gridtessel'))")
        expect(stored.get('enabled') is True and stored.get('tool_overrides', {}).get('set_cell', {}).get('enabled') is False,
               f"the spreadsheet's stored binding: {stored}")
        app.screenshot('agent-companion-tools')
        # In a chat of its own, so that the chat above keeps its last answer.
        app.click('#agent-new-chat')
        app.wait("document.querySelector('#composer')", 'the composer of the companion chat')
        app.type_into('#composer', 'companion road gridtessel_read_range {"range":"A1:B2"}')
        app.key('Return')
        app.wait(f"document.querySelector({json.dumps(card)})?.textContent.includes('gridtessel_read_range')", 'the companion tool card', 60)
        app.wait(f"document.querySelector({json.dumps(card + ' .tool-args')})?.textContent.includes('A1:B2')", 'the call\'s arguments on the card')
        app.wait(f"document.querySelector({json.dumps(card + ' .tool-result')})?.textContent.includes('read_range')"
                 f" && document.querySelector({json.dumps(card + ' .tool-result')}).textContent.includes('A1:B2')",
                 "the app's answer on the card", 60)
        app.wait(f"{last}?.querySelector('.message-body').textContent.includes('The tool answered')", 'the answer after the app answered', 60)
        app.click(card + ' summary')
        app.wait(f"document.querySelector({json.dumps(card)}).open", 'the companion tool card open')
        app.screenshot('chat-companion-card')
        app.type_into('#composer', 'companion road pdftessel_js_run {"script":"app.alert(42)"}')
        app.key('Return')
        # While the turn runs its card is on the live answer; the question is the only one shown.
        asking = '.tool-card .tool-ask:not([hidden])'
        app.wait(f"document.querySelector({json.dumps(asking)})?.closest('.tool-card').textContent.includes('pdftessel_js_run')",
                 'the script run asking on its card', 60)
        shown = app.js(f"return JSON.stringify(document.querySelector({json.dumps(asking)}).closest('.tool-card')"
                       ".querySelector('.tool-args').textContent)")
        expect('app.alert(42)' in shown, f'the arguments on the card that asks: {shown}')
        app.screenshot('chat-companion-ask')
        app.click(asking + ' .tool-allow')
        app.wait(f"document.querySelector({json.dumps(card)})?.textContent.includes('pdftessel_js_run')"
                 f" && document.querySelector({json.dumps(card + ' .tool-result')})?.textContent.includes('js_run')"
                 f" && document.querySelector({json.dumps(card + ' .tool-result')}).textContent.includes('app.alert(42)')",
                 "the allowed script run's answer on the card", 60)
        app.click(chat_item)
        app.wait("document.querySelector('#composer')", 'the chat again')

        # The sessions list follows every change at once: a rename, an archive, a session made by
        # a command outside this view (its event), and a deletion.
        app.type_into('.session-head input', 'Loopback talk')
        app.click('#chat-rename')
        app.wait(f"document.querySelector({json.dumps(chat_item + ' .side-label')})?.textContent === 'Loopback talk'",
                 'the new name in the sessions list')
        app.click('#chat-more')
        app.click('#chat-archive')
        app.wait(f"document.querySelector({json.dumps(chat_item)})?.classList.contains('archived')", 'the archived mark in the list')
        app.screenshot('sessions-archived')
        app.click('#chat-more')
        app.wait("document.querySelector('#chat-archive')?.textContent === 'Unarchive'", 'the actions of an archived chat')
        app.screenshot('chat-more-actions')
        app.click('#chat-archive')
        app.wait(f"!document.querySelector({json.dumps(chat_item)})?.classList.contains('archived')", 'the session back from the archive')
        app.js("await window.quillmere.invoke('ensure_chat_session', {req: {session_id: 'made-elsewhere', agentname: 'veska', "
               "label: 'Made elsewhere'}}); return 'null'")
        elsewhere = ".sidebar .side-item[data-session-id='made-elsewhere']"
        app.wait(f'document.querySelector({json.dumps(elsewhere)})', 'the session made elsewhere, in the list')
        app.click(elsewhere)
        app.wait("document.querySelector('.session')?.dataset.sessionId === 'made-elsewhere'", 'the session made elsewhere')
        app.click('#chat-more')
        app.click('#chat-delete')
        app.click('.dialog .danger')
        app.wait(f'!document.querySelector({json.dumps(elsewhere)})', 'the deleted session gone from the list')

        # A workspace.
        app.click('#side-ws button')
        app.wait("document.querySelector('#ws-folder')", 'the workspaces page')
        app.type_into('#ws-folder', 'relative/folder')
        app.click('#ws-create')
        app.wait("document.querySelector('.inline-form .error')?.textContent.includes('absolute')",
                 'the refusal of a relative folder')
        app.type_into('#ws-folder', workspace_folder)
        app.type_into('#ws-name', 'Alpha')
        app.click('#ws-create')
        app.wait("[...document.querySelectorAll('.ws-card strong')].some((e) => e.textContent === 'Alpha')",
                 'the new workspace in the list')
        expect(os.path.isdir(os.path.join(workspace_folder, '.quillmere')), 'the workspace has no marker folder')
        # Veska joins Alpha, with read and write access. Alpha opens from the sidebar.
        app.click_text('.sidebar .side-item[data-workspace] .side-label', 'Alpha')
        app.wait("document.querySelector('.ws-card:nth-child(2) .ws-details')", "Alpha's details")
        app.click(".ws-card:nth-child(2) .ws-details select.member-new-agent")
        for _ in range(3):
            app.key('Down')
        app.key('Return')
        app.wait("document.querySelector(\".ws-card:nth-child(2) .ws-details select[aria-label='Agents']\").value === 'veska'",
                 'Veska chosen')
        app.click(".ws-card:nth-child(2) .ws-details select.member-new-access")
        app.key('Down')
        app.key('Return')
        app.click('.ws-card:nth-child(2) .ws-details .member-add')
        # The member by its display name, its access in words.
        app.wait("[...document.querySelectorAll('.ws-card:nth-child(2) .members li')].some((e) => "
                 "e.querySelector('.member-name').textContent === 'Veska' && "
                 "e.querySelector('select').selectedOptions[0].textContent === 'Can read and write')",
                 'Veska among the members, with read and write access')
        app.screenshot('workspaces')
        # Veska's job description in Alpha, with its label: blank content is refused in words, the
        # saved one is sealed in the workspace's marker folder and its label shown beside Veska.
        jobs = '.ws-card:nth-child(2) .job-descriptions'
        app.wait(f"document.querySelector({json.dumps(jobs + ' .jobs-content')})", 'the job descriptions of Alpha')
        app.js(f"const s = document.querySelector({json.dumps(jobs + ' select.jobs-who')}); s.value = 'veska'; "
               "s.dispatchEvent(new Event('change', {bubbles: true})); return 'null'")
        veska_form = jobs + " form[data-who='veska']"
        app.wait(f"document.querySelector({json.dumps(veska_form + ' .jobs-content')})?.value === ''", "Veska's empty job description")
        app.type_into(veska_form + ' .jobs-label', 'Reviewer')
        app.type_into(veska_form + ' .jobs-content', '   ')
        app.click(veska_form + ' .jobs-save')
        app.wait(f"document.querySelector({json.dumps(jobs + ' .error')})?.textContent.includes('cannot be empty')",
                 'the refusal of a blank job description')
        app.type_into(veska_form + ' .jobs-content', 'Reviews every change before it lands.')
        app.click(veska_form + ' .jobs-save')
        app.wait(f"document.querySelector({json.dumps(jobs + ' .ok')})", 'the saved job description')
        app.wait("[...document.querySelectorAll('.ws-card:nth-child(2) .members li')].some((e) => "
                 "e.querySelector('.member-name').textContent === 'Veska' && e.querySelector('.member-label')?.textContent === 'Reviewer')",
                 "Veska's label among the members")
        sealed = os.path.join(workspace_folder, '.quillmere', 'agents', 'veska', 'JOBDESCRIPTION.md')
        with open(sealed, 'rb') as f:
            expect(b'Reviews every change' not in f.read(), 'the job description is stored in the clear')
        ws_id = app.js("return JSON.stringify((await window.quillmere.invoke('list_recent_workspaces')).find((w) => w.name === 'Alpha').workspace_id)")
        stored = app.js("return JSON.stringify(await window.quillmere.invoke('read_jobdescription', {req: {workspace_id: %s, who: 'veska'}}))"
                        % json.dumps(ws_id))
        expect(stored == {'content': 'Reviews every change before it lands.', 'label': 'Reviewer'}, f'the stored job description: {stored}')
        app.screenshot('workspace-job-descriptions')

        # Files: the editor plugin switched on for Scribe, a new chat of Scribe bound to Alpha's
        # folder. The stand-in reads notes.txt (its card shows the first lines), proposes an edit
        # that the card shows as a diff and the user allows (the file on disk changes), then
        # writes outside the folder: the user allows it, the sandbox refuses it in words and
        # nothing is written there. The chat's file activity lists the three operations.
        notes = os.path.join(workspace_folder, 'notes.txt')
        with open(notes, 'w') as f:
            f.write('a draft note\nsecond line\n')
        outside = os.path.join(home, 'outside', 'escape.txt')
        os.makedirs(os.path.dirname(outside))
        # Alpha's folder is a git repository with everything committed: the folder panel shows its
        # branch and no changed file until the agent's edit.
        git_env = dict(os.environ, GIT_CONFIG_NOSYSTEM='1', GIT_AUTHOR_NAME='Ada', GIT_AUTHOR_EMAIL='ada@example.invalid',
                       GIT_COMMITTER_NAME='Ada', GIT_COMMITTER_EMAIL='ada@example.invalid', HOME=home)
        subprocess.run(['git', 'init', '-q', '-b', 'main'], cwd=workspace_folder, env=git_env, check=True, timeout=30)
        with open(os.path.join(workspace_folder, '.git', 'info', 'exclude'), 'a') as f:
            f.write('.quillmere/\n')  # the program's own marker folder
        for args in (['add', '-A'], ['commit', '-q', '-m', 'first notes']):
            subprocess.run(['git', *args], cwd=workspace_folder, env=git_env, check=True, timeout=30)
        app.click_text('.sidebar .side-item', 'Scribe')
        editor_switch = "li[data-plugin='thimraeditor'] input[role=switch]"
        app.wait(f'document.querySelector({json.dumps(editor_switch)})', 'the editor plugin among the switches')
        app.click(editor_switch)
        app.wait(f'document.querySelector({json.dumps(editor_switch)}).checked && !document.querySelector({json.dumps(editor_switch)}).disabled',
                 'the editor plugin switched on and saved')
        app.js("await window.quillmere.invoke('ensure_chat_session', {req: {session_id: 'file-road', agentname: 'scribe', "
               "label: 'Files'}}); return 'null'")
        files_item = ".sidebar .side-item[data-session-id='file-road']"
        app.wait(f'document.querySelector({json.dumps(files_item)})', 'the files chat in the list')
        app.click(files_item)
        app.wait("document.querySelector('.session')?.dataset.sessionId === 'file-road'", 'the files chat')
        app.wait("document.querySelector('#folders-summary')?.textContent.includes('No folders')", 'a chat without folders says so')
        app.click('#folders-summary')
        app.wait("document.querySelector('#folders-workspace')?.offsetParent", 'the folder controls')
        alpha = app.js("return JSON.stringify([...document.querySelectorAll('#folders-workspace option')]"
                       ".findIndex((o) => o.textContent === 'Alpha'))")
        expect(alpha > 0, 'Alpha is not among the workspaces to bind')
        app.click('#folders-workspace')
        for _ in range(alpha - app.js("return JSON.stringify(document.querySelector('#folders-workspace').selectedIndex)")):
            app.key('Down')
        app.key('Return')
        app.wait("document.querySelector('#folders-workspace').selectedOptions[0].textContent === 'Alpha'", 'Alpha chosen')
        app.click('#folders-bind-workspace')
        app.wait(f"[...document.querySelectorAll('.bound-folder')].some((li) => li.textContent.includes({json.dumps(workspace_folder)}) && "
                 "li.querySelector('.folder-access').textContent === 'read and write')",
                 'the bound workspace folder with its access in words', 30)
        git_line = "document.querySelector('#folders-summary .git-line')"
        app.wait(f"{git_line}?.dataset.branch === 'main' && {git_line}.dataset.changed === '0' && "
                 f"{git_line}.textContent.startsWith('main: 0 changed')", "the repository's branch and counts in the folder panel", 30)
        app.screenshot('chat-folder-bound')
        app.click('#folders-summary')
        app.type_into('#composer', f'Please do the file road {outside}')
        app.key('Return')
        slot_card = '.stream-slot .tool-card:nth-of-type({}) '
        app.wait(f"document.querySelector({json.dumps(slot_card.format(2) + '.tool-ask')})?.hidden === false && "
                 f"[...document.querySelectorAll({json.dumps(slot_card.format(2) + '.tool-diff span')})].map((s) => s.textContent).join('|')"
                 " === '-a draft note|+a final note| second line'", 'the proposed edit as a diff, waiting for the user', 60)
        expect(open(notes).read() == 'a draft note\nsecond line\n', 'the file changed before the user allowed the edit')
        app.wait(f"document.querySelector({json.dumps(slot_card.format(1) + '.tool-preview')})?.textContent.startsWith('a draft note')",
                 "the read's first lines on its card")
        app.screenshot('chat-edit-asks')
        app.click(slot_card.format(2) + '.tool-allow')
        deadline = time.time() + 30
        while open(notes).read() != 'a final note\nsecond line\n':
            expect(time.time() < deadline, f'the allowed edit did not reach the file: {open(notes).read()!r}')
            time.sleep(0.1)
        # The edit is reported by the tool while the turn still waits on the next call: the panel's
        # count follows it.
        app.wait(f"{git_line}?.dataset.changed === '1' && {git_line}.textContent.startsWith('main: 1 changed')",
                 'the changed file counted in the folder panel after the edit', 30)
        app.screenshot('chat-git-line-changed')
        app.wait(f"document.querySelector({json.dumps(slot_card.format(3) + '.tool-ask')})?.hidden === false",
                 'the write outside the folder, waiting for the user', 30)
        app.click(slot_card.format(3) + '.tool-allow')
        stored_card = '.message-list > li:last-child .tool-card:nth-of-type({}) '
        app.wait(f"document.querySelector({json.dumps(stored_card.format(3) + '.tool-denied')})?.textContent.includes('Refused by the sandbox') && "
                 f"{last}?.querySelector('.message-body').textContent.includes('The tool answered')",
                 'the refused write said in words, and the answer after it', 60)
        expect(not os.path.exists(outside), 'the write outside the folder reached the disk')
        # A card that asked stays open as it was while it asked.
        if not app.js(f"return JSON.stringify(document.querySelector({json.dumps(stored_card.format(3))}).open)"):
            app.click(stored_card.format(3) + 'summary')
        app.wait(f"document.querySelector({json.dumps(stored_card.format(3))}).open", 'the refused write card open')
        app.js(f"document.querySelector({json.dumps(stored_card.format(3))}).scrollIntoView(); return 'null'")
        app.screenshot('chat-write-refused')
        app.click('#audit-toggle')
        rows = "[...document.querySelectorAll('.audit-table tbody tr')]"
        app.wait(f"{rows}.some((r) => r.dataset.op === 'Read' && r.textContent.includes({json.dumps(notes)}) && r.classList.contains('audit-allowed')) && "
                 f"{rows}.some((r) => r.dataset.op === 'Write' && r.textContent.includes({json.dumps(notes)}) && r.classList.contains('audit-allowed')) && "
                 f"{rows}.some((r) => r.dataset.op === 'Write' && r.textContent.includes({json.dumps(outside)}) && "
                 "r.querySelector('.audit-outcome').textContent.startsWith('Refused: '))",
                 'the read, the write and the refused write in the file activity', 30)
        app.js("const v = document.querySelector('.audit-view'); v.scrollTop = v.scrollHeight; return 'null'")
        app.screenshot('chat-file-activity')
        app.click('#audit-toggle')
        road_chat.chat_road(app, expect, last)
        road_attach.attach_road(app, home)
        road_cards.cards_road(app, home, workspace_folder, forge_stand_in)

        # The editor window of the bound folder: open the file the agent edited, edit and save it
        # with Ctrl+S, see a change on disk reload it (and asked about over unsaved edits), apply a
        # setting at once, search the folder, and export a Typst document to PDF.
        label = app.js("return JSON.stringify(document.querySelector('.bound-folder .open-in-editor').dataset.window)")
        if not app.js("return JSON.stringify(document.querySelector('.folder-binding').open)"):
            app.click('#folders-summary')
        app.click('.bound-folder .open-in-editor')
        app.window = (label, 'Editor — Alpha')
        deadline = time.time() + 30
        while True:
            try:
                app.wait("document.querySelector('.editor-window .tree-entry')", 'the editor window with its file tree', 30)
                break
            except Failure as e:
                # The window takes a moment to appear; until then the driver knows no such window.
                if 'there is no window' not in str(e) or time.time() > deadline:
                    app.window = None
                    shown = app.js("""return JSON.stringify([...document.querySelectorAll('.error')].map((e) => e.textContent).join(' | ') +
                        ' :: ' + JSON.stringify(document.querySelector('.bound-folder .open-in-editor').getBoundingClientRect()))""")
                    shown += ' :: ' + app.js("""let r;
                        try { await window.quillmere.invoke('plugin:webview|create_webview_window', {options: {label: 'editor-probe', url: 'index.html#editor=%2Ftmp', title: 'Editor probe'}}); r = 'created'; }
                        catch (e) { r = 'error: ' + (e.message || JSON.stringify(e.value) || e); }
                        try { r += ' windows: ' + JSON.stringify(await window.quillmere.invoke('plugin:window|get_all_windows')); } catch (e) { r += ' ' + e.message; }
                        return JSON.stringify(r);""")
                    raise Failure(f'{e}\nThe main window shows:\n{shown}')
                time.sleep(0.2)
        app.click(f'.tree-entry[data-path="{notes}"]')
        app.wait("document.querySelector('#editor-file')?.textContent === 'notes.txt' && "
                 "document.querySelector('.cm-content')?.textContent.includes('a final note')", 'notes.txt in the code editor')
        app.click('.cm-line')
        app.key('ctrl+End')
        subprocess.run(['xdotool', 'type', '--delay', '8', '--', ' by hand'], check=True, timeout=30)
        app.wait("document.querySelector('#editor-dirty')", 'the unsaved edit marked')
        app.key('ctrl+s')
        deadline = time.time() + 20
        while not open(notes).read().endswith(' by hand'):
            expect(time.time() < deadline, f'Ctrl+S did not save the file: {open(notes).read()!r}')
            time.sleep(0.1)
        app.screenshot('editor-saved')
        # A change written by another window reaches this one as fs-changed: reloaded at once.
        app.js(f"await window.quillmere.invoke('app_write_text_file', {{relativePath: {json.dumps(notes)}, content: 'changed elsewhere'}}); return 'null'")
        app.wait("document.querySelector('.cm-content').textContent === 'changed elsewhere'", 'the file reloaded after the change on disk')
        app.click('.cm-line')
        subprocess.run(['xdotool', 'type', '--delay', '8', '--', 'x'], check=True, timeout=30)
        app.wait("document.querySelector('#editor-dirty')", 'the second edit marked')
        app.js(f"await window.quillmere.invoke('app_write_text_file', {{relativePath: {json.dumps(notes)}, content: 'changed again'}}); return 'null'")
        app.wait("document.querySelector('#editor-ask-reload')", 'the question before the unsaved edit is lost')
        app.screenshot('editor-ask-reload')
        app.click('#editor-reload')
        app.wait("document.querySelector('.cm-content').textContent === 'changed again'", 'the file reloaded when asked')
        app.click('#editor-settings summary')
        app.type_into('#editor-font-size', '20')
        app.key('Tab')
        app.wait("getComputedStyle(document.querySelector('.cm-editor')).fontSize === '20px'", 'the font size applied at once')
        app.type_into('#editor-search-query', 'again')
        app.click('#editor-search-go')
        app.wait("document.querySelector('#editor-results .search-hit')?.textContent.includes('notes.txt:1')", 'the match of the search')
        app.screenshot('editor-search-and-settings')
        app.click('#editor-new-file')
        app.type_into('#editor-name', 'report.typ')
        app.click('#editor-name-ok')
        app.wait("document.querySelector('#editor-file')?.textContent === 'report.typ'", 'the new Typst document open')
        app.click('.cm-line')
        # The document shows an image from the assets folder beside it: the window must send it
        # with the export, or the engine fails on the missing file.
        os.makedirs(os.path.join(workspace_folder, 'assets'), exist_ok=True)
        with open(os.path.join(workspace_folder, 'assets', 'dot.png'), 'wb') as f:
            f.write(solid_png(8, b'\x00\x00\x00'))
        subprocess.run(['xdotool', 'type', '--delay', '8', '--', '= Report'], check=True, timeout=30)
        app.key('Return')
        subprocess.run(['xdotool', 'type', '--delay', '8', '--', '#image("assets/dot.png", width: 3cm)'], check=True, timeout=30)
        # The keys reach the editor through the X server; the save and the click below do not
        # wait for them, so the whole text is seen first.
        app.wait("document.querySelector('.cm-content')?.textContent.endsWith('width: 3cm)')", 'the typed document shown')
        app.key('ctrl+s')
        # The export is clicked once the save has come back: a click that lands while the page is
        # busy with the save's round trip can be lost.
        app.wait("!document.querySelector('#editor-dirty') && document.querySelector('#editor-notice')?.textContent === 'Saved.'",
                 'the Typst document saved')
        app.click('#editor-export-pdf')
        app.wait("document.querySelector('#editor-pdf')?.textContent.startsWith('PDF ready: 1 page,')", 'the PDF made', 60)
        # The page is drawn in the window: one canvas, finished, with ink on it (a blank canvas
        # would mean the renderer ran but painted nothing).
        app.wait("document.querySelectorAll('#editor-pdf-pages canvas[data-drawn]').length === 1", 'the PDF page drawn', 60)
        inked = app.js("""const c = document.querySelector('#editor-pdf-pages canvas');
            const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            let dark = 0; for (let i = 0; i < d.length; i += 4) if (d[i] < 128 && d[i + 3] > 0) dark++;
            return JSON.stringify(dark);""")
        expect(int(inked) > 50, f'the drawn PDF page shows no text ({inked} dark pixels)')
        app.screenshot('editor-pdf')
        road_everyday.editor_pdf_zoom(app)
        expect(open(os.path.join(workspace_folder, 'report.typ')).read() == '= Report\n#image("assets/dot.png", width: 3cm)',
               'the Typst document was not saved')

        # Saved where the user picks, through the native save dialog: the file is the PDF made.
        saved_pdf = os.path.join(home, 'report-saved.pdf')
        app.click('#editor-save-pdf')
        app.choose_file('Save As', saved_pdf, field_key='ctrl+a')
        app.wait(f"document.querySelector('#editor-notice')?.textContent.includes({json.dumps(saved_pdf)})", 'the PDF saved where chosen')
        pdf_text = subprocess.run(['pdftotext', saved_pdf, '-'], capture_output=True, text=True, timeout=30).stdout
        expect('Report' in pdf_text, f'the saved PDF does not hold the document: {pdf_text!r}')
        # Rename and delete in the file tree reach the disk.
        report = os.path.join(workspace_folder, 'report.typ')
        final = os.path.join(workspace_folder, 'final.typ')
        app.click(f'.tree-entry[data-path="{report}"]')
        app.click('#editor-rename')
        app.type_into('#editor-name', 'final.typ')
        app.click('#editor-name-ok')
        final_entry = json.dumps(f'.tree-entry[data-path="{final}"]')
        app.wait(f'document.querySelector({final_entry})', 'the renamed document in the tree')
        expect(os.path.exists(final) and not os.path.exists(report), 'the rename did not reach the disk')
        app.click(f'.tree-entry[data-path="{final}"]')
        app.click('#editor-delete')
        app.click('#editor-delete-yes')
        app.wait(f'!document.querySelector({final_entry})', 'the deleted document gone from the tree')
        expect(not os.path.exists(final), 'the delete did not reach the disk')
        road_everyday.editor_markdown(app)
        road_lsp.editor_language_servers(app, workspace_folder)
        # Closed from the main window (a page cannot answer once its own window has gone).
        editor_label = app.window[0]
        app.window = None
        app.js(f"await window.quillmere.invoke('plugin:window|close', {{label: {json.dumps(editor_label)}}}); return 'null'")
        app.wait(f"await window.quillmere.invoke('plugin:window|get_all_windows').then((w) => !w.includes({json.dumps(editor_label)}))",
                 'the editor window closed')
        app.click('#folders-summary')
        with open(notes, 'w') as f:
            f.write('a final note\nsecond line\n')
        shutil.rmtree(os.path.join(workspace_folder, 'assets'))

        # A second chat bound by hand to a folder that is then removed and replaced by a link loop,
        # so that no sandbox child can start for it (a folder only removed is still bound: its
        # rule is skipped). After the reload below its panel still shows the folder, marked as not
        # confirmed with the error, and offers Unbind.
        gone_folder = os.path.join(home, 'Projects', 'gone')
        os.makedirs(gone_folder)
        app.js("await window.quillmere.invoke('ensure_chat_session', {req: {session_id: 'gone-road', agentname: 'scribe', "
               "label: 'Gone'}}); return 'null'")
        gone_item = ".sidebar .side-item[data-session-id='gone-road']"
        app.click(gone_item)
        app.wait("document.querySelector('.session')?.dataset.sessionId === 'gone-road'", 'the second files chat')
        app.click('#folders-summary')
        app.type_into('#folders-path', gone_folder)
        app.click('#folders-bind-folder')
        app.wait(f"[...document.querySelectorAll('.bound-folder')].some((li) => li.textContent.includes({json.dumps(gone_folder)}))",
                 'the folder bound by hand', 30)
        app.click('#folders-summary')
        os.rmdir(gone_folder)
        os.symlink(gone_folder, gone_folder)
        app.click(files_item)
        app.wait("document.querySelector('.session')?.dataset.sessionId === 'file-road'", 'the files chat again')

        # A reload of the page keeps the chat's folders: the panel shows Alpha's folder again once
        # the back end has confirmed the binding, and the agent's tools still work in it (the
        # command run below runs in the bound folder).
        app.js("setTimeout(() => location.reload(), 50); return 'null'")
        time.sleep(1)
        app.wait("document.querySelector('.session')?.dataset.sessionId === 'file-road' && document.querySelector('#composer')",
                 'the files chat after a reload', 30)
        app.wait(f"[...document.querySelectorAll('.bound-folder')].some((li) => li.textContent.includes({json.dumps(workspace_folder)}) && "
                 "li.querySelector('.folder-access').textContent === 'read and write') && "
                 "document.querySelector('#folders-summary').textContent.includes('Alpha') && "
                 "document.querySelector('.folder-binding').getAttribute('aria-busy') === 'false' && "
                 "document.querySelector('#folders-workspace').selectedOptions[0]?.textContent === 'Alpha'",
                 "the bound workspace folder in the panel after a reload, and Alpha in the drop-down", 30)
        app.click('#folders-summary')
        app.screenshot('chat-folders-after-reload')
        app.click('#folders-summary')

        # The second chat's folder could not be checked: it is shown as not confirmed, and Unbind
        # leaves the back end holding nothing for the chat.
        app.click(gone_item)
        app.wait("document.querySelector('.session')?.dataset.sessionId === 'gone-road'", 'the second files chat after a reload')
        app.wait(f"[...document.querySelectorAll('.bound-folder')].some((li) => li.textContent.includes({json.dumps(gone_folder)})) && "
                 "document.querySelector('#folders-summary').textContent.includes('not confirmed') && "
                 "document.querySelector('.folders-unconfirmed')?.textContent.includes('symbolic links') && "
                 "document.querySelector('#folders-unbind') && !document.querySelector('#folders-unbind').disabled",
                 'the unchecked folder shown as not confirmed, with Unbind', 30)
        app.click('#folders-summary')
        app.screenshot('chat-folders-unconfirmed')
        app.click('#folders-unbind')
        app.wait("document.querySelector('#folders-summary').textContent.includes('No folders') && "
                 "!document.querySelector('.folders-unconfirmed') && !document.querySelector('.bound-folder')", 'the chat unbound')
        held = app.js("return JSON.stringify(await window.quillmere.invoke('elevate_binding', {agentId: 'scribe', sessionId: 'gone-road', "
                      f"additionalPath: {json.dumps(workspace_folder)}}}).then(() => 'still bound', (e) => String((e && e.message) || e)))")
        expect('no current binding to elevate' in held, f'the back end still binds the chat after Unbind: {held}')
        app.click('#folders-summary')
        os.unlink(gone_folder)
        app.click(files_item)
        app.wait("document.querySelector('.session')?.dataset.sessionId === 'file-road' && document.querySelector('#composer')",
                 'the files chat after the second one', 30)

        # A command run: the stand-in asks for shell_run in the chat bound to Alpha; once the user
        # allows it on its card, its output streams into the card while it runs, and the stored
        # card says how it ended.
        app.type_into('#composer', 'Please do the run road echo first-line; sleep 3; echo second-line')
        app.key('Return')
        run_card = '.stream-slot .tool-card '
        app.wait(f"document.querySelector({json.dumps(run_card + '.tool-ask')})?.hidden === false", 'the command run asking', 60)
        app.click(run_card + '.tool-allow')
        app.wait(f"document.querySelector({json.dumps(run_card + '.run-output')})?.textContent.includes('first-line') && "
                 f"document.querySelector({json.dumps(run_card + '.run-status')})?.dataset.state === 'running' && "
                 f"!document.querySelector({json.dumps(run_card + '.run-stop')}).hidden",
                 'the first line of the output on the card while the command runs', 30)
        expect('second-line' not in app.js(f"return JSON.stringify(document.querySelector({json.dumps(run_card + '.run-output')}).textContent)"),
               'the card showed the whole output only once the command had ended')
        app.screenshot('chat-run-streaming')
        app.wait(f"{last}?.querySelector('.tool-card .run-status')?.dataset.state === 'done' && "
                 f"{last}.querySelector('.tool-card .tool-result').textContent.includes('second-line') && "
                 f"{last}.querySelector('.message-body').textContent.includes('The tool answered')",
                 'the ended run with its exit code on the stored card, and the answer after it', 60)
        app.js(f"{last}.querySelector('.tool-card .run-status').scrollIntoView({{block: 'end'}}); return 'null'")
        app.screenshot('chat-run-done')
        # A run stopped from its card: its processes are killed and the model is told.
        app.type_into('#composer', 'Please do the run road sleep 47; echo never-printed')
        app.key('Return')
        app.wait(f"document.querySelector({json.dumps(run_card + '.tool-ask')})?.hidden === false", 'the second run asking', 60)
        app.click(run_card + '.tool-allow')
        app.wait(f"document.querySelector({json.dumps(run_card + '.run-stop')})?.hidden === false", 'the Stop of the running command', 30)
        deadline = time.time() + 20
        while subprocess.run(['pgrep', '-f', 'sleep 47'], capture_output=True).returncode != 0:
            expect(time.time() < deadline, 'the command never started')
            time.sleep(0.1)
        app.click(run_card + '.run-stop')
        app.wait(f"{last}?.querySelector('.tool-card .tool-result')?.textContent.startsWith('Stopped by the user') && "
                 f"{last}.querySelector('.message-body').textContent.includes('The tool answered')",
                 'the stop on the stored card, and the answer after it', 60)
        deadline = time.time() + 10
        while subprocess.run(['pgrep', '-f', 'sleep 47'], capture_output=True).returncode == 0:
            expect(time.time() < deadline, 'the stopped command still runs')
            time.sleep(0.1)

        # An agent's interactive shell: once allowed, it is in the terminals panel with what it
        # printed, read-only until the user takes it over, and then it takes the user's keys.
        app.type_into('#composer', 'Please do the shell road echo agent-$((6*7))')
        app.key('Return')
        app.wait(f"document.querySelector({json.dumps(run_card + '.tool-ask')})?.hidden === false", 'the agent shell asking', 60)
        app.click(run_card + '.tool-allow')
        app.wait(f"{last}?.querySelector('.tool-card .tool-result')?.textContent.includes('pty_id') && "
                 f"{last}.querySelector('.message-body').textContent.includes('The tool answered')",
                 'the agent shell opened, and the answer after it', 60)
        app.click('#nav-terminals')
        app.wait("document.querySelector('#terminal-folder')", 'the terminals panel', 30)
        agent_host = ".terminal-host[data-read-only='1']"
        agent_text = f"document.querySelector({json.dumps(agent_host + ' .xterm-rows')})?.textContent ?? ''"
        app.wait(f"{agent_text}.includes('agent-42')", "the agent shell's output in the panel, read-only", 30)
        app.screenshot('terminal-agent-shell')
        app.click(agent_host)
        subprocess.run(['xdotool', 'type', '--delay', '20', '--', 'zqzq'], check=True, timeout=30)
        time.sleep(1)
        expect('zqzq' not in app.js(f'return JSON.stringify({agent_text})'), "keys reached the agent's shell before it was taken over")
        # A page loaded anew (as after its process ended) shows the agent's shell again, with what
        # it printed: the panel asks the back end for the agents' shells.
        app.js("setTimeout(() => location.reload(), 50); return 'null'")
        time.sleep(1)
        app.wait("document.querySelector('[data-screen=\"main\"]') && document.querySelector('#nav-terminals')", 'the main frame after a reload', 30)
        app.click('#nav-terminals')
        app.wait(f"{agent_text}.includes('agent-42')", "the agent shell in the panel again after a reload", 30)
        app.click('.terminal-take-over')
        app.wait("document.querySelector(\".terminal-host[data-read-only='0']\")", 'the agent shell taken over')
        app.click('.terminal-host')
        subprocess.run(['xdotool', 'type', '--delay', '20', '--', 'echo taken-$((2+3))'], check=True, timeout=30)
        app.key('Return')
        app.wait("document.querySelector('.terminal-host .xterm-rows').textContent.includes('taken-5')",
                 'the command typed into the taken-over shell, run', 30)
        app.click('.terminal-tab.active .terminal-close')
        app.wait("!document.querySelector('.terminal-host')", 'the agent shell closed')

        # Terminals: a shell of the user's in Alpha's folder; a command typed into it echoes back,
        # and the terminal follows the window's size (the shell is told the new size).
        at = app.js(f"return JSON.stringify([...document.querySelectorAll('#terminal-folder option')]"
                    f".findIndex((o) => o.value === {json.dumps(workspace_folder)}))")
        expect(at > 0, "Alpha's folder is not among the terminal's folders")
        app.click('#terminal-folder')
        for _ in range(at):
            app.key('Down')
        app.key('Return')
        app.wait(f"document.querySelector('#terminal-folder').value === {json.dumps(workspace_folder)}", "Alpha's folder chosen")
        app.click('#terminal-new')
        host = '.terminal-host'
        app.wait(f"document.querySelector({json.dumps(host + ' .xterm-rows')})?.textContent.trim().length > 0", 'the shell prompt', 30)
        screen_text = f"document.querySelector({json.dumps(host + ' .xterm-rows')}).textContent"
        app.click(host)
        subprocess.run(['xdotool', 'type', '--delay', '20', '--', 'echo e2e-$((40+2)) && pwd'], check=True, timeout=30)
        app.key('Return')
        app.wait(f"{screen_text}.includes('e2e-42') && {screen_text}.includes({json.dumps(workspace_folder)})",
                 'the echo and the folder in the terminal', 30)
        app.screenshot('terminal-echo')
        before = app.js(f"return JSON.stringify(document.querySelector({json.dumps(host)}).dataset.cols)")
        size = app.js('return JSON.stringify([innerWidth, innerHeight])')
        app.resize(size[0] + 160, size[1])
        app.wait(f"document.querySelector({json.dumps(host)}).dataset.cols !== {json.dumps(before)}", 'the terminal wider', 20)
        cols = app.js(f"return JSON.stringify(document.querySelector({json.dumps(host)}).dataset.cols)")
        rows = app.js(f"return JSON.stringify(document.querySelector({json.dumps(host)}).dataset.rows)")
        app.click(host)
        subprocess.run(['xdotool', 'type', '--delay', '20', '--', 'stty size'], check=True, timeout=30)
        app.key('Return')
        app.wait(f"{screen_text}.includes({json.dumps(f'{rows} {cols}')})", f'the shell told its new size {rows}x{cols}', 20)
        app.screenshot('terminal-resized')
        # A page loaded anew shows the user's terminal again, with what it printed, and it still
        # takes keys and echoes them.
        app.js("setTimeout(() => location.reload(), 50); return 'null'")
        time.sleep(1)
        app.wait("document.querySelector('[data-screen=\"main\"]') && document.querySelector('#nav-terminals')", 'the main frame after a reload', 30)
        app.click('#nav-terminals')
        user_rows = json.dumps(host + "[data-read-only='0'] .xterm-rows")
        app.wait(f"document.querySelector({user_rows})?.textContent.includes('e2e-42')",
                 "the user's terminal with its output again after a reload", 30)
        app.click(host)
        subprocess.run(['xdotool', 'type', '--delay', '20', '--', 'echo back-$((3+4))'], check=True, timeout=30)
        app.key('Return')
        app.wait(f"{screen_text}.includes('back-7')", "the command typed into the user's terminal after a reload, run", 30)
        app.click('.terminal-close')
        app.wait("!document.querySelector('.terminal-host')", 'the terminal closed')
        app.resize(size[0], size[1])

        road_desktop.desktop_integration(app, home, chat_item)
        road_windows.windows_settings(app)

        # Tasks: a task for Scribe made in the form, every hour from now on, listed with its agent
        # and schedule; paused and resumed; "Run now" starts a run, announced in the page, that
        # Scribe answers in the task's session: the history shows it finished and leads to that
        # session, which holds the loopback model's answer.
        app.click('#nav-tasks')
        app.wait("document.querySelector('[data-view=\"tasks\"]') && document.querySelector('#task-new')", 'the tasks screen')
        app.click('#task-new')
        app.type_into('#task-title', 'Morning digest')
        app.type_into('#task-instructions', 'Summarise the notes.')
        for name in app.js("return JSON.stringify([...document.querySelectorAll('.task-agents input:checked')].map((i) => i.value))"):
            app.click(f".task-agents input[value='{name}']")
        app.click(".task-agents input[value='scribe']")
        app.click("input[name='task-kind'][value='interval']")
        app.wait("document.querySelector('#task-unit')?.value === 'hours' && document.querySelector('#task-start')?.value",
                 'the interval schedule in the form')
        app.screenshot('task-form')
        app.click('#task-save')
        digest = "[...document.querySelectorAll('.task-card')].find((c) => c.querySelector('.task-title').textContent === 'Morning digest')"
        app.wait(f"{digest}?.dataset.status === 'active' && {digest}.textContent.includes('Scribe') && "
                 f"{digest}.textContent.includes('every hour')", 'the new task in the list with its agent and schedule', 30)
        card_of = f".task-card[data-task-id='{app.js(f'return JSON.stringify({digest}.dataset.taskId)')}']"
        app.screenshot('tasks-list')
        app.click(card_of + ' .task-pause')
        app.wait(f"document.querySelector({json.dumps(card_of)})?.dataset.status === 'paused' && "
                 f"document.querySelector({json.dumps(card_of + ' .task-resume')})", 'the paused task', 30)
        expect(app.js(f"return JSON.stringify(document.querySelector({json.dumps(card_of + ' .task-run-now')}).disabled)"),
               'a paused task can be run now')
        app.screenshot('task-paused')
        app.click(card_of + ' .task-resume')
        app.wait(f"document.querySelector({json.dumps(card_of)})?.dataset.status === 'active'", 'the resumed task', 30)
        app.click(card_of + ' .task-run-now')
        app.wait("[...document.querySelectorAll('.notice.info')].some((n) => n.textContent.includes('The task “Morning digest” started'))",
                 'the started task announced in the page')
        app.wait(f"document.querySelector({json.dumps(card_of + ' .run-list .run')})?.dataset.outcome === 'completed' && "
                 f"document.querySelector({json.dumps(card_of)}).textContent.includes('1 runs') && "
                 f"document.querySelector({json.dumps(card_of + ' .run-session')})", 'the finished run in the task history', 60)
        app.screenshot('task-run-history')
        app.js("document.querySelectorAll('.notice button').forEach((b) => b.click()); return 'null'")
        app.click(card_of + ' .run-session')
        app.wait("document.querySelector('.session')?.dataset.sessionId.startsWith('task-') && "
                 "[...document.querySelectorAll('.message-list .role-assistant')].some((m) => m.textContent.includes('Hello from the loopback model.'))",
                 "the loopback model's answer in the task's session", 30)
        app.screenshot('task-session')

        # Calendar: a weekly event made in the form; in the next month it shows every week, and
        # one occurrence skipped leaves its gap while the others stay.
        app.click('#nav-calendar')
        app.wait("document.querySelector('[data-view=\"calendar\"] .cal-grid.month .cal-day')", 'the calendar month')
        app.click('#event-new')
        app.type_into('#event-title', 'Weekly review')
        app.click('#event-repeat')
        app.key('Down')
        app.key('Down')
        app.key('Return')
        app.wait("document.querySelector('#event-repeat').value === 'weekly'", 'the weekly repeat chosen')
        app.screenshot('event-form')
        app.click('#event-save')
        app.wait("!document.querySelector('.event-editor') && document.querySelector('.cal-event')", 'the new event in the month', 30)
        app.click('#cal-next')
        app.wait("document.querySelectorAll('.cal-day:not(.other-month) .cal-event').length >= 4", 'the weekly occurrences of the next month', 30)
        shown = app.js("return JSON.stringify([...document.querySelectorAll('.cal-event')].map((e) => e.closest('.cal-day').dataset.day))")
        app.screenshot('calendar-month')
        app.click(f".cal-day[data-day='{shown[1]}'] .cal-event")
        app.wait("document.querySelector('#occurrence-skip')", 'the editor of one occurrence')
        app.screenshot('calendar-occurrence')
        app.click('#occurrence-skip')
        left = [shown[0]] + shown[2:]
        app.wait(f"!document.querySelector(\".cal-day[data-day='{shown[1]}'] .cal-event\") && "
                 f"JSON.stringify([...document.querySelectorAll('.cal-event')].map((e) => e.closest('.cal-day').dataset.day)) === {json.dumps(json.dumps(left, separators=(',', ':')))}",
                 'the gap of the skipped occurrence, the others kept', 30)
        app.screenshot('calendar-gap')
        app.click('#cal-week')
        app.wait("document.querySelector('.cal-grid.week') && document.querySelectorAll('.cal-grid.week .cal-day').length === 7", 'the week view')
        app.screenshot('calendar-week')
        road_everyday.everyday_road(app, home, task_agent='scribe')

        # Access: a standard folder granted to Home, and the file access and a path rule of the
        # Home's member agent in its workspace.
        app.click('#nav-settings')
        app.wait("[...document.querySelectorAll('#grants-title ~ ul label')].some((l) => l.textContent.startsWith('Documents'))",
                 'the Home grant candidates')
        # The catalogue above the grants loads on its own time and moves them down: the click waits for it.
        app.wait("document.querySelectorAll('.catalog-table tbody tr').length > 10", 'the model catalogue', 30)
        app.click("#grants-title ~ ul li:first-child input")
        app.wait("document.querySelector('#grants-title ~ ul li:first-child input').checked", 'the Documents grant')
        # A standard folder that does not exist says so and how to mend it; made, it can be granted.
        absent = app.js("return JSON.stringify((await window.quillmere.invoke('list_os_grant_candidates', {}))"
                        ".find((c) => !c.exists) ?? null)")
        expect(absent is not None, 'every standard folder exists in the test home')
        row = f"[...document.querySelectorAll('#grants-title ~ ul li')].find((li) => li.textContent.includes({json.dumps(absent['path'])}))"
        app.wait(f"{row}?.querySelector('.grant-missing') && {row}.querySelector('input').disabled", 'the missing folder explained')
        app.screenshot('home-grants')
        os.makedirs(absent['path'], exist_ok=True)
        app.js(f"{row}.querySelector('.grant-recheck').setAttribute('data-e2e-recheck', '1'); return 'null'")
        app.click('[data-e2e-recheck]')
        app.wait(f"[...document.querySelectorAll('#grants-title ~ ul li')].some((li) => li.querySelector('label').textContent.trim() === "
                 f"{json.dumps(absent['name'])} && !li.querySelector('input').disabled && !li.querySelector('.grant-missing'))",
                 'the folder, once made, ready to be granted')
        app.click('.sidebar li:nth-child(3) .side-item')  # Veska, a member of Alpha
        app.wait("document.querySelector('#agent-access-title ~ ul select')?.value === 'read_write'",
                 "Veska's workspace access")
        app.click('#agent-access-title ~ ul select')
        app.key('Up')
        app.key('Return')
        app.wait("document.querySelector('#agent-access-title ~ ul select').value === 'read_only'", 'file access read only', 30)
        app.type_into("#agent-access-title ~ ul input[placeholder^='Pattern']", '*.env')
        app.click("#agent-access-title ~ ul .row button")
        app.wait("[...document.querySelectorAll('#agent-access-title ~ ul code')].some((c) => c.textContent === '*.env')",
                 'the new path rule')
        app.screenshot('agent-access')

        # The keyboard shortcuts are the user's: New chat moved to Ctrl+J in the settings is kept
        # in the shortcuts preference beside the apps offered in chats, named in the tooltips, and
        # opens a chat with the composer focused; keys another action holds are refused in words.
        app.click('#nav-settings')
        change = "li[data-action='new_chat'] .key-change"
        app.click(change)
        app.wait(f"document.querySelector({json.dumps(change)}).textContent === 'Press the keys…'", 'the shortcut waiting for its keys')
        app.key('ctrl+k')
        app.wait("[...document.querySelectorAll('.notice')].some((n) => n.textContent.includes('Ctrl+K is already the shortcut'))",
                 'the refusal of keys another action holds')
        app.js("document.querySelectorAll('.notice button').forEach((b) => b.click()); return 'null'")
        app.click(change)
        app.key('ctrl+j')
        app.wait("document.querySelector(\"li[data-action='new_chat'] kbd\").textContent === 'Ctrl+J' && "
                 "document.querySelector(\"li[data-action='new_chat'] .key-reset\")", 'New chat on Ctrl+J')
        stored = app.js("return JSON.stringify(await window.quillmere.invoke('get_chat_app_shortcuts', {}))")
        expect(stored == ['keys:new_chat=Ctrl%2BJ', 'code-editor', 'onlyoffice', 'thunderbird', 'thimra-calendar'],
               f'the stored shortcuts preference: {stored}')
        expect(app.js("return JSON.stringify(document.querySelector('#pref-shortcuts').value)") ==
               'code-editor\nonlyoffice\nthunderbird\nthimra-calendar', 'the apps offered in chats after the keys changed')
        app.js("document.querySelector('#settings-keys').scrollIntoView({block: 'center'}); return 'null'")
        app.screenshot('settings-shortcut-changed')
        sessions_before = app.js("return JSON.stringify(document.querySelectorAll('.sidebar .side-item[data-session-id]').length)")
        app.click('#settings-keys')
        app.key('ctrl+j')
        app.wait("document.querySelector('.session') && document.activeElement === document.querySelector('#composer')",
                 'the new chat opened by Ctrl+J')
        app.wait(f"document.querySelectorAll('.sidebar .side-item[data-session-id]').length === {sessions_before + 1}",
                 'the chat opened by Ctrl+J in the sessions list')

        companion_apps(app, home)
        companion_live(app, home, stand_in)
        road_settings.installer_unreachable(app, home)
        road_files.files_road(app, home)
        road_local_chat.local_chat(app, local_hub, local_spec, home, 'Scribe')
        road_voice.voice_road(app, home)
        road_read_aloud.read_aloud_road(app, home)
        road_device.device_road(app, home, device_stand_in)
        road_device.agent_run(app, device_stand_in)
        road_voice_settings.voice_settings_road(app, home)

        def start_again():
            app.start({**companion_path, 'QUILLMERE_E2E_MEDIA_CA': media_queue.cert, **forge_stand_in.env})
            app.wait("document.querySelector('[data-screen=\"lock\"]')", 'the lock screen after a restart')
            app.type_into('#lock-password', 'analytical engine 1843')
            app.key('Return')
            app.wait("document.querySelector('[data-screen=\"main\"]')", 'the main frame after the restart', 30)
        road_models.models_road(app, home, start_again)
        road_mail.mail_settings(app, home)
        road_mail_duty.duty_road(app, home)
        road_mail_route.route_road(app, home, 'scribe')

        # Password change, with its outcome.
        app.click('#nav-settings')
        app.type_into('#pw-current', 'analytical engine 1843')
        app.type_into('#pw-new', 'difference engine 1822')
        app.type_into('#pw-again', 'difference engine 1822')
        app.click('#pw-submit')
        app.wait("document.querySelector('.settings .ok[role=status]')?.textContent.includes('Password changed')",
                 'the password change outcome', 60)
        app.screenshot('settings')
        narrow_windows(app, home)

        # In German, whose texts run longest of the five languages, the settings and a chat fit
        # the smallest window: nothing wider than its column, the role labels in German.
        app.click('#nav-settings')
        app.click('#pref-language')
        for _ in range(3):
            app.key('Down')
        app.key('Return')
        app.wait("document.documentElement.lang === 'de' && document.querySelector('#settings-keys')?.textContent === 'Tastenkürzel'",
                 'the settings in German')
        road_settings.german_side_list(app)
        road_files.german(app)
        road_backup.german_section(app)
        road_desktop.german_section(app)
        road_windows.german_section(app)
        road_git.german_git(app)
        road_forges.german_forges(app)
        road_office.german_office(app)
        road_mail.german_mail(app)
        road_mail_duty.german(app)
        road_mail_route.german(app)
        road_voice.german(app)
        road_device.german(app, device_stand_in)
        road_voice_settings.german(app)
        app.resize(320, 300)
        app.js("document.querySelector('#settings-keys').scrollIntoView({block: 'start'}); return 'null'")
        app.check_layout('settings-german-narrowest')
        app.click(chat_item)
        app.wait("[...document.querySelectorAll('.message-list .role-label')].some((e) => e.textContent === 'Sie')",
                 'the chat in German')
        app.check_layout('chat-german-narrowest')
        app.resize(560, 1080)
        road_read_aloud.german(app)
        road_read_aloud.german_call(app, home)
        road_chat.german_cards(app, expect, files_item)
        road_attach.german(app, home)
        road_cards.german_cards(app)
        app.click('#nav-settings')
        app.click('#pref-language')
        for _ in range(3):
            app.key('Up')
        app.key('Return')
        app.wait("document.documentElement.lang === 'en'", 'the settings in English again')

        # Log out; a wrong password is answered in words, cleared and focused.
        app.click('#nav-logout')
        # "Ask before logging out" is on by default: the question comes first.
        app.wait("document.querySelector('.dialog')?.textContent.includes('Log out?')", 'the question before logging out')
        app.click('.dialog .danger')
        app.wait("document.activeElement === document.querySelector('#lock-password')", 'the focus on the password after logout')
        road_everyday.lock_steps(app, 'analytical engine 1843', 'difference engine 1822')
        app.wait("[...document.querySelectorAll('.sidebar .side-item')].some((e) => e.textContent === 'Scribe')",
                 'the new agent after login')
        app.stop()

        # A restart (with the system's dark theme) opens on the lock screen; the new password
        # opens the same data.
        app.start({'GTK_THEME': 'Adwaita:dark', **companion_path})
        app.wait("document.querySelector('[data-screen=\"lock\"]')", 'the lock screen after a restart')
        # The window comes back at the size it had when the program ended.
        app.wait('innerWidth === 560 && innerHeight === 1080', 'the window at its size of the last run')
        app.wait("matchMedia('(prefers-color-scheme: dark)').matches && "
                 "getComputedStyle(document.querySelector('.window')).backgroundColor === 'rgb(22, 21, 31)'",
                 'the dark colours of the system setting')
        app.screenshot('lock-after-restart-dark')
        app.type_into('#lock-password', 'difference engine 1822')
        app.key('Return')
        app.wait("document.querySelector('[data-screen=\"main\"]')", 'the main frame after the restart', 30)
        road_everyday.landing_after_restart(app)
        app.wait("[...document.querySelectorAll('.sidebar li')].some((e) => e.textContent === 'Alpha')",
                 'the workspace after the restart')
        # The chosen keys came back with the preference: the tooltip names them.
        app.click_text('.sidebar .side-item', 'Scribe')
        app.wait("document.querySelector('#agent-new-chat')?.title === 'New chat (Ctrl+J)'", 'Ctrl+J for New chat after the restart')
        # The chat from before the restart and the password change reads as it was.
        app.click(chat_item)
        app.wait("[...document.querySelectorAll('.message-list .role-assistant')].some((e) => e.textContent.includes('Hello from the loopback model.'))",
                 'the old chat after the restart', 30)
        app.wait(f"document.querySelector({json.dumps(card + ' .tool-result')})?.textContent.includes('NoExecutor') && "
                 f"{last}?.querySelector('.message-body').textContent.includes('The tool answered')",
                 'the tool card and its answer after the restart', 30)
        app.screenshot('chat-after-restart')
        # What the page kept of the chats' folders ended with the program, as the bindings did: no
        # chat shows folders from before the restart.
        kept = app.js("return JSON.stringify(sessionStorage.getItem('qm-folder-bindings'))")
        expect(kept is None, f'the folders kept by the page outlived the program: {kept}')

        # A reload of the page keeps the user in the chat they were reading.
        app.js("setTimeout(() => location.reload(), 50); return 'null'")
        time.sleep(1)
        app.wait(f"document.querySelector('.session')?.dataset.sessionId === {json.dumps(chat)} && "
                 "document.querySelectorAll('.message-list .message').length > 0", 'the same chat after a reload', 30)

        # The frameless window moves by its title bar and grows by its right edge, driven with the
        # pointer as a user would.
        def drag(x, y, dx, dy):
            subprocess.run(['xdotool', 'mousemove', '--sync', str(x), str(y), 'mousedown', '1'], check=True, timeout=10)
            # The press reaches the window manager through the page's call to the program: on a
            # loaded machine that takes a moment, and a pointer that moves on before it is a
            # press without a drag. The button is held a moment first, as a hand holds it.
            time.sleep(0.4)
            for step in range(1, 6):
                subprocess.run(['xdotool', 'mousemove', str(x + dx * step // 5), str(y + dy * step // 5)], check=True, timeout=10)
                time.sleep(0.05)
            subprocess.run(['xdotool', 'mouseup', '1'], check=True, timeout=10)
            time.sleep(0.5)
        ox, oy = app.window_origin()
        title = app.js("const r = document.querySelector('.titlebar-title').getBoundingClientRect(); "
                       "return JSON.stringify([r.left + 20, r.top + r.height / 2])")
        # Leftwards when there is room on the screen for it (after the restart the window may sit at
        # the left edge), else rightwards.
        dx = -60 if ox + round(title[0]) > 100 else 60
        drag(ox + round(title[0]), oy + round(title[1]), dx, 40)
        nx, ny = app.window_origin()
        expect((nx - ox, ny - oy) == (dx, 40), f'the window moved by {(nx - ox, ny - oy)}, not ({dx}, 40), when its title bar was dragged')
        width = app.js('return JSON.stringify(innerWidth)')
        height = app.js('return JSON.stringify(innerHeight)')
        drag(nx + width - 2, ny + height // 2, 50, 0)
        app.wait(f'innerWidth === {width + 50} && innerHeight === {height}', 'the window 50 px wider after its right edge was dragged')
        app.screenshot('window-moved-and-resized')

        # Last, since it puts a window manager on the display: the desktop assistant's road.
        desktop_road(app, home, x_test_window, portal_standin, last)
        # After every step that talks to a provider: a restored instance has no saved keys (they are
        # never in a backup).
        road_backup.backup_and_restore(app, home, 'ada', 'difference engine 1822', chat_item)
        print('ui end to end: all steps passed')
        ok = True
    finally:
        app.stop()
        media_queue.close()
        device_stand_in.close()
        fake.stdin.close()
        fake.wait(10)
        if ok:
            shutil.rmtree(home, ignore_errors=True)
        else:
            print(f'the program\'s home folder is kept at {home}', file=sys.stderr)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--engine', required=True)
    parser.add_argument('--fake-provider', required=True)
    parser.add_argument('--screens', required=True)
    parser.add_argument('--x-test-window', required=True)
    parser.add_argument('--portal-standin', required=True)
    args = parser.parse_args()
    os.makedirs(args.screens, exist_ok=True)
    try:
        run(args.engine, args.fake_provider, args.screens, args.x_test_window, args.portal_standin)
    except Failure as e:
        print(f'FAILED: {e}', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
