// The first-run and lock screens drawn by the build as markup the program serves before any
// script runs, and the page taking that markup over: the same elements, the same texts in the
// served language, and the screens' own behaviour once the script runs.
import {afterEach, test} from 'node:test';
import assert from 'node:assert/strict';
import {JSDOM} from 'jsdom';
import {drawFirstScreens, loadDrawing} from '../tools/first-screens.mjs';
import {LANGUAGES, setLanguage, t} from '../src/i18n.js';
import {NAME_SLOT, servedScreen} from '../src/served-screen.js';

const files = await drawFirstScreens();
const drawing = await loadDrawing();

// The frames shown so far: taken down as the next page comes and after each test, so that
// nothing of an earlier page (an effect still to run, a subscription to the page's state, which
// all pages share) acts on the next one, as the program has one page only.
const shownIn = [];
const takeDownShown = () => {
  for (const root of shownIn.splice(0)) drawing.takeDown(root);
};
afterEach(takeDownShown);

test('each screen is drawn in every language, in that language, without scripts or inline styles', () => {
  assert.equal(Object.keys(files).length, 2 * LANGUAGES.length);
  for (const {code} of LANGUAGES) {
    setLanguage(code);
    const first = files[`first-screen/first-run.${code}.html`];
    const lock = files[`first-screen/lock.${code}.html`];
    assert.ok(first.includes(`>${t('first.title')}</h1>`) && first.includes(`>${t('first.create')}</button>`), code);
    assert.ok(lock.includes(`>${t('lock.title')}</h1>`) && lock.includes(`>${t('lock.login')}</button>`), code);
    // The list of languages shows the one the screen is in.
    assert.match(first, new RegExp(`<option value="${code}" selected="">`), code);
    assert.equal(lock.split(NAME_SLOT).length, 2, `${code}: the lock screen names the user once`);
    assert.ok(!first.includes(NAME_SLOT), code);
    for (const markup of [first, lock]) {
      assert.doesNotMatch(markup, /<script|\sstyle=|\son\w+=/i, code);
      assert.match(markup, /^<div class="window screen-(first-run|lock)" data-screen="(first-run|lock)">/, code);
    }
  }
  setLanguage('en');
});

// The page as the program serves it with `screen` in `language` (the shell's own splice), with a
// bridge that answers the page's calls from `answers` and records them.
function servedPage(screen, language, name, answers) {
  const markup = files[`first-screen/${screen}.${language}.html`].replaceAll(NAME_SLOT, name);
  const dom = new JSDOM(`<!doctype html><html lang="${language}"><body><div id="app" data-first-screen="${screen}" ` +
    `data-name="${name}">${markup}</div></body></html>`, {pretendToBeVisual: true});
  takeDownShown();
  shownIn.push(dom.window.document.getElementById('app'));
  const calls = [];
  dom.window.quillmere = {
    invoke: async (command, args) => {
      calls.push([command, args]);
      if (!(command in answers)) throw new Error(`unexpected ${command}`);
      return answers[command];
    },
  };
  Object.assign(globalThis, {window: dom.window, document: dom.window.document,
    requestAnimationFrame: dom.window.requestAnimationFrame, cancelAnimationFrame: dom.window.cancelAnimationFrame});
  return {dom, calls, document: dom.window.document};
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 60));

