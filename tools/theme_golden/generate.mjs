// Writes tests/data/theme/tonal_spot_golden.tsv: every role of the light and dark
// tonal-spot scheme at standard contrast, and the icon accents, for a fixed set of
// seeds. Run once with `npm install && node generate.mjs`; the table is committed.
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import {
  Hct, SchemeTonalSpot, MaterialDynamicColors, TonalPalette, hexFromArgb, argbFromHex,
} from '@material/material-color-utilities';

const seeds = [
  '#7318A7', '#673AB7', '#9C27B0', '#F44336', '#E91E63', '#3F51B5', '#2196F3',
  '#03A9F4', '#00BCD4', '#009688', '#4CAF50', '#8BC34A', '#CDDC39', '#FFEB3B',
  '#FFC107', '#FF9800', '#FF5722', '#795548', '#9E9E9E', '#607D8B', '#000000',
  '#FFFFFF', '#808080', '#123456',
];

const roles = Object.getOwnPropertyNames(MaterialDynamicColors)
  .filter((name) => MaterialDynamicColors[name] && typeof MaterialDynamicColors[name].getArgb === 'function')
  // Palette key colours are not roles of a theme.
  .filter((name) => !name.endsWith('PaletteKeyColor'))
  .sort();

const hex = (argb) => hexFromArgb(argb).toUpperCase();
const lines = ['# seed\tmode\trole\tcolour'];
for (const seed of seeds) {
  const hct = Hct.fromInt(argbFromHex(seed));
  for (const isDark of [false, true]) {
    const scheme = new SchemeTonalSpot(hct, isDark, 0.0);
    for (const role of roles) {
      lines.push([seed, isDark ? 'dark' : 'light', role, hex(MaterialDynamicColors[role].getArgb(scheme))].join('\t'));
    }
  }
  const accents = TonalPalette.fromHueAndChroma(hct.hue, 48);
  lines.push([seed, 'any', 'accent55', hex(accents.tone(55))].join('\t'));
  lines.push([seed, 'any', 'accent70', hex(accents.tone(70))].join('\t'));
}

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.join(here, '..', '..', 'tests', 'data', 'theme', 'tonal_spot_golden.tsv');
writeFileSync(out, lines.join('\n') + '\n');
console.log(`wrote ${lines.length - 1} rows to ${out}`);
