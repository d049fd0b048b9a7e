#!/usr/bin/python3
"""A stand-in for the model server with a speech-recognition model: the runtime starts it with the
server's command line; it answers /health and /slots, and on /v1/audio/transcriptions reads the
multipart form, records it as a JSON line in <model folder>/asr-requests.jsonl, and "hears" a WAV
file: "heard <seconds> s at <rate> Hz" for sound, and, like a recogniser that invents words,
"Thank you." for silence. A file that is not a WAV answers 415; the model named "fail" 500.
"""
import argparse
import array
import io
import json
import os
import sys
import wave
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

p = argparse.ArgumentParser()
p.add_argument("-m", dest="model")
p.add_argument("--host")
p.add_argument("--port", type=int)
p.add_argument("--ctx-size", type=int, default=0)
p.add_argument("--mmproj")
args, _ = p.parse_known_args()
record = os.path.join(os.path.dirname(args.model), "asr-requests.jsonl")


def parts(body, boundary):
    out = {}
    for chunk in body.split(b"--" + boundary)[1:]:
        if chunk.startswith(b"--"):
            break
        head, _, value = chunk[2:].partition(b"\r\n\r\n")
        value = value[:-2]  # the CRLF before the next boundary
        disposition = head.split(b"\r\n")[0].decode()
        name = disposition.split('name="')[1].split('"')[0]
        filename = disposition.split('filename="')[1].rsplit('"', 1)[0] if "filename=" in disposition else None
        out[name] = (filename, value, head.decode(errors="replace"))
    return out


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def answer(self, status, obj):
        data = json.dumps(obj).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/health":
            self.answer(200, {"status": "ok"})
        elif self.path == "/slots":
            self.answer(200, [{"n_ctx": args.ctx_size}])
        else:
            self.answer(404, {"error": "not found"})

    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        ctype = self.headers["Content-Type"]
        boundary = ctype.split("boundary=")[1].encode()
        form = parts(body, boundary)
        filename, audio, head = form["file"]
        model = form["model"][1].decode()
        with open(record, "a") as f:
            f.write(json.dumps({"path": self.path, "content_type": ctype, "model": model, "filename": filename,
                                "file_head": head, "bytes": len(audio), "body_start": body[:40].decode(errors="replace"),
                                "body_end": body[-40:].decode(errors="replace")}) + "\n")
        if model == "fail":
            return self.answer(500, {"error": "the model failed"})
        try:
            w = wave.open(io.BytesIO(audio))
            frames = w.readframes(w.getnframes())
            rate, width = w.getframerate(), w.getsampwidth()
        except Exception:
            return self.answer(415, {"error": "not a wav file"})
        seconds = len(frames) / (width * w.getnchannels() * rate) if rate else 0
        samples = array.array("h", frames[: len(frames) // 2 * 2]) if width == 2 else array.array("B", frames)
        if frames and max(abs(v - (128 if width == 1 else 0)) for v in samples) > 0:
            text = "  heard %.2f s at %d Hz\n" % (seconds, rate)
        else:
            text = "Thank you."
        self.answer(200, {"text": text, "task": "transcribe"})


ThreadingHTTPServer((args.host or "127.0.0.1", args.port), Handler).serve_forever()
