// The texts of the screens past the first are loaded in the current language alone; a language
// switch on those screens shows the new language's texts once they are in, and a failed load is
// tried again. The loaders stand in for the page's per-language modules.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {language, screenTextsReady, setLanguage, t} from '../src/i18n.js';

const texts = (k) => ({default: {'nav.settings': k}});

test('a language switch shows the new texts once they are in, and a failed load is tried again', async () => {
  let frenchTries = 0;
  const loaders = {
    en: async () => texts('Settings'),
    fr: async () => { frenchTries += 1; if (frenchTries === 1) throw new Error('chunk failed'); return texts('Réglages'); },
    de: async () => texts('Einstellungen'),
  };
  await screenTextsReady('en', loaders);
  assert.equal(t('nav.settings'), 'Settings');
  await assert.rejects(setLanguage('fr'), /chunk failed/);
  assert.equal(language.value, 'en', 'the language stays while its texts are missing');
  assert.equal(t('nav.settings'), 'Settings');
  await setLanguage('fr');
  assert.equal(frenchTries, 2);
  assert.equal(language.value, 'fr');
  assert.equal(t('nav.settings'), 'Réglages');
  // The first screens' own texts are there in every language.
  assert.equal(t('lock.login'), 'Se connecter');
  await setLanguage('de');
  assert.equal(t('nav.settings'), 'Einstellungen');
  await setLanguage('fr');
  assert.equal(frenchTries, 2, 'a language loaded once is not loaded again');
  assert.equal(t('nav.settings'), 'Réglages');
});

test('of two switches in a row the later one wins, however the loads end', async () => {
  let releaseItalian;
  const italian = new Promise((done) => { releaseItalian = done; });
  await screenTextsReady('en', {
    en: async () => texts('Settings'),
    it: () => italian.then(() => texts('Impostazioni')),
    es: async () => texts('Ajustes'),
  });
  const first = setLanguage('it');
  await setLanguage('es');
  assert.equal(t('nav.settings'), 'Ajustes');
  releaseItalian();
  await first;
  assert.equal(language.value, 'es');
  assert.equal(t('nav.settings'), 'Ajustes');
});
