// Untrusted Markdown must come out inert: nothing that runs, loads from elsewhere or navigates.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {JSDOM} from 'jsdom';
import {createMarkdown} from '../src/markdown.js';

const win = new JSDOM('').window;
const render = createMarkdown(win);

function dom(html) {
  const div = win.document.createElement('div');
  div.innerHTML = html;
  return div;
}

const HOSTILE = [
  ['script tag', '<script>window.pwned=1</script>'],
  ['event handler', '<img src=x onerror="window.pwned=1">'],
  ['javascript link', '[click](javascript:window.pwned=1)'],
  ['data link', '[click](data:text/html,<script>window.pwned=1</script>)'],
  ['svg with script', '<svg><script>window.pwned=1</script><circle onload="window.pwned=1"/></svg>'],
  ['iframe', '<iframe src="https://example.invalid"></iframe>'],
  ['css url', '<span style="background:url(https://example.invalid/p)">x</span>'],
  ['katex href', '$\\href{javascript:window.pwned=1}{x}$'],
  ['katex html class', '$\\htmlClass{x}{y}$ and $\\includegraphics{https://example.invalid/a.png}$'],
  ['code block', '```html\n<script>window.pwned=1</script>\n```'],
  ['remote image', '![p](https://example.invalid/pixel.png)'],
  ['autolink js', '<javascript:alert(1)>'],
];

test('hostile Markdown renders without anything that runs, loads or navigates', () => {
  for (const [name, source] of HOSTILE) {
    const root = dom(render(source));
    assert.equal(root.querySelectorAll('script,iframe,object,embed,form,style,link,meta,foreignObject').length, 0, name);
    for (const el of root.querySelectorAll('*')) {
      for (const attr of Array.from(el.attributes)) {
        assert.ok(!/^on/i.test(attr.name), `${name}: handler ${attr.name}`);
        assert.ok(!/javascript:|vbscript:/i.test(attr.value), `${name}: ${attr.name}=${attr.value}`);
        if (attr.name === 'style') assert.ok(!/url\s*\(/i.test(attr.value), `${name}: style url`);
      }
    }
    for (const a of root.querySelectorAll('a[href]')) {
      assert.match(a.getAttribute('href'), /^(https?:|mailto:)/, name);
      assert.equal(a.getAttribute('data-external'), '1', name);
      assert.equal(a.hasAttribute('target'), false, name);
    }
    for (const img of root.querySelectorAll('img[src]')) {
      assert.match(img.getAttribute('src'), /^(data:image\/|asset:\/\/localhost\/)/, name);
    }
  }
});

test('raw HTML is shown as text, not dropped', () => {
  const root = dom(render('a <b>bold</b> word'));
  assert.equal(root.querySelector('b'), null);
  assert.match(root.textContent, /<b>bold<\/b>/);
});

test('code blocks are highlighted, labelled and get a copy button', () => {
  const root = dom(render('```python\ndef f():\n    return 1\n```'));
  assert.ok(root.querySelector('.code-block pre code.hljs span'), 'highlighted spans');
  assert.equal(root.querySelector('.code-lang').textContent, 'python');
  assert.ok(root.querySelector('button[data-copy-code]'));
  assert.match(root.querySelector('code').textContent, /def f\(\):/);
});

test('math is typeset, inline and as a block; prices with dollars stay text', () => {
  const inline = dom(render('Euler: $e^{i\\pi}+1=0$'));
  assert.ok(inline.querySelector('.katex'));
  const block = dom(render('$$\n\\int_0^1 x\\,dx\n$$'));
  assert.ok(block.querySelector('.math .katex-display'));
  const money = dom(render('It costs $5 and $6.'));
  assert.equal(money.querySelector('.katex'), null);
});

test('web links are kept as inert external anchors', () => {
  const root = dom(render('See [the docs](https://example.org/a?b=1) or mail <me@example.org>.'));
  const links = Array.from(root.querySelectorAll('a'));
  assert.equal(links.length, 2);
  assert.equal(links[0].getAttribute('href'), 'https://example.org/a?b=1');
  assert.equal(links[0].getAttribute('rel'), 'noopener noreferrer');
});
