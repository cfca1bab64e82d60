'use strict';
// One tenant: its fixture data, account state, fault rules, request log and crash uploads. Parallel
// tests each get a tenant of their own, so nothing one test scripts reaches another.

const crypto = require('node:crypto');
const { expandFixture, fillChecksums } = require('./generator');
const { makePng } = require('./images');

const MAX_LOG = 20000;
const ROUTES = new Set(['login', 'logout', 'catalogue', 'filelist', 'details', 'content', 'auto', 'icon', 'update',
  'setup', 'crash', 'version', 'manual', 'test', 'unknown', 'any']);

// Fault rule fields (see README): matching and effects.
const RULE_FIELDS = new Set(['route', 'path', 'method', 'skip', 'times', 'status', 'body', 'bodyBase64', 'json', 'headers', 'redirect',
  'delayMs', 'bodyDelayMs', 'reset', 'truncateAfter', 'stallAfter', 'bodyLength', 'corrupt', 'corruptAt',
  'throttle', 'gzip', 'encoding', 'cookies', 'omitLength', 'hostilePaths', 'padTo', 'earlyHints', 'comment']);

function validateRule(rule) {
  if (!rule || typeof rule !== 'object' || Array.isArray(rule)) throw new Error('a fault rule is a JSON object');
  for (const k of Object.keys(rule)) if (!RULE_FIELDS.has(k)) throw new Error(`unknown fault field: ${k}`);
  if (rule.route !== undefined && !ROUTES.has(rule.route)) throw new Error(`unknown route: ${rule.route}`);
  if (rule.path !== undefined) new RegExp(rule.path); // throws on a bad pattern
  for (const k of ['skip', 'times', 'status', 'delayMs', 'bodyDelayMs', 'truncateAfter', 'stallAfter',
    'bodyLength', 'corruptAt', 'throttle', 'padTo']) {
    if (rule[k] !== undefined && !(Number.isFinite(rule[k]) && rule[k] >= 0)) throw new Error(`${k} must be a number >= 0`);
  }
  if (rule.bodyBase64 !== undefined && typeof rule.bodyBase64 !== 'string') throw new Error('bodyBase64 must be a string');
  if (rule.encoding !== undefined && !['gzip', 'deflate', 'br'].includes(rule.encoding)) throw new Error('encoding is gzip, deflate or br');
  if (rule.cookies !== undefined) {
    const c = rule.cookies;
    const count = (v) => Number.isInteger(v) && v >= 0;
    if (!c || typeof c !== 'object' || !count(c.count) || !count(c.bytes) || c.count > 100000 || c.bytes > (64 << 20)) {
      throw new Error('cookies is {count, bytes} (count <= 100000, bytes <= 64 MiB)');
    }
  }
  if (rule.status !== undefined && (rule.status < 100 || rule.status > 599)) throw new Error('status must be 100..599');
  if (rule.headers !== undefined && (typeof rule.headers !== 'object' || rule.headers === null || Array.isArray(rule.headers))) {
    throw new Error('headers must be an object');
  }
  if (rule.earlyHints !== undefined && (typeof rule.earlyHints !== 'object' || rule.earlyHints === null
    || Array.isArray(rule.earlyHints) || typeof rule.earlyHints.link !== 'string')) {
    throw new Error('earlyHints is an object of headers with a link');
  }
  if (rule.hostilePaths !== undefined && rule.hostilePaths !== true && !Array.isArray(rule.hostilePaths)) {
    throw new Error('hostilePaths is true or a list of names');
  }
}

// Where file-list addresses point: null for this server, else the base of another server that serves
// `generate.js --out` of the same fixture (files/<id>/<crc>/<name>), such as nghttpd for the benchmarks.
function normaliseContentBase(value) {
  if (value === undefined || value === null || value === '') return null;
  let url;
  try { url = new URL(String(value)); } catch { url = null; }
  if (!url || !/^https?:$/.test(url.protocol) || url.search || url.hash) {
    throw new Error('contentBase must be an absolute http(s) address without query');
  }
  return String(value).replace(/\/+$/, '');
}

class Tenant {
  constructor(id, { fixture = 'default', scale = 1, contentBase = null } = {}) {
    this.id = id;
    this.created = Date.now();
    this.lastUsed = Date.now();
    this.fixtureGiven = fixture;
    this.data = expandFixture(fixture, { scale });
    this.contentBase = normaliseContentBase(contentBase);
    this.sessions = new Map(); // session cookie value -> e-mail
    this.logins = new Map();   // persistent cookie value -> e-mail
    this.onAccountsChanged = null; // told after sign-ins and sign-outs (--keep-accounts)
    this.signIns = 0;
    this.faults = [];
    this.nextFaultId = 1;
    this.log = [];
    this.nextSeq = 1;
    this.uploads = [];
    this.update = Object.assign({}, this.data.update);
    this.avatar = makePng(this.data.account.avatarColor, 64);
  }

  setFixture(fixture, scale) {
    this.data = expandFixture(fixture, { scale: scale === undefined ? this.data.scale : scale });
    this.fixtureGiven = fixture;
    this.update = Object.assign({}, this.data.update);
    this.avatar = makePng(this.data.account.avatarColor, 64);
  }

  setContentBase(value) {
    this.contentBase = normaliseContentBase(value);
  }

  async product(id) {
    const p = this.data.products.get(Number(id));
    if (p) await fillChecksums(p);
    return p || null;
  }

  async allProducts() {
    for (const p of this.data.products.values()) await fillChecksums(p);
    return [...this.data.products.values()];
  }

  // --- account -----------------------------------------------------------------------------------
  newToken() {
    return crypto.randomBytes(18).toString('base64url');
  }

  accountsChanged() {
    if (this.onAccountsChanged) this.onAccountsChanged();
  }

  // --- faults ------------------------------------------------------------------------------------
  addFault(rule) {
    validateRule(rule);
    const r = Object.assign({}, rule, { id: this.nextFaultId++, matched: 0, applied: 0 });
    this.faults.push(r);
    return r.id;
  }

  // The first live rule that matches this request; counts the match.
  takeFault(route, method, path) {
    for (const r of this.faults) {
      if (r.route !== undefined && r.route !== 'any' && r.route !== route) continue;
      if (r.method !== undefined && String(r.method).toUpperCase() !== method) continue;
      if (r.path !== undefined && !new RegExp(r.path).test(path)) continue;
      if (r.times !== undefined && r.applied >= r.times) continue;
      r.matched++;
      if (r.skip !== undefined && r.matched <= r.skip) return null;
      r.applied++;
      return r;
    }
    return null;
  }

  // --- request log -------------------------------------------------------------------------------
  addLog(entry) {
    entry.seq = this.nextSeq++;
    this.log.push(entry);
    if (this.log.length > MAX_LOG) this.log.splice(0, this.log.length - MAX_LOG);
    return entry;
  }

  reset() {
    this.faults = [];
    this.log = [];
    this.uploads = [];
    this.sessions.clear();
    this.logins.clear();
    this.accountsChanged();
    this.signIns = 0;
    this.update = Object.assign({}, this.data.update);
  }
}

module.exports = { Tenant, validateRule, normaliseContentBase, ROUTES };
