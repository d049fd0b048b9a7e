#!/usr/bin/env python3
"""A stand-in adb server speaking the host protocol to the real adb client.

Usage: adb_standin.py PORT_FILE LOG_FILE SCRIPT_JSON
It answers host:version, host:devices-l, the features queries, host:transport:<serial> and
shell:<command> (the plain shell service: output, then close). SCRIPT_JSON holds "devices" (the
table's text) and "shell", a map from a shell command to its output; a command not in the map is
refused, which the client reports as a failure (exit 1). Every request is appended to LOG_FILE,
one a line.
"""
import json
import socket
import sys
import threading

port_file, log_file, script_file = sys.argv[1:4]
script = json.load(open(script_file))
devices = script.get("devices", "")
lock = threading.Lock()


def log(line):
    with lock, open(log_file, "a") as f:
        f.write(line + "\n")


def read_exact(c, n):
    b = b""
    while len(b) < n:
        chunk = c.recv(n - len(b))
        if not chunk:
            raise EOFError
        b += chunk
    return b


def request(c):
    n = int(read_exact(c, 4), 16)
    return read_exact(c, n).decode()


def okay(c, payload=None):
    c.sendall(b"OKAY")
    if payload is not None:
        data = payload.encode()
        c.sendall(b"%04x" % len(data) + data)


def refuse(c, why):
    data = why.encode()
    c.sendall(b"FAIL" + b"%04x" % len(data) + data)


def serve(c):
    try:
        while True:
            req = request(c)
            log(req)
            if req == "host:version":
                okay(c, "%04x" % 41)
                return
            if req.startswith("host:devices"):
                okay(c, devices)
                return
            if req.endswith("features") or req == "host:host-features":
                okay(c, "")
                return
            if req.startswith("host:transport:") or req.startswith("host:tport:serial:"):
                serial = req.split(":")[-1]
                if serial not in devices:
                    refuse(c, "device '%s' not found" % serial)
                    return
                okay(c)
                if req.startswith("host:tport:"):
                    c.sendall((1).to_bytes(8, "little"))
                continue
            if req.startswith("shell:"):
                cmd = req[len("shell:"):]
                answer = script.get("shell", {}).get(cmd)
                if answer is None:
                    refuse(c, "no such command in the stand-in: " + cmd)
                    return
                okay(c)
                c.sendall(answer.encode())
                return
            refuse(c, "unknown service " + req)
            return
    except EOFError:
        pass
    finally:
        c.close()


s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0))
s.listen(16)
open(port_file + ".tmp", "w").write(str(s.getsockname()[1]))
import os
os.rename(port_file + ".tmp", port_file)
while True:
    conn, _ = s.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
