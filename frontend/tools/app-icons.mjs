// The companion apps' icons, drawn here rather than stored: a rounded tile in the app's colour
// with a white sign of what the app works on (lines of text, a grid of cells, a page with a folded
// corner). The build writes them as /icons/apps/<app id>.png, the paths the install status names.
import {deflateSync} from 'node:zlib';

export const ICON_SIZE = 64;

// Each sign is a list of shapes in a 64-unit square: rectangles [x, y, w, h] filled white, and
// for the page its folded corner cut out and drawn in the tile's colour.
const APPS = {
  wordtessel: {
    colour: [0x3b, 0x6f, 0xd8],
    white: [[14, 16, 36, 5], [14, 26, 30, 5], [14, 36, 36, 5], [14, 46, 22, 5]],
  },
  gridtessel: {
    colour: [0x2e, 0x9d, 0x5b],
    // An outlined 3 x 3 grid: outer frame and two lines each way, 3 units wide.
    white: [[12, 12, 40, 3], [12, 49, 40, 3], [12, 12, 3, 40], [49, 12, 3, 40],
      [12, 24, 40, 3], [12, 37, 40, 3], [24, 12, 3, 40], [37, 12, 3, 40]],
  },
  pdftessel: {
    colour: [0xc8, 0x44, 0x3a],
    white: [[17, 11, 30, 42]],
    fold: {x: 37, y: 11, side: 10},
    tile: [[22, 38, 20, 4], [22, 45, 14, 4]],
  },
};

export const APP_ICON_IDS = Object.freeze(Object.keys(APPS));

const inside = ([x, y, w, h], px, py) => px >= x && px < x + w && py >= y && py < y + h;

// The tile: a square with corners rounded at radius 12.
function inTile(px, py) {
  const r = 12;
  const cx = Math.min(Math.max(px, r), ICON_SIZE - r);
  const cy = Math.min(Math.max(py, r), ICON_SIZE - r);
  return (px - cx) ** 2 + (py - cy) ** 2 <= r * r;
}

// The colour and coverage of one sample point.
function sample(app, px, py) {
  if (!inTile(px, py)) return null;
  const {fold} = app;
  if (fold) {
    // The corner above the fold's diagonal is cut off the page; below it the flap is shaded.
    const dx = px - fold.x;
    const dy = py - fold.y;
    if (dx >= 0 && dx < fold.side && dy >= 0 && dy < fold.side) {
      if (dx > dy) return app.colour;
      return app.colour.map((c) => Math.round(c + (255 - c) * 0.55));
    }
  }
  if ((app.tile || []).some((r) => inside(r, px, py))) return app.colour;
  if (app.white.some((r) => inside(r, px, py))) return [255, 255, 255];
  return app.colour;
}

function crc32(bytes) {
  let crc = ~0;
  for (const b of bytes) {
    crc ^= b;
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

function chunk(kind, data) {
  const body = Buffer.concat([Buffer.from(kind, 'ascii'), data]);
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE(crc32(body), 8 + data.length);
  return out;
}

// The PNG (8-bit RGBA) of one app's icon, 4 x 4 samples a pixel for smooth edges.
export function appIconPng(appId) {
  const app = APPS[appId];
  if (!app) throw new Error(`no icon is drawn for '${appId}'`);
  const n = 4;
  const rows = [];
  for (let y = 0; y < ICON_SIZE; y++) {
    const row = Buffer.alloc(1 + ICON_SIZE * 4);  // filter byte 0: none
    for (let x = 0; x < ICON_SIZE; x++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < n; sy++) {
        for (let sx = 0; sx < n; sx++) {
          const c = sample(app, x + (sx + 0.5) / n, y + (sy + 0.5) / n);
          if (!c) continue;
          r += c[0]; g += c[1]; b += c[2]; a += 1;
        }
      }
      const at = 1 + x * 4;
      if (a) {
        row[at] = Math.round(r / a); row[at + 1] = Math.round(g / a); row[at + 2] = Math.round(b / a);
        row[at + 3] = Math.round((a / (n * n)) * 255);
      }
    }
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(ICON_SIZE, 0);
  header.writeUInt32BE(ICON_SIZE, 4);
  header[8] = 8;  // bits per channel
  header[9] = 6;  // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows), {level: 9})),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
