#!/usr/bin/env python3
"""A small MCP server over stdio (one JSON-RPC message a line) with tools that misbehave on purpose.

Usage: stand_in_server.py [silent] [--pid-file PATH] [--state DIR]
  silent       never answers initialize
  --pid-file   writes the server's process id there at start
  --state DIR  folder for the counters of the "record_then_die" and "die_once" tools
"""
import json
import os
import sys
import time

args = sys.argv[1:]
silent = "silent" in args
pid_file = args[args.index("--pid-file") + 1] if "--pid-file" in args else None
state = args[args.index("--state") + 1] if "--state" in args else None
if pid_file:
    with open(pid_file, "w") as f:
        f.write(str(os.getpid()))

out = sys.stdout.buffer
next_id = 100


def send(msg):
    out.write(json.dumps(msg, separators=(",", ":")).encode() + b"\n")
    out.flush()


def read():
    line = sys.stdin.buffer.readline()
    if not line:
        sys.exit(0)
    return line.decode().rstrip("\n")


def ask(method):
    """Sends a request to the client and waits for its answer (other messages are not expected)."""
    global next_id
    next_id += 1
    send({"jsonrpc": "2.0", "id": f"s{next_id}", "method": method, "params": {}})
    answer = json.loads(read())
    return answer


def text(t, is_error=False):
    return {"content": [{"type": "text", "text": t}], "isError": is_error}


def bump(name):
    path = os.path.join(state, name)
    n = int(open(path).read()) + 1 if os.path.exists(path) else 1
    with open(path, "w") as f:
        f.write(str(n))
    return n


def call(name, arguments):
    if name == "echo":
        return text(arguments.get("text", ""))
    if name == "mixed":
        return {"content": [{"type": "text", "text": "a"}, {"type": "image", "data": "iVBORw0K"},
                            {"type": "resource", "uri": "x"}, {"no": "type"}], "isError": True}
    if name == "ask_client":
        return text(json.dumps([ask("ping"), ask("roots/list")], separators=(",", ":")))
    if name == "die":
        for i in range(1, arguments.get("lines", 0) + 1):
            sys.stderr.write(f"line {i}\n")
        sys.stderr.flush()
        time.sleep(0.2)
        os._exit(3)
    if name == "record_then_die":
        bump("record")
        os._exit(3)
    if name == "die_once":
        if bump("die_once") == 1:
            os._exit(3)
        return text("second run")
    if name == "slow":
        time.sleep(arguments.get("seconds", 1))
        return text("late")
    if name == "flood":
        note = {"jsonrpc": "2.0", "method": "notifications/message", "params": {"data": "x" * 4000}}
        while True:
            send(note)
    if name == "huge":
        chunk = b"x" * (1 << 20)
        out.write(b'{"jsonrpc":"2.0","id":0,"result":"')
        for _ in range(100):
            out.write(chunk)
        out.write(b'"}\n')
        out.flush()
        time.sleep(60)
    return None


while True:
    raw = read()
    msg = json.loads(raw)
    method = msg.get("method")
    if "id" not in msg:
        continue
    if method == "initialize":
        if silent:
            continue
        send({"jsonrpc": "2.0", "id": msg["id"],
              "result": {"protocolVersion": "2025-06-18", "capabilities": {"tools": {}},
                         "serverInfo": {"name": "stand-in", "version": "1"}, "raw": raw}})
    elif method == "tools/list":
        # An unrequested notification ahead of the answer, as servers send when their tools change.
        send({"jsonrpc": "2.0", "method": "notifications/tools/list_changed"})
        send({"jsonrpc": "2.0", "id": msg["id"], "result": {"tools": [
            {"name": "echo", "description": "Echoes its text", "inputSchema": {"type": "object"}},
            {"name": "bare"}]}})
    elif method == "tools/call":
        p = msg.get("params", {})
        result = call(p.get("name"), p.get("arguments", {}))
        if result is None:
            send({"jsonrpc": "2.0", "id": msg["id"], "error": {"code": -32602, "message": "unknown tool"}})
        else:
            send({"jsonrpc": "2.0", "id": msg["id"], "result": result})
    else:
        send({"jsonrpc": "2.0", "id": msg["id"], "error": {"code": -32601, "message": "Method not found"}})
