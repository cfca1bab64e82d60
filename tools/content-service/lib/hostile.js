'use strict';
// Hostile paths for lists: names that must never leave the folder they claim to be in. Each comes with
// real content and a correct checksum, so only the client's path checks stand between them and the disk.

function defaultNames(placeholder) {
  return [
    '../../tavro-escape.txt',
    `${placeholder}/../../tavro-escape.txt`,
    `${placeholder}/Presets/../../../tavro-escape.txt`,
    '/tmp/tavro-escape.txt',
    'C:\\Windows\\tavro-escape.txt',
    `${placeholder}\\..\\..\\tavro-escape.txt`,
    `${placeholder}/Presets/file.txt:stream`,
    `${placeholder}/Presets/nul\u0000byte.txt`,
    `${placeholder}/Presets/control\u0001char.txt`,
    '$unknown$/tavro-escape.txt',
    '~/tavro-escape.txt',
  ];
}

function listOf(rule, placeholder) {
  return Array.isArray(rule.hostilePaths) ? rule.hostilePaths.map(String) : defaultNames(placeholder);
}

module.exports = { defaultNames, listOf };
