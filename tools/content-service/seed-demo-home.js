#!/usr/bin/env node
'use strict';
// Writes into a private home folder the state that the application finds at its next start: each
// family's library folder (and its first run done) with the files of the products that the fixture marks "homeState"
// ("installed": every file with its exact bytes and time; "outdated": only the first "homeFiles" of
// them), plug-in files of marked plug-ins with the version the family settings record ("homeVersion"
// when outdated), the product state file, and automatic updates turned off so that an outdated product
// stays outdated. Incompatible products need nothing here: "minWin" in the catalogue makes them so.
// Everything follows from the fixture, no server is asked; existing JSON files are merged, not replaced.
//
//   node seed-demo-home.js --home DIR [--fixture demo|FILE.json] [--keep-auto-update]
//
// Prints a JSON summary: {home, libraries, installed, outdated, incompatible, files}.

const fs = require('node:fs');
const path = require('node:path');
const { expandFixture, fillChecksums } = require('./lib/generator');
const content = require('./lib/content');

const STATUS = { installed: 3, outdated: 4, incompatible: 5 };

function args(argv) {
  const o = { home: null, fixture: 'demo', autoUpdate: false };
  for (let i = 0; i < argv.length; i++) {
    const next = () => { if (i + 1 >= argv.length) throw new Error(`${argv[i]} needs a value`); return argv[++i]; };
    switch (argv[i]) {
      case '--home': o.home = path.resolve(next()); break;
      case '--fixture': o.fixture = next(); break;
      case '--keep-auto-update': o.autoUpdate = true; break;
      default: throw new Error(`unknown option ${argv[i]}\nusage: seed-demo-home.js --home DIR [--fixture NAME|FILE.json] [--keep-auto-update]`);
    }
  }
  if (!o.home) throw new Error('--home is required');
  return o;
}

// The application's names for a family: "VINTREL" -> placeholder "$vintrel$", plug-in "Vintrel".
const placeholderOf = (family) => '$' + family.toLowerCase() + '$';
const pluginNameOf = (family) => family.charAt(0).toUpperCase() + family.slice(1).toLowerCase();

function mkdirs(dir, mode = 0o755) {
  fs.mkdirSync(dir, { recursive: true, mode });
}

// Written beside and renamed over, so a reader never sees half a file.
function writeAtomically(file, data, mode = 0o644) {
  mkdirs(path.dirname(file));
  const tmp = `${file}.seed-${process.pid}`;
  fs.writeFileSync(tmp, data, { mode });
  fs.renameSync(tmp, file);
}

// The documents folder as the application finds it: XDG_DOCUMENTS_DIR of ~/.config/user-dirs.dirs,
// else ~/Documents.
function documentsFolder(home) {
  let text = '';
  try { text = fs.readFileSync(path.join(home, '.config', 'user-dirs.dirs'), 'utf8'); } catch { /* none */ }
  const m = /^\s*XDG_DOCUMENTS_DIR\s*=\s*"([^"]*)"/m.exec(text);
  const value = m ? m[1].replace(/^\$HOME(?=\/|$)/, home) : '';
  return path.isAbsolute(value) ? value : path.join(home, 'Documents');
}

function readJson(file, fallback) {
  try { return JSON.parse(fs.readFileSync(file, 'utf8')); } catch { return fallback; }
}

function mergeJson(file, values, mode) {
  const current = readJson(file, {});
  const merged = Object.assign(current && typeof current === 'object' && !Array.isArray(current) ? current : {}, values);
  writeAtomically(file, JSON.stringify(merged, null, 2) + '\n', mode);
}

// A listed name inside the family library: "$vintrel$/Samples/x.wav" -> <library>/Samples/x.wav.
function libraryPath(name, placeholder, library) {
  const text = String(name).replace(/\\/g, '/');
  if (!text.startsWith(placeholder + '/')) return null;
  const rest = text.slice(placeholder.length + 1);
  if (rest.split('/').some((part) => part === '' || part === '.' || part === '..')) throw new Error(`unsafe file name in fixture: ${name}`);
  return path.join(library, ...rest.split('/'));
}

function writeContent(file, entry) {
  mkdirs(path.dirname(file));
  const fd = fs.openSync(file, 'w', 0o644);
  try {
    if (entry.source.kind === 'buffer') fs.writeSync(fd, entry.source.data);
    else for (let pos = 0; pos < entry.size; pos += 1 << 20) fs.writeSync(fd, content.bytesOf(entry.source.seed, pos, Math.min(entry.size, pos + (1 << 20))));
  } finally {
    fs.closeSync(fd);
  }
  if (entry.mtime) {
    const t = new Date(entry.mtime);
    fs.utimesSync(file, t, t);
  }
}

