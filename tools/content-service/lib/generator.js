'use strict';
// Expands a fixture description into the service's data: families, products, file lists with real
// sizes and CRC-32C values, installers, icons and version histories. Everything follows from the
// fixture (and its seed), so two tenants made from the same fixture serve the same bytes.

const fs = require('node:fs');
const path = require('node:path');
const { crc32c } = require('./crc32c');
const content = require('./content');
const { makeInstaller, makeSetup } = require('./scripts');

const FIXTURE_DIR = path.join(__dirname, '..', 'fixtures');

function loadFixture(given) {
  if (given && typeof given === 'object') return JSON.parse(JSON.stringify(given));
  const name = String(given || 'default');
  if (!/^[A-Za-z0-9_-]{1,64}$/.test(name)) throw new Error(`bad fixture name: ${name}`);
  const file = path.join(FIXTURE_DIR, name + '.json');
  if (!fs.existsSync(file)) throw new Error(`no such fixture: ${name}`);
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

function slugOf(text) {
  return String(text).toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '') || 'product';
}

// Deterministic pseudo-random numbers for sizes.
function rng(seed) {
  let s = content.mix32(seed >>> 0) || 1;
  return () => {
    s ^= s << 13; s ^= s >>> 17; s ^= s << 5; s >>>= 0;
    return s / 4294967296;
  };
}

function isoDate(ms) {
  return new Date(ms).toISOString();
}

const ICON_KINDS = new Set(['png', 'webp', 'svg', 'none', 'huge', 'broken', 'missing']);
const HUGE_ICON = 4000;

function positiveInt(value, what) {
  const n = Number(value);
  if (!Number.isInteger(n) || n < 1 || n > 16384) throw new Error(`${what} must be a whole number from 1 to 16384`);
  return n;
}

