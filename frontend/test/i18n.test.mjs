// Every text a screen asks for exists in the five interface languages.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {readFileSync, readdirSync} from 'node:fs';
import {LANGUAGES, hasText, setLanguage, t} from '../src/i18n.js';
import './all-texts.mjs';

function sources(dir) {
  return readdirSync(dir, {withFileTypes: true}).flatMap((e) =>
    e.isDirectory() ? sources(`${dir}/${e.name}`) : /\.(js|jsx)$/.test(e.name) ? [`${dir}/${e.name}`] : []);
}

test('each key the screens use has a text in every language', () => {
  const used = new Set();
  for (const file of sources(new URL('../src', import.meta.url).pathname)) {
    for (const m of readFileSync(file, 'utf8').matchAll(/\bt\('([a-z_]+(?:\.[a-z_]+)+)'/g)) used.add(m[1]);
  }
  assert.ok(used.size > 0);
  const missing = [];
  for (const key of used) {
    if (!hasText(key)) { missing.push(key); continue; }
    for (const {code} of LANGUAGES) {
      setLanguage(code);
      if (!t(key) && key !== 'strength.empty') missing.push(`${key} (${code})`);
    }
  }
  setLanguage('en');
  assert.deepEqual(missing, []);
});
