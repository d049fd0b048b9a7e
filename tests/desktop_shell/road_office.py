"""Road steps of the office editors, called from ui_e2e.py.

Settings → Office says in words that the editors are not installed here; a scripted connector of
the road's own then speaks the bridge's real routes on the road's own port (the token the program
stored for the connector, the command stream, a hello): its document is listed under Settings →
Office and as a pill above the composer, a pill inserts its reference, and the editors' "send to
chat" puts a ready pill into the composer. In a chat of Scribe's with the office plugin on, the
loopback model reads the document through the connector, and the tool's card names the document
read, copies its path and offers to open it. German last.
"""
import json
import os
import socket
import subprocess
import threading
import time
import urllib.error
import urllib.request

from road_kit import Failure, expect, free_port, scroll_into_view, shot


# The editors' connector knows 127.0.0.1:47810; the road's program is given a port of its own, so
# that another instance of the program running beside the road (holding 47810) never answers it.
PORT = free_port()
DOC = 'road-doc-1'
TITLE = 'Road Plan.docx'
_stream = {}


def _token(home):
    path = os.path.join(home, '.local', 'share', 'onlyoffice', 'desktopeditors', 'sdkjs-plugins',
                        '{92E223CA-A616-4DE4-9470-C06939A8B3AC}', 'bridge_token')
    with open(path) as f:
        return f.read().strip()


def _post(home, route, body):
    req = urllib.request.Request(f'http://127.0.0.1:{PORT}/qm-bridge/{route}', data=json.dumps(body).encode(),
                                 headers={'Content-Type': 'application/json', 'X-QM-Bridge-Token': _token(home)})
    with urllib.request.urlopen(req, timeout=20) as r:
        return r.status, json.loads(r.read() or b'{}')


def _open_stream(home):
    # The connector's command stream: held open on a thread, reading (and dropping) its frames.
    with urllib.request.urlopen(f'http://127.0.0.1:{PORT}/qm-bridge/ping', timeout=20) as r:
        expect(r.status == 200, 'the bridge answers its ping')
    # A request without the token is refused; the bridge has then made its token, which it keeps
    # in the connector's folder (provisioning would stamp it into the connector's script).
    try:
        urllib.request.urlopen(urllib.request.Request(f'http://127.0.0.1:{PORT}/qm-bridge/hello', data=b'{}'), timeout=20)
        raise Failure('a hello without the token was taken')
    except urllib.error.HTTPError as e:
        expect(e.code == 401, f'a hello without the token is refused: {e.code}')
    s = socket.create_connection(('127.0.0.1', PORT), timeout=20)
    s.sendall(f'GET /qm-bridge/commands/stream?token={_token(home)}&docId={DOC} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'.encode())
    head = s.recv(4096)
    expect(head.startswith(b'HTTP/1.1 200 OK\r\nContent-Type: text/event-stream'), f'the command stream opens: {head[:80]!r}')
    s.settimeout(None)

    def serve():
        # Each command the stream carries is answered from ANSWERS as the connector would, under
        # its id; the stream's keep-alives and the path notes are read and dropped.
        buffer = head.split(b'\r\n\r\n', 1)[1] if b'\r\n\r\n' in head else b''
        try:
            while True:
                while b'\n\n' in buffer:
                    block, buffer = buffer.split(b'\n\n', 1)
                    for line in block.split(b'\n'):
                        if line.startswith(b'data:'):
                            _answer(home, json.loads(line[5:]))
                chunk = s.recv(4096)
                if not chunk:
                    return
                buffer += chunk
        except (OSError, ValueError):
            pass
    t = threading.Thread(target=serve, daemon=True)
    t.start()
    _stream['socket'] = s


# The document's text as the connector reads it.
ANSWERS = {'word_get_text': {'count': 1, 'truncated': False, 'returned_chars': 12,
                             'paragraphs': [{'index': 0, 'text': 'Budget rises'}]}}


def _answer(home, command):
    # The bridge's notes on the document's path are not commands: they get no result.
    if not isinstance(command, dict) or 'cmd_id' not in command or command.get('op') == 'path_state':
        return
    op = command.get('op')
    body = {'cmd_id': command['cmd_id'], 'ok': op in ANSWERS}
    if op in ANSWERS:
        body['result'] = ANSWERS[op]
    else:
        body['error'] = {'code': 'unsupported_op', 'message': f'not answered on the road: {op}'}
    _post(home, 'results', body)


def office_settings(app, home):
    scroll_into_view(app, '#office-section')
    app.wait("document.querySelector('#office-state')", 'the office editors state')
    state = app.js("return JSON.stringify(document.querySelector('#office-state').textContent)")
    expect(state == 'The office editors are not installed.', f'the office state in words: {state}')
    expect(app.js("return JSON.stringify(document.querySelector('#office-provision').disabled)") is True,
           'installing the connector is offered without the editors')
    app.screenshot('office-not-installed')
    _open_stream(home)
    status, answer = _post(home, 'hello', {'doc_id': DOC, 'doc_title': TITLE, 'editor_type': 'word'})
    expect(status == 200 and answer == {}, f'the hello is taken: {status} {answer}')
    app.wait(f"[...document.querySelectorAll('.office-docs li')].some((e) => e.textContent.startsWith({json.dumps(TITLE)}))",
             'the connected document listed under Settings → Office', 30)
    shot(app, '.office-docs', 'office-document-listed')


