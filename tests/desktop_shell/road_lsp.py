"""Road steps of the editor window's language servers, called from ui_e2e.py in the editor window.

A C++ file and a Python file of the window's folder, each with an error, each on its real server:
the server's state in the bar, the error underlined and listed under Problems, the hover text of a
name under the pointer, go to definition (in another file too, which it opens), the references of
the name, completion while typing, a rename (its preview naming the files it changes: two Python
modules) written to disk and shown in the editor, and for C++ a quick fix offered among the code
actions and applied. A Rust file, whose server this machine has not got: the bar says so and
offers the install. A Go file on a server that crashes: the bar says it failed, with the server's
last lines.

Run alone (`road_lsp.py --engine … --screens …`) it signs up and opens an editor window itself.
"""
import json
import os
import subprocess
import sys
import time

from road_kit import Failure, expect, poll, read_text, run_alone, sign_up, type_text


def click_token(app, line_start, token):
    # Clicks the first text of `token` on the editor line that starts with `line_start`, leaving
    # the pointer resting on it (a hover) and the cursor in it.
    app.wait(f"""[...document.querySelectorAll('.cm-line')].some((l) => l.textContent.startsWith({json.dumps(line_start)}))""",
             f'the line {line_start!r} in the editor')
    box = app.js(f"""const line = [...document.querySelectorAll('.cm-line')].find((l) => l.textContent.startsWith({json.dumps(line_start)}));
        const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
        let node;
        while ((node = walker.nextNode())) {{
          const at = node.textContent.indexOf({json.dumps(token)});
          if (at < 0) continue;
          const range = document.createRange();
          range.setStart(node, at + 1);
          range.setEnd(node, at + 2);
          const r = range.getBoundingClientRect();
          return JSON.stringify({{x: r.left + r.width / 2, y: r.top + r.height / 2}});
        }}
        return 'null'""")
    expect(box, f'{token!r} not found on the line {line_start!r}')
    ox, oy = app.window_origin()
    x, y = ox + round(box['x']), oy + round(box['y'])
    if (x, y) == app.pointer:
        x += 1
    app.pointer = (x, y)
    subprocess.run(['xdotool', 'mousemove', '--sync', str(x), str(y), 'click', '1'], check=True, timeout=10)
    app.wait(f"document.querySelector('.cm-activeLine')?.textContent.startsWith({json.dumps(line_start)})",
             f'the cursor on the line {line_start!r}')
    # A press ends a hover that was pending: the pointer moves on within the name, and rests.
    time.sleep(0.1)
    app.pointer = (x + 2, y)
    subprocess.run(['xdotool', 'mousemove', '--sync', str(x + 2), str(y)], check=True, timeout=10)


def shown_file(app):
    return app.js("return JSON.stringify(document.querySelector('#editor-file')?.textContent)")


def open_file(app, path, text):
    app.js(f"await window.quillmere.invoke('app_write_text_file', {{relativePath: {json.dumps(path)}, content: {json.dumps(text)}}}); "
           "return 'null'")
    app.click(f'.tree-entry[data-path="{path}"]')
    app.wait(f"document.querySelector('#editor-file')?.textContent === {json.dumps(os.path.basename(path))}",
             f'{os.path.basename(path)} open in the editor')


def hover_and_definition(app, line_start, token, definition_start):
    click_token(app, line_start, token)
    app.wait(f"document.querySelector('.cm-tooltip-hover .lsp-hover')?.textContent.includes({json.dumps(token)})",
             f'the hover text of {token}', 30)
    app.screenshot(f'editor-lsp-hover-{shown_file(app)}')
    app.click('#lsp-definition')
    app.wait(f"document.querySelector('.cm-activeLine')?.textContent.startsWith({json.dumps(definition_start)})",
             f'the cursor on the definition of {token}', 30)


def references(app, line_start, token, lines):
    click_token(app, line_start, token)
    app.click('#lsp-references')
    shown = json.dumps(lines)
    app.wait(f"(() => {{ const l = document.querySelector('#lsp-references-list'); return l && "
             f"{shown}.every((n) => [...l.querySelectorAll('li')].some((i) => i.textContent.endsWith(':' + n))); }})()",
             f'the references of {token} on lines {lines}', 30)


