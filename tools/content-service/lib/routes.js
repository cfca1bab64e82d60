'use strict';
// The content service's routes, relative to a tenant's base address. Every handler returns an answer
// ({ status, headers, body | generated }) that http.respond sends with the tenant's fault rule.

const crypto = require('node:crypto');
const zlib = require('node:zlib');
const { crc32c } = require('./crc32c');
const { HttpError, parseCookies, parseMultipart } = require('./http');
const { makePng, makePngAsync, makeSvg, makeLogoSvg, makeWebp, makeBroken } = require('./images');
const { setupScript, versionHistory, compareVersions, paymentDateOf } = require('./generator');
const hostile = require('./hostile');

const SESSION_COOKIE = 'tavro_session';
const LOGIN_COOKIE = 'tavro_login';
const LOGIN_DAYS = 30;
const SETUP_NAME = 'Tavro Pellar Setup.exe';

const json = (body, status = 200, headers = {}) =>
  ({ status, headers: Object.assign({ 'content-type': 'application/json; charset=utf-8' }, headers), body: JSON.stringify(body) });
const text = (body, type = 'text/plain; charset=utf-8', status = 200) => ({ status, headers: { 'content-type': type }, body });

function formOf(ctx) {
  const ct = String(ctx.req.headers['content-type'] || '');
  if (ctx.body.length && !/multipart\//i.test(ct)) return new URLSearchParams(ctx.body.toString('utf8'));
  return new URLSearchParams();
}

function basename(name) {
  const parts = String(name).split(/[\\/]/);
  return parts[parts.length - 1] || 'file';
}

function contentKey(tenant, id, crc) {
  return crc32c(`${tenant.id}|${id}|${crc}`).toString(16).padStart(8, '0');
}

// With a content base the files come from another server, laid out as generate.js writes them; that
// server knows no keys.
function contentUrl(ctx, id, crc, name) {
  const file = `/files/${id}/${crc}/${encodeURIComponent(basename(name))}`;
  if (ctx.tenant.contentBase) return ctx.tenant.contentBase + file;
  return `${ctx.base}${file}?key=${contentKey(ctx.tenant, id, crc)}`;
}

// --- account -------------------------------------------------------------------------------------

function sessionEmail(ctx) {
  const cookies = parseCookies(ctx.req.headers.cookie);
  const s = cookies[SESSION_COOKIE];
  if (s && ctx.tenant.sessions.has(s)) return ctx.tenant.sessions.get(s);
  return null;
}

function requireSession(ctx) {
  if (!sessionEmail(ctx)) throw Object.assign(new HttpError(401, 'Not signed in'), { json: true });
}

function login(ctx, name) {
  const { tenant } = ctx;
  const account = tenant.data.account;
  const form = formOf(ctx);
  const username = form.get('username') || '';
  const password = form.get('password') || '';
  const avatarSum = form.get('avatar') || '';
  const cookies = parseCookies(ctx.req.headers.cookie);

  let email = null;
  if (username) {
    if (!password) return json({ status: 'error', message: 'Please enter your password.' });
    if (username.toLowerCase() !== account.email.toLowerCase() || password !== account.password) {
      return json({ status: 'error', message: 'Invalid e-mail address or password.' });
    }
    email = account.email;
  } else {
    const s = cookies[SESSION_COOKIE], l = cookies[LOGIN_COOKIE];
    email = (s && tenant.sessions.get(s)) || (l && tenant.logins.get(l)) || null;
    if (!email) return json({ status: 'error', message: 'Your session has expired. Please sign in again.' });
  }

  // a fresh pair of cookies for every sign-in; the old ones stop working
  if (cookies[SESSION_COOKIE]) tenant.sessions.delete(cookies[SESSION_COOKIE]);
  if (cookies[LOGIN_COOKIE]) tenant.logins.delete(cookies[LOGIN_COOKIE]);
  const session = tenant.newToken(), persistent = tenant.newToken();
  tenant.sessions.set(session, email);
  tenant.logins.set(persistent, email);
  tenant.signIns++;
  tenant.accountsChanged();

  const expires = new Date(Date.now() + LOGIN_DAYS * 86400e3).toUTCString();
  const setCookie = [
    `${SESSION_COOKIE}=${session}; path=/; secure; HttpOnly`,
    `${LOGIN_COOKIE}=${persistent}; expires=${expires}; path=/; secure; HttpOnly`,
  ];
  const body = {
    status: 'success',
    message: 'Signed in',
    [`credentials_${name}_json`]: { username: email, firstname: account.firstname, fullname: account.fullname },
  };
  const md5 = crypto.createHash('md5').update(tenant.avatar).digest('hex');
  if (avatarSum.toLowerCase() !== md5) body.avatar_png = tenant.avatar.toString('base64');
  if (ctx.fault && ctx.fault.hostilePaths) {
    const names = Array.isArray(ctx.fault.hostilePaths) ? ctx.fault.hostilePaths
      : ['../../tavro-escape_json', '..\\..\\tavro-escape_png', '/tmp/tavro-escape_json', 'sub/dir_json', 'nul\u0000name_png'];
    for (const n of names) body[n] = n.endsWith('_json') ? { escaped: true } : Buffer.from('escaped').toString('base64');
  }
  return json(body, 200, { 'set-cookie': setCookie });
}

function logout(ctx) {
  const { tenant } = ctx;
  const cookies = parseCookies(ctx.req.headers.cookie);
  const email = tenant.sessions.get(cookies[SESSION_COOKIE]) || tenant.logins.get(cookies[LOGIN_COOKIE]) || '';
  tenant.sessions.delete(cookies[SESSION_COOKIE]);
  tenant.logins.delete(cookies[LOGIN_COOKIE]);
  tenant.accountsChanged();
  const past = new Date(0).toUTCString();
  const body = { status: 'success', message: 'Signed out' };
  // the sign-in panel keeps the address: the credentials file goes back to the user name alone
  body[`credentials_${tenant.data.productName}_json`] = email ? { username: email } : {};
  return json(body, 200, {
    'set-cookie': [
      `${SESSION_COOKIE}=deleted; expires=${past}; path=/; secure; HttpOnly`,
      `${LOGIN_COOKIE}=deleted; expires=${past}; path=/; secure; HttpOnly`,
    ],
  });
}

// --- catalogue and file lists ----------------------------------------------------------------------

// The catalogue of a tenant's data as the service sends it at `now`; base makes absolute addresses.
// Also used by generate.js to write a catalogue without a server.
function catalogueOf(d, base, now = new Date()) {
  const out = { families: [], familyNames: {}, categories: {}, data: {} };
  for (const f of d.families) {
    out.families.push(f.key);
    out.familyNames[f.key] = f.name;
    out.categories[f.key] = [...f.categories];
    out.data[f.key] = {};
    for (const c of f.categories) out.data[f.key][c] = [];
  }
  for (const p of d.products.values()) {
    const entry = Object.assign({}, p.catalogue);
    for (const k of ['LOGO', 'PELLAR_LOGO', 'PELLAR_SCREENSHOT']) {
      if (entry[k] && p.absoluteImages && entry[k].startsWith('/')) entry[k] = base + entry[k];
    }
    entry.PAYMENT_DATE = paymentDateOf(p, now);
    out.data[p.familyKey][p.category].push(entry);
  }
  out['auto-downloads'] = d.autoDownloads.map((a) => ({ NAME: a.name, URL: `${base}/files/auto/${a.index}/${encodeURIComponent(a.file)}` }));
  out['delete-list'] = [...d.deleteList];
  out['rename-list'] = [...d.renameList];
  return out;
}

function catalogue(ctx) {
  requireSession(ctx);
  const d = ctx.tenant.data;
  const out = catalogueOf(d, ctx.base);

  if (ctx.fault && ctx.fault.hostilePaths) {
    const placeholder = '$' + (d.families[0] ? d.families[0].name.toLowerCase() : 'vintrel') + '$';
    const names = hostile.listOf(ctx.fault, placeholder);
    out.families.push('hostile');
    out.familyNames.hostile = '../../Hostile';
    out.categories.hostile = ['exp'];
    out.data.hostile = { exp: [{ PRODUCT_ID: 999999, FAMILY: '../../Hostile', CATEGORY: 'exp', DISPLAY_NAME: 'Hostile', VERSION: '1.0.0',
      LOGO: '/images/1_..\\..\\..\\tavro-escape_1700000000.png' }] };
    for (const n of names) out['auto-downloads'].push({ NAME: n, URL: `${ctx.base}/files/auto/hostile/escape.txt` });
    out['delete-list'].push(...names);
    out['rename-list'].push(...names.map((n) => `${n} > ${n}.moved`), `${placeholder}/Presets > ../../tavro-escape`);
  }
  return json(out);
}

function fileEntries(ctx, product) {
  return product.files.map((f) => {
    const e = { NAME: f.name };
    if (f.mtime) e.MTIME = f.mtime;
    e.SIZE = f.size;
    e.CRC32C = f.crc;
    return e;
  });
}

function hostileEntries(ctx, product) {
  if (!ctx.fault || !ctx.fault.hostilePaths) return [];
  const names = hostile.listOf(ctx.fault, '$' + product.family.toLowerCase() + '$');
  return names.map((name, i) => {
    const data = Buffer.from(`hostile ${i}: this file must never be written\n`, 'utf8');
    const crc = crc32c(data);
    ctx.tenant.hostileContent = ctx.tenant.hostileContent || new Map();
    ctx.tenant.hostileContent.set(crc, data);
    return { NAME: name, MTIME: '2024-01-01T00:00:00.000Z', SIZE: data.length, CRC32C: crc };
  });
}

async function productOr404(ctx, platform, id) {
  if (platform !== ctx.tenant.data.platform) throw new HttpError(404, `unknown platform: ${platform}`);
  if (!/^\d+$/.test(id)) throw new HttpError(404, 'no such product');
  const product = await ctx.tenant.product(id);
  if (!product) throw new HttpError(404, 'no such product');
  return product;
}

async function fileList(ctx, version, platform, id) {
  requireSession(ctx);
  const product = await productOr404(ctx, platform, id);
  const files = fileEntries(ctx, product).concat(hostileEntries(ctx, product));
  const urls = {};
  for (const f of files) urls[String(f.CRC32C)] = contentUrl(ctx, product.id, f.CRC32C, f.NAME);
  const total = files.reduce((n, f) => n + f.SIZE, 0);
  return json({ urls, files, total_length: total });
}

async function details(ctx, platform, idJson) {
  requireSession(ctx);
  const m = /^(\d+)\.json$/.exec(idJson);
  if (!m) throw new HttpError(404, 'no such product');
  const product = await productOr404(ctx, platform, m[1]);
  const files = fileEntries(ctx, product).concat(hostileEntries(ctx, product));
  const total = files.reduce((n, f) => n + f.SIZE, 0);
  return json({
    id: product.id,
    name: product.displayName,
    version: product.version,
    last_modification: product.catalogue.LAST_MODIFICATION,
    files,
    total_length: total,
  });
}

async function contentFile(ctx, id, crcText, name) {
  const crc = Number(crcText);
  if (!/^\d+$/.test(crcText) || !/^\d+$/.test(id)) throw new HttpError(404, 'no such file');
  if (ctx.query.get('key') !== contentKey(ctx.tenant, Number(id), crc)) throw new HttpError(403, 'bad download key');
  const product = await ctx.tenant.product(id);
  const file = product && product.files.find((f) => f.crc === crc);
  const type = 'application/octet-stream';
  if (file) {
    const answer = file.source.kind === 'buffer'
      ? { status: 200, headers: { 'content-type': type }, body: file.source.data }
      : { status: 200, headers: { 'content-type': type }, generated: { seed: file.source.seed, size: file.source.size } };
    if (product.throttle > 0) {
      // one budget for all of the product's files, however many streams fetch them at once
      const pacers = ctx.tenant.pacers || (ctx.tenant.pacers = new Map());
      if (!pacers.has(product.id)) pacers.set(product.id, { next: 0 });
      answer.throttle = { rate: product.throttle, pacer: pacers.get(product.id) };
      answer.headers['x-throttle-bytes-per-second'] = String(product.throttle);
    }
    return answer;
  }
  const h = ctx.tenant.hostileContent && ctx.tenant.hostileContent.get(crc);
  if (h) return { status: 200, headers: { 'content-type': type }, body: h };
  throw new HttpError(404, 'no such file');
}

// Pictures of more than a megapixel are made without stalling other requests.
const LARGE_PICTURE = 1 << 20;

async function renderImage(img, title) {
  switch (img.kind) {
    case 'png': {
      const width = img.width || img.size || 64, height = img.height || img.size || 64;
      const make = width * height > LARGE_PICTURE ? makePngAsync : makePng;
      return { type: 'image/png', data: await make(img.colour, width, height) };
    }
    case 'webp': return { type: 'image/webp', data: makeWebp(img.colour, img.size || 64, img.size || 64) };
    case 'svg': return { type: 'image/svg+xml', data: makeSvg(img.colour, img.title || title, img.size || 216) };
    case 'logo': return { type: 'image/svg+xml', data: makeLogoSvg(img.title || title) };
    case 'broken': return { type: 'image/png', data: makeBroken() };
    default: throw new HttpError(404, 'no such image');
  }
}

// Rendered pictures by what they show: a 4000 px icon takes a second to make, and thousands of small
// ones repeat. A few dozen entries are plenty for a demo and the tests.
const imageCache = new Map();
const IMAGE_CACHE_ENTRIES = 64;

// { type, data } of a picture; requests that arrive while it is being made share the one result.
function imageBytes(img, title) {
  const key = JSON.stringify([img.kind, img.colour, img.size, img.width, img.height, img.title || title]);
  const hit = imageCache.get(key);
  if (hit) {
    imageCache.delete(key);
    imageCache.set(key, hit);
    return hit;
  }
  const made = renderImage(img, title);
  imageCache.set(key, made);
  made.catch(() => imageCache.delete(key));
  if (imageCache.size > IMAGE_CACHE_ENTRIES) imageCache.delete(imageCache.keys().next().value);
  return made;
}

async function autoDownload(ctx, index) {
  if (index === 'hostile') return text('hostile: this file must never be written\n');
  const a = ctx.tenant.data.autoDownloads[Number(index)];
  if (!a || !/^\d+$/.test(index)) throw new HttpError(404, 'no such file');
  if (a.image) {
    const { type, data } = await imageBytes(a.image, a.file);
    return { status: 200, headers: { 'content-type': type }, body: data };
  }
  return { status: 200, headers: { 'content-type': 'application/octet-stream' }, body: a.data };
}

async function icon(ctx, name) {
  const img = ctx.tenant.data.images[name];
  if (!img) throw new HttpError(404, 'no such image');
  const { type, data } = await imageBytes(img, name);
  return { status: 200, headers: { 'content-type': type, 'cache-control': 'max-age=86400' }, body: data };
}

// --- application update, crash upload, histories, manual -----------------------------------------

function update(ctx, version) {
  const u = ctx.tenant.update;
  const offered = u.offer && (u.force || compareVersions(u.version, version) > 0);
  if (!offered) return json({ status: 'up-to-date' });
  const offer = { version: String(u.version), url_win: u.urlWin || `${ctx.base}/setup/${encodeURIComponent(SETUP_NAME)}` };
  // The setup's size and SHA-256; the control interface may blank (null or "") or falsify them.
  const bytes = setupScript(u);
  const listed = {
    size: bytes.length,
    sha256: crypto.createHash('sha256').update(bytes).digest('hex'),
  };
  for (const k of ['size', 'sha256']) {
    const v = u[k];
    if (v === undefined || v === 'auto') offer[k] = listed[k];
    else if (v !== null && v !== '') offer[k] = v;
  }
  return json(offer);
}

function setup(ctx, name) {
  if (name !== SETUP_NAME) throw new HttpError(404, 'no such file');
  return { status: 200, headers: { 'content-type': 'application/octet-stream' }, body: setupScript(ctx.tenant.update) };
}

// The names in a zip's central directory, or null when it has none that reads cleanly.
function zipEntries(buf) {
  let end = -1;
  for (let i = buf.length - 22; i >= Math.max(0, buf.length - 22 - 0xffff); i--) {
    if (buf.readUInt32LE(i) === 0x06054b50) { end = i; break; }
  }
  if (end < 0) return null;
  const count = buf.readUInt16LE(end + 10);
  let at = buf.readUInt32LE(end + 16);
  const names = [];
  for (let n = 0; n < count; n++) {
    if (at + 46 > end || buf.readUInt32LE(at) !== 0x02014b50) return null;
    const nameLength = buf.readUInt16LE(at + 28);
    const skip = nameLength + buf.readUInt16LE(at + 30) + buf.readUInt16LE(at + 32);
    if (at + 46 + nameLength > end) return null;
    names.push(buf.slice(at + 46, at + 46 + nameLength).toString('utf8'));
    at += 46 + skip;
  }
  return names;
}

function crash(ctx) {
  if (ctx.method !== 'POST') throw new HttpError(405, 'POST only');
  const ct = String(ctx.req.headers['content-type'] || '');
  if (!/^multipart\/form-data/i.test(ct)) return json({ status: 'error', message: 'multipart/form-data expected' }, 400);
  const parts = parseMultipart(ctx.body, ct);
  const fields = {};
  let file = null;
  for (const p of parts) {
    if (p.filename !== null) { if (p.name === 'files') file = p; } else fields[p.name] = p.data.toString('utf8');
  }
  const missing = ['product', 'platform', 'version', 'userID'].filter((k) => !fields[k]);
  if (missing.length || !file) {
    return json({ status: 'error', message: `missing ${missing.concat(file ? [] : ['files']).join(', ')}` }, 400);
  }
  ctx.tenant.uploads.push({
    time: Date.now(),
    fields,
    fieldOrder: parts.map((p) => p.name),
    file: {
      name: file.filename, contentType: file.contentType, size: file.data.length,
      zip: file.data.slice(0, 4).toString('latin1') === 'PK\u0003\u0004', entries: zipEntries(file.data),
    },
  });
  return json({ status: 'success', id: ctx.tenant.uploads.length });
}

function version(ctx) {
  const form = ctx.method === 'POST' ? formOf(ctx) : new URLSearchParams();
  const family = form.get('family') || ctx.query.get('family') || '';
  if (!family) return text('', 'text/markdown; charset=utf-8', 400);
  const md = versionHistory(ctx.tenant.data, family);
  if (md === null) return text('', 'text/markdown; charset=utf-8', 404);
  return text(md, 'text/markdown; charset=utf-8');
}

function manual(ctx) {
  const page = `<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>Tavro Pellar user manual</title></head>\n` +
    `<body><h1>Tavro Pellar user manual</h1><p>Sign in, pick a product and press Install.</p></body></html>\n`;
  return text(page, 'text/html; charset=utf-8');
}

// --- helpers for the HTTP layer's own tests -----------------------------------------------------

function testRoute(ctx, rest) {
  const q = ctx.query;
  const seg = rest.split('/').filter(Boolean);
  switch (seg[0]) {
    case 'echo': {
      const body = ctx.body;
      return json({
        method: ctx.method, path: ctx.rel, query: Object.fromEntries(q), headers: ctx.req.headers,
        protocol: ctx.protocol, bodyLength: body.length, bodyCrc32c: crc32c(body),
        body: body.length <= (64 << 10) ? body.toString('utf8') : null,
      });
    }
    case 'bytes': {
      const n = Number(seg[1] || 0);
      if (!Number.isSafeInteger(n) || n < 0) throw new HttpError(400, 'bad size');
      const seed = Number(q.get('seed') || 1) >>> 0;
      return { status: 200, headers: { 'content-type': 'application/octet-stream' }, generated: { seed, size: n } };
    }
    case 'gzip': {
      const plain = Buffer.from('Tavro gzip test line.\n'.repeat(1000), 'utf8');
      return { status: 200, headers: { 'content-type': 'text/plain; charset=utf-8', 'x-plain-length': String(plain.length) }, body: plain, gzip: true };
    }
    case 'headers':
      return {
        status: 200,
        headers: { 'content-type': 'text/plain', 'set-cookie': ['a=1; path=/', 'b=2; expires=Wed, 21 Oct 2026 07:28:00 GMT; path=/', 'c=3'], 'x-multi': ['one', 'two'] },
        body: 'ok',
      };
    case 'redirect': {
      const status = Number(q.get('status') || 302);
      if (seg[1] !== undefined) {
        const n = Number(seg[1]);
        const next = n > 1 ? `${ctx.base}/_test/redirect/${n - 1}?status=${status}` : `${ctx.base}/_test/final`;
        return { status, headers: { location: next, 'x-hop': String(n) }, body: '' };
      }
      const to = q.get('to');
      if (!to) throw new HttpError(400, 'to= missing');
      return { status, headers: { location: to, 'x-hop': 'redirect' }, body: '' };
    }
    case 'final':
      return { status: 200, headers: { 'content-type': 'text/plain', 'x-final': 'yes' }, body: 'final' };
    case 'status': {
      const s = Number(seg[1]);
      if (!(s >= 200 && s <= 599)) throw new HttpError(400, 'bad status');
      return text(q.get('body') || '', 'text/plain; charset=utf-8', s);
    }
    case 'text':
      return text(q.get('text') || '');
    default:
      throw new HttpError(404, 'no such test route');
  }
}

// --- routing -------------------------------------------------------------------------------------

// rel: the path below the tenant's base, without query, percent-encoded, trailing "/" removed.
function route(rel) {
  const seg = rel.split('/').slice(1);
  const dec = (s) => { try { return decodeURIComponent(s); } catch { return null; } };
  const r = (name, fn) => ({ name, fn });
  if (seg[0] === 'login' && seg.length === 2 && seg[1]) return r('login', (ctx) => login(ctx, dec(seg[1])));
  if (rel === '/logout') return r('logout', logout);
  if (rel === '/products/owned') return r('catalogue', catalogue);
  if (seg[0] === 'products' && seg[1] === 'urls' && seg.length === 5) return r('filelist', (ctx) => fileList(ctx, dec(seg[2]), dec(seg[3]), dec(seg[4])));
  if (seg[0] === 'products' && seg[1] === 'list' && seg.length === 4) return r('details', (ctx) => details(ctx, dec(seg[2]), dec(seg[3])));
  if (seg[0] === 'files' && seg[1] === 'auto' && seg.length === 4) return r('auto', (ctx) => autoDownload(ctx, seg[2]));
  if (seg[0] === 'files' && seg.length === 4) return r('content', (ctx) => contentFile(ctx, seg[1], seg[2], dec(seg[3]) || ''));
  if (seg[0] === 'images' && seg.length === 2) return r('icon', (ctx) => icon(ctx, dec(seg[1])));
  if (seg[0] === 'update' && seg.length === 2) return r('update', (ctx) => update(ctx, dec(seg[1])));
  if (seg[0] === 'setup' && seg.length === 2) return r('setup', (ctx) => setup(ctx, dec(seg[1])));
  if (rel === '/crash') return r('crash', crash);
  if (rel === '/account' || rel === '/account/version' || rel === '/version') return r('version', version);
  if (seg[0] === 'manual' || (seg.length === 3 && seg[1] === 'manual')) return r('manual', manual);
  if (seg[0] === '_test') return r('test', (ctx) => testRoute(ctx, rel.slice('/_test'.length)));
  return r('unknown', () => { throw new HttpError(404, 'Not found'); });
}

function errorAnswer(err) {
  const status = err.status || 500;
  return json({ status: 'error', message: err.message || 'error' }, status);
}

module.exports = { route, errorAnswer, contentUrl, catalogueOf, imageBytes, SESSION_COOKIE, LOGIN_COOKIE, SETUP_NAME };
