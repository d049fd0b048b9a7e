// Markdown of untrusted text (model output, agent documents, file names) to HTML that is safe to
// put into the page: raw HTML in the source is shown as text, code is highlighted, math is set by
// KaTeX without its trusted commands, and DOMPurify then removes whatever could run, load or
// navigate (scripts, event handlers, frames, forms, style url()s, non-web link schemes, remote
// images). Links are kept as inert anchors marked data-external; the page decides what a click
// on them does, and it never navigates the application's view.
import {Marked} from 'marked';
import createDOMPurify from 'dompurify';
import katex from 'katex';
import hljs from 'highlight.js/lib/core';
import bash from 'highlight.js/lib/languages/bash';
import c from 'highlight.js/lib/languages/c';
import cpp from 'highlight.js/lib/languages/cpp';
import css from 'highlight.js/lib/languages/css';
import diff from 'highlight.js/lib/languages/diff';
import go from 'highlight.js/lib/languages/go';
import java from 'highlight.js/lib/languages/java';
import javascript from 'highlight.js/lib/languages/javascript';
import json from 'highlight.js/lib/languages/json';
import markdownLang from 'highlight.js/lib/languages/markdown';
import python from 'highlight.js/lib/languages/python';
import rust from 'highlight.js/lib/languages/rust';
import sql from 'highlight.js/lib/languages/sql';
import typescript from 'highlight.js/lib/languages/typescript';
import xml from 'highlight.js/lib/languages/xml';
import yaml from 'highlight.js/lib/languages/yaml';

const LANGS = {bash, c, cpp, css, diff, go, java, javascript, json, markdown: markdownLang, python, rust, sql,
  typescript, xml, yaml};
for (const [name, lang] of Object.entries(LANGS)) hljs.registerLanguage(name, lang);
hljs.registerAliases(['sh', 'shell', 'zsh'], {languageName: 'bash'});
hljs.registerAliases(['js', 'jsx', 'mjs'], {languageName: 'javascript'});
hljs.registerAliases(['ts', 'tsx'], {languageName: 'typescript'});
hljs.registerAliases(['py'], {languageName: 'python'});
hljs.registerAliases(['html', 'svg'], {languageName: 'xml'});
hljs.registerAliases(['c++', 'hpp', 'cc', 'h'], {languageName: 'cpp'});
hljs.registerAliases(['yml'], {languageName: 'yaml'});
hljs.registerAliases(['rs'], {languageName: 'rust'});

import {escapeHtml} from './html.js';

export {escapeHtml};

function mathHtml(source, displayMode) {
  try {
    return katex.renderToString(source, {displayMode, throwOnError: false, trust: false, strict: 'ignore',
      maxSize: 50, maxExpand: 500, output: 'htmlAndMathml'});
  } catch {
    return `<code>${escapeHtml(source)}</code>`;
  }
}

const mathExtensions = [
  {
    name: 'blockMath',
    level: 'block',
    start: (src) => src.indexOf('$$'),
    tokenizer(src) {
      const m = /^\$\$([\s\S]+?)\$\$(?:\n|$)/.exec(src);
      if (m) return {type: 'blockMath', raw: m[0], text: m[1].trim()};
      return undefined;
    },
    renderer: (token) => `<div class="math">${mathHtml(token.text, true)}</div>`,
  },
  {
    name: 'inlineMath',
    level: 'inline',
    start: (src) => src.indexOf('$'),
    tokenizer(src) {
      const m = /^\$(?!\s)((?:\\\$|[^$\n])+?)(?<!\s)\$(?!\d)/.exec(src);
      if (m) return {type: 'inlineMath', raw: m[0], text: m[1]};
      return undefined;
    },
    renderer: (token) => mathHtml(token.text, false),
  },
];

const SAFE_HREF = /^(https?:|mailto:)/i;
const SAFE_IMG = /^(data:image\/(png|jpeg|gif|webp);|asset:\/\/localhost\/)/i;
const STYLE_DANGER = /url\s*\(|expression\s*\(|@import|behavior\s*:|javascript:/i;

// One renderer bound to a window (the page's, or a test DOM's).
export function createMarkdown(win) {
  const purify = createDOMPurify(win);
  purify.addHook('uponSanitizeAttribute', (node, data) => {
    if (data.attrName === 'style' && STYLE_DANGER.test(data.attrValue)) data.keepAttr = false;
  });
  purify.addHook('afterSanitizeAttributes', (node) => {
    if (node.nodeName === 'A') {
      const href = node.getAttribute('href') || '';
      node.removeAttribute('target');
      if (SAFE_HREF.test(href)) {
        node.setAttribute('data-external', '1');
        node.setAttribute('rel', 'noopener noreferrer');
      } else {
        node.removeAttribute('href');
      }
    } else if (node.nodeName === 'IMG') {
      const src = node.getAttribute('src') || '';
      if (!SAFE_IMG.test(src)) node.removeAttribute('src');
      node.removeAttribute('srcset');
    }
  });

  const marked = new Marked({gfm: true, breaks: true});
  marked.use({extensions: mathExtensions});
  marked.use({
    renderer: {
      html: (token) => escapeHtml(token.text),
      code(token) {
        const lang = (token.lang || '').trim().split(/\s+/)[0].toLowerCase();
        let body;
        if (lang && hljs.getLanguage(lang)) {
          body = hljs.highlight(token.text, {language: lang, ignoreIllegals: true}).value;
        } else {
          body = escapeHtml(token.text);
        }
        const label = lang ? `<span class="code-lang">${escapeHtml(lang)}</span>` : '';
        return `<div class="code-block">${label}<button type="button" class="copy-code" data-copy-code="1">Copy</button>` +
          `<pre><code class="hljs">${body}</code></pre></div>`;
      },
    },
  });

  const config = {
    FORBID_TAGS: ['style', 'script', 'iframe', 'frame', 'object', 'embed', 'form', 'input', 'textarea', 'select',
      'link', 'meta', 'base', 'foreignObject', 'use', 'animate', 'set', 'image'],
    FORBID_ATTR: ['srcset', 'action', 'formaction', 'xlink:href', 'ping'],
    ALLOW_UNKNOWN_PROTOCOLS: false,
  };

  return function render(text) {
    const html = marked.parse(String(text ?? ''), {async: false});
    return purify.sanitize(html, config);
  };
}
