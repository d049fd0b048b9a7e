#!/usr/bin/env python3
"""A language server for the tests: speaks the protocol's framing over its standard streams and
does what each opened document asks. A document whose text is a JSON object is a script:

  publish        diagnostics published when it is opened (publish_uri: under another URI)
  crash_on_open  / crash_on_change: the server exits with code 3 at that moment
  wait_for       a path: requests about the document are answered only once it exists
  ask_configuration  n: before answering, the server asks workspace/configuration with n items
  "<method>"     the result of that request (e.g. "textDocument/hover")
  error          the raw `error` member answered instead of a result

Every message received is appended to the log file (argv[1]) as one JSON line (and, at initialize,
the names of the server's environment variables); argv[2], when
given, is the JSON of the capabilities announced ("none": an initialize result without them).
"""
import json
import os
import sys
import time

log_path = sys.argv[1]
caps_arg = sys.argv[2] if len(sys.argv) > 2 else None
caps = {"hoverProvider": True, "completionProvider": {}, "definitionProvider": True,
        "referencesProvider": True, "renameProvider": True, "codeActionProvider": True}
if caps_arg and caps_arg != "none":
    caps = json.loads(caps_arg)

inp = sys.stdin.buffer
out = sys.stdout.buffer
docs = {}


def log(msg):
    with open(log_path, "a") as f:
        f.write(json.dumps(msg) + "\n")


def send(msg):
    body = json.dumps(msg).encode()
    out.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
    out.flush()


def read():
    length = None
    while True:
        line = inp.readline()
        if not line:
            return None
        line = line.strip()
        if not line:
            break
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    return json.loads(inp.read(length))


def script(text):
    try:
        d = json.loads(text)
        return d if isinstance(d, dict) else {}
    except ValueError:
        return {}


while True:
    msg = read()
    if msg is None:
        break
    log(msg)
    method = msg.get("method")
    params = msg.get("params") or {}
    if method is None:
        continue  # an answer to one of our requests (logged above)
    if method == "initialize":
        log({"environment": sorted(os.environ)})
        send({"jsonrpc": "2.0", "id": msg["id"], "result": {} if caps_arg == "none" else {"capabilities": caps}})
        continue
    if method == "shutdown":
        send({"jsonrpc": "2.0", "id": msg["id"], "result": None})
        continue
    if method == "exit":
        sys.exit(0)
    if method == "textDocument/didOpen":
        doc = params["textDocument"]
        d = script(doc["text"])
        docs[doc["uri"]] = d
        if d.get("crash_on_open"):
            sys.exit(3)
        if "publish" in d:
            send({"jsonrpc": "2.0", "method": "textDocument/publishDiagnostics",
                  "params": {"uri": d.get("publish_uri", doc["uri"]), "diagnostics": d["publish"]}})
        continue
    if method == "textDocument/didChange":
        d = script(params["contentChanges"][0]["text"])
        docs[params["textDocument"]["uri"]] = d
        if d.get("crash_on_change"):
            sys.exit(3)
        continue
    if "id" not in msg:
        continue
    uri = params.get("textDocument", {}).get("uri", "")
    d = docs.get(uri, {})
    if "wait_for" in d:
        while not os.path.exists(d["wait_for"]):
            time.sleep(0.01)
    if d.get("ask_configuration") is not None:
        send({"jsonrpc": "2.0", "id": "cfg", "method": "workspace/configuration",
              "params": {"items": [{"section": "s%d" % i} for i in range(d["ask_configuration"])]}})
    if "error" in d:
        send({"jsonrpc": "2.0", "id": msg["id"], "error": d["error"]})
    else:
        send({"jsonrpc": "2.0", "id": msg["id"], "result": d.get(method)})
