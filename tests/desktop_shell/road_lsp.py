"""Road steps of the editor window's language servers, called from ui_e2e.py in the editor window.

A C++ file of the window's folder with an error: the server's state in the bar, the error
underlined and listed under Problems. The steps for hover, definition, completion and rename
(below, not yet called) wait for a hover that the window did not show under the driver's pointer.
"""
import json
import os
import subprocess
import sys
import time

_failure = None


def _uses(app):
    global _failure
    _failure = sys.modules[type(app).__module__].Failure


def expect(condition, message):
    if not condition:
        raise _failure(message)


def type_text(text):
    subprocess.run(['xdotool', 'type', '--delay', '8', '--', text], check=True, timeout=60)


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
    # A press ends a hover that was pending: the pointer moves on within the name, and rests.
    time.sleep(0.1)
    app.pointer = (x + 2, y)
    subprocess.run(['xdotool', 'mousemove', '--sync', str(x + 2), str(y)], check=True, timeout=10)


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
    app.screenshot(f'editor-lsp-hover-{token}')
    app.click('#lsp-definition')
    app.wait(f"document.querySelector('.cm-activeLine')?.textContent.startsWith({json.dumps(definition_start)})",
             f'the cursor on the definition of {token}', 30)


def completion(app, typed, offered):
    app.click('.cm-content')
    app.key('ctrl+End')
    app.key('Return')
    type_text(typed)
    app.wait(f"[...document.querySelectorAll('.cm-tooltip-autocomplete li')].some((l) => l.textContent.includes({json.dumps(offered)}))",
             f'{offered} offered while typing', 30)
    app.screenshot(f'editor-lsp-completion-{offered}')
    app.key('Escape')
    # The typed line goes again.
    app.key('shift+Home')
    app.key('BackSpace')
    app.key('BackSpace')


def editor_language_servers(app, folder):
    _uses(app)
    # C++: the real server on the machine.
    cpp = os.path.join(folder, 'calc.cpp')
    open_file(app, cpp, 'int add(int a, int b) { return a + b; }\n\nint main() { return add(1, 2) + missing; }\n')
    app.wait("document.querySelector('#lsp-status')?.dataset.state === 'ready'", 'the C++ server ready in the bar', 60)
    app.wait("document.querySelector('.cm-lintRange-error')", 'the error underlined', 60)
    app.wait("document.querySelector('#lsp-problems summary')?.textContent.startsWith('Problems (') && "
             "[...document.querySelectorAll('.lsp-problem.error')].some((p) => p.textContent.includes(\"'missing'\"))",
             'the error among the problems', 30)
    app.screenshot('editor-lsp-diagnostics')
    for path in (cpp,):
        app.js(f"await window.quillmere.invoke('app_delete_file', {{relativePath: {json.dumps(path)}}}); return 'null'")