PROBLEMS = "document.querySelector('#lsp-problems summary')?.textContent"


def completion(app, typed, offered):
    problems = app.js(f'return JSON.stringify({PROBLEMS})')
    shown = app.js("return JSON.stringify(document.querySelector('.cm-content').textContent)")
    app.click('.cm-content')
    app.key('ctrl+End')
    app.key('Return')
    type_text(typed)
    app.wait(f"[...document.querySelectorAll('.cm-tooltip-autocomplete li')].some((l) => l.textContent.includes({json.dumps(offered)}))",
             f'{offered} offered while typing', 30)
    app.screenshot(f'editor-lsp-completion-{shown_file(app)}')
    app.key('Escape')
    # The typed line goes again.
    app.key('shift+Home')
    app.key('BackSpace')
    app.key('BackSpace')
    app.wait(f"document.querySelector('.cm-content')?.textContent === {json.dumps(shown)}", 'the typed line gone')
    # The server's problems of the typed line go too: until then the bar below the editor is
    # taller, and a click meant for its buttons could land in the text as it shrinks.
    app.wait(f'{PROBLEMS} === {json.dumps(problems)}', f'the problems back to {problems}', 30)


def rename(app, line_start, token, new_name, changes):
    # `changes`: {path: a text the rename leaves in it}; the preview names each of these files
    # (by its path below the window's folder) and no other.
    click_token(app, line_start, token)
    app.click('#lsp-rename-start')
    folder = os.path.dirname(next(iter(changes)))
    files = sorted(os.path.relpath(p, folder) for p in changes)
    app.wait(f"document.querySelector('#lsp-rename-preview')?.textContent.split(': ').pop().split(', ').sort().join() === "
             f"{json.dumps(','.join(files))}", f'the rename of {token} naming the files it changes ({files})', 30)
    app.type_into('#lsp-rename-name', new_name)
    app.screenshot(f'editor-lsp-rename-preview-{shown_file(app)}')
    app.click('#lsp-rename-apply')
    app.wait(f"document.querySelector('#lsp-renamed')?.textContent.includes({json.dumps(f' {len(files)} ')})", 'the rename done', 30)
    expect(not app.js("return JSON.stringify(document.querySelector('#lsp-rename-unchanged')?.textContent ?? null)"),
           'the rename says it left a previewed file unchanged')
    for path, renamed in changes.items():
        expect(poll(lambda: renamed in read_text(path), 20), f'the rename did not reach {path}: {read_text(path)!r}')
    shown = changes[os.path.join(folder, shown_file(app))]
    app.wait(f"document.querySelector('.cm-content')?.textContent.includes({json.dumps(shown)})", 'the renamed file shown', 20)
    app.screenshot(f'editor-lsp-renamed-{shown_file(app)}')


def quick_fix(app, path, typed, line_start, token, title, fixed):
    app.click('.cm-content')
    app.key('ctrl+End')
    type_text(typed)
    app.key('Escape')
    app.wait(f"[...document.querySelectorAll('.lsp-problem')].some((p) => p.textContent.includes({json.dumps(token)}))",
             f'the error of {token} listed', 30)
    click_token(app, line_start, token)
    app.click('#lsp-actions')
    app.wait(f"[...document.querySelectorAll('#lsp-actions-list .lsp-action')].some((a) => a.textContent === {json.dumps(title)})",
             f'the quick fix {title!r} offered', 30)
    app.screenshot('editor-lsp-code-actions')
    app.click_text('#lsp-actions-list .lsp-action', title)
    app.wait("document.querySelector('#lsp-applied')", 'the quick fix applied', 30)
    expect(poll(lambda: fixed in read_text(path), 20), f'the quick fix did not reach the disk: {read_text(path)!r}')
    app.wait(f"document.querySelector('.cm-content')?.textContent.includes({json.dumps(fixed)})", 'the fixed file shown', 20)