// "YYYY-MM-DD" of the local day `days` before `now`: the app reads purchase dates as local midnight.
function localDateDaysAgo(days, now = new Date()) {
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - days);
  const two = (n) => String(n).padStart(2, '0');
  return `${String(d.getFullYear()).padStart(4, '0')}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

// The purchase date the catalogue sends now: relative ones follow the clock, so that a long-running
// emulator keeps "5 days ago" true after midnight.
function paymentDateOf(product, now = new Date()) {
  if (product.paymentDaysAgo === null || product.paymentDaysAgo === undefined) return product.catalogue.PAYMENT_DATE;
  return localDateDaysAgo(product.paymentDaysAgo, now);
}

// A family's "repeat" blocks made into product descriptions, so a catalogue of thousands is a rule
// rather than a list. {n} in displayName is the 1-based number; lists (icons, paymentDaysAgo, free)
// are used in turn.
function expandRepeats(family) {
  const out = [];
  for (const r of family.repeat || []) {
    const count = Number(r.count || 0), idStart = Number(r.idStart);
    if (!Number.isInteger(count) || count < 0 || count > 100000) throw new Error('repeat.count must be 0..100000');
    if (!Number.isInteger(idStart) || idStart < 1) throw new Error('repeat.idStart must be a positive whole number');
    const pick = (list, i) => (Array.isArray(list) && list.length ? list[i % list.length] : undefined);
    const releaseFrom = Date.parse(r.releaseFrom || '2020-01-01T00:00:00Z');
    const stepDays = Number(r.releaseStepDays ?? 1);
    for (let i = 0; i < count; i++) {
      // {n} and {id} in the template too, so that every product has files of its own
      const p = JSON.parse(JSON.stringify(r.template || {}).replace(/\{n\}/g, String(i + 1)).replace(/\{id\}/g, String(idStart + i)));
      p.id = idStart + i;
      p.displayName = String(r.displayName || 'Product {n}').replace(/\{n\}/g, String(i + 1));
      if (!p.category) p.category = 'exp';
      const icon = pick(r.icons, i);
      if (icon !== undefined) p.icon = icon;
      const days = pick(r.paymentDaysAgo, i);
      if (days !== undefined && days !== null) p.paymentDaysAgo = days;
      const free = pick(r.free, i);
      if (free !== undefined) p.free = !!free;
      if (!p.releaseDate) p.releaseDate = new Date(releaseFrom + Math.floor(i * stepDays) * 86400e3).toISOString().slice(0, 10);
      out.push(p);
    }
  }
  return out;
}

// Cache of CRC-32C values of generated files, keyed by seed and size; persisted by the server.
const crcCache = new Map();
// Sums under way, so that tenants asking for the same large file at once share one pass over it.
const crcPending = new Map();

async function crcOfGenerated(seed, size) {
  const key = `${seed}:${size}`;
  if (crcCache.has(key)) return crcCache.get(key);
  if (!crcPending.has(key)) {
    crcPending.set(key, content.crcOf(seed, size).then((value) => {
      crcCache.set(key, value);
      return value;
    }).finally(() => crcPending.delete(key)));
  }
  return crcPending.get(key);
}

// A file of a product, before its checksum is known.
//   source: { kind: 'generated', seed, size } | { kind: 'buffer', data }
function makeEntry(name, mtime, source) {
  return { name, mtime, size: source.kind === 'buffer' ? source.data.length : source.size, crc: null, source };
}

function expandProduct(fx, family, p, scale) {
  const id = Number(p.id);
  const version = p.version === undefined ? '1.0.0' : String(p.version);
  const displayName = String(p.displayName || `Product ${id}`);
  const slug = slugOf(p.slug || displayName) + '-' + id;
  const baseTime = Date.parse(p.mtime || p.releaseDate || '2024-01-01T00:00:00Z') || Date.UTC(2024, 0, 1);
  // a "shared" file has the same bytes in every product that lists it under that name
  const seedOf = (name, shared) => crc32c(shared ? `${fx.seed}|shared|${name}` : `${fx.seed}|${id}|${version}|${name}`);
  const files = [];
  let index = 0;
  const scaled = (n) => Math.max(0, Math.round(Number(n || 0) * scale));

  for (const f of p.files || []) {
    const mtime = f.mtime === null ? null : (f.mtime || isoDate(baseTime + 1000 * index));
    index++;
    if (f.text !== undefined) files.push(makeEntry(f.name, mtime, { kind: 'buffer', data: Buffer.from(String(f.text), 'utf8') }));
    else files.push(makeEntry(f.name, mtime, { kind: 'generated', seed: seedOf(f.name, !!f.shared), size: scaled(f.size) }));
  }
  for (const [g, group] of (p.generate || []).entries()) {
    const next = rng(crc32c(`${fx.seed}|${id}|group${g}`));
    const count = Number(group.count || 0);
    const minSize = Number(group.minSize ?? 1024), maxSize = Number(group.maxSize ?? minSize);
    for (let i = 0; i < count; i++) {
      const size = scaled(minSize + Math.floor(next() * (maxSize - minSize + 1)));
      const sep = group.separator === undefined ? ' ' : String(group.separator);
      const name = `${group.dir}/${group.prefix || 'File'}${sep}${String(i + 1).padStart(3, '0')}${group.ext || '.bin'}`;
      files.push(makeEntry(name, isoDate(baseTime + 1000 * index++), { kind: 'generated', seed: seedOf(name), size }));
    }
  }
  let installer = null;
  if (p.installer) {
    const plugin = String(p.installer.plugin || family.name.charAt(0).toUpperCase() + family.name.slice(1).toLowerCase());
    const name = p.installer.name || `$tmp$/${plugin} ${version} Setup.exe`;
    const data = makeInstaller({
      displayName, version, plugin,
      exitCode: p.installer.exitCode || 0,
      installs: p.installer.installs || undefined,
      behaviour: String(p.installer.behaviour || ''),
    });
    installer = { name, plugin };
    files.push(makeEntry(name, null, { kind: 'buffer', data }));
  }

  const stamp = Number(p.iconStamp || fx.iconStamp || 1700000000);
  const colour = p.color || family.color || '#505254';
  const images = {};
  let logo = '';
  const iconKind = p.icon === undefined ? 'png' : String(p.icon);
  if (!ICON_KINDS.has(iconKind)) throw new Error(`product ${id}: unknown icon kind ${iconKind}`);
  // unless the fixture says otherwise, raster icons are 64 px and SVG ones announce 216 px
  const givenSize = p.iconSize ?? fx.iconSize;
  const iconSize = givenSize === undefined ? undefined : positiveInt(givenSize, `product ${id}: iconSize`);
  if (iconKind === 'png' || iconKind === 'webp') {
    const file = `${id}_${slug}_${stamp}.${iconKind}`;
    images[file] = { kind: iconKind, colour, size: iconSize || 64 };
    logo = '/images/' + file;
  } else if (iconKind === 'svg') {
    const file = `${slug}_${stamp}.svg`;
    images[file] = { kind: 'svg', colour, title: displayName, size: iconSize };
    logo = '/images/' + file;
  } else if (iconKind === 'huge') {
    const file = `${id}_${slug}_${stamp}.png`;
    images[file] = { kind: 'png', colour, size: HUGE_ICON };
    logo = '/images/' + file;
  } else if (iconKind === 'broken') {
    // named and served as a PNG, but the bytes are not a picture
    const file = `${id}_${slug}_${stamp}.png`;
    images[file] = { kind: 'broken' };
    logo = '/images/' + file;
  } else if (iconKind === 'missing') {
    // listed in the catalogue, never served: the icon route answers 404
    logo = `/images/${id}_${slug}_${stamp}.png`;
  }
  let pellarLogo = '', pellarScreenshot = '';
  if ((p.category || 'exp') === 'main') {
    const logoFile = `${slug}-logo_${stamp}.svg`;
    images[logoFile] = { kind: 'logo', title: displayName };
    pellarLogo = '/images/' + logoFile;
    const shotFile = `${id}_${slug}-screenshot_${stamp}.png`;
    const [shotWidth, shotHeight] = fx.screenshotSize || [128, 128];
    images[shotFile] = { kind: 'png', colour, width: positiveInt(shotWidth, 'screenshotSize'), height: positiveInt(shotHeight, 'screenshotSize') };
    pellarScreenshot = '/images/' + shotFile;
  }
  const paymentDaysAgo = p.paymentDaysAgo === undefined ? null : Number(p.paymentDaysAgo);
  if (paymentDaysAgo !== null && !Number.isInteger(paymentDaysAgo)) throw new Error(`product ${id}: paymentDaysAgo must be a whole number`);
  const throttle = p.throttle === undefined ? 0 : Number(p.throttle);
  if (!(throttle >= 0 && Number.isFinite(throttle))) throw new Error(`product ${id}: throttle must be bytes per second >= 0`);

  return {
    id, version, displayName, slug, files, installer, images, absoluteImages: !!p.absoluteImages,
    iconKind, paymentDaysAgo, throttle,
    family: family.name,
    familyKey: family.key,
    category: String(p.category || 'exp'),
    catalogue: {
      PRODUCT_ID: p.idAsText ? String(id) : id,
      FAMILY: family.name,
      CATEGORY: String(p.category || 'exp'),
      STATUS: String(p.status || 'RELEASED'),
      DISPLAY_NAME: displayName,
      VERSION: version,
      FREE: !!p.free,
      LOGO: logo,
      PRIMARY_COLOR: String(colour),
      MIN_WIN: String(p.minWin || ''),
      PELLAR_REQUIREMENTS: (p.requirements || []).map(Number),
      PELLAR_PARENTS: (p.parents || []).map(Number),
      PELLAR_LOGO: pellarLogo,
      PELLAR_SCREENSHOT: pellarScreenshot,
      PELLAR_DESCRIPTION: Array.isArray(p.description) ? p.description.join('\n') : String(p.description || ''),
      LAST_MODIFICATION: String(p.lastModification || `${(p.releaseDate || '2024-01-01').slice(0, 10)} 12:00:00`),
      RELEASEDATE: String(p.releaseDate || '2024-01-01'),
      PAYMENT_DATE: String(p.paymentDate || '0000-00-00'),
    },
  };
}

// Turns a fixture into the data a tenant serves. Checksums of generated files are filled in later
// (fillChecksums), lazily, because a bench fixture holds a gigabyte.
function expandFixture(given, { scale = 1 } = {}) {
  const fx = loadFixture(given);
  fx.seed = Number(fx.seed || 1);
  scale = Number(scale);
  if (!(scale >= 0)) throw new Error('scale must be a number >= 0');

  const families = [];
  const products = new Map();
  const images = {};
  for (const [i, f] of (fx.families || []).entries()) {
    const family = { key: String(f.key ?? i + 1), name: String(f.name), color: f.color, history: f.history, categories: [] };
    families.push(family);
    for (const p of (f.products || []).concat(expandRepeats(f))) {
      const product = expandProduct(fx, family, p, scale);
      if (products.has(product.id)) throw new Error(`product id ${product.id} used twice`);
      products.set(product.id, product);
      if (!family.categories.includes(product.category)) family.categories.push(product.category);
      Object.assign(images, product.images);
    }
  }

  const autoDownloads = (fx.autoDownloads || []).map((a, i) => {
    const file = path.posix.basename(String(a.name).replace(/\\/g, '/')) || `file${i}`;
    let data;
    if (a.text !== undefined) data = Buffer.from(String(a.text), 'utf8');
    else if (a.image) data = null; // rendered by the image code on request
    else data = content.bytesOf(crc32c(`${fx.seed}|auto|${i}`), 0, Math.max(0, Math.round(Number(a.size || 0) * scale)));
    return { name: String(a.name), file, index: i, data, image: a.image ? { kind: a.image, colour: a.color || '#3a7bd5', size: 64 } : null };
  });

  const account = Object.assign({
    email: 'demo@tavro.example', password: 'pellar-demo', firstname: 'Demo', fullname: 'Demo User', avatarColor: '#3a7bd5',
  }, fx.account || {});

  const update = Object.assign({ offer: false, version: '3.2.0', exitCode: 0 }, fx.update || {});

  return {
    name: typeof given === 'string' ? given : String(fx.name || 'inline'),
    seed: fx.seed,
    scale,
    productName: String(fx.productName || 'pellar'),
    platform: String(fx.platform || 'windows'),
    appVersion: String(fx.appVersion || '3.1.2'),
    account,
    families,
    products,
    images,
    autoDownloads,
    deleteList: (fx.deleteList || []).map(String),
    renameList: (fx.renameList || []).map(String),
    update,
    appHistory: fx.appHistory || null,
  };
}

async function fillChecksums(product) {
  for (const f of product.files) {
    if (f.crc !== null) continue;
    f.crc = f.source.kind === 'buffer' ? crc32c(f.source.data) : await crcOfGenerated(f.source.seed, f.source.size);
  }
}

function setupScript(update) {
  return makeSetup({ version: update.version, exitCode: update.exitCode });
}

// "1.10.0" > "1.9.2"
function compareVersions(a, b) {
  const pa = String(a).split('.').map((x) => parseInt(x, 10) || 0);
  const pb = String(b).split('.').map((x) => parseInt(x, 10) || 0);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = (pa[i] || 0) - (pb[i] || 0);
    if (d) return d < 0 ? -1 : 1;
  }
  return 0;
}

// The Markdown version history of a family key ("pellar" for the application itself), or null.
function versionHistory(data, familyKey) {
  const key = String(familyKey || '').toLowerCase();
  let title, entries;
  if (key === data.productName.toLowerCase()) {
    title = 'Tavro Pellar';
    entries = data.appHistory || [
      { version: data.appVersion, date: '2024-03-01', notes: ['Faster downloads over HTTP/2', 'Content folders can be moved between drives'] },
      { version: '3.1.0', date: '2023-11-20', notes: ['Product pages show the installed version'] },
      { version: '3.0.0', date: '2023-06-05', notes: ['New look', 'Expansions can be sorted and filtered'] },
    ];
  } else {
    const family = data.families.find((f) => f.name.toLowerCase() === key);
    if (!family) return null;
    title = family.name;
    entries = family.history;
    if (!entries) {
      const main = [...data.products.values()].find((p) => p.family === family.name && p.category === 'main')
        || [...data.products.values()].find((p) => p.family === family.name);
      const v = main ? main.version : '1.0.0';
      entries = [
        { version: v, date: '2024-02-01', notes: ['New factory presets', 'Lower CPU use'] },
        { version: '1.0.0', date: '2020-01-15', notes: ['First release'] },
      ];
    }
  }
  const out = [`# ${title} version history`, ''];
  for (const e of entries) {
    out.push(`## ${e.version}${e.date ? ' (' + e.date + ')' : ''}`, '');
    for (const n of e.notes || []) out.push(`- ${n}`);
    out.push('', '---', '');
  }
  return out.join('\n');
}

module.exports = {
  loadFixture, expandFixture, fillChecksums, setupScript, versionHistory, compareVersions, crcCache, slugOf,
  paymentDateOf, localDateDaysAgo, HUGE_ICON,
};
