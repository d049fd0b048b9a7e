// The first-run and lock screens in every interface language, drawn at build time as the markup
// the program serves inside the page before any script runs (served-screen.js): one file each,
// first-screen/<screen>.<language>.html, holding what goes inside the page's element.
import {build} from 'esbuild';
import {JSDOM} from 'jsdom';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';
import {LANGUAGES} from '../src/i18n.js';
import {SERVED_SCREENS} from '../src/served-screen.js';

const here = dirname(fileURLToPath(import.meta.url));

// The drawing module, bundled for node; the main frame behind the lock is never drawn, so it stays
// out of the bundle.
export async function loadDrawing() {
  const result = await build({
    entryPoints: [join(here, 'first-screen-draw.jsx')], bundle: true, format: 'esm', platform: 'node',
    target: 'es2022', jsx: 'automatic', jsxImportSource: 'preact', write: false, logLevel: 'warning',
    plugins: [{
      name: 'late-screens',
      setup(b) { b.onResolve({filter: /main-frame\.jsx$/}, (args) => ({path: args.path, external: true})); },
    }],
  });
  return import('data:text/javascript;base64,' + Buffer.from(result.outputFiles[0].text).toString('base64'));
}

// {'first-screen/lock.de.html': markup, ...}
export async function drawFirstScreens() {
  const drawing = await loadDrawing();
  const {document} = new JSDOM('<!doctype html><body></body>').window;
  const files = {};
  for (const which of SERVED_SCREENS) {
    for (const {code} of LANGUAGES) files[`first-screen/${which}.${code}.html`] = drawing.draw(document, which, code);
  }
  return files;
}
