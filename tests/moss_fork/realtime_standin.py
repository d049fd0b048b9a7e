#!/usr/bin/python3
"""A stand-in for the bundle's realtime speech program: it reads the turn lines on stdin, records
them (and its command line, environment and pid) beside the model's weights, and answers each
turn by what its text asks:
  "frames N"   N frame lines, then the turn end
  "noise"      malformed frame lines and other lines, then two frames and the turn end
  "error"      an error event
  "hang"       nothing at all
  "slow S"     three frames, a pause of S seconds, three more and the turn end
  "crash"      exits mid-turn
"""
import json
import os
import sys
import time

args = sys.argv[1:]
folder = os.path.dirname(args[args.index("-m") + 1])
with open(os.path.join(folder, "realtime-starts.jsonl"), "a") as f:
    f.write(json.dumps({"pid": os.getpid(), "args": args, "ld": os.environ.get("LD_LIBRARY_PATH")}) + "\n")
out = sys.stdout


def frames(n, first=0):
    for t in range(first, first + n):
        out.write('{"frame": [%d, 1, 2]}\n' % (100 + t))


turn = []
for line in sys.stdin:
    with open(os.path.join(folder, "realtime-lines.jsonl"), "a") as f:
        f.write(line)
    turn.append(line)
    if '"finish"' not in line:
        continue
    text = json.loads(turn[-2])["text"]
    turn = []
    words = text.split()
    cmd = words[0] if words else ""
    if cmd == "frames":
        frames(int(words[1]))
        out.write('{"turn_end": true}\n')
    elif cmd == "noise":
        out.write('{"frame": []}\n{"frame": [1,,2]}\n{"frame": [1, 2,]}\n{"frame": [x]}\n{"frame": [1, 2\n')
        out.write('{"frame": [%s]}\n' % ", ".join(["1"] * 17))
        out.write('{"info": "loading"}\n')
        out.write('{"frame": [+5,  -6 ], "note": "no \\"error\\" here"}\n')
        frames(1)
        out.write('{"turn_end": true, "error": null}\n')
    elif cmd == "error":
        out.write('{"event": "error", "message": "the model failed"}\n')
    elif cmd == "hang":
        pass
    elif cmd == "slow":
        frames(3)
        out.flush()
        time.sleep(float(words[1]))
        frames(3, 3)
        out.write('{"turn_end": true}\n')
    elif cmd == "crash":
        out.flush()
        sys.exit(3)
    out.flush()
