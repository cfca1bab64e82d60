'use strict';
// Small HTTP helpers shared by the routes: request bodies, cookies, multipart forms, and the one
// response writer that also carries out the fault rules (delays, resets, cut-off or wrong bodies).

const http2 = require('node:http2');
const zlib = require('node:zlib');
const content = require('./content');

const MAX_BODY = 64 << 20;
const CHUNK = 1 << 16;

class HttpError extends Error {
  constructor(status, message) { super(message); this.status = status; }
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > MAX_BODY) { reject(new HttpError(413, 'request body too large')); req.destroy(); return; }
      parts.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(parts)));
    req.on('error', reject);
    req.on('aborted', () => reject(new HttpError(499, 'client went away')));
  });
}

function parseCookies(header) {
  const out = {};
  for (const piece of String(header || '').split(';')) {
    const eq = piece.indexOf('=');
    if (eq <= 0) continue;
    const name = piece.slice(0, eq).trim();
    if (name && !(name in out)) out[name] = piece.slice(eq + 1).trim();
  }
  return out;
}

// multipart/form-data -> [{ name, filename, contentType, data }]
function parseMultipart(body, contentType) {
  const m = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType || '');
  if (!m) throw new HttpError(400, 'multipart body without boundary');
  const boundary = Buffer.from('--' + (m[1] || m[2]).trim());
  const parts = [];
  let pos = body.indexOf(boundary);
  if (pos < 0) throw new HttpError(400, 'multipart boundary not found');
  for (;;) {
    pos += boundary.length;
    if (body.slice(pos, pos + 2).toString() === '--') break;
    if (body.slice(pos, pos + 2).toString() === '\r\n') pos += 2;
    const headEnd = body.indexOf('\r\n\r\n', pos);
    if (headEnd < 0) throw new HttpError(400, 'malformed multipart part');
    const head = body.slice(pos, headEnd).toString('latin1');
    const next = body.indexOf(Buffer.concat([Buffer.from('\r\n'), boundary]), headEnd + 4);
    if (next < 0) throw new HttpError(400, 'unterminated multipart part');
    const data = body.slice(headEnd + 4, next);
    const disp = /content-disposition:\s*form-data([^\r\n]*)/i.exec(head);
    const name = disp && /\bname="([^"]*)"/i.exec(disp[1]);
    const filename = disp && /\bfilename="([^"]*)"/i.exec(disp[1]);
    const type = /content-type:\s*([^\r\n]+)/i.exec(head);
    parts.push({ name: name ? name[1] : '', filename: filename ? filename[1] : null, contentType: type ? type[1].trim() : null, data });
    pos = next + 2;
  }
  return parts;
}

function sleep(ms, signal) {
  return new Promise((resolve) => {
    if (signal.closed) { resolve(); return; }
    const t = setTimeout(done, ms);
    function done() { clearTimeout(t); signal.off(done); resolve(); }
    signal.on(done);
  });
}

// A tiny "the client went away" signal for a response.
function closeSignal(res) {
  const listeners = new Set();
  const s = {
    closed: false,
    on(fn) { listeners.add(fn); },
    off(fn) { listeners.delete(fn); },
  };
  res.on('close', () => { s.closed = true; for (const fn of [...listeners]) fn(); });
  return s;
}

// Ends the exchange abruptly: RST_STREAM on HTTP/2, a closed socket on HTTP/1.1.
function abort(req, res) {
  if (req.stream) {
    if (!req.stream.destroyed) req.stream.close(http2.constants.NGHTTP2_INTERNAL_ERROR);
  } else if (req.socket) {
    req.socket.destroy();
  }
}

function waitWritable(res, signal) {
  return new Promise((resolve) => {
    const done = () => { res.off('drain', done); signal.off(done); resolve(); };
    res.on('drain', done);
    signal.on(done);
  });
}

// Lets the bytes already written go out (within reason) before the exchange is cut.
async function waitFlushed(req, res) {
  const pending = () => (req.stream ? req.stream.writableLength : (res.socket ? res.socket.writableLength : 0));
  for (let i = 0; i < 50 && pending() > 0; i++) await new Promise((r) => setTimeout(r, 10));
  await new Promise((r) => setTimeout(r, 10));
}

