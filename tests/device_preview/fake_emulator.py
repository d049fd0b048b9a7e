#!/usr/bin/env python3
"""A stand-in for the SDK's emulator program, placed at <sdk>/emulator/emulator by the tests.

`-list-avds` prints the AVD folders of ANDROID_AVD_HOME. `-avd NAME ...` holds the AVD's
multiinstance.lock, writes a line to its standard error, then (per standin.json beside it) shows up
in the adb stand-in's device table as "serial" offline, online, offline again, online, then answers
sys.boot_completed = 1 and its AVD name, and runs until it is killed. With "mode": "silent" it
never shows up.
"""
import fcntl
import json
import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
conf = json.load(open(os.path.join(here, "standin.json")))
avd_home = os.environ.get("ANDROID_AVD_HOME", "")
args = sys.argv[1:]

if args == ["-list-avds"]:
    for name in sorted(os.listdir(avd_home)):
        if name.endswith(".avd"):
            print(name[:-4])
    sys.exit(0)

name = args[args.index("-avd") + 1]
lock = open(os.path.join(avd_home, name + ".avd", "multiinstance.lock"), "a+")
fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
sys.stderr.write("emulator: starting %s %s\n" % (name, " ".join(args[2:])))
sys.stderr.flush()
open(os.path.join(here, "args.txt"), "w").write(" ".join(args))


def write(path, text):
    open(path + ".tmp", "w").write(text)
    os.rename(path + ".tmp", path)


if conf.get("mode") != "silent":
    serial = conf["serial"]
    base = conf.get("existing", "")
    time.sleep(0.3)
    write(conf["devices_file"], base + "%s offline transport_id:9\n" % serial)
    time.sleep(0.5)
    online = base + "%s device product:sdk model:sdk_gphone transport_id:9\n" % serial
    write(conf["devices_file"], online)
    # Online, then offline again for a while, as an emulator often is while it boots.
    time.sleep(0.4)
    write(conf["devices_file"], base + "%s offline transport_id:9\n" % serial)
    time.sleep(0.6)
    write(conf["devices_file"], online)
    time.sleep(0.3)
    shell = dict(conf.get("shell", {}))
    shell["getprop sys.boot_completed"] = "1\n"
    shell["getprop ro.boot.qemu.avd_name"] = name + "\n"
    write(conf["shell_file"], json.dumps(shell))
while True:
    time.sleep(60)
