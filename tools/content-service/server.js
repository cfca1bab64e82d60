#!/usr/bin/env node
'use strict';
// The content-service emulator: the content service, the account service's version histories and the
// manual page on one loopback HTTPS port (HTTP/2 with ALPN, and HTTP/1.1), with tenants, fault rules
// and a request log for the tests. Built-in modules only. See README.md.

const fs = require('node:fs');
const util = require('node:util');
const path = require('node:path');
const http = require('node:http');
const http2 = require('node:http2');
const https = require('node:https');
const crypto = require('node:crypto');

const { makeCertificates } = require('./lib/tls');
const { Tenant } = require('./lib/tenant');
const { crcCache } = require('./lib/generator');
const { readBody, respond, HttpError } = require('./lib/http');
const STALL_MS = 250; // a turn of the event loop longer than this is logged
const routes = require('./lib/routes');
const control = require('./lib/control');

const USAGE = `usage: server.js --state-dir DIR [--port N] [--lifetime SECONDS]
                 [--fixture NAME|FILE] [--scale X] [--content-base URL] [--max-streams N] [--http-port N]
                 [--untrusted-port N] [--keep-accounts] [--quiet]`;

function parseArgs(argv) {
  const o = {
    port: 0, stateDir: null, lifetime: 7200, fixture: 'default', scale: 1, contentBase: null,
    maxStreams: 256, httpPort: 0, untrustedPort: 0, quiet: false, keepAccounts: false,
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const v = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    const num = () => {
      const n = Number(v());
      if (!Number.isFinite(n)) throw new Error(`${a} needs a number`);
      return n;
    };
    switch (a) {
      case '--port': o.port = num(); break;
      case '--state-dir': o.stateDir = path.resolve(v()); break;
      case '--lifetime': o.lifetime = num(); break;
      case '--fixture': o.fixture = v(); break;
      case '--scale': o.scale = num(); break;
      case '--content-base': o.contentBase = v(); break;
      case '--max-streams': o.maxStreams = num(); break;
      case '--http-port': o.httpPort = num(); break;
      case '--untrusted-port': o.untrustedPort = num(); break;
      case '--quiet': o.quiet = true; break;
      case '--keep-accounts': o.keepAccounts = true; break;
      case '-h': case '--help': console.log(USAGE); process.exit(0); break;
      default: throw new Error(`unknown option ${a}\n${USAGE}`);
    }
  }
  if (!o.stateDir) throw new Error(`--state-dir is required\n${USAGE}`);
  if (!(o.lifetime > 0)) throw new Error('--lifetime must be above 0');
  return o;
}

// A fixture given as a file path is read here; a bare name is looked up in fixtures/.
function fixtureArg(value) {
  if (/[/\\]|\.json$/.test(value)) return JSON.parse(fs.readFileSync(value, 'utf8'));
  return value;
}

function bodyForLog(body) {
  if (!body.length) return { body: '' };
  const capped = body.length > (1 << 20) ? body.subarray(0, 1 << 20) : body;
  const textual = !capped.includes(0) && Buffer.from(capped.toString('utf8'), 'utf8').equals(capped);
  return textual ? { body: capped.toString('utf8') } : { body: capped.toString('base64'), bodyEncoding: 'base64' };
}

class Service {
  constructor(opts) {
    this.opts = opts;
    this.tenants = new Map();
    this.recent = [];
    this.connections = new Map();
    this.connOf = new WeakMap();
    this.nextConn = 1;
    this.nextTenant = 1;
    this.controlToken = crypto.randomBytes(16).toString('hex');
    this.servers = [];
    // Written behind the event loop's back: a write to the log file that waits for a busy disk must
    // not hold every test process's requests.
    const out = fs.createWriteStream(null, { fd: 1, autoClose: false });
    out.on('error', () => { /* the log is gone: keep serving */ });
    this.log = (...a) => { if (!opts.quiet) out.write(util.format(new Date().toISOString(), ...a) + '\n'); };
  }

  createTenant({ fixture = 'default', scale = 1, tenant, contentBase = null } = {}) {
    if (this.tenants.size >= 5000) this.evictOldTenants();
    let id = tenant;
    if (id !== undefined) {
      if (!/^[A-Za-z0-9_-]{1,64}$/.test(String(id))) throw new Error('tenant ids are 1-64 of A-Z a-z 0-9 _ -');
      if (this.tenants.has(String(id))) throw new Error(`tenant ${id} exists`);
    } else {
      id = `${this.nextTenant++}-${crypto.randomBytes(3).toString('hex')}`;
    }
    const t = new Tenant(String(id), { fixture, scale, contentBase });
    this.tenants.set(t.id, t);
    return t;
  }

