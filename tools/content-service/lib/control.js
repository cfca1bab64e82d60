'use strict';
// The control interface: JSON over HTTPS under <tenant base>/_control, guarded by the token from
// service.json. Tests create tenants, script faults, read the request log and inspect uploads here.

const { HttpError } = require('./http');
const { contentUrl } = require('./routes');
const { paymentDateOf } = require('./generator');

function info(ctx, tenant, base) {
  const d = tenant.data;
  return {
    tenant: tenant.id,
    base,
    account: base + '/account',
    manual: base + '/manual',
    control: base + '/_control',
    caFile: ctx.server.caFile,
    email: d.account.email,
    password: d.account.password,
    productName: d.productName,
    appVersion: d.appVersion,
    platform: d.platform,
    fixture: d.name,
    scale: d.scale,
    contentBase: tenant.contentBase,
  };
}

async function fixtureDump(ctx) {
  const t = ctx.tenant, d = t.data;
  const products = [];
  for (const p of await t.allProducts()) {
    products.push({
      id: p.id, family: p.family, familyKey: p.familyKey, category: p.category, displayName: p.displayName,
      version: p.version, lastModification: p.catalogue.LAST_MODIFICATION,
      logo: p.catalogue.LOGO, pellarLogo: p.catalogue.PELLAR_LOGO, pellarScreenshot: p.catalogue.PELLAR_SCREENSHOT,
      pellarDescription: p.catalogue.PELLAR_DESCRIPTION, iconKind: p.iconKind, minWin: p.catalogue.MIN_WIN,
      paymentDate: paymentDateOf(p), paymentDaysAgo: p.paymentDaysAgo, throttle: p.throttle,
      installer: p.installer,
      totalLength: p.files.reduce((n, f) => n + f.size, 0),
      files: p.files.map((f) => ({
        name: f.name, size: f.size, crc32c: f.crc, mtime: f.mtime, installer: !!(p.installer && f.name === p.installer.name),
        url: contentUrl(ctx, p.id, f.crc, f.name),
      })),
    });
  }
  return {
    name: d.name, scale: d.scale, productName: d.productName, platform: d.platform, appVersion: d.appVersion,
    account: { email: d.account.email, password: d.account.password },
    families: d.families.map((f) => ({ key: f.key, name: f.name, categories: f.categories })),
    products,
    autoDownloads: d.autoDownloads.map((a) => ({ name: a.name, url: `${ctx.base}/files/auto/${a.index}/${encodeURIComponent(a.file)}` })),
    deleteList: d.deleteList,
    renameList: d.renameList,
    update: t.update,
  };
}

function jsonBody(ctx) {
  if (!ctx.body.length) return {};
  try { return JSON.parse(ctx.body.toString('utf8')); } catch { throw new HttpError(400, 'body is not JSON'); }
}

