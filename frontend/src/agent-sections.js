// The agent's page in sections, and how its plugin tools are named on it. Plain data and
// functions, so the choices are tested without a window.
import {signal} from '@preact/signals';

// The sections of the agent's page, in the order of its tabs.
export const AGENT_TABS = ['profile', 'identity', 'models', 'plugins', 'memory', 'media', 'access'];

// The section shown; kept while the user moves between agents, set by whoever opens the page on
// one section (the chat's "choose a model" opens it on the models).
export const agentTab = signal('profile');

// The tab after (+1) or before (-1) `tab`, wrapping around: the arrow keys of the tab list.
export function nextTab(tab, step) {
  const at = AGENT_TABS.indexOf(tab);
  const n = AGENT_TABS.length;
  return AGENT_TABS[(((at < 0 ? 0 : at) + step) % n + n) % n];
}

const MAX_WORDS = 80;

// A tool as the page names it: the first sentence of its description without what it says in
// parentheses (parameters, notes for the model), its code quotes or a trailing full stop, cut at a
// word before MAX_WORDS characters; a tool without a description is named by its identifier in
// words ("close_app_force" gives "Close app force").
export function toolWords(tool) {
  const description = tool && typeof tool.description === 'string' ? tool.description.trim() : '';
  if (description) {
    const first = /^(.+?[.!?])(?:\s|$)/s.exec(description);
    let text = (first ? first[1] : description).replace(/\s+/g, ' ');
    const aside = text.indexOf(' (');
    if (aside >= 6) text = text.slice(0, aside);
    text = text.replace(/`/g, '').replace(/[.:;,]+$/, '').trim();
    if (text.length > MAX_WORDS) {
      const cut = text.lastIndexOf(' ', MAX_WORDS - 1);
      text = text.slice(0, cut > 20 ? cut : MAX_WORDS - 1).replace(/[,;:—-]+$/, '') + '…';
    }
    return text;
  }
  const name = tool && typeof tool.name === 'string' ? tool.name : '';
  const spaced = name.replace(/[_\-.]+/g, ' ').replace(/\s+/g, ' ').trim();
  return spaced ? spaced[0].toUpperCase() + spaced.slice(1) : '';
}