// The body of an answer as { length, chunks() } where chunks yields Buffers.
function bodySource(answer) {
  if (answer.generated) {
    const { seed, size } = answer.generated;
    return {
      length: size,
      * chunks() { for (let pos = 0; pos < size; pos += CHUNK) yield content.bytesOf(seed, pos, Math.min(size, pos + CHUNK)); },
      all() { return content.bytesOf(seed, 0, size); },
    };
  }
  let data = answer.body;
  if (data === undefined || data === null) data = Buffer.alloc(0);
  else if (!Buffer.isBuffer(data)) data = Buffer.from(typeof data === 'string' ? data : JSON.stringify(data), 'utf8');
  return {
    length: data.length,
    * chunks() { for (let pos = 0; pos < data.length; pos += CHUNK) yield data.subarray(pos, Math.min(data.length, pos + CHUNK)); },
    all() { return data; },
  };
}

// A body followed by spaces up to `length` bytes.
function paddedSource(inner, length) {
  const filler = Buffer.alloc(CHUNK, 0x20);
  return {
    length,
    inner,
    spaces: length - inner.length,
    * chunks() {
      yield* inner.chunks();
      for (let pos = inner.length; pos < length; pos += CHUNK) yield filler.subarray(0, Math.min(CHUNK, length - pos));
    },
    all() { return Buffer.concat([Buffer.from(inner.all()), Buffer.alloc(length - inner.length, 0x20)]); },
  };
}

// `count` cookies of `bytes` bytes each (name, value and attributes), kept by a client until 2037.
function extraCookies({ count, bytes }) {
  const cookies = [];
  for (let i = 0; i < count; i++) {
    const head = `x${i}=`;
    const tail = '; expires=Wed, 21 Oct 2037 07:28:00 GMT; path=/';
    cookies.push(head + 'v'.repeat(Math.max(1, bytes - head.length - tail.length)) + tail);
  }
  return cookies;
}

// The body compressed (no length named): a padded answer of gigabytes costs a few kilobytes on the
// wire, the decompression bomb a client must stop at its cap.
async function sendEncoded(res, source, encoding, signal, entry) {
  const chunks = encoding === 'br' ? brotliChunks(source, signal) : deflatedChunks(source, encoding);
  let sent = 0;
  for await (const chunk of chunks) {
    if (signal.closed) break;
    sent += chunk.length;
    entry.bytesSent = sent;
    if (!res.write(chunk)) await waitWritable(res, signal);
  }
  if (signal.closed) { if (!entry.completed) entry.aborted = entry.aborted || 'client'; return; }
  res.end();
  entry.completed = true;
}

const SPACE_BLOCK = 1 << 20;
let deflatedSpaces = null; // a block of spaces, deflated on its own (full flush): repeatable

// gzip or zlib-wrapped deflate of the body. The padding goes out as one deflated block of spaces repeated,
// so that the whole answer is made at once and reaches a client in a burst, as a real bomb does; the
// trailer's checksum is that of the whole body.
function* deflatedChunks(source, encoding) {
  const inner = Buffer.from(source.inner ? source.inner.all() : source.all());
  const spaces = source.spaces || 0;
  const blocks = Math.floor(spaces / SPACE_BLOCK);
  const tail = Buffer.alloc(spaces % SPACE_BLOCK, 0x20);
  const spaceBlock = Buffer.alloc(SPACE_BLOCK, 0x20);
  if (!deflatedSpaces) deflatedSpaces = zlib.deflateRawSync(spaceBlock, { level: 9, finishFlush: zlib.constants.Z_FULL_FLUSH });

  const gzip = encoding === 'gzip';
  let sum = gzip ? zlib.crc32(inner) : adler32(inner, 1);
  for (let i = 0; i < blocks; i++) sum = gzip ? zlib.crc32(spaceBlock, sum) : adler32Spaces(sum, SPACE_BLOCK);
  sum = gzip ? zlib.crc32(tail, sum) : adler32Spaces(sum, tail.length);

  yield gzip ? Buffer.from([0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3]) : Buffer.from([0x78, 0xda]);
  yield zlib.deflateRawSync(inner, { finishFlush: zlib.constants.Z_FULL_FLUSH });
  const group = 64;
  const repeated = Buffer.concat(new Array(group).fill(deflatedSpaces));
  let left = blocks;
  for (; left >= group; left -= group) yield repeated;
  if (left > 0) yield repeated.subarray(0, left * deflatedSpaces.length);
  yield zlib.deflateRawSync(tail, { level: 9 });
  const trailer = Buffer.alloc(gzip ? 8 : 4);
  if (gzip) { trailer.writeUInt32LE(sum >>> 0, 0); trailer.writeUInt32LE((inner.length + spaces) % 2 ** 32, 4); }
  else trailer.writeUInt32BE(sum >>> 0, 0);
  yield trailer;
}

