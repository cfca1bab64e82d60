'use strict';
// The programs the service hands out: product installers and the application's setup. Both are small
// POSIX shell scripts that take the installer switches the application passes, so a test can run the
// real install path without any Windows binary.

function shQuote(s) {
  return "'" + String(s).replace(/'/g, "'\\''") + "'";
}

// installs: targets with {DIR} (the /DIR= folder), {HOME} and {plugin}; each gets a small text file
// that names the plug-in and its version.
function makeInstaller({ displayName, version, plugin, exitCode = 0, installs = ['{DIR}/{plugin}.dll'] }) {
  const targets = installs.map((t) => String(t).replace(/\{plugin\}/g, plugin));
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
  for (const t of targets) {
    // {DIR} and {HOME} become shell variables; the rest of the target is quoted literally
    const parts = t.split(/(\{DIR\}|\{HOME\})/).filter((p) => p !== '')
      .map((p) => (p === '{DIR}' ? '"$dir"' : p === '{HOME}' ? '"$HOME"' : shQuote(p)));
    const target = parts.join('');
    lines.push(`target=${target}`);
    lines.push('mkdir -p "$(dirname "$target")" || exit 4');
    lines.push(`printf 'Tavro plug-in %s\\nversion %s\\n' "$plugin" "$version" > "$target" || exit 5`);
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

module.exports = { makeInstaller, makeSetup, shQuote };
