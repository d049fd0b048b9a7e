// Receives a device's pictures and prints how late each arrived: the sender stamps every picture
// with the wall-clock microsecond it was sent (its time stamp field), and this client takes the
// wall clock on arrival.
//
//   node frame_latency.mjs ws <url> <count>    the relay's view messages with the real `ws` client
//   node frame_latency.mjs tcp <port> <count>  the device's own stream bytes over plain TCP
//
// Prints one JSON line once <count> pictures arrived: {"ms": [delay of each picture, ...]}.
import net from "node:net";
import WebSocket from "ws";

const [mode, where, countText] = process.argv.slice(2);
const count = Number(countText);
const delays = [];
const nowUs = () => (performance.timeOrigin + performance.now()) * 1000;
const done = () => {
  process.stdout.write(JSON.stringify({ ms: delays }) + "\n");
  process.exit(0);
};
const picture = (pts) => {
  delays.push((nowUs() - Number(pts)) / 1000);
  if (delays.length >= count) done();
};

if (mode === "ws") {
  const ws = new WebSocket(where);
  ws.on("message", (data) => {
    const b = Buffer.from(data);
    if (b[0] === 2) picture(b.readBigUInt64BE(2));
  });
  ws.on("error", (e) => { process.stderr.write(String(e.message) + "\n"); process.exit(1); });
} else {
  // The codec id, then 12-byte headers: a session packet (top bit set) or a media packet with
  // its payload; the config packet (bit 62) is no picture.
  let buf = Buffer.alloc(0);
  let skipped = false;
  const socket = net.connect(Number(where), "127.0.0.1");
  socket.setNoDelay(true);
  socket.on("data", (chunk) => {
    buf = Buffer.concat([buf, chunk]);
    if (!skipped) {
      if (buf.length < 4) return;
      buf = buf.subarray(4);
      skipped = true;
    }
    while (buf.length >= 12) {
      const word = buf.readBigUInt64BE(0);
      if (buf[0] & 0x80) { buf = buf.subarray(12); continue; }
      const size = buf.readUInt32BE(8);
      if (buf.length < 12 + size) return;
      if (!(word & (1n << 62n))) picture(word & ((1n << 61n) - 1n));
      buf = buf.subarray(12 + size);
    }
  });
  socket.on("error", (e) => { process.stderr.write(String(e.message) + "\n"); process.exit(1); });
}