const ADLER_MOD = 65521;

function adler32(buffer, start) {
  let a = start & 0xffff, b = start >>> 16;
  for (const byte of buffer) { a = (a + byte) % ADLER_MOD; b = (b + a) % ADLER_MOD; }
  return ((b << 16) | a) >>> 0;
}

// adler32 continued over n spaces, in closed form: a grows by 32 a byte, b by each new a.
function adler32Spaces(start, n) {
  const p = BigInt(ADLER_MOD), m = BigInt(n);
  const a = BigInt(start & 0xffff), b = BigInt(start >>> 16);
  const a2 = (a + 32n * m) % p;
  const b2 = (b + m * a + 32n * (m * (m + 1n) / 2n)) % p;
  return Number((b2 << 16n) | a2) >>> 0;
}

// Made while it is sent, so that the encoder's back-pressure lets a client's close be seen at once. Each
// chunk is flushed: left to itself the encoder holds about 16 MB of padding before its first bytes, which
// takes seconds on a loaded machine, long enough for a client to give up on a silent answer before its
// cap is reached. Flushed, the padding costs about 900 bytes a megabyte on the wire.
async function* brotliChunks(source, signal) {
  const encoder = zlib.createBrotliCompress({
    flush: zlib.constants.BROTLI_OPERATION_FLUSH,
    params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 5, [zlib.constants.BROTLI_PARAM_LGWIN]: 24 },
  });
  const stop = () => encoder.destroy();
  signal.on(stop);
  const drained = () => new Promise((resolve) => {
    const done = () => { encoder.off('drain', done); encoder.off('close', done); resolve(); };
    encoder.on('drain', done);
    encoder.on('close', done);
  });
  const feeding = (async () => {
    for (const chunk of source.chunks()) {
      if (encoder.destroyed) return;
      if (!encoder.write(chunk)) await drained();
    }
    if (!encoder.destroyed) encoder.end();
  })();
  try {
    for await (const chunk of encoder) yield chunk;
  } catch {
    // destroyed: the client went away
  } finally {
    signal.off(stop);
    encoder.destroy();
    await feeding;
  }
}