def office_composer(app, home):
    # The composer is empty here; the pill's reference goes into it and is taken out again.
    app.wait(f"document.querySelector('.office-pill[data-doc={json.dumps(DOC)}]')", 'the office pill above the composer', 30)
    app.click(f'.office-pill[data-doc="{DOC}"]')
    ref = f'[@{TITLE}](qmfile://office/{TITLE}) '
    app.wait(f"document.querySelector('#composer').value === {json.dumps(ref)}", 'the reference inserted by the pill')
    status, _ = _post(home, 'send-to-chat', {'schema': 2, 'ts': '2026-01-01T10:00:00Z', 'doc_title': TITLE, 'doc_id': DOC,
                                             'doc_url': '', 'object_type': 'text', 'excerpt': 'Budget rises', 'location': '3'})
    expect(status == 200, 'the send-to-chat is taken')
    pill = f'[@{TITLE}: "Budget rises" · ¶4](qmfile://office/{TITLE}#L3) '
    app.wait(f"document.querySelector('#composer').value === {json.dumps(ref + pill)}", 'the selection sent from the editors', 30)
    app.screenshot('office-composer-pills')
    app.click('#composer')
    app.key('ctrl+a')
    app.key('BackSpace')
    app.wait("document.querySelector('#composer').value === ''", 'the composer emptied again')


def close_connector():
    s = _stream.pop('socket', None)
    if s:
        s.close()


def office_tool_card(app, home, chat_item, switch_off_again):
    """The office plugin switched on Scribe's page; in a chat of its own the loopback model calls
    the office tool that reads a document's text, the road's connector answers it, and the card
    names the document it read, copies its path to the clipboard and, asked to open it, says why
    it could not (no editors run here)."""
    document = os.path.join(home, 'Documents', TITLE)
    os.makedirs(os.path.dirname(document), exist_ok=True)
    with open(document, 'wb') as f:
        f.write(b'PK road document')
    _open_stream(home)
    status, _ = _post(home, 'hello', {'doc_id': DOC, 'doc_title': TITLE, 'editor_type': 'word', 'doc_path': document})
    expect(status == 200, 'the hello with the document\'s path is taken')
    app.click_text('.sidebar .side-item', 'Scribe')
    switch = "li[data-plugin='onlyoffice'] > label input[role=switch]"
    app.wait(f'document.querySelector({json.dumps(switch)})', "the office plugin among Scribe's plugins")
    if not app.js(f'return JSON.stringify(document.querySelector({json.dumps(switch)}).checked)'):
        app.click(switch)
    app.wait(f'document.querySelector({json.dumps(switch)}).checked && !document.querySelector({json.dumps(switch)}).disabled',
             'the office plugin switched on and saved')
    app.click('#agent-new-chat')
    app.wait("document.querySelector('#composer')", 'the composer of the office chat')
    app.type_into('#composer', f'companion road onlyoffice_word_get_text {{"doc_id": "{DOC}"}}')
    app.key('Return')
    card = '.message-list > li:last-child .tool-card'
    app.wait(f"document.querySelector({json.dumps(card + ' .tool-result')})?.textContent.includes('Budget rises')",
             "the connector's answer on the card", 60)
    app.click(card + ' summary')
    app.wait(f"document.querySelector({json.dumps(card)}).open", 'the office tool card open')
    what = app.js(f"return JSON.stringify(document.querySelector({json.dumps(card + ' .office-card-what')})?.textContent)")
    expect(what == f'Read {TITLE}', f'the card says what was read: {what}')
    app.click(card + ' .office-copy')
    app.wait(f"document.querySelector({json.dumps(card + ' .office-card')}).textContent.includes('Path copied.')", 'the path copied')
    deadline = time.time() + 10
    while True:
        copied = subprocess.run(['xclip', '-o', '-selection', 'clipboard'], capture_output=True, text=True, timeout=10).stdout
        if copied == document:
            break
        expect(time.time() < deadline, f'the clipboard holds {copied!r}, not the document\'s path')
        time.sleep(0.2)
    app.screenshot('office-tool-card')
    # No editors run here: opening the document says why in the card, in words of the page's
    # own, with the back end's text only as the note's title.
    app.click(card + ' .office-open')
    note = card + ' .office-card .office-note'
    app.wait(f"document.querySelector({json.dumps(note)})?.textContent.includes("
             f"'The office editors have no window open to bring forward.')",
             'opening the document answered in the card, in words')
    title = app.js(f"return JSON.stringify(document.querySelector({json.dumps(note)}).title)")
    expect('OnlyOffice' in title, f'the back end\'s text stays behind the note: {title!r}')
    app.screenshot('office-tool-card-open')
    close_connector()
    switch_off_again(app, switch, 'the office plugin', chat_item)


def german_office(app):
    scroll_into_view(app, '#office-section')
    words = app.js("return JSON.stringify(document.querySelector('.office-settings').innerText)")
    expect('Die Office-Editoren sind nicht installiert.' in words and 'Konnektor installieren' in words,
           f'the office section in German: {words[:300]}')
    app.screenshot('office-settings-german')
