#!/usr/bin/python3
"""A stand-in for the runtime's llama-tts: it records its command line as JSON in <out>.args.json
and writes speech made by espeak-ng at the -o path. The text steers it: "fail" exits 1, "no wav"
exits 0 writing nothing, "hang" starts a grandchild in its group (its pid in <out>.grandchild)
and waits for ever.
"""
import json
import os
import subprocess
import sys
import time

args = sys.argv[1:]
out = args[args.index("-o") + 1]
text = args[args.index("-p") + 1]
with open(out + ".args.json", "w") as f:
    json.dump(args, f)
if text == "fail":
    sys.exit(1)
if text == "no wav":
    sys.exit(0)
if text == "hang":
    child = subprocess.Popen(["sleep", "600"])
    with open(out + ".grandchild", "w") as f:
        f.write(str(child.pid))
    while True:
        time.sleep(60)
subprocess.run(["espeak-ng", "-w", out, text], check=True)
