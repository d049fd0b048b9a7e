// The page's entry script and what it imports statically are all the first screen (a first run or
// the lock screen) waits for: the main frame and the heavy libraries behind it are chunks loaded
// later. Bundled here as build.mjs bundles the page.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {build} from 'esbuild';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

test('the first screen loads without the main frame, which is a chunk of its own', async () => {
  const result = await build({
    entryPoints: [join(here, '../src/main.jsx')], bundle: true, format: 'esm', splitting: true, target: 'es2022',
    jsx: 'automatic', jsxImportSource: 'preact', outdir: '/out', entryNames: 'app', chunkNames: 'chunk-[hash]',
    write: false, metafile: true, logLevel: 'silent',
  });
  const outputs = result.metafile.outputs;
  const entry = Object.keys(outputs).find((name) => outputs[name].entryPoint);
  // Every output the entry reaches through static imports.
  const eager = new Set([entry]);
  for (const name of eager) {
    for (const i of outputs[name].imports) if (i.kind === 'import-statement') eager.add(i.path);
  }
  const eagerInputs = new Set([...eager].flatMap((name) => Object.keys(outputs[name].inputs)));
  for (const late of ['src/screens/main-frame.jsx', 'src/screens/session.jsx', 'src/screens/settings.jsx',
    'node_modules/marked/lib/marked.esm.js', 'node_modules/@codemirror/view/dist/index.js']) {
    assert.ok(![...eagerInputs].some((input) => input.endsWith(late)), `${late} is loaded before the first screen`);
  }
  for (const first of ['src/screens/account.jsx', 'src/flow.js', 'src/i18n.js']) {
    assert.ok([...eagerInputs].some((input) => input.endsWith(first)), `${first} is not in the first screen's scripts`);
  }
  const mainFrame = Object.keys(outputs).find((name) =>
    Object.keys(outputs[name].inputs).some((input) => input.endsWith('src/screens/main-frame.jsx')));
  assert.ok(mainFrame && !eager.has(mainFrame), 'the main frame is in a chunk loaded on demand');
});
