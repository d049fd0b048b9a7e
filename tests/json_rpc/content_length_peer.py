#!/usr/bin/env python3
"""A peer speaking JSON-RPC 2.0 with Content-Length framing on its standard streams, as language
servers do. Each method of the test's requests asks for one behaviour of the peer."""
import json
import sys

inp = sys.stdin.buffer
out = sys.stdout.buffer


def log(text):
    sys.stderr.write(text + "\n")
    sys.stderr.flush()


def read_message():
    length = None
    while True:
        line = inp.readline()
        if not line:
            return None
        line = line.rstrip(b"\r\n")
        if not line:
            break
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    return json.loads(inp.read(length))


def send_raw(body):
    out.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
    out.flush()


def send(msg):
    send_raw(json.dumps(msg).encode())


def answer(req, result):
    send({"jsonrpc": "2.0", "id": req["id"], "result": result})


def ask(method, ident, params=None):
    """Sends a request to the test and waits for its answer (notifications meanwhile are kept)."""
    send({"jsonrpc": "2.0", "id": ident, "method": method, "params": params})
    while True:
        msg = read_message()
        if msg is None:
            sys.exit(0)
        if msg.get("id") == ident and "method" not in msg:
            return msg


log("peer log line")
while True:
    req = read_message()
    if req is None:
        break
    method = req.get("method")
    if "id" not in req:
        if method == "tell":
            log("told " + json.dumps(req.get("params")))
        continue
    if method == "echo":
        answer(req, req.get("params"))
    elif method == "sleep":
        log("sleeping %s" % req["id"])  # never answered
    elif method == "ask":
        known = ask("workspace/configuration", "srv-1", {"items": [{"section": "qm"}]})
        unknown = ask("no/such/method", 7)
        answer(req, {"known": known, "unknown": unknown})
    elif method == "notify_me":
        send({"jsonrpc": "2.0", "method": "window/logMessage", "params": {"type": 3, "message": "hello"}})
        answer(req, "done")
    elif method == "die":
        sys.exit(3)
    elif method == "oversized":
        out.write(b"Content-Length: 999999999\r\n\r\n{")
        out.flush()
    elif method == "deep":
        depth = req["params"]["depth"]
        deep = "[" * depth + "]" * depth
        send_raw(('{"jsonrpc":"2.0","method":"deep","params":%s}' % deep).encode())
        send_raw(('{"jsonrpc":"2.0","id":%d,"result":%s}' % (req["id"], deep)).encode())
        send_raw(b"this is not JSON")
        answer(req, "survived")
    else:
        send({"jsonrpc": "2.0", "id": req["id"], "error": {"code": -32601, "message": "Method not found"}})
