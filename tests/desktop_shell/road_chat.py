"""Road steps of the chat as a person reads it: a turn that writes a file, sent again with
"Answer again", brings the card that asks into view and says in the composer that an approval
waits; a denial reads as such on its card; a provider that limits requests, then fails, then
cannot be reached says why the turn waits, which attempt comes and in how long, and "Stop
waiting" ends the turn with that failure at once.

Called from ui_e2e.py in the chat bound to a folder, after its file road (`app` is its Program).
"""
import json
import threading
import time

from road_kit import LoopbackServer, QuietHandler, shot


class FailingProvider:
    """An OpenAI-compatible provider on 127.0.0.1 that answers 429 (asking for a short pause), then
    500, then stops listening, so that the next attempt cannot connect."""

    def __init__(self):
        stand_in = self
        self.requests = 0

        class Handler(QuietHandler):
            def do_POST(self):
                self.rfile.read(int(self.headers.get('content-length') or 0))
                stand_in.requests += 1
                first = stand_in.requests == 1
                self.answer(429 if first else 500, {'error': {'message': 'slow down' if first else 'internal failure'}},
                            headers={'retry-after': '3'})
                if not first:
                    threading.Thread(target=stand_in.close, daemon=True).start()

        self.closed = False
        self.http = LoopbackServer(Handler)
        self.url = self.http.url + '/v1'

    def close(self):
        if not self.closed:
            self.closed = True
            self.http.close()


def in_view(selector):
    """A page condition: the element is inside the visible part of the message list."""
    return (f"(() => {{ const el = document.querySelector({json.dumps(selector)}); const list = document.querySelector('.messages');"
            " if (!el || !list) return false; const a = el.getBoundingClientRect(), b = list.getBoundingClientRect();"
            " return a.top >= b.top - 1 && a.top < b.bottom && a.height > 0; })()")


def approval_and_denial(app, expect, last):
    asking = '.stream-slot .tool-card[data-asking="1"]'
    # The list scrolled to its top first, as a reader who looks at earlier messages leaves it.
    app.js("document.querySelector('.messages').scrollTop = 0; return 'null'")
    app.click(f'.message-list > li:last-child .msg-regenerate')
    app.wait(f'document.querySelector({json.dumps(asking)})', 'a card of the answer sent again that asks', 60)
    app.wait(in_view(asking + ' .tool-allow'), 'the asking card scrolled into view', 5)
    app.wait("document.querySelector('.composer .approval-waiting')?.textContent.includes('An approval is waiting')",
             'the composer saying that an approval waits', 5)
    title = app.js(f"return JSON.stringify(document.querySelector({json.dumps(asking + ' > summary')}).textContent)")
    expect(not title.startswith('Tool '), f'the asking card is titled by the raw tool name: {title!r}')
    app.screenshot('chat-approval-in-view')
    denied = 0
    deadline = time.time() + 60
    while app.js("return JSON.stringify(!!document.querySelector('.stream-slot'))"):
        expect(time.time() < deadline, 'the answer sent again did not end')
        if app.js(f"return JSON.stringify(!!document.querySelector({json.dumps(asking + ' .tool-deny')}))"):
            app.click(asking + ' .tool-deny')
            denied += 1
            time.sleep(0.3)
        time.sleep(0.1)
    expect(denied >= 1, 'no call was denied')
    stored = '.message-list > li:last-child .tool-card[data-outcome="denied"]'
    app.wait(f"document.querySelector({json.dumps(stored + ' > summary')})?.textContent.includes('Denied by you') && "
             f"!document.querySelector({json.dumps(stored)}).textContent.includes('failed')",
             'the denied call said as such on its stored card', 30)
    app.wait("!document.querySelector('.composer .approval-waiting')", 'the composer note gone with the question')
    shot(app, stored, 'chat-denied-by-you')


def provider_waits(app, expect, last):
    failing = FailingProvider()
    try:
        app.js("""const q = window.quillmere;
            await q.invoke('save_provider_config', {input: {provider_id: 'deepseek', label: 'DeepSeek', base_url: %s,
                models: ['deepseek-chat'], default_model: null, enabled: true}});
            return 'null';""" % json.dumps(failing.url))
        app.wait("document.querySelectorAll('#chat-model option').length === 2", 'the two models of the agent in the composer')
        app.click('#chat-model')
        app.key('Down')
        app.key('Return')
        app.wait("document.querySelector('#chat-model').value === 'deepseek|deepseek-chat'", 'the failing provider picked')
        app.type_into('#composer', 'Are you there?')
        app.key('Return')
        waiting = '.streaming.waiting'
        phase = f"document.querySelector({json.dumps(waiting + ' .phase')})?.textContent"
        app.wait(f"document.querySelector({json.dumps(waiting)})?.dataset.waitReason === 'rate_limited' && "
                 f"/rate limited/.test({phase}) && /Attempt 2 of 4 in [1-3] s/.test({phase})",
                 'the rate limit, the attempt and its countdown', 30)
        app.screenshot('chat-wait-rate-limited')
        app.wait(f"document.querySelector({json.dumps(waiting)})?.dataset.waitReason === 'server_error' && /Attempt 3 of 4 in/.test({phase})",
                 "the provider's error and the third attempt", 30)
        first = app.js(f'return JSON.stringify({phase})')
        time.sleep(2.2)
        expect(app.js(f'return JSON.stringify({phase})') != first, f'the countdown stood still at {first!r}')
        app.screenshot('chat-wait-provider-error')
        app.wait(f"document.querySelector({json.dumps(waiting)})?.dataset.waitReason === 'unreachable' && /Attempt 4 of 4 in/.test({phase})",
                 'the provider out of reach and the last attempt', 40)
        app.screenshot('chat-wait-unreachable')
        stopped_at = time.time()
        app.click(waiting + ' .wait-stop')
        app.wait("!document.querySelector('.streaming') && "
                 "document.querySelector('.message-list > li:last-child .turn-problem.kind-unreachable')",
                 'the turn ended with the failure it waited after', 5)
        expect(time.time() - stopped_at < 5, 'Stop waiting did not end the turn at once')
        app.screenshot('chat-stopped-waiting')
    finally:
        failing.close()
    app.click('#chat-model')
    app.key('Up')
    app.key('Return')
    app.wait("document.querySelector('#chat-model').value === 'custom/loopback|loopback-chat'", 'the default model again')


def chat_road(app, expect, last):
    approval_and_denial(app, expect, last)
    provider_waits(app, expect, last)


def german_cards(app, expect, files_item):
    """The files chat in German: its cards titled in German, the denial said as such."""
    app.click(files_item)
    app.wait("document.querySelector('.session')?.dataset.sessionId === 'file-road'", 'the files chat in German')
    denied = '.message-list .tool-card[data-outcome="denied"] > summary'
    app.wait(f"[...document.querySelectorAll({json.dumps(denied)})].some((s) => s.textContent.includes('Von Ihnen abgelehnt'))",
             'the denial in German')
    app.wait("[...document.querySelectorAll('.message-list .tool-card > summary')].some((s) => / gelesen$/.test(s.textContent))",
             'a read titled in German')
    shot(app, denied, 'chat-cards-german')
