#!/usr/bin/env node
// Fails when page/src has an import cycle, between two files or between two folders. At every folder
// the entries directly inside it (files and sub-folders) are the nodes, and an import from one entry
// to another is an edge; a cycle at any folder is reported with the imports that close it. That covers
// file cycles (files of one folder) and folder cycles (a/b/x -> a/c/y and back) with one rule.
// Test files are left out: nothing imports them, and a test may reach across folders to set a case up.
import fs from 'node:fs';
import path from 'node:path';
import ts from 'typescript';

const root = path.resolve(process.argv[2] ?? 'page/src');
const sourceExt = ['.ts', '.tsx'];

function walk(dir, out = []) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) walk(full, out);
    else if (sourceExt.includes(path.extname(entry.name)) && !/\.(d|test)\.tsx?$/.test(entry.name)) out.push(full);
  }
  return out;
}

function resolve(from, spec) {
  if (!spec.startsWith('.')) return null;
  const base = path.resolve(path.dirname(from), spec.replace(/\.js$/, ''));
  const candidates = [base, ...sourceExt.map((e) => base + e), ...sourceExt.map((e) => path.join(base, 'index' + e))];
  return candidates.find((c) => fs.existsSync(c) && fs.statSync(c).isFile()) ?? null;
}

const files = walk(root);
const edges = []; // [fromFile, toFile]
for (const file of files) {
  const info = ts.preProcessFile(fs.readFileSync(file, 'utf8'), true, true);
  for (const ref of info.importedFiles) {
    const target = resolve(file, ref.fileName);
    if (target && target !== file) edges.push([file, target]);
  }
}

// Group every edge under the folder where its two ends part: the nodes there are the first differing
// entries of the two paths.
const levels = new Map(); // folder -> Map(node -> Map(node -> [fromFile, toFile]))
for (const [from, to] of edges) {
  const a = path.relative(root, from).split(path.sep);
  const b = path.relative(root, to).split(path.sep);
  let i = 0;
  while (i < a.length - 1 && i < b.length - 1 && a[i] === b[i]) i++;
  const folder = a.slice(0, i).join('/') || '.';
  if (!levels.has(folder)) levels.set(folder, new Map());
  const graph = levels.get(folder);
  if (!graph.has(a[i])) graph.set(a[i], new Map());
  if (!graph.get(a[i]).has(b[i])) graph.get(a[i]).set(b[i], [from, to]);
}

// Tarjan's strongly connected components; a component of more than one node is a cycle.
function components(graph) {
  let index = 0;
  const idx = new Map(), low = new Map(), stack = [], on = new Set(), out = [];
  const visit = (v) => {
    idx.set(v, index); low.set(v, index); index++; stack.push(v); on.add(v);
    for (const w of graph.get(v)?.keys() ?? []) {
      if (!idx.has(w)) { visit(w); low.set(v, Math.min(low.get(v), low.get(w))); }
      else if (on.has(w)) low.set(v, Math.min(low.get(v), idx.get(w)));
    }
    if (low.get(v) === idx.get(v)) {
      const comp = [];
      let w;
      do { w = stack.pop(); on.delete(w); comp.push(w); } while (w !== v);
      if (comp.length > 1) out.push(comp);
    }
  };
  for (const v of graph.keys()) if (!idx.has(v)) visit(v);
  return out;
}

let failed = 0;
for (const [folder, graph] of [...levels].sort()) {
  for (const comp of components(graph)) {
    failed++;
    const members = new Set(comp);
    console.error(`import cycle in ${folder}/ between ${comp.sort().join(', ')}:`);
    for (const v of comp) {
      for (const [w, [from, to]] of graph.get(v) ?? []) {
        if (members.has(w)) console.error(`  ${path.relative(root, from)} -> ${path.relative(root, to)}`);
      }
    }
  }
}
if (failed) {
  console.error(`${failed} import cycle(s) in ${path.relative(process.cwd(), root) || '.'}`);
  process.exit(1);
}
console.log(`no import cycles in ${files.length} files`);
