#!/usr/bin/env python3
"""A companion app window's stand-in, started as `window_stand_in.py --control PORT`.

It opens 127.0.0.1:PORT. With QM_WINDOW_KEY set it first writes that key to QM_WINDOW_KEY_FILE
and answers {"method":"app.challenge","nonce":N} with the HMAC-SHA-256 of N under the key; an
app.quit carrying the right key (or any app.quit without a key) closes the port and ends it. A
{"method":"tool.call","params":{"name","arguments"}} line is answered with a result naming the
tool and its arguments and saying the window answered (as a connect-mode program sends its calls).
  QM_WINDOW_PID_FILE     writes its process id there at start
  QM_WINDOW_NO_PORT      never opens the port
  QM_WINDOW_IGNORE_QUIT  keeps running after app.quit
"""
import hashlib
import hmac
import json
import os
import socket
import sys
import time

port = int(sys.argv[sys.argv.index("--control") + 1])
key = os.environ.get("QM_WINDOW_KEY", "")
if os.environ.get("QM_WINDOW_PID_FILE"):
    with open(os.environ["QM_WINDOW_PID_FILE"], "w") as f:
        f.write(str(os.getpid()))
if os.environ.get("QM_WINDOW_NO_PORT"):
    while True:
        time.sleep(1)
if key:
    path = os.environ["QM_WINDOW_KEY_FILE"]
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(key + "\n")

server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", port))
server.listen(16)
ignore_quit = bool(os.environ.get("QM_WINDOW_IGNORE_QUIT"))

while True:
    conn, _ = server.accept()
    with conn:
        conn.settimeout(5)
        data = b""
        quit_now = False
        try:
            while not quit_now:
                chunk = conn.recv(1024)
                if not chunk:
                    break
                data += chunk
                while b"\n" in data:
                    line, data = data.split(b"\n", 1)
                    msg = json.loads(line)
                    if msg.get("method") == "app.challenge":
                        proof = hmac.new(key.encode(), msg["nonce"].encode(), hashlib.sha256).hexdigest()
                        conn.sendall(json.dumps({"id": 0, "result": {"proof": proof}}).encode() + b"\n")
                    elif msg.get("method") == "tool.call":
                        params = msg.get("params") or {}
                        result = {"answered_by": "window", "tool": params.get("name"),
                                  "arguments": params.get("arguments")}
                        conn.sendall(json.dumps({"id": msg.get("id"), "result": result}).encode() + b"\n")
                    elif msg.get("method") == "app.quit" and msg.get("key", "") == key:
                        conn.sendall(b'{"id":1,"result":{}}\n')
                        quit_now = not ignore_quit
        except (OSError, ValueError):
            pass
    if quit_now:
        server.close()
        sys.exit(0)