// Returns [status, body].
async function handle(ctx, sub) {
  const { server, method } = ctx;
  const seg = sub.split('/').filter(Boolean);
  const body = jsonBody(ctx);
  const t = ctx.tenant;

  if (seg[0] === 'tenants') {
    if (!ctx.isRoot) throw new HttpError(404, 'tenants are made at the root');
    if (method === 'GET') return [200, { tenants: [...server.tenants.keys()] }];
    if (method !== 'POST') throw new HttpError(405, 'GET or POST');
    let tenant;
    try { tenant = server.createTenant(body); } catch (e) { throw new HttpError(400, e.message); }
    return [201, info(ctx, tenant, ctx.origin + '/t/' + tenant.id)];
  }
  if (seg[0] === 'shutdown') {
    if (!ctx.isRoot || method !== 'POST') throw new HttpError(404, 'POST at the root');
    setTimeout(() => server.shutdown('control'), 50);
    return [200, { stopping: true }];
  }
  if (seg.length === 0) {
    if (method === 'GET') return [200, info(ctx, t, ctx.base)];
    if (method === 'DELETE') {
      if (t === server.defaultTenant) throw new HttpError(400, 'the default tenant stays');
      server.tenants.delete(t.id);
      return [200, { deleted: t.id }];
    }
    throw new HttpError(405, 'GET or DELETE');
  }
  switch (seg[0]) {
    case 'fixture':
      if (method === 'GET') return [200, await fixtureDump(ctx)];
      if (method === 'PUT' || method === 'POST') {
        try { t.setFixture(body.fixture || 'default', body.scale); } catch (e) { throw new HttpError(400, e.message); }
        return [200, info(ctx, t, ctx.base)];
      }
      throw new HttpError(405, 'GET or PUT');
    case 'content-base':
      if (method === 'GET') return [200, { contentBase: t.contentBase }];
      if (method === 'PUT' || method === 'POST') {
        try { t.setContentBase(body.contentBase); } catch (e) { throw new HttpError(400, e.message); }
        return [200, { contentBase: t.contentBase }];
      }
      throw new HttpError(405, 'GET or PUT');
    case 'faults':
      if (seg[1] !== undefined) {
        if (method !== 'DELETE') throw new HttpError(405, 'DELETE');
        const before = t.faults.length;
        t.faults = t.faults.filter((r) => String(r.id) !== seg[1]);
        return [200, { deleted: before - t.faults.length }];
      }
      if (method === 'GET') return [200, { faults: t.faults }];
      if (method === 'DELETE') { t.faults = []; return [200, { faults: [] }]; }
      if (method === 'POST') {
        const rules = Array.isArray(body) ? body : [body];
        const ids = [];
        try { for (const r of rules) ids.push(t.addFault(r)); } catch (e) { throw new HttpError(400, e.message); }
        return [201, { ids }];
      }
      throw new HttpError(405, 'GET, POST or DELETE');
    case 'log': {
      if (method === 'DELETE') { t.log = []; return [200, { entries: [] }]; }
      if (method !== 'GET') throw new HttpError(405, 'GET or DELETE');
      const since = Number(ctx.query.get('since') || 0);
      const route = ctx.query.get('route');
      const entries = t.log.filter((e) => e.seq > since && (!route || e.route === route));
      const ids = new Set(entries.map((e) => e.connection));
      const connections = [...ids].map((id) => server.connections.get(id)).filter(Boolean).map((c) => ({
        id: c.id, protocol: c.protocol, opened: c.opened, closed: c.closed, requests: c.requests, active: c.active, maxStreams: c.maxActive,
      }));
      return [200, { entries, connections, next: t.nextSeq }];
    }
    case 'uploads':
      if (method === 'DELETE') { t.uploads = []; return [200, { uploads: [] }]; }
      if (method === 'GET') return [200, { uploads: t.uploads }];
      throw new HttpError(405, 'GET or DELETE');
    case 'update':
      if (method === 'GET') return [200, t.update];
      if (method === 'PUT' || method === 'POST') {
        for (const k of Object.keys(body)) {
          if (!['offer', 'version', 'urlWin', 'force', 'exitCode', 'size', 'sha256'].includes(k)) throw new HttpError(400, `unknown update field: ${k}`);
        }
        Object.assign(t.update, body);
        return [200, t.update];
      }
      throw new HttpError(405, 'GET or PUT');
    case 'sessions':
      if (seg[1] === 'expire' && method === 'POST') {
        const n = t.sessions.size;
        t.sessions.clear();
        if (!body.keepLogin) t.logins.clear();
        t.accountsChanged();
        return [200, { expired: n }];
      }
      if (method === 'GET') return [200, { sessions: t.sessions.size, logins: t.logins.size, signIns: t.signIns }];
      throw new HttpError(405, 'GET, or POST sessions/expire');
    case 'reset':
      if (method !== 'POST') throw new HttpError(405, 'POST');
      t.reset();
      return [200, info(ctx, t, ctx.base)];
    default:
      throw new HttpError(404, 'no such control route');
  }
}

module.exports = { handle, info };