  evictOldTenants() {
    const old = [...this.tenants.values()].filter((t) => t !== this.defaultTenant).sort((a, b) => a.lastUsed - b.lastUsed);
    for (const t of old.slice(0, Math.ceil(old.length / 4))) this.tenants.delete(t.id);
  }

  connection(req) {
    const key = req.stream ? req.stream.session : req.socket;
    let c = this.connOf.get(key);
    if (!c) {
      c = { id: this.nextConn++, protocol: req.stream ? 'h2' : 'http/1.1', opened: Date.now(), closed: null, requests: 0, active: 0, maxActive: 0 };
      this.connOf.set(key, c);
      this.connections.set(c.id, c);
      const onClose = () => { c.closed = Date.now(); };
      if (req.stream) req.stream.session.once('close', onClose); else req.socket.once('close', onClose);
      if (this.connections.size > 50000) {
        for (const [id, old] of this.connections) { if (old.closed) this.connections.delete(id); if (this.connections.size < 40000) break; }
      }
    }
    return c;
  }

  origin(req) {
    const authority = String(req.headers[':authority'] || req.headers.host || '');
    if (authority === `localhost:${this.port}`) return `https://localhost:${this.port}`;
    return `https://127.0.0.1:${this.port}`;
  }

  async onRequest(req, res, scheme) {
    this.recent.push(`${req.method} ${req.url}`);
    if (this.recent.length > 8) this.recent.shift();
    const conn = this.connection(req);
    conn.requests++;
    conn.active++;
    conn.maxActive = Math.max(conn.maxActive, conn.active);
    res.on('close', () => { conn.active--; });

    let url;
    try { url = new URL(req.url, 'https://127.0.0.1'); } catch { url = null; }
    const m = url && /^\/t\/([^/]+)(\/.*)?$/.exec(url.pathname);
    let tenant, basePath, rel;
    if (m) {
      tenant = this.tenants.get(m[1]);
      basePath = '/t/' + m[1];
      rel = m[2] || '/';
    } else {
      tenant = this.defaultTenant;
      basePath = '';
      rel = url ? url.pathname : '/';
    }
    const asSent = rel;
    if (rel.length > 1 && rel.endsWith('/')) rel = rel.replace(/\/+$/, '') || '/';
    const origin = this.origin(req);
    const ctx = {
      server: this, req, res, tenant, method: req.method, rel, query: url ? url.searchParams : new URLSearchParams(),
      origin, base: origin + basePath, isRoot: !m, protocol: req.stream ? 'h2' : 'http/1.1', scheme, entry: {},
    };

    if (!tenant || !url) {
      res.writeHead(404, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ status: 'error', message: 'no such tenant' }));
      return;
    }
    tenant.lastUsed = Date.now();

    if (rel === '/_control' || rel.startsWith('/_control/')) return this.onControl(ctx);

    const r = routes.route(rel);
    const entry = tenant.addLog({
      time: Date.now(), method: req.method, path: asSent + (url.search || ''), fullPath: url.pathname + (url.search || ''),
      route: r.name, protocol: ctx.protocol, scheme, connection: conn.id, streams: conn.active,
      headers: Object.assign({}, req.headers), body: '', bodyLength: 0,
      status: null, bytesSent: 0, completed: false, aborted: null, fault: null,
    });
    ctx.entry = entry;
    try {
      ctx.body = await readBody(req);
    } catch (e) {
      entry.aborted = 'request body: ' + e.message;
      return;
    }
    entry.bodyLength = ctx.body.length;
    Object.assign(entry, bodyForLog(ctx.body));

    ctx.fault = tenant.takeFault(r.name, req.method, rel);
    const f = ctx.fault || {};
    let answer;
    if (f.reset || f.status !== undefined || f.redirect !== undefined || f.body !== undefined || f.bodyBase64 !== undefined || f.json !== undefined) {
      answer = {}; // the rule answers instead of the service
    } else {
      try {
        answer = await r.fn(ctx);
      } catch (e) {
        if (!(e instanceof HttpError)) this.log('error in', r.name, e.stack || e);
        answer = routes.errorAnswer(e);
      }
    }
    try {
      await respond(ctx, answer);
    } catch (e) {
      entry.aborted = 'error: ' + e.message;
      this.log('response error', rel, e.message);
      try { res.destroy(); } catch { /* gone already */ }
    }
  }

  async onControl(ctx) {
    const { req, res } = ctx;
    const send = (status, body) => {
      if (res.headersSent) return;
      res.writeHead(status, { 'content-type': 'application/json; charset=utf-8', 'cache-control': 'no-store' });
      res.end(JSON.stringify(body));
    };
    if (req.headers['x-control-token'] !== this.controlToken) return send(403, { status: 'error', message: 'x-control-token missing or wrong' });
    try {
      ctx.body = await readBody(req);
      const [status, body] = await control.handle(ctx, ctx.rel.slice('/_control'.length));
      send(status, body);
    } catch (e) {
      if (!(e instanceof HttpError)) this.log('control error', e.stack || e);
      send(e.status || 500, { status: 'error', message: e.message });
    }
  }

  listen(server, port) {
    return new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(port, '127.0.0.1', () => { server.off('error', reject); resolve(server.address().port); });
    });
  }

  async start() {
    const o = this.opts;
    fs.mkdirSync(o.stateDir, { recursive: true, mode: 0o755 });
    this.serviceFile = path.join(o.stateDir, 'service.json');
    try { fs.unlinkSync(this.serviceFile); } catch { /* none yet */ }
    this.crcFile = path.join(o.stateDir, 'crc-cache.json');
    this.loadCrcCache();

    const certs = makeCertificates(o.stateDir);
    this.caFile = certs.caFile;
    this.defaultTenant = this.createTenant({
      fixture: fixtureArg(o.fixture), scale: o.scale, tenant: 'default', contentBase: o.contentBase,
    });
    if (o.keepAccounts) this.keepAccounts(path.join(o.stateDir, 'accounts.json'));

    const handler = (scheme) => (req, res) => {
      this.onRequest(req, res, scheme).catch((e) => {
        this.log('request failed', e.stack || e);
        try { res.destroy(); } catch { /* gone already */ }
      });
    };
    const tlsOptions = (key, cert) => ({
      key, cert, allowHTTP1: true, minVersion: 'TLSv1.2',
      settings: { maxConcurrentStreams: o.maxStreams, initialWindowSize: 1 << 20 },
      maxSessionMemory: 256,
      // header blocks of many names (the header tests' rows); the default ends them at 64 KiB
      maxSendHeaderBlockLength: 4 << 20,
    });
    const main = http2.createSecureServer(tlsOptions(certs.key, certs.cert), handler('https'));
    // a larger receive window, so that big uploads are not held back by the default 64 KiB
    main.on('session', (session) => { try { session.setLocalWindowSize(16 << 20); } catch { /* closed already */ } });
    // the streams of one session do not time out while a test holds them
    main.setTimeout(0);
    this.servers.push(main);
    this.port = await this.listen(main, o.port);

    this.httpPort = -1;
    if (o.httpPort >= 0) {
      const plain = http.createServer(handler('http'));
      this.servers.push(plain);
      this.httpPort = await this.listen(plain, o.httpPort);
    }
    this.untrustedPort = -1;
    if (o.untrustedPort >= 0) {
      const bad = https.createServer({ key: certs.untrustedKey, cert: certs.untrustedCert }, handler('https-untrusted'));
      this.servers.push(bad);
      this.untrustedPort = await this.listen(bad, o.untrustedPort);
    }

    const base = `https://127.0.0.1:${this.port}`;
    const account = this.defaultTenant.data.account;
    const description = {
      port: this.port,
      caFile: this.caFile,
      pid: process.pid,
      base,
      account: base + '/account',
      manual: base + '/manual',
      httpPort: this.httpPort,
      untrustedPort: this.untrustedPort,
      controlToken: this.controlToken,
      stateDir: o.stateDir,
      email: account.email,
      password: account.password,
      fixture: this.defaultTenant.data.name,
      started: Date.now(),
      lifetimeSeconds: o.lifetime,
    };
    const tmp = this.serviceFile + '.tmp';
    fs.writeFileSync(tmp, JSON.stringify(description, null, 2) + '\n', { mode: 0o600 });
    fs.renameSync(tmp, this.serviceFile);

    this.lifetimeTimer = setTimeout(() => this.shutdown('lifetime over'), o.lifetime * 1000);

    // Every test process waits on this one thread: a turn of the event loop that holds it long shows as
    // connect time-outs elsewhere, so it is logged with the requests that came just before.
    // The processor time spent meanwhile tells work in this process from a wait (a disk, the scheduler).
    let tick = Date.now();
    let cpu = process.cpuUsage();
    this.stallTimer = setInterval(() => {
      const now = Date.now();
      const used = process.cpuUsage(cpu);
      if (now - tick > 100 + STALL_MS) {
        this.log(`event loop held for ${now - tick - 100} ms (${Math.round((used.user + used.system) / 1000)} ms of processor time) after:`,
          this.recent.join(' | '));
      }
      tick = now;
      cpu = process.cpuUsage();
    }, 100);
    this.stallTimer.unref();
    this.crcTimer = setInterval(() => this.saveCrcCache(), 5000);
    this.crcTimer.unref();
    for (const sig of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(sig, () => this.shutdown(sig));
    // one broken exchange must not take the fixture away from every test after it
    process.on('uncaughtException', (e) => this.log('uncaught:', e.stack || e));
    this.log(`content service on ${base} (h2 + http/1.1), plain http ${this.httpPort}, untrusted ${this.untrustedPort}, ` +
      `pid ${process.pid}, stops after ${o.lifetime} s`);
  }

  // The demo's sign-ins outlive a restart, so that a returning user's cookies stay valid.
  keepAccounts(file) {
    const t = this.defaultTenant;
    try {
      const saved = JSON.parse(fs.readFileSync(file, 'utf8'));
      for (const [k, v] of saved.sessions || []) t.sessions.set(k, v);
      for (const [k, v] of saved.logins || []) t.logins.set(k, v);
    } catch { /* none yet */ }
    t.onAccountsChanged = () => {
      try {
        const tmp = file + '.tmp';
        fs.writeFileSync(tmp, JSON.stringify({ sessions: [...t.sessions], logins: [...t.logins] }), { mode: 0o600 });
        fs.renameSync(tmp, file);
      } catch (e) {
        this.log('cannot save the accounts:', e.message);
      }
    };
  }

  loadCrcCache() {
    try {
      const saved = JSON.parse(fs.readFileSync(this.crcFile, 'utf8'));
      for (const [k, v] of Object.entries(saved)) crcCache.set(k, v);
    } catch { /* none yet */ }
    this.savedCrcs = crcCache.size;
  }

  // At the end synchronously, so the process does not leave before the file is whole; else off the
  // event loop, as the log is.
  saveCrcCache(sync = false) {
    if (crcCache.size === this.savedCrcs || (this.savingCrcs && !sync)) return;
    // only the large files are worth keeping between runs
    const keep = {};
    for (const [k, v] of crcCache) if (Number(k.split(':')[1]) >= (1 << 20)) keep[k] = v;
    const size = crcCache.size;
    if (sync) {
      try {
        fs.writeFileSync(this.crcFile + '.end', JSON.stringify(keep));
        fs.renameSync(this.crcFile + '.end', this.crcFile);
        this.savedCrcs = size;
      } catch (e) {
        this.log('cannot save checksum cache:', e.message);
      }
      return;
    }
    this.savingCrcs = true;
    // each writer has a file of its own, renamed whole over the cache
    fs.promises.writeFile(this.crcFile + '.tmp', JSON.stringify(keep))
      .then(() => fs.promises.rename(this.crcFile + '.tmp', this.crcFile))
      .then(() => { this.savedCrcs = size; })
      .catch((e) => this.log('cannot save checksum cache:', e.message))
      .finally(() => { this.savingCrcs = false; });
  }

  shutdown(why) {
    if (this.stopping) return;
    this.stopping = true;
    this.log('stopping:', why);
    this.saveCrcCache(true);
    try {
      const d = JSON.parse(fs.readFileSync(this.serviceFile, 'utf8'));
      if (d.pid === process.pid) fs.unlinkSync(this.serviceFile);
    } catch { /* already gone */ }
    for (const s of this.servers) s.close();
    setTimeout(() => process.exit(0), 300).unref();
  }
}

async function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (e) {
    console.error(e.message);
    process.exit(2);
  }
  const service = new Service(opts);
  try {
    await service.start();
  } catch (e) {
    console.error('content service failed to start:', e.message);
    process.exit(1);
  }
}

main();
