// The code editor component (CodeMirror 6) of the editor window, loaded when the window first
// opens a file: a document with line numbers, history, the file's syntax colouring and the
// editor settings, each of which can be changed while it is open.
import {Compartment, EditorState} from '@codemirror/state';
import {EditorView, highlightActiveLine, keymap, lineNumbers} from '@codemirror/view';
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

// Opens an editor in `parent`. `onChange(text)` follows every edit; `onSave()` runs on Ctrl+S.
export function createCodeEditor(parent, {text, language, settings, onChange, onSave}) {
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
    destroy: () => view.destroy(),
  };
}
