'use strict';
// Tiny valid pictures made on the fly: PNG (zlib), SVG (text) and lossless WebP. The WebP encoder
// writes a solid-colour VP8L image whose five prefix codes each hold a single symbol, so the pixel data
// takes no bits at all; any size costs about 30 bytes.

const zlib = require('node:zlib');

const CRC32_TABLE = (() => {
  const t = new Int32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let i = 0; i < 8; i++) c = c & 1 ? (c >>> 1) ^ 0xedb88320 : c >>> 1;
    t[n] = c;
  }
  return t;
})();

function crc32(buf) {
  let c = -1;
  for (let i = 0; i < buf.length; i++) c = CRC32_TABLE[(c ^ buf[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

// "#3A7BD5" / "3a7bd5" / "FF3A7BD5" -> [r, g, b]
function parseColour(text, fallback = [80, 82, 84]) {
  const hex = String(text || '').replace(/[^0-9a-fA-F]/g, '');
  if (hex.length < 6) return fallback;
  const v = hex.slice(-6);
  return [parseInt(v.slice(0, 2), 16), parseInt(v.slice(2, 4), 16), parseInt(v.slice(4, 6), 16)];
}

function hexColour([r, g, b]) {
  return '#' + [r, g, b].map((x) => x.toString(16).padStart(2, '0')).join('');
}

function pngChunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// The rows of a width x height RGBA picture: a rounded rectangle in the colour with a lighter diagonal
// band, so that the image effects of the views have something to work on. Each row is copied from two
// ready-made ones (filter byte "none" first); only the band's edges and the corners are decided per pixel.
function pngRows(colour, width, height) {
  const [r, g, b] = parseColour(colour);
  const rowLen = width * 4 + 1;
  const radius = Math.min(width, height) / 6;
  const bandWidth = Math.min(width, height) / 8;
  const k = 1.35;
  const plain = Buffer.alloc(rowLen).fill(Buffer.from([r, g, b, 255]), 1);
  const lit = Buffer.alloc(rowLen).fill(Buffer.from([Math.min(255, Math.round(r * k)), Math.min(255, Math.round(g * k)),
    Math.min(255, Math.round(b * k)), 255]), 1);
  function write(raw, row, y) {
    plain.copy(raw, row);
    const inBand = (x) => Math.abs(x * height / width - y) < bandWidth;
    const from = Math.max(0, Math.floor((y - bandWidth) * width / height) - 1);
    const to = Math.min(width - 1, Math.ceil((y + bandWidth) * width / height) + 1);
    let first = -1, last = -2;
    for (let x = from; x <= to; x++) {
      if (!inBand(x)) continue;
      if (first < 0) first = x;
      last = x;
    }
    if (first >= 0) lit.copy(raw, row + 1 + first * 4, 1 + first * 4, 1 + (last + 1) * 4);
    const cy = Math.min(y, height - 1 - y);
    if (cy >= radius) return;
    for (let x = 0; x < width; x++) {
      const cx = Math.min(x, width - 1 - x);
      if (cx >= radius) { x = Math.max(x, width - 1 - Math.ceil(radius)); continue; }
      const dx = radius - cx, dy = radius - cy;
      if (dx * dx + dy * dy > radius * radius) raw[row + 1 + x * 4 + 3] = 0;
    }
  }
  return { rowLen, write };
}

function pngFile(width, height, compressed) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', ihdr),
    pngChunk('IDAT', compressed),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

// A width x height RGBA PNG (square when height is left out).
function makePng(colour, width = 64, height = width) {
  const rows = pngRows(colour, width, height);
  const raw = Buffer.alloc(rows.rowLen * height);
  for (let y = 0; y < height; y++) rows.write(raw, y * rows.rowLen, y);
  return pngFile(width, height, zlib.deflateSync(raw));
}

// The same picture, made a few MB at a time and compressed off the event loop, so a 4000 px icon
// neither holds 64 MB nor stalls the requests of other clients.
async function makePngAsync(colour, width = 64, height = width) {
  const rows = pngRows(colour, width, height);
  const deflate = zlib.createDeflate();
  const parts = [];
  deflate.on('data', (c) => parts.push(c));
  const finished = new Promise((resolve, reject) => { deflate.on('end', resolve); deflate.on('error', reject); });
  // one buffer for every batch: a write's callback comes once zlib has consumed its input
  const batch = Math.max(1, Math.floor((1 << 20) / rows.rowLen));
  const raw = Buffer.alloc(batch * rows.rowLen);
  for (let y = 0; y < height; y += batch) {
    const n = Math.min(batch, height - y);
    for (let i = 0; i < n; i++) rows.write(raw, i * rows.rowLen, y + i);
    await new Promise((resolve, reject) => deflate.write(raw.subarray(0, n * rows.rowLen), (e) => (e ? reject(e) : resolve())));
  }
  deflate.end();
  await finished;
  return pngFile(width, height, Buffer.concat(parts));
}

function xmlEscape(s) {
  return String(s).replace(/[<>&"']/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', '"': '&quot;', "'": '&apos;' }[c]));
}

// A square SVG of shapes only (no text, so any SVG renderer draws it the same way).
function makeSvg(colour, title = '', size = 216) {
  const c = hexColour(parseColour(colour));
  return Buffer.from(
    `<?xml version="1.0" encoding="UTF-8"?>\n` +
    `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 100 100">` +
    `<title>${xmlEscape(title)}</title>` +
    `<rect x="4" y="4" width="92" height="92" rx="14" fill="${c}"/>` +
    `<circle cx="50" cy="50" r="26" fill="#e0e0e8" fill-opacity="0.85"/>` +
    `<path d="M30 70 L50 30 L70 70 Z" fill="${c}"/>` +
    `</svg>\n`, 'utf8');
}

// The family logo of the plug-in header: drawn in 0xe0e0e8, which the header recolours.
function makeLogoSvg(title = '') {
  return Buffer.from(
    `<?xml version="1.0" encoding="UTF-8"?>\n` +
    `<svg xmlns="http://www.w3.org/2000/svg" width="240" height="60" viewBox="0 0 240 60">` +
    `<title>${xmlEscape(title)}</title>` +
    `<rect x="0" y="10" width="40" height="40" rx="6" fill="#e0e0e8"/>` +
    `<rect x="52" y="22" width="180" height="16" rx="8" fill="#e0e0e8"/>` +
    `</svg>\n`, 'utf8');
}

class BitWriter {
  constructor() { this.bytes = []; this.acc = 0; this.n = 0; }
  put(value, bits) {
    for (let i = 0; i < bits; i++) {
      this.acc |= ((value >>> i) & 1) << this.n;
      if (++this.n === 8) { this.bytes.push(this.acc); this.acc = 0; this.n = 0; }
    }
  }
  finish() { if (this.n > 0) this.bytes.push(this.acc); return Buffer.from(this.bytes); }
}

// A solid-colour lossless WebP of width x height.
function makeWebp(colour, width = 64, height = 64, alpha = 255) {
  const [r, g, b] = parseColour(colour);
  const w = new BitWriter();
  w.put(0x2f, 8); // VP8L signature
  w.put(width - 1, 14);
  w.put(height - 1, 14);
  w.put(alpha !== 255 ? 1 : 0, 1);
  w.put(0, 3); // version
  w.put(0, 1); // no transform
  w.put(0, 1); // no colour cache
  w.put(0, 1); // no meta prefix codes
  // green, red, blue, alpha, distance: simple codes with one 8-bit symbol each
  for (const symbol of [g, r, b, alpha, 0]) {
    w.put(1, 1); // simple code
    w.put(0, 1); // one symbol
    w.put(1, 1); // 8-bit symbol
    w.put(symbol, 8);
  }
  const vp8l = w.finish();
  const padded = vp8l.length % 2 ? Buffer.concat([vp8l, Buffer.alloc(1)]) : vp8l;
  const chunkHead = Buffer.alloc(8);
  chunkHead.write('VP8L', 0, 'latin1');
  chunkHead.writeUInt32LE(vp8l.length, 4);
  const riff = Buffer.alloc(12);
  riff.write('RIFF', 0, 'latin1');
  riff.writeUInt32LE(4 + 8 + padded.length, 4);
  riff.write('WEBP', 8, 'latin1');
  return Buffer.concat([riff, chunkHead, padded]);
}

// Bytes that are served as an icon but are no picture in any format.
function makeBroken() {
  return Buffer.from('This is not a picture: the icon of this product is broken on purpose.\n'.repeat(4), 'utf8');
}

module.exports = { makePng, makePngAsync, makeSvg, makeLogoSvg, makeWebp, makeBroken, parseColour, hexColour, crc32 };
