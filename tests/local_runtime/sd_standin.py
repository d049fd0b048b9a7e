#!/usr/bin/python3
# A stand-in for the local image server, for the runtime's tests: it takes the real server's
# command line, answers its status and job endpoints over HTTP on the loopback port it is given,
# and behaves as the JSON file passed as --model tells it:
#   "ready_after": status polls answered "loading" before "ready" (default 1)
#   "exit_at_start": end before ever reporting ready
#   "polls": job polls answered "queued"/"generating" before the outcome (default 2)
#   "outcome": "completed" (default), "failed", "cancelled", "vanish", "exit"
#   "flaky": job polls answered 500 before the first real answer
#   "seed": the seed reported with the image (absent when null or missing)
#   "message": the failure's message
# Every request body it gets is appended to <model file>.requests, one JSON line each, and its
# command line is written to <model file>.argv.
import base64, json, os, sys, threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

args = sys.argv[1:]
opts = {}
i = 0
while i < len(args):
    if args[i].startswith("--") and i + 1 < len(args) and not args[i + 1].startswith("--"):
        opts[args[i]] = args[i + 1]
        i += 2
    else:
        opts[args[i]] = True
        i += 1
model = opts.get("--model")
conf = {}
if model:
    with open(model) as f:
        try:
            conf = json.load(f)
        except ValueError:
            conf = {}
    with open(model + ".argv", "w") as f:
        json.dump(args, f)
if conf.get("exit_at_start"):
    sys.exit(3)

PNG = b"\x89PNG\r\n\x1a\n" + b"stand-in picture"
lock = threading.Lock()
state = {"status_polls": 0, "jobs": {}, "next": 1}


def record(body):
    if model:
        with open(model + ".requests", "a") as f:
            f.write(body.decode("utf-8", "replace") + "\n")


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def answer(self, code, obj):
        data = json.dumps(obj).encode()
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/sdcpp/v1/models/status":
            with lock:
                state["status_polls"] += 1
                ready = state["status_polls"] > conf.get("ready_after", 1) and not os.path.exists(str(model) + ".unready")
            return self.answer(200, {"state": "ready" if ready else "loading"})
        if self.path.startswith("/sdcpp/v1/jobs/"):
            job_id = self.path[len("/sdcpp/v1/jobs/"):]
            with lock:
                job = state["jobs"].get(job_id)
                if job is None:
                    return self.answer(404, {"error": {"message": "no such job"}})
                if job["flaky"] > 0:
                    job["flaky"] -= 1
                    return self.answer(500, {"error": {"message": "busy"}})
                job["polls"] += 1
                if job["polls"] <= conf.get("polls", 2):
                    return self.answer(200, {"status": "queued" if job["polls"] == 1 else "generating"})
            outcome = conf.get("outcome", "completed")
            if outcome == "exit":
                os._exit(0)
            if outcome == "vanish":
                return self.answer(410, {})
            if outcome == "failed":
                err = {"message": conf["message"]} if "message" in conf else {}
                return self.answer(200, {"status": "failed", "error": err})
            if outcome == "cancelled":
                return self.answer(200, {"status": "cancelled"})
            image = {"b64_json": base64.b64encode(PNG).decode()}
            if conf.get("seed") is not None:
                image["seed"] = conf["seed"]
            return self.answer(200, {"status": "completed", "result": {"images": [image]}})
        self.answer(404, {})

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        record(body)
        if self.path != "/sdcpp/v1/img_gen":
            return self.answer(404, {})
        if self.headers.get("Content-Type") != "application/json":
            return self.answer(415, {"error": "json only"})
        with lock:
            job_id = "job-%d" % state["next"]
            state["next"] += 1
            state["jobs"][job_id] = {"polls": 0, "flaky": conf.get("flaky", 0)}
        self.answer(202, {"id": job_id})


server = ThreadingHTTPServer((opts.get("--listen-ip", "127.0.0.1"), int(opts["--listen-port"])), Handler)
server.serve_forever()
