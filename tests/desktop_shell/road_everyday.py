#!/usr/bin/env python3
"""The everyday details of the interface, driven in the real window as a user drives them.

Ctrl+N pressed three times opens one empty chat, not three; the sidebar widened by dragging its edge
(a long title cut short gets a tip beside its row, and none once it fits), the width kept over a
reload of the page; the chat renamed by Enter in its title; the page's own context menu (Copy,
Cut, Paste, Select all) on the composer and Copy on a selected answer; a one-time task made by
keyboard alone and run now, its card saying in words that no further run is set, its run's
message in its chat shown as the task's; an event made by keyboard alone; a terminal of "Home
folder" in the home, the Terminals screen off the window's edges; archiving a chat and saving an
agent's page moving nothing; the tasks list and the context menu in German. In the editor window
(`editor_pdf_zoom`, `editor_markdown`): the PDF as wide as its pane and zoomed, a Markdown file's
preview beside its source with its markup inert, the unsaved mark and "Saved." moving nothing. The sign-in's own steps (the greeting by the display name, a wrong
password cleared, the landing in the last chat after a restart) are `lock_steps` and
`landing_after_restart`.

Called from ui_e2e.py on its road; run alone (`road_everyday.py --engine … --fake-provider …
--screens …` under xvfb-run) it makes its own account and provider first.
"""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from road_kit import delete_chat, expect, in_german, invoke, loopback_model, run_alone, type_text  # noqa: E402


def screen_point(app, selector):
    # The centre of `selector` on the X screen, after it is scrolled into view.
    box = app.js(f'''
        const el = document.querySelector({json.dumps(selector)});
        if (!el) return 'null';
        el.scrollIntoView({{block: 'nearest'}});
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const r = el.getBoundingClientRect();
        return JSON.stringify({{x: r.left + r.width / 2, y: r.top + r.height / 2, w: r.width}});''')
    expect(box and box['w'] > 0, f'{selector} is not on screen')
    ox, oy = app.window_origin()
    return ox + round(box['x']), oy + round(box['y'])


def xdo(*args):
    subprocess.run(['xdotool', *[str(a) for a in args]], check=True, timeout=10)


def dismiss_notices(app):
    # The notices stand over the top right corner, where the chat's menu is.
    app.js("document.querySelectorAll('.notice button').forEach((b) => b.click()); return 'null'")


def move(app, x, y):
    # A move with --sync waits for the pointer to move: it is never asked for where it is.
    if app.pointer == (x, y):
        x += 1
    app.pointer = (x, y)
    xdo('mousemove', '--sync', x, y)
    time.sleep(0.1)


def right_click(app, selector):
    x, y = screen_point(app, selector)
    move(app, x, y)
    xdo('click', '3')
    app.wait("document.querySelector('#context-menu')", f'the context menu on {selector}')


def menu_items(app):
    return app.js("return JSON.stringify([...document.querySelectorAll('#context-menu button')]"
                  ".map((b) => [b.dataset.action, b.textContent, !b.disabled]))")


