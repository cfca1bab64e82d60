'use strict';
// Deterministic file contents: every byte follows from (seed, offset), so large files are streamed
// block by block and never held in memory, and a byte range can be regenerated at any time.

const os = require('node:os');
const { Readable } = require('node:stream');
const { update: crcUpdate } = require('./crc32c');

if (os.endianness() !== 'LE') throw new Error('content generator assumes a little-endian host');

const BLOCK = 1 << 16; // bytes per generated block

function mix32(x) {
  x = Math.imul(x ^ (x >>> 16), 0x7feb352d);
  x = Math.imul(x ^ (x >>> 15), 0x846ca68b);
  return (x ^ (x >>> 16)) >>> 0;
}

// Fills a whole block (BLOCK bytes) of the stream for seed.
function fillBlock(seed, index, out) {
  const words = new Uint32Array(out.buffer, out.byteOffset, BLOCK >>> 2);
  let s = mix32((seed ^ mix32(index + 0x9e3779b9)) >>> 0) || 0x6d2b79f5;
  for (let i = 0; i < words.length; i++) {
    s ^= s << 13; s ^= s >>> 17; s ^= s << 5;
    words[i] = s;
  }
}

// The bytes [start, end) of the stream for seed.
function bytesOf(seed, start, end) {
  const out = Buffer.allocUnsafe(Math.max(0, end - start));
  const block = Buffer.allocUnsafe(BLOCK);
  let pos = start;
  while (pos < end) {
    const index = Math.floor(pos / BLOCK);
    fillBlock(seed, index, block);
    const from = pos - index * BLOCK;
    const n = Math.min(BLOCK - from, end - pos);
    block.copy(out, pos - start, from, from + n);
    pos += n;
  }
  return out;
}

// A Readable of the first size bytes of the stream for seed, in chunks of at most chunkSize.
function createStream(seed, size, chunkSize = BLOCK) {
  let pos = 0;
  return new Readable({
    highWaterMark: BLOCK * 4,
    read() {
      if (pos >= size) { this.push(null); return; }
      const end = Math.min(size, pos + chunkSize);
      const chunk = bytesOf(seed, pos, end);
      pos = end;
      this.push(chunk);
    },
  });
}

// Bytes every checksum together may still take in this turn of the event loop: a product of many small
// files, or many products summed at once, must not hold the one thread that every test process waits on.
const BYTES_PER_TURN = 4 << 20;
let budget = BYTES_PER_TURN;
let refill = null;

// Resolves in the next turn, when the budget is full again; every waiter shares the one refill.
function nextTurn() {
  if (!refill) {
    refill = new Promise((resolve) => setImmediate(() => {
      refill = null;
      budget = BYTES_PER_TURN;
      resolve();
    }));
  }
  return refill;
}

// CRC-32C of the first size bytes, a few megabytes per turn of the event loop, so that checksums do
// not stall other requests.
async function crcOf(seed, size) {
  const block = Buffer.allocUnsafe(BLOCK);
  let crc = 0;
  for (let pos = 0, index = 0; pos < size; pos += BLOCK, index++) {
    while (budget <= 0) await nextTurn();
    fillBlock(seed, index, block);
    const n = Math.min(BLOCK, size - pos);
    crc = crcUpdate(crc, n === BLOCK ? block : block.subarray(0, n));
    budget -= n;
  }
  return crc;
}

module.exports = { BLOCK, mix32, bytesOf, createStream, crcOf };
