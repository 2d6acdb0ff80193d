// Bundles the editor page into one script and lists the licences of every package inside it.
// node build.mjs <modules folder> <output folder>
// Fails when a bundled package has no licence file of its own.
import { createRequire } from 'node:module';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const [modules, out] = process.argv.slice(2).map((p) => resolve(p));
if (!modules || !out) {
  console.error('usage: node build.mjs <node_modules> <output folder>');
  process.exit(2);
}
const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(modules, 'noop.js'));
const esbuild = require('esbuild');

mkdirSync(out, { recursive: true });
const result = await esbuild.build({
  entryPoints: [join(here, 'src', 'main.js')],
  bundle: true,
  format: 'iife',
  target: 'chrome102',  // the engine of Qt WebEngine 6.4
  minify: true,
  legalComments: 'none',  // the licences go to licenses.json
  nodePaths: [modules],
  outfile: join(out, 'editor.js'),
  metafile: true,
  logLevel: 'warning',
});
copyFileSync(join(here, 'src', 'editor.html'), join(out, 'editor.html'));
copyFileSync(join(here, 'src', 'editor.css'), join(out, 'editor.css'));

// The packages whose files went into the bundle, by their folder under node_modules.
const packages = new Map();
for (const input of Object.keys(result.metafile.inputs)) {
  const path = resolve(input);
  const rel = relative(modules, path);
  if (rel.startsWith('..')) continue;  // our own sources
  const parts = rel.split(sep);
  const name = parts[0].startsWith('@') ? `${parts[0]}/${parts[1]}` : parts[0];
  packages.set(name, join(modules, ...name.split('/')));
}

const licencePattern = /^(licen[cs]e|copying)([.-].*)?$/i;
const texts = [];
const entries = [];
const missing = [];
for (const name of [...packages.keys()].sort()) {
  const folder = packages.get(name);
  const files = readdirSync(folder).filter((f) => licencePattern.test(f)).sort();
  if (files.length === 0) {
    missing.push(name);
    continue;
  }
  const text = files.map((f) => readFileSync(join(folder, f), 'utf8').trim()).join('\n\n');
  let index = texts.indexOf(text);
  if (index < 0) {
    index = texts.length;
    texts.push(text);
  }
  const version = JSON.parse(readFileSync(join(folder, 'package.json'), 'utf8')).version;
  entries.push({ name, version, text: index });
}
if (missing.length > 0) {
  console.error(`page editor: no licence file in ${missing.join(', ')}`);
  process.exit(1);
}
writeFileSync(join(out, 'licenses.json'), JSON.stringify({ packages: entries, texts }, null, 1));
console.log(`page editor: ${entries.length} packages bundled`);