def sessions_and_sidebar(app, new_chat_key):
    # Ctrl+N three times: one empty chat, opened each time, with the composer ready.
    app.click('#nav-tasks')
    count = "document.querySelectorAll('.sidebar .side-item[data-session-id]').length"
    before = app.js(f'return JSON.stringify({count})')
    app.key(new_chat_key)
    app.wait("document.querySelector('.session') && document.activeElement === document.querySelector('#composer')",
             'the chat opened by the new-chat keys')
    first = app.js("return JSON.stringify(document.querySelector('.session').dataset.sessionId)")
    for _ in range(2):
        app.click('#nav-tasks')
        app.wait("document.querySelector('[data-view=\"tasks\"]')", 'the tasks screen')
        app.key(new_chat_key)
        app.wait(f"document.querySelector('.session')?.dataset.sessionId === {json.dumps(first)} && "
                 "document.activeElement === document.querySelector('#composer')", 'the same empty chat opened again')
    time.sleep(0.5)  # the sessions list confirms what the store holds
    after = app.js(f'return JSON.stringify({count})')
    expect(after <= before + 1, f'three presses of the new-chat keys made {after - before} chats')

    # The title renamed by Enter alone, long enough to be cut in the sidebar.
    long_title = 'Planning the garden for the whole summer'
    app.type_into('#chat-title', long_title)
    app.key('Return')
    item = f".sidebar .side-item[data-session-id={json.dumps(first)}]"
    app.wait(f"document.querySelector({json.dumps(item + ' .side-label')})?.textContent === {json.dumps(long_title)}",
             'the chat renamed by Enter')
    cut = app.js(f"const l = document.querySelector({json.dumps(item + ' .side-label')}); "
                 "return JSON.stringify(l.scrollWidth > l.clientWidth)")
    expect(cut, 'the long title is not cut in the narrow sidebar')
    # Its tip stands beside the row, over the content, and covers no other row of the sidebar.
    x, y = screen_point(app, item)
    move(app, x, y)
    app.wait(f"!document.querySelector('.side-tip').hidden && document.querySelector('.side-tip').textContent === {json.dumps(long_title)}",
             'the tip of the cut title')
    placed = app.js(f"""const tip = document.querySelector('.side-tip').getBoundingClientRect();
        const row = document.querySelector({json.dumps(item)}).getBoundingClientRect();
        const side = document.querySelector('.sidebar').getBoundingClientRect();
        return JSON.stringify({{beside: tip.left >= row.right, outside: tip.left >= side.right - 8}});""")
    expect(placed['beside'] and placed['outside'], f'the tip is not beside its row: {placed}')
    app.screenshot('sidebar-tip-beside')
    # Rows that fit, the search field and Settings carry no native tooltip repeating their text.
    titles = app.js("return JSON.stringify([...document.querySelectorAll('.sidebar [title]')].map((e) => e.getAttribute('title')))")
    expect(not titles, f'tooltips in the sidebar: {titles}')

    # The edge dragged 220 px to the right: the title fits, needs no tip, and the width holds.
    width = "Math.round(document.querySelector('.sidebar').getBoundingClientRect().width)"
    start = app.js(f'return JSON.stringify({width})')
    ex, ey = screen_point(app, '#sidebar-edge')
    move(app, ex, ey)
    xdo('mousedown', '1')
    for step in range(1, 9):
        xdo('mousemove', ex + 220 * step // 8, ey)
        time.sleep(0.03)
    xdo('mouseup', '1')
    app.pointer = None
    app.wait(f'{width} >= {start + 200}', 'the sidebar widened by its edge')
    widened = app.js(f'return JSON.stringify({width})')
    fits = app.js(f"const l = document.querySelector({json.dumps(item + ' .side-label')}); "
                  "return JSON.stringify(l.scrollWidth <= l.clientWidth)")
    expect(fits, 'the title is still cut in the widened sidebar')
    x, y = screen_point(app, item)
    move(app, x, y + 1)
    time.sleep(0.3)
    expect(app.js("return JSON.stringify(document.querySelector('.side-tip').hidden)"), 'a tip for a title that fits')
    app.screenshot('sidebar-widened')
    app.js("setTimeout(() => location.reload(), 50); return 'null'")
    time.sleep(1)
    app.wait(f"document.querySelector('.sidebar') && {width} === {widened}", 'the sidebar width after a reload', 30)
    return first


def context_menu(app):
    # In the composer: the four items, Copy and Paste through the clipboard.
    app.type_into('#composer', 'seeds and soil')
    app.key('ctrl+a')
    right_click(app, '#composer')
    items = menu_items(app)
    expect([i[0] for i in items] == ['cut', 'copy', 'paste', 'select_all'] and all(i[2] for i in items),
           f'the menu of a field with a selection: {items}')
    app.screenshot('context-menu-composer')
    app.click("#context-menu [data-action='copy']")
    app.wait("!document.querySelector('#context-menu')", 'the menu closed by its item')
    app.key('End')
    right_click(app, '#composer')
    app.click("#context-menu [data-action='paste']")
    app.wait("document.querySelector('#composer').value === 'seeds and soilseeds and soil'", 'the copied text pasted', 10)
    right_click(app, '#composer')
    app.click("#context-menu [data-action='select_all']")
    right_click(app, '#composer')
    app.click("#context-menu [data-action='cut']")
    app.wait("document.querySelector('#composer').value === ''", 'the text cut from the composer', 10)
    # On the page with nothing selected, no menu; Escape closes one.
    x, y = screen_point(app, '.session-head')
    move(app, x, y + 60)
    xdo('click', '3')
    time.sleep(0.3)
    expect(not app.js("return JSON.stringify(!!document.querySelector('#context-menu'))"), 'a menu without text to act on')
    right_click(app, '#composer')
    app.key('Escape')
    app.wait("!document.querySelector('#context-menu')", 'the menu closed by Escape')


def task_and_event_by_keyboard(app, agent=None):
    app.click('#nav-tasks')
    app.wait("document.querySelector('#task-new')", 'the tasks screen')
    # The New task button reached with the keyboard from the screen's heading.
    app.js("document.querySelector('#task-new').focus(); return 'null'")
    app.key('Return')
    app.wait("document.activeElement === document.querySelector('#task-title')", 'the focus on the new task\'s title')
    type_text('Sow the tomatoes')
    app.key('Tab')
    app.wait("document.activeElement === document.querySelector('#task-instructions')", 'Tab to the instructions')
    type_text('Check the soil first.')
    back = 1
    if agent:
        # The agents' boxes come next: Space sets each to whether it is the agent asked for.
        boxes = app.js("return JSON.stringify([...document.querySelectorAll('.task-agents input')].map((i) => [i.value, i.checked]))")
        for value, checked in boxes:
            app.key('Tab')
            if checked != (value == agent):
                app.key('space')
        app.wait(f"[...document.querySelectorAll('.task-agents input:checked')].map((i) => i.value).join() === {json.dumps(agent)}",
                 'the agent of the task chosen by keyboard')
        back += len(boxes)
    for _ in range(back):
        app.key('shift+Tab')
    app.wait("document.activeElement === document.querySelector('#task-title')", 'back on the title')
    app.key('Return')
    card = "[...document.querySelectorAll('.task-card')].find((c) => c.querySelector('.task-title').textContent === 'Sow the tomatoes')"
    app.wait(f'{card}?.dataset.status === "active"', 'the task made by keyboard alone', 30)
    app.screenshot('task-by-keyboard')
    card_of = f".task-card[data-task-id='{app.js(f'return JSON.stringify({card}.dataset.taskId)')}']"
    # Run now: a one-time task then has no next fire, and its card says so in words.
    app.click(card_of + ' .task-run-now')
    app.wait(f"document.querySelector({json.dumps(card_of + ' .task-next')})?.textContent.startsWith('ran once, no further run')",
             'the one-time task after Run now, in words', 30)
    app.wait(f"document.querySelector({json.dumps(card_of + ' .run-list .run')})?.dataset.outcome && "
             f"document.querySelector({json.dumps(card_of + ' .run-list .run')}).dataset.outcome !== 'in_flight' && "
             f"document.querySelector({json.dumps(card_of + ' .run-session')})", 'the settled run of the task', 60)
    app.screenshot('task-ran-once')
    app.js("document.querySelectorAll('.notice button').forEach((b) => b.click()); return 'null'")
    app.click(card_of + ' .run-session')
    app.wait("[...document.querySelectorAll('.message-list .role-user .role-label, .message-list .role-label')]"
             ".some((l) => l.textContent === 'Task: Sow the tomatoes')", "the run's message in its chat as the task's", 30)
    expect(not app.js("return JSON.stringify([...document.querySelectorAll('.message-list .role-label')].some((l) => l.textContent === 'You'))"),
           "the task's chat shows a message of the task as the user's")
    app.screenshot('task-message-as-task')

    # An event: New event, its title focused, typed, and Enter.
    app.click('#nav-calendar')
    app.wait("document.querySelector('[data-view=\"calendar\"] .cal-grid .cal-day')", 'the calendar')
    app.js("document.querySelector('#event-new').focus(); return 'null'")
    app.key('Return')
    app.wait("document.activeElement === document.querySelector('#event-title')", "the focus on the new event's title")
    type_text('Seed swap')
    app.key('Return')
    app.wait("!document.querySelector('.event-editor') && [...document.querySelectorAll('.cal-event')].some((e) => e.textContent.includes('Seed swap'))",
             'the event made by keyboard alone', 30)
    app.screenshot('event-by-keyboard')
    # A task's fire in the calendar is marked by a drawn clock, no character a font may lack.
    marks = app.js("return JSON.stringify([...document.querySelectorAll('.cal-fire')].map((f) => [f.textContent, !!f.querySelector('svg.fire-mark')]))")
    expect(all('\u23f1' not in text and mark for text, mark in marks), f'the task fires in the calendar: {marks}')


def terminals(app, home):
    # The Terminals screen keeps its heading off the sidebar and its side column inside the window;
    # a terminal of "Home folder" opens in the user's home.
    app.click('#nav-terminals')
    app.wait("document.querySelector('#terminal-folder') && document.querySelector('#sdk-packages')", 'the terminals screen')
    gaps = app.js("""const side = document.querySelector('.sidebar').getBoundingClientRect();
        const head = document.querySelector('.terminals-head h2').getBoundingClientRect();
        const content = document.querySelector('.content');
        const sdk = [...document.querySelectorAll('.sdk, .sdk *')].map((e) => e.getBoundingClientRect().right);
        return JSON.stringify({heading: head.left - side.right, sdk: content.getBoundingClientRect().right - Math.max(...sdk),
          scrolls: content.scrollWidth > content.clientWidth});""")
    expect(gaps['heading'] >= 8 and gaps['sdk'] >= 8 and not gaps['scrolls'], f'the terminals screen is cramped: {gaps}')
    app.wait("document.querySelector('#terminal-folder').value === ''", 'Home folder chosen')
    app.click('#terminal-new')
    host = '.terminal-host'
    app.wait(f"document.querySelector({json.dumps(host + ' .xterm-rows')})?.textContent.trim().length > 0", 'the shell prompt', 30)
    app.click(host)
    subprocess.run(['xdotool', 'type', '--delay', '20', '--', 'echo "at:$(pwd):"'], check=True, timeout=30)
    app.key('Return')
    want = 'at:' + os.path.realpath(home) + ':'
    app.wait(f"document.querySelector({json.dumps(host + ' .xterm-rows')}).textContent.includes({json.dumps(want)})",
             'the terminal of Home folder in the home', 30)
    app.screenshot('terminal-in-home')
    app.click('.terminal-close')
    app.wait("!document.querySelector('.terminal-host')", 'the terminal closed')


def rect(app, selector):
    return app.js(f"const r = document.querySelector({json.dumps(selector)}).getBoundingClientRect(); "
                  "return JSON.stringify([Math.round(r.left), Math.round(r.top), Math.round(r.width)])")


def editor_pdf_zoom(app):
    # In the editor window with a PDF drawn: at 100 % the page is as wide as its pane; zoomed in
    # it is drawn wider and the pane scrolls; "Fit width" brings it back.
    pane = "document.querySelector('#editor-pdf-pages')"
    page = "document.querySelector('#editor-pdf-pages canvas[data-drawn]')"
    app.wait(f"{page} && Math.abs({page}.getBoundingClientRect().width - ({pane}.clientWidth - 16)) <= 2",
             'the PDF page as wide as its pane', 30)
    fit = app.js(f'return JSON.stringify(Math.round({page}.getBoundingClientRect().width))')
    app.click('#editor-pdf-zoom-in')
    app.click('#editor-pdf-zoom-in')
    app.wait(f"document.querySelector('#editor-pdf-zoom-level').textContent === '150 %' && {page} && "
             f"Math.round({page}.getBoundingClientRect().width) >= {round(fit * 1.5) - 2} && {pane}.scrollWidth > {pane}.clientWidth",
             'the PDF zoomed to 150 %', 30)
    app.screenshot('editor-pdf-zoomed')
    app.click('#editor-pdf-fit')
    app.wait(f"document.querySelector('#editor-pdf-zoom-level').textContent === '100 %' && {page} && "
             f"Math.abs(Math.round({page}.getBoundingClientRect().width) - {fit}) <= 2", 'the PDF fitted again', 30)


def editor_markdown(app):
    # A Markdown file: its preview beside the source, rendered as the chat renders, markup inert;
    # the mark of unsaved changes moves neither the Save button nor the text.
    app.click('#editor-new-file')
    app.type_into('#editor-name', 'plan.md')
    app.click('#editor-name-ok')
    app.wait("document.querySelector('#editor-file')?.textContent === 'plan.md' && document.querySelector('#editor-preview')",
             'the Markdown file open with its preview')
    save_at = rect(app, '#editor-save')
    text_at = rect(app, '.cm-editor')
    app.click('.cm-line')
    type_text('# Sowing plan')
    app.key('Return')
    app.key('Return')
    type_text('- **tomatoes** in March <img src=x onerror=alert(1)>')
    app.wait("document.querySelector('#editor-dirty') && document.querySelector('#editor-preview h1')?.textContent === 'Sowing plan' && "
             "document.querySelector('#editor-preview li strong')?.textContent === 'tomatoes'", 'the preview following the typing', 30)
    inert = app.js("return JSON.stringify(!document.querySelector('#editor-preview img, #editor-preview [onerror]'))")
    expect(inert, 'markup in the Markdown reached the preview')
    expect(rect(app, '#editor-save') == save_at and rect(app, '.cm-editor')[:2] == text_at[:2],
           'the mark of unsaved changes moved the Save button or the text')
    app.screenshot('editor-markdown-preview')
    app.key('ctrl+s')
    app.wait("!document.querySelector('#editor-dirty') && document.querySelector('#editor-notice')?.textContent === 'Saved.'",
             'the Markdown file saved')
    expect(rect(app, '#editor-save') == save_at, 'the Saved notice moved the Save button')
    # The file goes again, so that the folder holds what it held.
    app.click('#editor-delete')
    app.click('#editor-delete-yes')
    app.wait("!document.querySelector('.tree-entry[data-path$=\"/plan.md\"]')", 'the Markdown file deleted')


def still_states(app, chat_label):
    # Archiving a chat and saving an agent's page show their outcome where nothing moves.
    app.click_text('.sidebar .side-item .side-label', chat_label)
    app.wait("document.querySelector('.message-list .message')", 'a chat with messages')
    first = rect(app, '.message-list .message')
    dismiss_notices(app)
    app.click('#chat-more')
    app.click('#chat-archive')
    app.wait("document.querySelector('.archived-note')", 'the archived note')
    expect(rect(app, '.message-list .message') == first, 'the archived note moved the messages')
    app.screenshot('chat-archived-in-place')
    dismiss_notices(app)
    app.click('#chat-more')
    app.click('#chat-archive')
    app.wait("!document.querySelector('.archived-note')", 'the chat out of the archive again')
    dismiss_notices(app)
    app.click('.sidebar .side-item:not([data-session-id]):not([data-workspace])')
    app.wait("document.querySelector('#agent-saved')", "the agent's page")
    # Where the button and the section after the form stand, from the form's top (a click scrolls).
    offsets = """const form = document.querySelector('form .save-row').closest('form');
        const top = form.getBoundingClientRect().top;
        const button = form.querySelector(".save-row button[type='submit']").getBoundingClientRect();
        const next = form.nextElementSibling;
        return JSON.stringify([Math.round(button.top - top), Math.round(button.left), next ? Math.round(next.getBoundingClientRect().top - top) : null]);"""
    before = app.js(offsets)
    app.click("form .save-row button[type='submit']")
    app.wait("document.querySelector('#agent-saved').textContent === 'Saved.'", "the agent's page saved")
    now = app.js(offsets)
    expect(now == before, f"Saved. moved the agent's page: {before} -> {now}")


def german_views(app):
    app.click('#nav-tasks')
    card = "[...document.querySelectorAll('.task-card')].find((c) => c.querySelector('.task-title').textContent === 'Sow the tomatoes')"
    app.wait(f"{card}?.querySelector('.task-next').textContent.startsWith('einmal gelaufen')", 'the task list in German')
    app.screenshot('tasks-german')
    card_of = f".task-card[data-task-id='{app.js(f'return JSON.stringify({card}.dataset.taskId)')}']"
    app.click(card_of + ' .task-history')
    app.click(card_of + ' .run-session')
    app.wait("[...document.querySelectorAll('.message-list .role-label')].some((l) => l.textContent === 'Aufgabe: Sow the tomatoes')",
             "the task's message in German")
    # Text selected in an answer: the menu offers Copy alone, and Copy puts it on the clipboard.
    x, y = screen_point(app, '.message-list .role-assistant .message-body')
    move(app, x, y)
    xdo('click', '--repeat', '3', '1')
    app.wait("String(getSelection()).includes('Hello from the loopback model.')", 'the answer selected')
    xdo('click', '3')
    app.wait("document.querySelector('#context-menu')", 'the context menu on the selected answer')
    items = menu_items(app)
    expect(items == [['copy', 'Kopieren', True]], f'the menu on selected text: {items}')
    app.click("#context-menu [data-action='copy']")
    app.wait("!document.querySelector('#context-menu')", 'the menu closed by Copy')
    app.click('#composer')
    right_click(app, '#composer')
    app.click("#context-menu [data-action='paste']")
    app.wait("document.querySelector('#composer').value.includes('Hello from the loopback model.')", 'the answer pasted', 10)
    app.type_into('#composer', 'Gießkanne')
    app.key('ctrl+a')
    right_click(app, '#composer')
    labels = [i[1] for i in menu_items(app)]
    expect(labels == ['Ausschneiden', 'Kopieren', 'Einfügen', 'Alles auswählen'], f'the menu in German: {labels}')
    app.screenshot('context-menu-german')
    app.key('Escape')
    app.type_into('#composer', '')


def everyday_road(app, home, new_chat_key='ctrl+n', task_agent=None):
    # A window wide enough to widen the sidebar in; the road's own size comes back at the end.
    size = app.js('return JSON.stringify([innerWidth, innerHeight])')
    place = app.js("return JSON.stringify(await window.quillmere.invoke('plugin:window|outer_position'))")
    app.js("await window.quillmere.invoke('plugin:window|set_position', {x: 0, y: 0}); return 'null'")
    app.resize(1100, 1000)
    chat = sessions_and_sidebar(app, new_chat_key)
    context_menu(app)
    # The empty chat goes, so that the road's later new chats are new ones; the sidebar narrows again.
    dismiss_notices(app)
    delete_chat(app, chat, 'the empty chat deleted')
    app.js("document.querySelector('#sidebar-edge').focus(); return 'null'")
    app.key('Home')
    app.wait("Math.round(document.querySelector('.sidebar').getBoundingClientRect().width) === 172", 'the sidebar at its first width')
    task_and_event_by_keyboard(app, task_agent)
    terminals(app, home)
    still_states(app, 'Sow the tomatoes')
    in_german(app, lambda: german_views(app))
    app.resize(size[0], size[1])
    scale = app.js("return JSON.stringify(Number(await window.quillmere.invoke('plugin:window|scale_factor')) || 1)")
    app.js("await window.quillmere.invoke('plugin:window|set_position', {x: %d, y: %d}); return 'null'"
           % (round(place['x'] / scale), round(place['y'] / scale)))


def lock_steps(app, wrong, right):
    # On the lock screen: the greeting by the display name's first word; a wrong password is
    # said in words, cleared and focused for the next try; the right one logs in.
    app.wait("document.querySelector('[data-screen=\"lock\"]')", 'the lock screen')
    app.wait("document.querySelector('.card.account p.muted')?.textContent === 'Welcome back, Ada.'", 'the greeting by the display name')
    app.type_into('#lock-password', wrong)
    app.key('Return')
    app.wait("document.querySelector('.card .error')?.textContent.includes('Wrong password')", 'the wrong-password message', 30)
    app.wait("document.querySelector('#lock-password').value === '' && document.activeElement === document.querySelector('#lock-password')",
             'the wrong password cleared and the field focused')
    app.screenshot('lock-wrong-password-cleared')
    type_text(right)
    app.key('Return')
    app.wait("document.querySelector('[data-screen=\"main\"]')", 'the main frame after login', 30)


def landing_after_restart(app, chat_id=None):
    # After a restart and a login, the chat the user was in last (the newest one not archived) is
    # on screen, not the Agents page.
    if chat_id is None:
        chat_id = app.js("return JSON.stringify((await window.quillmere.invoke('list_recent_sessions', {offset: 0, limit: 20}))"
                         ".sessions.find((s) => !s.archived)?.session_id ?? null)")
        expect(chat_id, 'no chat to land in after the restart')
    app.wait(f"document.querySelector('.session')?.dataset.sessionId === {json.dumps(chat_id)}",
             'the last chat on screen after the restart', 30)
    app.screenshot('login-lands-in-last-chat')


def alone(app, home, provider_url):
    app.start()
    app.create_first_account()
    zone = app.js("return JSON.stringify([document.querySelector('#quick-tz').tagName, document.querySelector('#quick-tz').value, "
                  "Intl.DateTimeFormat().resolvedOptions().timeZone, document.querySelectorAll('#quick-tz option').length])")
    expect(zone[0] == 'SELECT' and zone[1] == zone[2] and zone[3] > 100, f'the time zone picker: {zone}')
    app.screenshot('sign-up-time-zone')
    app.click('#quick-finish')
    app.wait("document.querySelector('[data-screen=\"main\"]')", 'the main frame')
    app.wait("document.querySelectorAll('.sidebar .side-item').length >= 2", 'the agents in the sidebar')
    agents = [a['agentname'] for a in invoke(app, 'list_agents')]
    expect(agents, 'no agent')
    loopback_model(app, provider_url, agents)
    everyday_road(app, home)
    # The last chat: the task's, with one more message in it so that it is the newest.
    app.click_text('.sidebar .side-item .side-label', 'Sow the tomatoes')
    app.type_into('#composer', 'Which seeds first?')
    app.key('Return')
    app.wait("[...document.querySelectorAll('.message-list .role-assistant')].length === 2", 'the answer in the last chat', 60)
    chat = app.js("return JSON.stringify(document.querySelector('.session').dataset.sessionId)")
    app.click('#nav-logout')
    app.wait("document.querySelector('.dialog')", 'the question before logging out')
    app.click('.dialog .danger')
    lock_steps(app, 'analytical engine 1842', 'analytical engine 1843')
    app.stop()
    app.start()
    lock_steps(app, 'wrong again', 'analytical engine 1843')
    landing_after_restart(app, chat)


if __name__ == '__main__':
    sys.exit(run_alone('qm-road-everyday-', alone, fake_provider=True))
