#!/usr/bin/env python3
"""A stand-in adb server speaking the host protocol to the real adb client, with a stand-in of the
mirroring server behind its shell.

Usage: adb_standin.py PORT_FILE LOG_FILE SCRIPT_JSON
It answers host:version, host:devices-l, the features queries, host:transport:<serial> and
shell:<command> (the plain shell service: output, then close). SCRIPT_JSON holds "devices" (the
table's text) and "shell", a map from a shell command to its output; a command not in the map is
refused, which the client reports as a failure (exit 1). Pushes (the sync service) are kept in
memory and logged as "pushed <path> <size>"; reverse tunnels are kept and logged.

A shell command that starts with "CLASSPATH=" starts the stand-in mirroring server: it finds the
reverse tunnel of "<socket_prefix><scid>", connects to it twice (video, then control), writes
"codec" (4 bytes), a session packet of "width"x"height", the config packet and one media packet per
picture of the Annex-B file "stream" (made by x264; with "frames_after_control" the pictures
follow the first control message, "pace_ms" apart, "repeat" times over; with "live" they are sent
that way from the start, as a device streams its screen; with "stamp" each picture's time stamp is
the wall-clock microsecond it was sent), then keeps the connection open; every control
message it reads is logged as "control <hex>". "stderr" is written to the shell's output first.
Every request is appended to LOG_FILE, one a line. "devices_file" and "shell_file" (a JSON map like "shell"), when given, are read at
every request, so a stand-in emulator can appear, come online and finish booting. With "console"
it also runs an emulator console that asks no auth token, on an even port written beside the
port file.
"""
import json
import os
import socket
import sys
import threading
import time

port_file, log_file, script_file = sys.argv[1:4]
script = json.load(open(script_file))
devices = script.get("devices", "")
lock = threading.Lock()
reverses = {}
pushed = {}


def current_devices():
    # "devices_file", when given, is read at every request: a stand-in emulator writes it.
    path = script.get("devices_file")
    if path and os.path.exists(path):
        return open(path).read()
    return devices


def shell_answer(cmd):
    path = script.get("shell_file")
    if path and os.path.exists(path):
        extra = json.load(open(path))
        if cmd in extra:
            return extra[cmd]
    return script.get("shell", {}).get(cmd)


def state_of(serial):
    for line in current_devices().splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[0] == serial:
            return parts[1]
    return None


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
            # The client quotes some arguments of the commands it builds itself (pm, rm).
            req = req.replace("'", "")
            if req == "host:version":
                okay(c, "%04x" % 41)
                return
            if req.startswith("host:devices"):
                okay(c, current_devices())
                return
            if ":wait-for-" in req:
                c.sendall(b"OKAYOKAY")
                return
            if req.endswith("features") or req == "host:host-features":
                okay(c, "")
                return
            if req.startswith("host:transport:") or req.startswith("host:tport:serial:"):
                serial = req.split(":")[-1]
                state = state_of(serial)
                if state is None:
                    refuse(c, "device '%s' not found" % serial)
                    return
                if state != "device":
                    refuse(c, "device %s" % state)
                    return
                okay(c)
                if req.startswith("host:tport:"):
                    c.sendall((1).to_bytes(8, "little"))
                continue
            if req == "sync:":
                okay(c)
                sync(c)
                return
            if req.startswith("reverse:forward:"):
                local, remote = req[len("reverse:forward:"):].split(";")
                reverses[local] = int(remote.split(":")[1])
                c.sendall(b"OKAYOKAY")
                return
            if req.startswith("reverse:killforward:"):
                reverses.pop(req[len("reverse:killforward:"):], None)
                c.sendall(b"OKAYOKAY")
                return
            if req.startswith("shell:CLASSPATH="):
                okay(c)
                mirror(c, req[len("shell:"):])
                return
            if req.startswith("shell:pm install -r "):
                okay(c)
                c.sendall(b"Success\n")
                return
            if req.startswith("shell:rm "):
                okay(c)
                return
            if req.startswith("shell:"):
                cmd = req[len("shell:"):]
                answer = shell_answer(cmd)
                if answer is None and cmd.startswith("getprop "):
                    answer = ""  # a property that is not set reads as nothing, as on a device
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


def sync(c):
    path = None
    data = b""
    while True:
        head = read_exact(c, 8)
        ident, n = head[:4], int.from_bytes(head[4:], "little")
        if ident == b"QUIT":
            return
        if ident in (b"STAT", b"STA2", b"LST2", b"LSTA"):
            read_exact(c, n)
            c.sendall(b"STAT" + bytes(12))
        elif ident == b"SEND":
            path = read_exact(c, n).decode().rsplit(",", 1)[0]
            data = b""
        elif ident == b"DATA":
            data += read_exact(c, n)
        elif ident == b"DONE":
            pushed[path] = data
            log("pushed %s %d" % (path, len(data)))
            c.sendall(b"OKAY" + bytes(4))
        else:
            return