// Waits until `ready()` holds: the screens render and call the program asynchronously, and a busy
// machine takes its time. Fails after five seconds, naming what never came.
async function until(ready, what) {
  const end = Date.now() + 5000;
  while (!ready()) {
    if (Date.now() > end) assert.fail(`never came: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

function typeInto(document, selector, text) {
  const field = document.querySelector(selector);
  field.value = text;
  field.dispatchEvent(new document.defaultView.Event('input', {bubbles: true}));
}

test('the page takes the served lock screen over as it stands and logs in from it', async () => {
  const {document, calls} = servedPage('lock', 'de', 'Ada', {get_login_info: {username: 'ada', first_name: 'Ada'}, login: false});
  assert.deepEqual(servedScreen(document), {screen: 'lock', language: 'de', name: 'Ada'});
  const root = document.getElementById('app');
  const before = root.innerHTML;
  const form = root.querySelector('form');
  drawing.showMainWindow(document, Promise.resolve('lock'));
  await settle();
  assert.equal(root.querySelector('form'), form, 'the served form was replaced');
  assert.equal(root.querySelectorAll('form').length, 1);
  assert.equal(root.innerHTML, before, 'the screen changed once the script ran');
  assert.equal(root.querySelector('.muted').textContent, 'Willkommen zurück, Ada.');
  typeInto(document, '#lock-password', 'not it');
  await settle();
  form.dispatchEvent(new document.defaultView.Event('submit', {bubbles: true, cancelable: true}));
  await until(() => root.querySelector('.error'), 'the wrong password\'s error');
  assert.deepEqual(calls.find(([c]) => c === 'login'), ['login', {password: 'not it'}]);
  setLanguage('de');
  assert.equal(root.querySelector('.error').textContent, t('lock.wrong'));
  assert.equal(document.querySelector('#lock-password').value, '', 'the wrong password stays in the field');
  setLanguage('en');
});

test('the served first run keeps its language and its own checks', async () => {
  const {document, calls} = servedPage('first-run', 'fr', '', {});
  const root = document.getElementById('app');
  const before = root.innerHTML;
  drawing.showMainWindow(document, Promise.resolve('first-run'));
  await settle();
  assert.equal(root.innerHTML, before);
  assert.equal(document.querySelector('#first-language').value, 'fr');
  typeInto(document, '#first-username', 'Not Valid');
  await settle();
  root.querySelector('form').dispatchEvent(new document.defaultView.Event('submit', {bubbles: true, cancelable: true}));
  await until(() => root.querySelector('.field .error'), 'the name\'s error');
  setLanguage('fr');
  assert.equal(root.querySelector('.field .error').textContent, t('first.username_invalid'));
  setLanguage('en');
  assert.deepEqual(calls, [], 'the checks of the form called the program');
});

test('a start that disagrees with the served screen still decides, and an empty page is drawn afresh', async () => {
  const {document} = servedPage('lock', 'en', 'Ada', {get_login_info: {username: 'ada', first_name: 'Ada'}});
  drawing.showMainWindow(document, Promise.resolve('first-run'));
  await until(() => document.querySelector('[data-screen="first-run"] #first-username'), 'the first run');
  assert.equal(document.querySelectorAll('form').length, 1);

  const empty = new JSDOM('<!doctype html><html lang="en"><body><div id="app"></div></body></html>', {pretendToBeVisual: true});
  Object.assign(globalThis, {window: empty.window, document: empty.window.document});
  assert.equal(servedScreen(empty.window.document), null);
  takeDownShown();
  shownIn.push(empty.window.document.getElementById('app'));
  drawing.showMainWindow(empty.window.document, Promise.resolve('first-run'));
  await until(() => empty.window.document.querySelector('[data-screen="first-run"] #first-username'),
    'the first run on an empty page');
});

// What a user types (or submits) on a served screen before the script has taken it over.
const typedEarly = (document, values) => {
  for (const [selector, text] of Object.entries(values)) document.querySelector(selector).value = text;
};

test('what was typed on a served screen before the script ran is kept', async () => {
  const lock = servedPage('lock', 'en', 'Ada', {get_login_info: {username: 'ada', first_name: 'Ada'}, login: false});
  typedEarly(lock.document, {'#lock-password': 'typed early'});
  drawing.showMainWindow(lock.document, Promise.resolve('lock'));
  await settle();
  assert.equal(lock.document.querySelector('#lock-password').value, 'typed early');
  lock.document.querySelector('form').dispatchEvent(new lock.dom.window.Event('submit', {bubbles: true, cancelable: true}));
  await until(() => lock.calls.find(([c]) => c === 'login'), 'the login');
  assert.deepEqual(lock.calls.find(([c]) => c === 'login'), ['login', {password: 'typed early'}]);

  const first = servedPage('first-run', 'en', '', {});
  typedEarly(first.document, {'#first-username': 'ada', '#first-password': 'one password', '#first-again': 'another one'});
  drawing.showMainWindow(first.document, Promise.resolve('first-run'));
  await settle();
  first.document.querySelector('form').dispatchEvent(new first.dom.window.Event('submit', {bubbles: true, cancelable: true}));
  await until(() => first.document.querySelector('.field .error'), 'the passwords\' error');
  // The typed name passes its check; the two typed passwords are compared as typed.
  const errors = [...first.document.querySelectorAll('.field .error')].map((e) => e.textContent);
  assert.deepEqual(errors, [t('first.mismatch')]);
});

test('a served screen submitted before the script ran goes nowhere', () => {
  // A form without a script would send its fields, the password among them, in the address of a
  // new request for the page; "dialog" forms outside a dialog send nothing.
  for (const [name, markup] of Object.entries(files)) {
    const forms = [...new JSDOM(markup).window.document.querySelectorAll('form')];
    assert.ok(forms.length > 0, name);
    for (const form of forms) assert.equal(form.getAttribute('method'), 'dialog', name);
  }
});
