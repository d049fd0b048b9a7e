// A viewer of the mirroring relay with the real `ws` client: prints one JSON line per event
// ({"open"}, {"type", "bytes", "key"} per binary message, {"close", "code"}, {"error"}).
// Options: --key-after N sends a key code input frame after N messages; --stall stops reading
// after the first message (its socket is paused).
import WebSocket from "ws";

const [url, ...rest] = process.argv.slice(2);
const keyAfter = rest.includes("--key-after") ? Number(rest[rest.indexOf("--key-after") + 1]) : -1;
const stall = rest.includes("--stall");
const out = (o) => process.stdout.write(JSON.stringify(o) + "\n");
const ws = new WebSocket(url);
let count = 0;
ws.on("open", () => out({ open: true }));
ws.on("unexpected-response", (_req, res) => {
  out({ refused: res.statusCode });
  process.exit(0);
});
ws.on("message", (data, isBinary) => {
  const b = Buffer.from(data);
  out({ type: b[0], bytes: b.length, binary: isBinary, key: b[0] === 2 ? b[1] : undefined,
        reason: b[0] === 5 ? b.subarray(5).toString() : undefined });
  count += 1;
  if (count === keyAfter) ws.send(Buffer.from([7, 0, 0, 0, 0, 0x42]));
  if (stall && count === 1) ws._socket.pause();
});
ws.on("close", (code) => {
  out({ close: code });
  process.exit(0);
});
ws.on("error", (e) => out({ error: String(e.message) }));
