// The Markdown renderer arrives with its style sheets: nothing is rendered before both are in
// place, and a sheet that fails to load is asked for again on the next use.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {JSDOM} from 'jsdom';

const win = new JSDOM('<!doctype html><html><head></head><body></body></html>').window;
globalThis.window = win;
const {markdown, markdownReady} = await import('../src/lazy-markdown.js');

const sheets = () => [...win.document.head.querySelectorAll('link[rel="stylesheet"]')];
const fire = (link, type) => link.dispatchEvent(new win.Event(type));
const settled = async (promise) => {
  let state = 'pending';
  promise.then(() => { state = 'resolved'; }, () => { state = 'rejected'; });
  for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 5));
  return state;
};

test('rendering waits for the style sheets, and a failed sheet is loaded again', async () => {
  assert.equal(sheets().length, 0, 'no renderer style sheet in the page before the renderer is asked for');

  const first = markdownReady(win.document);
  assert.deepEqual(sheets().map((l) => [l.getAttribute('href'), l.media]), [
    ['/vendor/katex/katex.min.css', ''],
    ['/vendor/hljs/light.css', '(prefers-color-scheme: light)'],
    ['/vendor/hljs/dark.css', '(prefers-color-scheme: dark)'],
  ]);
  const [katexSheet, light, dark] = sheets();
  fire(katexSheet, 'load');
  fire(light, 'load');
  assert.equal(await settled(first), 'pending', 'ready before the last sheet has loaded');
  assert.equal(markdown('**bold** <b>x</b>'), '<p>**bold** &lt;b&gt;x&lt;/b&gt;</p>', 'before the renderer: the text as it is');

  fire(dark, 'error');
  await assert.rejects(first, /cannot load \/vendor\/hljs\/dark\.css/);
  assert.deepEqual(sheets().map((l) => l.getAttribute('href')), ['/vendor/katex/katex.min.css', '/vendor/hljs/light.css'],
    'the failed sheet is taken out of the page');

  // The next use asks again for the failed sheet only; the loaded ones are kept.
  const second = markdownReady(win.document);
  const again = sheets();
  assert.equal(again.length, 3);
  assert.equal(again[0], katexSheet);
  assert.equal(again[1], light);
  assert.equal(await settled(second), 'pending');
  fire(again[2], 'load');
  await second;
  assert.match(markdown('**bold**'), /<strong>bold<\/strong>/);
  assert.equal(markdownReady(win.document), second, 'once loaded, the renderer is not loaded again');
});

test('a sheet that fails while a later use waits for it fails that use too, and the next use asks again', async () => {
  // A module of its own, so that its renderer is not loaded yet.
  const fresh = await import('../src/lazy-markdown.js?later-use');
  const doc = new JSDOM('<!doctype html><html><head></head><body></body></html>').window.document;
  const links = () => [...doc.head.querySelectorAll('link[rel="stylesheet"]')];
  const outcome = (promise) => Promise.race([promise.then(() => 'resolved', () => 'rejected'),
    new Promise((r) => setTimeout(() => r('still pending'), 2000))]);

  const first = fresh.markdownReady(doc);
  const [katexSheet, light] = links();
  fire(katexSheet, 'error');
  await assert.rejects(first, /katex/);
  // The second use asks again for the sheet that failed and waits for the two still loading.
  const second = fresh.markdownReady(doc);
  assert.equal(links().length, 3);
  fire(light, 'error');
  assert.equal(await outcome(second), 'rejected', 'the failure of a sheet it waited for ends the wait');
  const third = fresh.markdownReady(doc);
  for (const link of links()) fire(link, 'load');
  await third;
  assert.equal(links().length, 3);
});
