'use strict';
// The programs the service hands out: product installers and the application's setup. Both are small
// POSIX shell scripts that take the installer switches the application passes, so a test can run the
// real install path without any Windows binary.

function shQuote(s) {
  return "'" + String(s).replace(/'/g, "'\\''") + "'";
}

// A tiny PE file: headers, one ".rsrc" section and a version resource (VS_FIXEDFILEINFO) carrying the
// version. A short note for people (the plug-in and its version) sits in the unused part of the DOS
// header, right after "MZ", so that even a reader that stops at the first NUL sees it.
function makeTinyPe(version, note) {
  const parts = String(version).split('.').map((x) => parseInt(x, 10) || 0);
  const v = [0, 1, 2, 3].map((i) => (parts[i] || 0) & 0xffff);
  const f = Buffer.alloc(0x400);
  const put16 = (at, x) => f.writeUInt16LE(x & 0xffff, at);
  const put32 = (at, x) => f.writeUInt32LE(x >>> 0, at);
  f.write('MZ', 0, 'latin1');
  f.write(String(note || '').replace(/\0/g, ' ').slice(0, 0x3a), 2, 'latin1');
  put32(0x3c, 0x40);
  const pe = 0x40;
  f.write('PE\0\0', pe, 'latin1');
  put16(pe + 4, 0x8664);
  put16(pe + 6, 1);
  put16(pe + 20, 240);
  put16(pe + 22, 0x2022);
  const opt = pe + 24;
  put16(opt, 0x20b);
  put32(opt + 108, 16);
  const rsrcRva = 0x1000, rsrcFile = 0x200, versionAt = 0x58, versionSize = 92, rsrcSize = versionAt + versionSize;
  put32(opt + 112 + 16, rsrcRva);
  put32(opt + 112 + 20, rsrcSize);
  const sec = opt + 240;
  f.write('.rsrc', sec, 'latin1');
  put32(sec + 8, rsrcSize);
  put32(sec + 12, rsrcRva);
  put32(sec + 16, 0x200);
  put32(sec + 20, rsrcFile);
  const dir = (at, name, offset) => {
    put16(rsrcFile + at + 14, 1);
    put32(rsrcFile + at + 16, name);
    put32(rsrcFile + at + 20, offset);
  };
  dir(0x00, 16, 0x80000000 | 0x18);
  dir(0x18, 1, 0x80000000 | 0x30);
  dir(0x30, 0x409, 0x48);
  put32(rsrcFile + 0x48, rsrcRva + versionAt);
  put32(rsrcFile + 0x4c, versionSize);
  const b = rsrcFile + versionAt;
  put16(b, versionSize);
  put16(b + 2, 52);
  const key = 'VS_VERSION_INFO\0';
  for (let i = 0; i < key.length; i++) put16(b + 6 + i * 2, key.charCodeAt(i));
  put32(b + 40, 0xFEEF04BD);
  put32(b + 44, 0x10000);
  for (const at of [48, 56]) {
    put32(b + at, ((v[0] << 16) | v[1]) >>> 0);
    put32(b + at + 4, ((v[2] << 16) | v[3]) >>> 0);
  }
  return f;
}

// The places of a plug-in's formats on Linux: VST2 in the /DIR= folder, VST3 in ~/.vst3, AAX in ~/.aax.
const ALL_FORMATS = ['{DIR}/{plugin}.dll', '{HOME}/.vst3/{plugin}.vst3',
  '{HOME}/.aax/{plugin}.aaxplugin/Contents/x64/{plugin}.aaxplugin'];

// installs: targets with {DIR} (the /DIR= folder), {HOME} and {plugin}; each gets a tiny PE file that
// carries the version. behaviour: "" (normal), "signal" (killed by a signal after logging its
// arguments), "hang" (sleeps for an hour) or "flood" (200 KB on standard output and error, then the
// exit code).
function makeInstaller({ displayName, version, plugin, exitCode = 0, installs = ALL_FORMATS, behaviour = '' }) {
  const targets = installs.map((t) => String(t).replace(/\{plugin\}/g, plugin));
  const pe = makeTinyPe(version, `\nTavro plug-in ${plugin}\nversion ${version}\n`).toString('base64');
  const lines = [
    '#!/bin/sh',
    `# Product installer of ${displayName.replace(/[\r\n]/g, ' ')} ${version}.`,
    '# Switches: /verysilent (required: there is no interactive mode), /sp-, /DIR=<plug-in folder>.',
    'silent=0',
    'dir=',
    'for arg in "$@"; do',
    '  case "$arg" in',
    '    /verysilent|/VERYSILENT|/VerySilent) silent=1 ;;',
    '    /sp-|/SP-) ;;',
    '    /DIR=*|/dir=*) dir=${arg#*=} ;;',
    '  esac',
    'done',
    // the folder may arrive still wrapped in the double quotes of the command line
    'case "$dir" in \\"*\\") dir=${dir#\\"}; dir=${dir%\\"} ;; esac',
    `printf '%s\\n' "$*" >> "$0.log"`,
    'if [ "$silent" != 1 ]; then echo "installer: only /verysilent installs are supported" >&2; exit 2; fi',
    'if [ -z "$dir" ]; then echo "installer: no /DIR= given" >&2; exit 3; fi',
    `plugin=${shQuote(plugin)}`,
    `version=${shQuote(version)}`,
  ];
  if (behaviour === 'signal') lines.push('kill -KILL $$');
  if (behaviour === 'hang') lines.push('sleep 3600', 'exit 0');
  if (behaviour === 'flood') {
    lines.push('i=0', 'while [ $i -lt 2048 ]; do',
      "  printf '%0100d\\n' $i; printf '%0100d\\n' $i >&2; i=$((i+1))", 'done');
  }
  for (const t of targets) {
    // {DIR} and {HOME} become shell variables; the rest of the target is quoted literally
    const parts = t.split(/(\{DIR\}|\{HOME\})/).filter((p) => p !== '')
      .map((p) => (p === '{DIR}' ? '"$dir"' : p === '{HOME}' ? '"$HOME"' : shQuote(p)));
    const target = parts.join('');
    lines.push(`target=${target}`);
    lines.push('mkdir -p "$(dirname "$target")" || exit 4');
    lines.push(`printf '%s' '${pe}' | base64 -d > "$target" || exit 5`);
  }
  lines.push(`exit ${Number(exitCode) | 0}`);
  return Buffer.from(lines.join('\n') + '\n', 'utf8');
}

// The application's setup: with /VERYSILENT it records its run beside itself and exits 0.
function makeSetup({ version, exitCode = 0 }) {
  const lines = [
    '#!/bin/sh',
    `# Application setup, version ${version}.`,
    'silent=0',
    'for arg in "$@"; do',
    '  case "$arg" in /VERYSILENT|/verysilent) silent=1 ;; esac',
    'done',
    'if [ "$silent" != 1 ]; then echo "setup: only /VERYSILENT is supported" >&2; exit 2; fi',
    `printf 'version %s: %s\\n' ${shQuote(version)} "$*" >> "$0.log"`,
    `exit ${Number(exitCode) | 0}`,
  ];
  return Buffer.from(lines.join('\n') + '\n', 'utf8');
}

module.exports = { makeInstaller, makeSetup, makeTinyPe, shQuote, ALL_FORMATS };