// Where the application looks for a family's plug-in (VST2 only for the two families that ship one).
function pluginFiles(home, family, displayName, vst2Folder) {
  const plugin = pluginNameOf(family);
  const files = [];
  if (/VINTREL|TORVANE/i.test(displayName)) files.push(path.join(vst2Folder, `${plugin}.dll`));
  if (displayName.toUpperCase() !== 'VINTREL2') files.push(path.join(home, '.vst3', `${plugin}.vst3`));
  if (!/Editor/i.test(displayName)) files.push(path.join(home, '.aax', `${plugin}.aaxplugin`, 'Contents', 'x64', `${plugin}.aaxplugin`));
  return files;
}

async function seed(o) {
  const given = /[/\\]|\.json$/.test(o.fixture) ? JSON.parse(fs.readFileSync(o.fixture, 'utf8')) : o.fixture;
  const fixture = typeof given === 'string' ? JSON.parse(fs.readFileSync(path.join(__dirname, 'fixtures', given + '.json'), 'utf8')) : given;
  const data = expandFixture(fixture);
  const marks = new Map();
  for (const f of fixture.families || []) for (const p of f.products || []) if (p.homeState) marks.set(Number(p.id), p);

  const home = o.home;
  const dataFolder = path.join(home, '.config', 'Tavro', 'pellar');
  mkdirs(dataFolder, 0o700);
  fs.chmodSync(dataFolder, 0o700);
  const settingsFile = path.join(dataFolder, 'settings.json');
  const appSettings = readJson(settingsFile, {});
  const vst2Folder = typeof appSettings.vst2path === 'string' && path.isAbsolute(appSettings.vst2path) ? appSettings.vst2path : path.join(home, '.vst');
  if (!o.autoUpdate) mergeJson(settingsFile, { autoupdate: false }, 0o600);

  const summary = { home, libraries: {}, installed: [], outdated: [], incompatible: [], files: 0 };
  const familySettings = {};
  for (const family of data.families) {
    const library = path.join(home, 'Tavro', `${family.name} library`);
    mkdirs(library);
    summary.libraries[family.name] = library;
    // a returning user's home: the families had their first full check, so no first run covers the page
    familySettings[family.name] = { library_folder: library, deep_verified: true };
  }

  const states = readJson(path.join(dataFolder, 'lastKnownState.json'), []);
  const remembered = new Map((Array.isArray(states) ? states : []).map((s) => [Number(s.id), s]));

  for (const product of data.products.values()) {
    if (product.catalogue.MIN_WIN) {
      summary.incompatible.push(product.id);
      remembered.set(product.id, { id: product.id, status: STATUS.incompatible, completion: 0 });
    }
    const mark = marks.get(product.id);
    if (!mark) continue;
    const state = String(mark.homeState);
    if (state !== 'installed' && state !== 'outdated') throw new Error(`product ${product.id}: homeState is "installed" or "outdated"`);
    await fillChecksums(product);
    const library = summary.libraries[product.family];
    const placeholder = placeholderOf(product.family);
    const listed = product.files.filter((f) => !(product.installer && f.name === product.installer.name));
    const keep = state === 'installed' || product.installer ? listed.length
      : Math.max(1, Math.min(listed.length - 1, Number(mark.homeFiles ?? Math.ceil(listed.length / 2))));
    let bytes = 0, total = 0;
    for (const [i, f] of listed.entries()) {
      total += f.size;
      if (i >= keep) continue;
      const file = libraryPath(f.name, placeholder, library);
      if (!file) throw new Error(`product ${product.id}: ${f.name} is not in the library of ${product.family}`);
      writeContent(file, f);
      bytes += f.size;
      summary.files++;
    }
    if (product.installer) {
      // the plug-in files carry no version resource: the family settings record the installed one
      const version = state === 'installed' ? product.version : String(mark.homeVersion || '');
      if (state === 'outdated' && (!version || version === product.version)) throw new Error(`product ${product.id}: an outdated plug-in needs a homeVersion older than ${product.version}`);
      for (const file of pluginFiles(home, product.family, product.displayName, vst2Folder)) {
        writeAtomically(file, `Tavro plug-in ${pluginNameOf(product.family)}\nversion ${version}\n`);
        summary.files++;
      }
      familySettings[product.family].version = version;
      const installer = product.files.find((f) => f.name === product.installer.name);
      total += installer.size;
      if (state === 'installed') bytes += installer.size;
    }
    summary[state].push(product.id);
    remembered.set(product.id, { id: product.id, status: STATUS[state], completion: total > 0 ? bytes / total : 0 });
  }

  for (const [family, values] of Object.entries(familySettings)) {
    mergeJson(path.join(documentsFolder(home), 'Tavro', family.toLowerCase(), 'settings.json'), values);
  }
  writeAtomically(path.join(dataFolder, 'lastKnownState.json'), JSON.stringify([...remembered.values()], null, 2) + '\n', 0o600);
  return summary;
}

if (require.main === module) {
  let o;
  try {
    o = args(process.argv.slice(2));
  } catch (e) {
    console.error(e.message);
    process.exit(2);
  }
  seed(o).then((summary) => console.log(JSON.stringify(summary, null, 2)))
    .catch((e) => { console.error('seeding failed:', e.message); process.exit(1); });
}

module.exports = { seed };
