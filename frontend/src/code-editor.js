// The code editor component (CodeMirror 6) of the editor window, loaded when the window first
// opens a file: a document with line numbers, history, the file's syntax colouring and the
// editor settings, each of which can be changed while it is open. With a language server, its
// diagnostics are underlined (CodeMirror's lint), its completions offered while typing and its
// hover text (the servers write Markdown) shown in a tooltip through the page's sanitised
// Markdown renderer, all through CodeMirror's own extensions.
import {Compartment, EditorState} from '@codemirror/state';
import {EditorView, highlightActiveLine, hoverTooltip, keymap, lineNumbers} from '@codemirror/view';
import {lintGutter, setDiagnostics} from '@codemirror/lint';
import {autocompletion, completionKeymap} from '@codemirror/autocomplete';
import {defaultKeymap, history, historyKeymap, indentWithTab} from '@codemirror/commands';
import {defaultHighlightStyle, indentUnit, syntaxHighlighting} from '@codemirror/language';
import {javascript} from '@codemirror/lang-javascript';
import {python} from '@codemirror/lang-python';
import {markdown} from '@codemirror/lang-markdown';
import {json} from '@codemirror/lang-json';
import {css} from '@codemirror/lang-css';
import {html} from '@codemirror/lang-html';
import {cpp} from '@codemirror/lang-cpp';
import {rust} from '@codemirror/lang-rust';
import {markdown as renderMarkdown, markdownReady} from './lazy-markdown.js';

const LANGUAGE_SUPPORT = {
  javascript: () => javascript({jsx: true}),
  typescript: () => javascript({jsx: true, typescript: true}),
  python, markdown, json, css, html, cpp, rust,
};

function settingsExtensions(s) {
  return [
    EditorView.theme({'&': {fontSize: `${s.fontSize}px`}, '.cm-content': {fontFamily: 'monospace'}}),
    s.wordWrap ? EditorView.lineWrapping : [],
    EditorState.tabSize.of(s.tabSize),
    indentUnit.of(' '.repeat(s.tabSize)),
  ];
}

// The language-server extensions: `server.complete(pos)` and `server.hover(pos)` answer with the
// server's completion options and hover text (or null) at an offset; `server.keys` are extra key
// bindings (definition, references, rename, actions).
function serverExtensions(server) {
  if (!server) return [];
  return [
    lintGutter(),
    autocompletion({
      override: [async (ctx) => {
        const word = ctx.matchBefore(/[\p{L}\p{N}_$]+/u);
        const after = ctx.state.sliceDoc(ctx.pos - 1, ctx.pos);
        if (!ctx.explicit && !word && after !== '.' && after !== '>' && after !== ':') return null;
        const options = await server.complete(ctx.pos);
        if (ctx.aborted || !options || options.length === 0) return null;
        return {from: word ? word.from : ctx.pos, options, validFor: /^[\p{L}\p{N}_$]*$/u};
      }],
    }),
    keymap.of([...completionKeymap, ...(server.keys || [])]),
    hoverTooltip(async (view, pos) => {
      const text = await server.hover(pos);
      if (!text) return null;
      // Without the renderer (it failed to load) the text is shown as it came.
      const rendered = await markdownReady().then(() => true, () => false);
      return {
        pos,
        above: true,
        create() {
          const dom = document.createElement('div');
          dom.className = rendered ? 'lsp-hover message-body' : 'lsp-hover plain';
          // The server's answer is untrusted: sanitised Markdown, or plain text.
          if (rendered) dom.innerHTML = renderMarkdown(text);
          else dom.textContent = text;
          return {dom};
        },
      };
    }, {hoverTime: 400}),
  ];
}

// Opens an editor in `parent`. `onChange(text)` follows every edit; `onSave()` runs on Ctrl+S;
// `server` (optional) connects a language server (serverExtensions above).
export function createCodeEditor(parent, {text, language, settings, onChange, onSave, server = null}) {
  const languageSlot = new Compartment();
  const settingsSlot = new Compartment();
  const supportFor = (l) => (l && LANGUAGE_SUPPORT[l] ? LANGUAGE_SUPPORT[l]() : []);
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc: text,
      extensions: [
        lineNumbers(),
        highlightActiveLine(),
        history(),
        syntaxHighlighting(defaultHighlightStyle, {fallback: true}),
        keymap.of([{key: 'Mod-s', preventDefault: true, run: () => { onSave(); return true; }}, indentWithTab,
          ...defaultKeymap, ...historyKeymap]),
        languageSlot.of(supportFor(language)),
        settingsSlot.of(settingsExtensions(settings)),
        serverExtensions(server),
        EditorView.updateListener.of((u) => { if (u.docChanged) onChange(u.state.doc.toString()); }),
      ],
    }),
  });
  return {
    view,
    text: () => view.state.doc.toString(),
    // Replaces the whole document (a reload from disk), keeping the cursor where it can.
    setText(next) {
      const head = Math.min(view.state.selection.main.head, next.length);
      view.dispatch({changes: {from: 0, to: view.state.doc.length, insert: next}, selection: {anchor: head}});
    },
    setLanguage: (l) => view.dispatch({effects: languageSlot.reconfigure(supportFor(l))}),
    setSettings: (s) => view.dispatch({effects: settingsSlot.reconfigure(settingsExtensions(s))}),
    goToLine(n) {
      const line = view.state.doc.line(Math.max(1, Math.min(n, view.state.doc.lines)));
      view.dispatch({selection: {anchor: line.from}, scrollIntoView: true});
      view.focus();
    },
    focus: () => view.focus(),
    // The cursor's offset, and a move to an offset.
    cursor: () => view.state.selection.main.head,
    goTo(offset) {
      view.dispatch({selection: {anchor: Math.min(offset, view.state.doc.length)}, scrollIntoView: true});
      view.focus();
    },
    // The server's diagnostics ({from, to, severity, message, source}) as underlines.
    setDiagnostics: (list) => view.dispatch(setDiagnostics(view.state, list)),
    destroy: () => view.destroy(),
  };
}
