#!/usr/bin/env node
// Reads the harness's component-tree dump for shell scripts (Node built-ins only).
//   tree-query.js seq FILE          the dump's sequence number (0 without a dump)
//   tree-query.js find FILE NAME    "x y": where a click on the showing component of that name lands
//   tree-query.js bounds FILE NAME  "x y w h" of its visible part on the screen
//   tree-query.js whole FILE NAME   "x y w h" of all of it, also what is scrolled or clipped away
//   tree-query.js text FILE NAME    its text
//   tree-query.js menu FILE NAME    exit status 0 when it is inside a popup menu's window
//   tree-query.js list FILE         every showing component, indented
// A name is matched against id, then name, then accessible title, then text; the front-most match wins
// (the same rule as the C++ test support). Non-breaking spaces count as spaces, so a name is written as it
// reads on the screen. "OUTER > NAME" looks for NAME only inside the showing component OUTER (a family's
// sidebar button rather than its page, which carries the same name).
'use strict';
const fs = require('fs');

const [command, file, name] = process.argv.slice(2);

function load() {
    try { return JSON.parse(fs.readFileSync(file, 'utf8')); } catch (e) { return null; }
}

function intersect(a, b) {
    const x = Math.max(a[0], b[0]), y = Math.max(a[1], b[1]);
    const r = Math.min(a[0] + a[2], b[0] + b[2]), bottom = Math.min(a[1] + a[3], b[1] + b[3]);
    return [x, y, Math.max(0, r - x), Math.max(0, bottom - y)];
}

// Every component with its visible part (clipped by its parents) and its parent's entry.
function flatten(dump) {
    const out = [];
    const walk = (n, depth, clip, parent) => {
        const visible = depth === 0 ? n.bounds : intersect(n.bounds, clip);
        const entry = { node: n, depth, visible, parent };
        out.push(entry);
        for (const c of n.children || []) walk(c, depth + 1, visible, entry);
    };
    for (const w of dump.windows || []) walk(w, 0, null, null);
    return out;
}

const plain = (s) => (typeof s === 'string' ? s.replace(/\u00a0/g, ' ') : s);

function within(entry, outer) {
    for (let e = entry.parent; e; e = e.parent) if (e === outer) return true;
    return false;
}

function findOne(entries, wanted) {
    const all = entries.filter((e) => e.node.showing);
    for (const key of ['id', 'name', 'title', 'text']) {
        const hits = all.filter((e) => plain(e.node[key]) === plain(wanted));
        if (hits.length > 0) return hits[hits.length - 1];
    }
    return null;
}

function find(dump, wanted) {
    let entries = flatten(dump), hit = null;
    for (const part of wanted.split(' > ')) {
        if (hit) {
            const outer = hit;
            entries = entries.filter((e) => within(e, outer));
        }
        hit = findOne(entries, part);
        if (!hit) return null;
    }
    return hit;
}

const dump = load();

if (command === 'seq') {
    console.log(dump && Number.isInteger(dump.seq) ? dump.seq : 0);
    process.exit(0);
}
if (!dump) process.exit(2);

if (command === 'list') {
    for (const e of flatten(dump)) {
        if (!e.node.showing) continue;
        const n = e.node;
        const parts = [n.type];
        for (const key of ['id', 'name', 'title', 'text']) if (n[key]) parts.push(`${key}="${String(n[key]).slice(0, 60)}"`);
        if (n.toggle !== undefined) parts.push(n.toggle ? 'on' : 'off');
        if (!n.enabled) parts.push('disabled');
        console.log('  '.repeat(e.depth) + parts.join(' ') + ` [${n.bounds.join(' ')}]`);
    }
    process.exit(0);
}

const hit = name ? find(dump, name) : null;
if (!hit || hit.visible[2] <= 0 || hit.visible[3] <= 0) process.exit(1);

if (command === 'find') {
    console.log(`${Math.floor(hit.visible[0] + hit.visible[2] / 2)} ${Math.floor(hit.visible[1] + hit.visible[3] / 2)}`);
} else if (command === 'bounds') {
    console.log(hit.visible.join(' '));
} else if (command === 'whole') {
    console.log(hit.node.bounds.join(' '));
} else if (command === 'text') {
    console.log(hit.node.text);
} else if (command === 'menu') {
    let top = hit;
    while (top.parent) top = top.parent;
    process.exit(String(top.node.type).startsWith('juce::PopupMenu::') ? 0 : 1);
} else {
    console.error('usage: tree-query.js seq|find|bounds|whole|text|menu|list FILE [NAME]');
    process.exit(2);
}