def nal_units(data):
    units, i, starts = [], 0, []
    while True:
        j = data.find(b"\x00\x00\x01", i)
        if j < 0:
            break
        starts.append(j + 3)
        i = j + 3
    for k, st in enumerate(starts):
        end = starts[k + 1] - 3 if k + 1 < len(starts) else len(data)
        unit = data[st:end].rstrip(b"\x00") if k + 1 < len(starts) else data[st:end]
        units.append(unit)
    return units


def packet(config, key, pts, payload):
    word = pts | (1 << 62 if config else 0) | (1 << 61 if key else 0)
    return word.to_bytes(8, "big") + len(payload).to_bytes(4, "big") + payload


def mirror(c, cmd):
    args = dict(a.split("=", 1) for a in cmd.split() if "=" in a and not a.startswith("CLASSPATH"))
    m = script["mirror"]
    c.sendall(m.get("stderr", "").encode())
    port = reverses.get("localabstract:" + m["socket_prefix"] + args["scid"])
    if port is None:
        log("mirror: no tunnel for " + args["scid"])
        return
    video = socket.create_connection(("127.0.0.1", port))
    control = socket.create_connection(("127.0.0.1", port))
    out = int(m.get("codec", 0x68323634)).to_bytes(4, "big")
    out += (0x80000000).to_bytes(4, "big") + int(m["width"]).to_bytes(4, "big") + int(m["height"]).to_bytes(4, "big")
    units = nal_units(open(m["stream"], "rb").read())
    sc = b"\x00\x00\x00\x01"
    config = b"".join(sc + u for u in units if u[0] & 0x1F in (7, 8))
    out += packet(True, False, 0, config)
    frames, pictures = b"", []
    pending, pts = b"", 0
    for u in units:
        t = u[0] & 0x1F
        if t in (7, 8):
            continue
        pending += sc + u
        if t in (1, 5):
            pictures.append(packet(False, t == 5, pts, pending))
            frames += pictures[-1]
            pts += 100000
            pending = b""
    # With "frames_after_control" the pictures wait for the first control message, so a viewer
    # attached before it sends one sees them all.
    hold = m.get("frames_after_control", False)
    live = m.get("live", False)
    video.sendall(out if hold or live else out + frames)
    pace = float(m.get("pace_ms", 0)) / 1000.0

    def send_frames():
        # One picture at a time, "pace_ms" apart, as a device sends them at its frame rate.
        import time
        stamp = m.get("stamp", False)
        for p in pictures * int(m.get("repeat", 1)):
            if stamp:
                # The time of sending, in microseconds of the wall clock, as the picture's time
                # stamp (its flag bits kept): a viewer takes its delay from it.
                word = int.from_bytes(p[:8], "big") & ~((1 << 61) - 1) | (time.time_ns() // 1000)
                p = word.to_bytes(8, "big") + p[8:]
            try:
                video.sendall(p)
            except OSError:
                return  # the stream was stopped
            if pace:
                time.sleep(pace)

    def read_control():
        first = True
        while True:
            b = control.recv(4096)
            if not b:
                return
            log("control " + b.hex())
            if first and hold:
                threading.Thread(target=send_frames, daemon=True).start()
            first = False
    threading.Thread(target=read_control, daemon=True).start()
    if live:
        threading.Thread(target=send_frames, daemon=True).start()
    # Until the client goes (the engine killed its adb shell). The client half-closes when its
    # standard input ends, so its going shows only as a write that fails.
    import time
    try:
        while True:
            time.sleep(0.1)
            c.sendall(b".")
    except OSError:
        pass
    log("mirror: shell closed")
    video.close()


def console(conn):
    # An emulator console that asks no auth token: a greeting, then "OK" to every line.
    try:
        conn.sendall(b"Android Console: type 'help' for a list of commands\r\nOK\r\n")
        pending = b""
        while True:
            chunk = conn.recv(4096)
            if not chunk:
                return
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                text = line.decode().strip()
                log("console " + text)
                if text in ("quit", "exit"):
                    return
                conn.sendall(b"OK\r\n")
    finally:
        conn.close()


def console_server():
    # An even free port, as emulator consoles have; its number goes to "<port_file>.console".
    # The kernel hands out odd ports for bind(0): try the even one after each it offers.
    while True:
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1] + 1
        probe.close()
        cs = socket.socket()
        try:
            cs.bind(("127.0.0.1", port))
            break
        except OSError:
            cs.close()
    cs.listen(4)
    open(port_file + ".console", "w").write(str(cs.getsockname()[1]))
    while True:
        conn, _ = cs.accept()
        threading.Thread(target=console, args=(conn,), daemon=True).start()


if script.get("console"):
    threading.Thread(target=console_server, daemon=True).start()
    time.sleep(0.2)

s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0))
s.listen(16)
open(port_file + ".tmp", "w").write(str(s.getsockname()[1]))
os.rename(port_file + ".tmp", port_file)
while True:
    conn, _ = s.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
