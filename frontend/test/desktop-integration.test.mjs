// The page's side of the desktop integration: what a check's answer says, a chat printed as
// escaped text, and links in rendered content opened in the browser (copied when they cannot be).
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {JSDOM} from 'jsdom';
import {chatPrintHtml, documentPrintHtml, escapeHtml, updateLine} from '../src/desktop.js';
import {installLinkGuard} from '../src/links.js';
import {t} from '../src/i18n.js';
import './all-texts.mjs';

test('a check says whether a newer version is offered', () => {
  assert.deepEqual(updateLine({available: true, current_version: '0.1.0', new_version: '0.2.0'}),
    ['upd.available', {version: '0.2.0', current: '0.1.0'}]);
  assert.deepEqual(updateLine({available: false, current_version: '0.1.0', new_version: null}),
    ['upd.current', {version: '0.1.0'}]);
  assert.equal(updateLine(null), null);
  for (const key of ['upd.available', 'upd.current', 'upd.channel_deb', 'upd.channel_rpm', 'upd.channel_dev', 'chat.print',
    'files.trash', 'files.open_app', 'files.show_in_manager', 'editor.print']) assert.notEqual(t(key), key, key);
});

test('a printed chat holds the words of its messages and no markup of theirs', () => {
  const html = chatPrintHtml('Plan <b>', [
    {role: 'user', content: 'Hi <script>alert(1)</script> & "you"'},
    {role: 'assistant', content: 'Line one\nLine two <img src=x onerror=alert(1)>'},
    {role: 'system', content: 'not printed'},
    {role: 'assistant', content: 'still writing', pending: true},
  ], {you: 'You', agent: 'Ivra'});
  const doc = new JSDOM(html).window.document;
  assert.equal(doc.querySelector('h1').textContent, 'Plan <b>');
  assert.equal(doc.querySelectorAll('script, img, b').length, 0);
  const sections = [...doc.querySelectorAll('section')];
  assert.deepEqual(sections.map((s) => s.querySelector('h2').textContent), ['You', 'Ivra']);
  assert.equal(sections[0].querySelector('.text').textContent, 'Hi <script>alert(1)</script> & "you"');
  assert.equal(sections[1].querySelector('.text').textContent, 'Line one\nLine two <img src=x onerror=alert(1)>');
  assert.equal(escapeHtml(`<&>"'`), '&lt;&amp;&gt;&quot;&#39;');
});

test('a printed document is its rendering, or its text escaped', () => {
  const plain = new JSDOM(documentPrintHtml('notes.txt', 'a <b>bold</b> claim\nline two')).window.document;
  assert.equal(plain.querySelector('title').textContent, 'notes.txt');
  assert.equal(plain.querySelector('pre').textContent, 'a <b>bold</b> claim\nline two');
  assert.equal(plain.querySelectorAll('b').length, 0);
  const rendered = new JSDOM(documentPrintHtml('<x>.md', 'ignored', '<h1>Title</h1><p>text</p>')).window.document;
  assert.equal(rendered.querySelector('title').textContent, '<x>.md');
  assert.equal(rendered.querySelector('h1').textContent, 'Title');
  assert.equal(rendered.querySelectorAll('pre').length, 0);
});

test('a web link opens in the browser, and is copied when it cannot be opened', async () => {
  const dom = new JSDOM('<a id="ok" data-external="1" href="https://example.org/a">x</a><a id="bad" data-external="1" href="https://refused.example/">y</a><a id="inner" href="#top">z</a>');
  const doc = dom.window.document;
  const opened = [];
  const copied = [];
  Object.defineProperty(globalThis, 'navigator', {value: {clipboard: {writeText: async (s) => { copied.push(s); }}}, configurable: true});
  installLinkGuard(doc, async (url) => {
    opened.push(url);
    if (url.includes('refused')) throw new Error('Host refused');
  });
  for (const id of ['ok', 'bad', 'inner']) {
    const click = new dom.window.MouseEvent('click', {bubbles: true, cancelable: true});
    doc.getElementById(id).dispatchEvent(click);
    assert.equal(click.defaultPrevented, true, id);
  }
  await new Promise((r) => setTimeout(r, 10));
  assert.deepEqual(opened, ['https://example.org/a', 'https://refused.example/']);
  assert.deepEqual(copied, ['https://refused.example/']);
});