// Sends an answer ({ status, headers, body | generated: {seed, size}, gzip }) with the fault rule applied.
async function respond(ctx, answer) {
  const { req, res, entry } = ctx;
  const fault = ctx.fault || {};
  const signal = closeSignal(res);
  ctx.signal = signal;
  entry.fault = fault.id || null;

  if (fault.delayMs) await sleep(fault.delayMs, signal);
  if (signal.closed) { entry.aborted = 'client'; return; }
  if (fault.reset) { entry.status = 0; entry.aborted = 'reset'; abort(req, res); return; }

  let status = answer.status || 200;
  let headers = Object.assign({}, answer.headers || {});
  let source;
  if (fault.status !== undefined || fault.redirect !== undefined || fault.body !== undefined || fault.bodyBase64 !== undefined || fault.json !== undefined) {
    status = fault.status !== undefined ? fault.status : (fault.redirect !== undefined ? 302 : 200);
    headers = {};
    let body = '';
    if (fault.json !== undefined) { body = JSON.stringify(fault.json); headers['content-type'] = 'application/json'; }
    else if (fault.body !== undefined) { body = String(fault.body); headers['content-type'] = 'text/plain; charset=utf-8'; }
    else if (fault.bodyBase64 !== undefined) { body = Buffer.from(fault.bodyBase64, 'base64'); headers['content-type'] = 'text/plain; charset=utf-8'; }
    if (fault.redirect !== undefined) headers.location = String(fault.redirect);
    source = bodySource({ body });
  } else {
    source = bodySource(answer);
  }
  if (fault.headers) Object.assign(headers, fault.headers);
  if (fault.cookies) headers['set-cookie'] = [].concat(headers['set-cookie'] || [], extraCookies(fault.cookies));

  // wrong length: the body is cut or continued, and the announced length follows it
  if (fault.bodyLength !== undefined) {
    const n = fault.bodyLength;
    if (answer.generated && fault.status === undefined) {
      source = bodySource({ generated: { seed: answer.generated.seed, size: n } });
    } else {
      const all = source.all();
      const out = Buffer.alloc(n, 0x2a);
      all.copy(out, 0, 0, Math.min(n, all.length));
      source = bodySource({ body: out });
    }
  }
  // an oversized answer: the real bytes, then spaces (JSON whitespace) up to n bytes, made while they
  // are sent, so that even gigabytes are never held
  if (fault.padTo !== undefined && fault.padTo > source.length) source = paddedSource(source, fault.padTo);
  let corruptAt = -1;
  if (fault.corrupt || fault.corruptAt !== undefined) {
    corruptAt = fault.corruptAt !== undefined ? fault.corruptAt : Math.floor(source.length / 2);
  }
  const encoding = fault.encoding || null;
  const gzip = !encoding && (answer.gzip || fault.gzip) && source.length <= MAX_BODY;
  if (gzip) {
    const all = Buffer.from(source.all());
    if (corruptAt >= 0 && corruptAt < all.length) all[corruptAt] ^= 0xff;
    corruptAt = -1;
    source = bodySource({ body: zlib.gzipSync(all) });
    headers['content-encoding'] = 'gzip';
  }
  if (!fault.omitLength && !gzip && !(status === 204 || status === 304)) headers['content-length'] = String(source.length);
  if (fault.omitLength || gzip) delete headers['content-length'];
  if (encoding) {
    headers['content-encoding'] = encoding;
    delete headers['content-length'];
  }

  entry.status = status;
  try {
    if (fault.earlyHints) res.writeEarlyHints(fault.earlyHints);
    res.writeHead(status, headers);
  } catch (e) {
    entry.aborted = 'error: ' + e.message;
    abort(req, res);
    return;
  }
  if (req.method === 'HEAD' || status === 204 || status === 304) { res.end(); entry.completed = true; return; }
  if (fault.bodyDelayMs) {
    if (typeof res.flushHeaders === 'function') res.flushHeaders();
    await sleep(fault.bodyDelayMs, signal);
  }
  if (encoding) { await sendEncoded(res, source, encoding, signal, entry); return; }

  const cutAt = fault.truncateAfter !== undefined ? fault.truncateAfter : -1;
  const stallAt = fault.stallAfter !== undefined ? fault.stallAfter : -1;
  // A fault's throttle paces this answer alone; a product's (answer.throttle) shares one pacer with
  // every other answer of that product, so the rate bounds the product's download as a whole.
  const rate = fault.throttle || (answer.throttle ? answer.throttle.rate : 0);
  const pacer = !fault.throttle && answer.throttle ? answer.throttle.pacer : null;
  if (rate > 0) entry.throttle = rate;
  let sent = 0;
  const started = Date.now();
  for (let chunk of source.chunks()) {
    if (signal.closed) break;
    if (corruptAt >= sent && corruptAt < sent + chunk.length) {
      chunk = Buffer.from(chunk);
      chunk[corruptAt - sent] ^= 0xff;
    }
    let limit = chunk.length;
    if (cutAt >= 0) limit = Math.min(limit, Math.max(0, cutAt - sent));
    if (stallAt >= 0) limit = Math.min(limit, Math.max(0, stallAt - sent));
    chunk = chunk.subarray(0, limit);
    while (chunk.length > 0 && !signal.closed) {
      let piece = chunk;
      if (rate > 0) {
        piece = chunk.subarray(0, Math.max(1, Math.min(chunk.length, Math.floor(rate / 10))));
        let due;
        if (pacer) {
          due = Math.max(Date.now(), pacer.next) + (piece.length / rate) * 1000;
          pacer.next = due;
        } else {
          due = started + ((sent + piece.length) / rate) * 1000;
        }
        if (due > Date.now()) await sleep(due - Date.now(), signal);
        if (signal.closed) break;
      }
      const ok = res.write(piece);
      sent += piece.length;
      entry.bytesSent = sent;
      chunk = chunk.subarray(piece.length);
      if (!ok) await waitWritable(res, signal);
    }
    if ((cutAt >= 0 && sent >= cutAt) || (stallAt >= 0 && sent >= stallAt)) break;
  }
  entry.bytesSent = sent;
  if (signal.closed) { if (!entry.completed) entry.aborted = entry.aborted || 'client'; return; }
  if (stallAt >= 0 && sent >= stallAt && sent < source.length) {
    entry.aborted = 'stalled';
    await sleep(10 * 60 * 1000, signal);
    abort(req, res);
    return;
  }
  if (cutAt >= 0 && sent >= cutAt && sent < source.length) {
    entry.aborted = 'truncated';
    await waitFlushed(req, res);
    abort(req, res);
    return;
  }
  res.end();
  entry.completed = true;
}

module.exports = { deflatedChunks, HttpError, readBody, parseCookies, parseMultipart, respond, abort, sleep };
