// Builds the page into one folder that the program embeds: the two pages, the style sheets, the
// bridge, the bundled application script and the vendor style sheets and fonts it needs.
//
//   node build.mjs --out <folder>
import {build} from 'esbuild';
import {cpSync, mkdirSync, rmSync, readdirSync, writeFileSync} from 'node:fs';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';
import {APP_ICON_IDS, appIconPng} from './tools/app-icons.mjs';
import {drawFirstScreens} from './tools/first-screens.mjs';
import {languageTexts} from './tools/language-texts.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const at = process.argv.indexOf('--out');
if (at < 0 || !process.argv[at + 1]) {
  console.error('usage: node build.mjs --out <folder>');
  process.exit(2);
}
const out = process.argv[at + 1];

rmSync(out, {recursive: true, force: true});
mkdirSync(out, {recursive: true});

for (const page of ['index.html', 'binding-overlay.html']) cpSync(join(here, page), join(out, page));
cpSync(join(here, 'css'), join(out, 'css'), {recursive: true});
cpSync(join(here, 'js'), join(out, 'js'), {recursive: true});

// The companion apps' icons, drawn by the build.
mkdirSync(join(out, 'icons/apps'), {recursive: true});
for (const id of APP_ICON_IDS) writeFileSync(join(out, 'icons/apps', `${id}.png`), appIconPng(id));

// KaTeX's style sheet and the fonts it names; highlight.js's two themes.
const katex = join(here, 'node_modules/katex/dist');
mkdirSync(join(out, 'vendor/katex/fonts'), {recursive: true});
cpSync(join(katex, 'katex.min.css'), join(out, 'vendor/katex/katex.min.css'));
for (const font of readdirSync(join(katex, 'fonts'))) {
  if (font.endsWith('.woff2')) cpSync(join(katex, 'fonts', font), join(out, 'vendor/katex/fonts', font));
}
const themes = join(here, 'node_modules/highlight.js/styles');
mkdirSync(join(out, 'vendor/hljs'), {recursive: true});
mkdirSync(join(out, 'i18n'), {recursive: true});
cpSync(join(themes, 'github.min.css'), join(out, 'vendor/hljs/light.css'));
cpSync(join(themes, 'github-dark.min.css'), join(out, 'vendor/hljs/dark.css'));
// The terminal emulator's style sheet.
mkdirSync(join(out, 'vendor/xterm'), {recursive: true});
cpSync(join(here, 'node_modules/@xterm/xterm/css/xterm.css'), join(out, 'vendor/xterm/xterm.css'));

// The PDF renderer's worker, loaded by the editor window's page view from the page's own origin.
mkdirSync(join(out, 'vendor/pdfjs'), {recursive: true});
cpSync(join(here, 'node_modules/pdfjs-dist/legacy/build/pdf.worker.min.mjs'), join(out, 'vendor/pdfjs/pdf.worker.min.mjs'));

// The chunks app.js imports are not named in the page for preloading: the web views keep no memory
// cache (the document-viewer cache model), so a preloaded copy was thrown away and the module
// loader fetched the chunk again once app.js was read.
await build({
  entryPoints: [join(here, 'src/main.jsx')],
  bundle: true,
  // Modules, so that the Markdown renderer is a chunk of its own, loaded when first needed.
  format: 'esm',
  splitting: true,
  target: 'es2022',
  minify: true,
  legalComments: 'none',
  jsx: 'automatic',
  jsxImportSource: 'preact',
  outdir: join(out, 'js'),
  entryNames: 'app',
  chunkNames: 'chunk-[hash]',
  logLevel: 'warning',
  plugins: [languageTexts],
});

// The first-run and lock screens as markup the program can serve before any script runs.
mkdirSync(join(out, 'first-screen'), {recursive: true});
for (const [name, html] of Object.entries(await drawFirstScreens())) writeFileSync(join(out, name), html);