def crashing_server(home, name):
    # A language server under `name` in the test home's bin folder (first on the program's search
    # path) that answers the handshake and dies at the first document, as a broken build would.
    os.makedirs(os.path.join(home, 'bin'), exist_ok=True)
    path = os.path.join(home, 'bin', name)
    with open(path, 'w') as f:
        f.write(f'''#!{sys.executable}
import json, sys
def read():
    length = None
    while True:
        line = sys.stdin.buffer.readline()
        if not line:
            sys.exit(0)
        if not line.strip():
            break
        if line.lower().startswith(b'content-length:'):
            length = int(line.split(b':', 1)[1])
    return json.loads(sys.stdin.buffer.read(length))
while True:
    msg = read()
    if msg.get('method') == 'initialize':
        body = json.dumps({{'jsonrpc': '2.0', 'id': msg['id'], 'result': {{'capabilities': {{'hoverProvider': True}}}}}}).encode()
        sys.stdout.buffer.write(b'Content-Length: %d\\r\\n\\r\\n' % len(body) + body)
        sys.stdout.buffer.flush()
    elif msg.get('method') == 'textDocument/didOpen':
        print('goroutine 1 [running]:', file=sys.stderr)
        print('panic: the stand-in cannot read main.go', file=sys.stderr)
        sys.exit(2)
''')
    os.chmod(path, 0o755)
    return path


