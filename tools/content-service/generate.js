#!/usr/bin/env node
'use strict';
// Writes a fixture's content files to disk, for servers other than the emulator (the HTTP/2 benchmark
// serves them with nghttpd). Layout: OUT/files/<product id>/<crc32c>/<file name>, the same paths as
// the emulator's download addresses, and OUT/manifest.json listing every file with its size and CRC-32C.
//
//   node generate.js --fixture NAME|FILE.json [--scale X] --out DIR
//
// It also writes, without a server, the catalogue the service would send (--catalogue FILE, with icon
// addresses made absolute on --base) and every picture under its file name (--images DIR), so that a
// benchmark can parse a large catalogue and fill the icon cache offline.

const fs = require('node:fs');
const path = require('node:path');
const { expandFixture, fillChecksums } = require('./lib/generator');
const content = require('./lib/content');
const { catalogueOf, imageBytes } = require('./lib/routes');

function args(argv) {
  const o = { fixture: 'default', scale: 1, out: null, catalogue: null, images: null, base: 'https://127.0.0.1:48443' };
  for (let i = 0; i < argv.length; i++) {
    const next = () => { if (i + 1 >= argv.length) throw new Error(`${argv[i]} needs a value`); return argv[++i]; };
    switch (argv[i]) {
      case '--fixture': o.fixture = next(); break;
      case '--scale': o.scale = Number(next()); break;
      case '--out': o.out = path.resolve(next()); break;
      case '--catalogue': o.catalogue = path.resolve(next()); break;
      case '--images': o.images = path.resolve(next()); break;
      case '--base': o.base = next().replace(/\/+$/, ''); break;
      default: throw new Error(`unknown option ${argv[i]}`);
    }
  }
  if (!o.out && !o.catalogue && !o.images) throw new Error('--out, --catalogue or --images is required');
  return o;
}

async function writeFile(file, entry) {
  const fd = fs.openSync(file, 'w');
  try {
    if (entry.source.kind === 'buffer') {
      fs.writeSync(fd, entry.source.data);
    } else {
      const step = 1 << 20;
      for (let pos = 0; pos < entry.size; pos += step) fs.writeSync(fd, content.bytesOf(entry.source.seed, pos, Math.min(entry.size, pos + step)));
    }
  } finally {
    fs.closeSync(fd);
  }
}

async function main() {
  const o = args(process.argv.slice(2));
  const given = /[/\\]|\.json$/.test(o.fixture) ? JSON.parse(fs.readFileSync(o.fixture, 'utf8')) : o.fixture;
  const data = expandFixture(given, { scale: o.scale });
  if (o.catalogue) {
    fs.mkdirSync(path.dirname(o.catalogue), { recursive: true });
    fs.writeFileSync(o.catalogue, JSON.stringify(catalogueOf(data, o.base)));
    console.log(`catalogue of ${data.products.size} products in ${o.catalogue}`);
  }
  if (o.images) {
    fs.mkdirSync(o.images, { recursive: true });
    for (const [name, img] of Object.entries(data.images)) fs.writeFileSync(path.join(o.images, name), (await imageBytes(img, name)).data);
    console.log(`${Object.keys(data.images).length} pictures in ${o.images}`);
  }
  if (!o.out) return;
  const manifest = { fixture: data.name, scale: data.scale, files: [] };
  let total = 0;
  for (const p of data.products.values()) {
    await fillChecksums(p);
    for (const f of p.files) {
      const base = f.name.split(/[\\/]/).pop() || 'file';
      const rel = `files/${p.id}/${f.crc}/${base}`;
      const file = path.join(o.out, rel);
      fs.mkdirSync(path.dirname(file), { recursive: true });
      await writeFile(file, f);
      manifest.files.push({ product: p.id, name: f.name, path: '/' + rel.split('/').map(encodeURIComponent).join('/'), size: f.size, crc32c: f.crc });
      total += f.size;
    }
  }
  manifest.totalBytes = total;
  fs.writeFileSync(path.join(o.out, 'manifest.json'), JSON.stringify(manifest, null, 2) + '\n');
  console.log(`${manifest.files.length} files, ${total} bytes in ${o.out}`);
}

main().catch((e) => { console.error(e.message); process.exit(1); });
