// The page's entry script and what it imports statically are all the first screen (a first run or
// the lock screen) waits for: the main frame and the heavy libraries behind it are chunks loaded
// later; and the main frame in turn loads the views opened from it only when they are opened.
// Bundled here as build.mjs bundles the page, the other screens' texts one language per chunk.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {build} from 'esbuild';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';
import {readFileSync} from 'node:fs';
import {LANGUAGES, hasText} from '../src/i18n.js';
import {screenTexts} from '../src/texts-screens.js';
import {languageTexts} from '../tools/language-texts.mjs';

const here = dirname(fileURLToPath(import.meta.url));

const built = build({
  entryPoints: [join(here, '../src/main.jsx')], bundle: true, format: 'esm', splitting: true, target: 'es2022',
  jsx: 'automatic', jsxImportSource: 'preact', outdir: '/out', entryNames: 'app', chunkNames: 'chunk-[hash]',
  write: false, metafile: true, logLevel: 'silent', plugins: [languageTexts],
});
const bundle = built.then((result) => result.metafile.outputs);

// The source files of the output holding `source` and of every output it reaches through static
// imports: what the page has read once that output has loaded.
async function loadedWith(source) {
  const outputs = await bundle;
  const start = Object.keys(outputs).find((name) =>
    outputs[name].entryPoint?.endsWith(source) || Object.keys(outputs[name].inputs).some((input) => input.endsWith(source)));
  assert.ok(start, `${source} is in no output`);
  const reached = new Set([start]);
  for (const name of reached) {
    for (const i of outputs[name].imports) if (i.kind === 'import-statement') reached.add(i.path);
  }
  return {start, reached, inputs: [...reached].flatMap((name) => Object.keys(outputs[name].inputs))};
}

const has = (inputs, source) => inputs.some((input) => input.endsWith(source));

test('the first screen loads without the main frame, which is a chunk of its own', async () => {
  const first = await loadedWith('src/main.jsx');
  for (const late of ['src/screens/main-frame.jsx', 'src/screens/session.jsx', 'src/screens/settings.jsx',
    'node_modules/marked/lib/marked.esm.js', 'node_modules/@codemirror/view/dist/index.js']) {
    assert.ok(!has(first.inputs, late), `${late} is loaded before the first screen`);
  }
  for (const needed of ['src/screens/account.jsx', 'src/flow.js', 'src/i18n.js']) {
    assert.ok(has(first.inputs, needed), `${needed} is not in the first screen's scripts`);
  }
  const frame = await loadedWith('src/screens/main-frame.jsx');
  assert.ok(!first.reached.has(frame.start), 'the main frame is in a chunk loaded on demand');
});

test('the main frame loads without the views opened from it', async () => {
  const frame = await loadedWith('src/screens/main-frame.jsx');
  for (const later of ['src/screens/session.jsx', 'src/screens/settings.jsx', 'src/screens/workspaces.jsx',
    'src/screens/tasks.jsx', 'src/screens/calendar.jsx', 'src/screens/companion-apps.jsx', 'src/screens/files.jsx',
    'src/screens/models.jsx', 'src/screens/setup.jsx', 'src/screens/voice-settings.jsx',
    // An agent's own page, and the chat turn with its tools that fired tasks and routed mail use.
    'src/screens/agent-page.jsx', 'src/screens/mail-duty.jsx', 'src/turn.js', 'src/tools.js']) {
    assert.ok(!has(frame.inputs, later), `${later} is loaded with the main frame`);
  }
  // What the frame shows and follows from the start stays with it.
  for (const needed of ['src/screens/agents.jsx', 'src/screens/mail-route.jsx', 'src/run-cards.js', 'src/media-cards.js']) {
    assert.ok(has(frame.inputs, needed), `${needed} is not loaded with the main frame`);
  }
});

// The other screens' texts in five languages were most of what the first screen read; they come with
// the main frame and the editor window. What the first screen's own scripts ask for (this file has
// not read the other screens' texts) must be there without them, or the first screen shows keys.
test('the first screen reads only its own texts, and has every text it asks for', async () => {
  const first = await loadedWith('src/main.jsx');
  const texts = first.inputs.filter((input) => /\/texts-[\w-]+\.js$/.test(input));
  assert.deepEqual(texts.map((input) => input.replace(/.*\//, '')), ['texts-everyday.js']);
  const missing = [];
  for (const input of first.inputs) {
    // The editor window's address is read on the first screen; its texts are the editor window's.
    if (!input.startsWith('src/') || input.endsWith('src/editor-logic.js')) continue;
    const source = readFileSync(join(here, '..', input), 'utf8');
    for (const [, key] of source.matchAll(/\bt\('([a-z_]+(?:\.[a-z_]+)+)'/g)) if (!hasText(key)) missing.push(`${input}: ${key}`);
    for (const [, prefix] of source.matchAll(/\bt\('([a-z_]+\.)' *\+/g)) {
      if (!['cut', 'copy', 'paste', 'select_all', 'empty', 'weak'].some((end) => hasText(prefix + end))) missing.push(`${input}: ${prefix}…`);
    }
  }
  assert.deepEqual(missing, []);
});

test("the page holds the other screens' texts one language at a time", async () => {
  const {metafile, outputFiles} = await built;
  const outputs = Object.entries(metafile.outputs);
  assert.ok(!outputs.some(([, o]) => Object.keys(o.inputs).some((input) => input.endsWith('src/texts-screens.js'))),
    'the five-language tables are in the page');
  for (const {code} of LANGUAGES) {
    const [name] = outputs.find(([, o]) => Object.keys(o.inputs).some((input) => input.endsWith(`src/texts-screens.${code}.js`)));
    const file = outputFiles.find((f) => f.path.endsWith(name.replace(/^.*\//, '/')));
    // Read alone: what it imports are chunks the page has loaded before.
    const chunk = await import('data:text/javascript,' + encodeURIComponent(file.text.replace(/^import "[^"]*";$/gm, '')));
    assert.deepEqual(chunk.default, screenTexts(code), `the ${code} chunk`);
  }
});
