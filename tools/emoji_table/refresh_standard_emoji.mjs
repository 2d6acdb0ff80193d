// Refreshes the emoji column of vantery/core/models/emoji/standard_emoji_names.txt.
//
// The names and their order are fixed by the table itself; only the emoji of each name is looked
// up, in the shortcode data of the npm package "gemoji" (MIT). Usage, from a scratch folder:
//   npm pack gemoji@8.1.0 && tar xzf gemoji-8.1.0.tgz
//   node <repo>/tools/emoji_table/refresh_standard_emoji.mjs ./package <repo>/vantery/core/models/emoji/standard_emoji_names.txt
// The build compiles the checked-in table; nothing here runs at build or test time.
import fs from 'fs'
import path from 'path'
import {pathToFileURL} from 'url'

const [pkg, tablePath] = process.argv.slice(2)
const {gemoji} = await import(pathToFileURL(path.resolve(pkg, 'index.js')).href)
// Our names never hold "-" or "+": "-1" is "_1", and hyphens are underscores.
const byName = new Map()
for (const g of gemoji) for (const n of g.names) byName.set(n.replace(/^-1$/, '_1').replace(/-/g, '_'), g.emoji)
const names = fs.readFileSync(tablePath, 'utf8').split('\n').filter(l => l.indexOf(' ') > 0).map(l => l.slice(0, l.indexOf(' ')))
const missing = names.filter(n => !byName.has(n))
if (missing.length) {
  console.error('no emoji for: ' + missing.join(' '))
  process.exit(1)
}
fs.writeFileSync(tablePath, names.map(n => n + ' ' + byName.get(n)).join('\n') + '\n')
console.log(names.length + ' rows, ' + new Set(names.map(n => byName.get(n))).size + ' emoji')
