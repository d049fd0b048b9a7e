"""Road steps of the office editors, called from ui_e2e.py.

Settings → Office says in words that the editors are not installed here; a scripted connector of
the road's own then speaks the bridge's real routes on the road's own port (the token the program
stored for the connector, the command stream, a hello): its document is listed under Settings →
Office and as a pill above the composer, a pill inserts its reference, and the editors' "send to
chat" puts a ready pill into the composer. German last.
"""
import json
import os
import socket
import threading
import urllib.error
import urllib.request


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def _free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


# The editors' connector knows 127.0.0.1:47810; the road's program is given a port of its own, so
# that another instance of the program running beside the road (holding 47810) never answers it.
PORT = _free_port()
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

    def drain():
        try:
            while s.recv(4096):
                pass
        except OSError:
            pass
    t = threading.Thread(target=drain, daemon=True)
    t.start()
    _stream['socket'] = s


def office_settings(app, home):
    app.js("document.querySelector('#office-section').scrollIntoView({block: 'center'}); return 'null'")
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
    app.js("document.querySelector('.office-docs').scrollIntoView({block: 'center'}); return 'null'")
    app.screenshot('office-document-listed')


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


def german_office(app):
    app.js("document.querySelector('#office-section').scrollIntoView({block: 'center'}); return 'null'")
    words = app.js("return JSON.stringify(document.querySelector('.office-settings').innerText)")
    expect('Die Office-Editoren sind nicht installiert.' in words and 'Konnektor installieren' in words,
           f'the office section in German: {words[:300]}')
    app.screenshot('office-settings-german')