def rust_analyzer_runs():
    try:
        return subprocess.run(['rust-analyzer', '--version'], capture_output=True, timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def editor_language_servers(app, folder):
    # C++: the real server on the machine. (An undeclared name that clang corrects to a keyword,
    # such as "missing" to "using", breaks the whole statement, which then has no hover.)
    cpp = os.path.join(folder, 'calc.cpp')
    open_file(app, cpp, 'int add(int a, int b) { return a + b; }\n\nint main() { return add(1, 2) + unknown_total; }\n')
    app.wait("document.querySelector('#lsp-status')?.dataset.state === 'ready'", 'the C++ server ready in the bar', 60)
    app.wait("document.querySelector('.cm-lintRange-error')", 'the error underlined', 60)
    app.wait("document.querySelector('#lsp-problems summary')?.textContent === 'Problems (1)' && "
             "document.querySelector('.lsp-problem.error')?.textContent.includes(\"'unknown_total'\")",
             'the error among the problems', 30)
    app.screenshot('editor-lsp-diagnostics')
    hover_and_definition(app, 'int main', 'add', 'int add')
    references(app, 'int main', 'add', [1, 3])
    app.screenshot('editor-lsp-references')
    completion(app, 'int g() { return ad', 'add')
    rename(app, 'int main', 'add', 'plus', {cpp: 'return plus(1, 2)'})
    app.wait("document.querySelector('.cm-content')?.textContent.includes('int plus(int a, int b)')", 'the definition renamed', 20)
    quick_fix(app, cpp, 'int h() { return plux(1, 2); }', 'int h', 'plux', "change 'plux' to 'plus'", 'int h() { return plus(1, 2); }')

    # Python: the server the npm packages install, and a second module that uses the first.
    py = os.path.join(folder, 'calc.py')
    user = os.path.join(folder, 'use_calc.py')
    with open(user, 'w') as f:
        f.write('from calc import add\n\nprint(add(3, 4))\n')
    open_file(app, py, 'def add(a: int, b: int) -> int:\n    return a + b\n\n\nprint(add(1, 2) + unknown_total)\n')
    app.wait("document.querySelector('#lsp-status')?.dataset.state === 'ready'", 'the Python server ready in the bar', 90)
    app.wait("document.querySelector('.cm-lintRange-error')", 'the Python error underlined', 90)
    app.wait("[...document.querySelectorAll('.lsp-problem.error')].some((p) => p.textContent.includes('unknown_total'))",
             'the Python error among the problems', 30)
    app.screenshot('editor-lsp-python')
    hover_and_definition(app, 'print', 'add', 'def add')
    references(app, 'print', 'add', [1, 5])
    completion(app, 'ad', 'add')
    rename(app, 'print', 'add', 'plus', {py: 'print(plus(1, 2)', user: 'from calc import plus\n\nprint(plus(3, 4))'})
    app.wait("document.querySelector('.cm-content')?.textContent.includes('def plus(')", 'the Python definition renamed', 20)
    # The definition of a name another module imports opens the module that defines it.
    app.click(f'.tree-entry[data-path="{user}"]')
    app.wait("document.querySelector('#editor-file')?.textContent === 'use_calc.py' && "
             "document.querySelector('#lsp-status')?.dataset.state === 'ready'", 'use_calc.py open on its server', 30)
    click_token(app, 'print', 'plus')
    app.click('#lsp-definition')
    app.wait("document.querySelector('#editor-file')?.textContent === 'calc.py' && "
             "document.querySelector('.cm-activeLine')?.textContent.startsWith('def plus')", 'calc.py opened at the definition', 30)
    app.screenshot('editor-lsp-definition-in-another-file')

    # Rust: no server on the search path (a toolchain proxy without it does not count) and none the
    # program can install here, its release having no pinned digest: the bar says so and offers
    # the install, which stops in words.
    rs = os.path.join(folder, 'lib.rs')
    open_file(app, rs, 'pub fn add(a: i32, b: i32) -> i32 { a + b }\n')
    if rust_analyzer_runs():
        app.wait("document.querySelector('#lsp-status')?.dataset.state === 'ready'", 'the Rust server on the search path ready', 60)
    else:
        app.wait("document.querySelector('#lsp-status')?.dataset.state === 'missing' && document.querySelector('#lsp-install')",
                 'Rust without a server, its install offered', 60)
        app.screenshot('editor-lsp-rust-not-installed')
        app.click('#lsp-install')
        app.wait("document.querySelector('#lsp-error')?.textContent.includes('rust-analyzer') && "
                 "document.querySelector('#lsp-status')?.dataset.state === 'missing'", 'why the install stopped, in words', 60)
        app.screenshot('editor-lsp-rust-install-stopped')

    # Go, on a server that crashes whenever it is given the file: it is started once more at the
    # first edit, and at the next it is left stopped, the bar saying so with its last lines.
    crashing = crashing_server(app.home, 'gopls')
    go = os.path.join(folder, 'main.go')
    open_file(app, go, 'package main\n\nfunc main() {}\n')
    app.click('.cm-content')
    app.key('ctrl+End')
    for typed in ('// a', ' b', ' c'):
        if app.js("return JSON.stringify(document.querySelector('#lsp-status')?.dataset.state)") == 'error':
            break
        type_text(typed)
        time.sleep(1)
    app.wait("document.querySelector('#lsp-status')?.dataset.state === 'error' && "
             "document.querySelector('#lsp-error-lines')?.textContent.includes('panic: the stand-in cannot read main.go')",
             'the crashed server in the bar with its last lines', 30)
    app.screenshot('editor-lsp-go-crashed')
    os.unlink(crashing)
    app.key('ctrl+z')
    for path in (cpp, py, user, rs, go):
        app.js(f"await window.quillmere.invoke('app_delete_file', {{relativePath: {json.dumps(path)}}}); return 'null'")


def alone(app, home):
    # Sign up, open an editor window on a fresh folder and walk the steps above.
    folder = os.path.join(home, 'Projects', 'calc')
    os.makedirs(folder)
    # A file in the folder from the start: the window lists it once it watches the folder.
    with open(os.path.join(folder, 'README'), 'w') as f:
        f.write('calc\n')
    sign_up(app)
    app.js(f"""const folder = {json.dumps(folder)};
        let h = 5381;
        for (let i = 0; i < folder.length; i++) h = ((h * 33) ^ folder.charCodeAt(i)) >>> 0;
        window.__lspLabel = 'thimraeditor-window:' + h.toString(16);
        await window.quillmere.invoke('plugin:webview|create_webview_window', {{options: {{label: window.__lspLabel,
          url: 'index.html#editor=' + encodeURIComponent(folder), title: 'Editor — calc', width: 1100, height: 760}}}});
        return 'null'""")
    label = app.js('return JSON.stringify(window.__lspLabel)')
    app.window = (label, 'Editor — calc')
    deadline = time.time() + 30
    while True:
        try:
            app.wait("document.querySelector('.editor-window .tree-entry')", 'the editor window with its file tree', 30)
            break
        except Failure as e:
            if 'there is no window' not in str(e) or time.time() > deadline:
                raise
            time.sleep(0.2)
    editor_language_servers(app, folder)


if __name__ == '__main__':
    sys.exit(run_alone('qm-road-lsp-', alone))
