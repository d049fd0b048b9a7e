// Settings → Windows: what the tiling extension's state says to the user and offers, and the
// auto-arrange switch changing only its own flag of the stored layout.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {extensionLine, withAutoArrange} from '../src/window-tiling.js';
import {setLanguage, t} from '../src/i18n.js';
import './all-texts.mjs';

test('the extension state in words, with the one action that helps', () => {
  const cases = [
    ['linked', {phase: 'linked', enabled: true, detail: 'linked — Quillmere Tiling Bridge v1'}, ['win.ext_linked', 'none']],
    ['installed, off', {phase: 'disabled', enabled: false, detail: 'installed but disabled'}, ['win.ext_disabled', 'enable']],
    ['on disk, not scanned', {phase: 'missing', detail: 'the extension is on disk but this session never scanned it — log out once'},
      ['win.ext_logout', 'logout']],
    ['not installed', {phase: 'missing', detail: 'the extension is not installed — run the ensure script and log out once'},
      ['win.ext_missing', 'install']],
    ['on but silent', {phase: 'unavailable', enabled: true, detail: 'the extension is enabled but the bridge does not answer'},
      ['win.ext_silent', 'none']],
    ['no extension manager', {phase: 'unavailable', enabled: false, detail: 'extensions api absent: no bus'},
      ['win.ext_unavailable', 'none']],
  ];
  for (const [what, state, line] of cases) assert.deepEqual(extensionLine(state), line, what);
  assert.equal(extensionLine(null), null);
});

test('every line of the section is in all five languages', () => {
  const keys = ['win.title', 'win.hint', 'win.auto', 'win.arrange', 'win.arranged', 'win.ext_title', 'win.ext_linked',
    'win.ext_disabled', 'win.ext_logout', 'win.ext_missing', 'win.ext_silent', 'win.ext_unavailable', 'win.ext_enable',
    'win.ext_install'];
  const seen = new Set();
  for (const code of ['en', 'fr', 'it', 'de', 'es']) {
    setLanguage(code);
    for (const key of keys) {
      const text = t(key, {count: 2});
      assert.notEqual(text, key, `${key} in ${code}`);
      seen.add(`${key}:${text}`);
    }
  }
  setLanguage('en');
  assert.ok(t('win.arranged', {count: 3}).startsWith('3 '));
  assert.equal(seen.size, keys.length * 5, 'a language repeats the English text');
});

test('the auto-arrange switch keeps the other layout preferences', () => {
  const stored = {default_hub_snap: 'third-left', auto_arrange_children: true, restore_windows_on_boot: false,
    restore_panels_on_boot: true};
  assert.deepEqual(withAutoArrange(stored, false), {...stored, auto_arrange_children: false});
  assert.deepEqual(stored.auto_arrange_children, true, 'the stored record itself is not changed');
  assert.deepEqual(withAutoArrange(null, true), {auto_arrange_children: true});
});
