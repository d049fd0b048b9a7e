// Settings → Internet: the form the page fills from the back end's answer, and the warning it
// shows when the stored file holds a value the back end could not use.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {internetForm} from '../src/internet-settings.js';

const answer = (extra) => ({search_provider: 'none', max_results: 7, has_brave_key: false, has_serper_key: false,
  active_provider: 'none', brave_key_masked: null, serper_key_masked: null, ...extra});

test('the form takes the stored choice and count, and the warning only when the back end gives one', () => {
  const warning = 'Settings file /d/internet_settings.json: "max_results" cannot be used (invalid type: string "8", ' +
    'expected u32); its default is shown, and the file is replaced when you save';
  const cases = [
    ['a usable file', answer({}), {provider: 'none', count: '7', warning: null}],
    ['an unusable value', answer({max_results: 5, warning}), {provider: 'none', count: '5', warning}],
    ['a choice the page does not offer', answer({search_provider: 'Brave'}), {provider: 'auto', count: '7', warning: null}],
    ['an empty warning is none', answer({warning: ''}), {provider: 'none', count: '7', warning: null}],
    ['a warning that is no text is none', answer({warning: {key: 'max_results'}}), {provider: 'none', count: '7', warning: null}],
  ];
  for (const [what, settings, form] of cases) assert.deepEqual(internetForm(settings), form, what);
});
