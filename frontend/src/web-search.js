// The web-search plugin in the window: its two tools' schemas, the agent's two approval switches
// (kept in the `config` of the agent's first binding of "web-search" or its older id "internet":
// `auto_approve_search` and `auto_approve_fetch`, where true means the user allows each call on
// its card first), and what a search or fetch card shows: the results as links with their
// snippets, the address asked for, the address that answered and the length of the text, and a
// refused address with the reason.

export const WEB_PLUGIN = 'web-search';
const WEB_IDS = [WEB_PLUGIN, 'internet'];
export const WEB_SWITCHES = {web_search: 'auto_approve_search', web_fetch: 'auto_approve_fetch'};

export const WEB_SCHEMAS = {
  web_search: {type: 'object', properties: {
    query: {type: 'string', description: "The search query. Reformulate the user's request into an effective web search query."},
    max_results: {type: 'integer', minimum: 1, maximum: 20, description: 'Maximum number of results to return (default 5, max 20).'}},
  required: ['query']},
  web_fetch: {type: 'object', properties: {
    url: {type: 'string', description: 'The full URL (https://…) of the page to fetch.'},
    max_chars: {type: 'integer', minimum: 500, maximum: 32000,
      description: 'Maximum characters of text to return (default ~16000). Use a smaller value if you only need a snippet.'}},
  required: ['url']},
};

// The descriptions the model reads (the plugin's own descriptions are the short ones of its list).
export const WEB_DESCRIPTIONS = {
  web_search: 'Search the web for up-to-date information. Use this when the user asks to search, look something up, asks about '
    + 'current events, news, latest results, or anything requiring information you may not know. Returns a list of results '
    + "with title, url, and a short snippet for each. Use web_fetch on a result's url if you need the full page content.",
  web_fetch: 'Fetch a web page by URL and return its cleaned, readable text content (HTML tags and scripts stripped). Use this '
    + 'to read the full content of a page found via web_search, or when the user gives you a specific URL. Binary content '
    + '(images, videos, PDFs) is refused.',
};

export const isWebBinding = (b) => !!b && WEB_IDS.includes(b.plugin_id);
const configOf = (b) => (b && b.config && typeof b.config === 'object' && !Array.isArray(b.config) ? b.config : {});

// Whether a call of `tool` under this binding waits for the user's approval (only a boolean true asks).
export function webCallAsks(binding, tool) {
  const key = WEB_SWITCHES[tool];
  return !!key && isWebBinding(binding) && configOf(binding)[key] === true;
}

// The two switches as the agent's page shows them, from the first web-search binding.
export function webSwitches(bindings) {
  const list = bindings && Array.isArray(bindings.bindings) ? bindings.bindings : [];
  const binding = list.find(isWebBinding);
  return {search: webCallAsks(binding, 'web_search'), fetch: webCallAsks(binding, 'web_fetch')};
}

// The bindings record with the plugin switched on or off, or with one approval switch changed
// ({approval: 'web_search'|'web_fetch', on}). A binding made here starts with both approvals off;
// every other key of an existing binding is kept.
export function withWebSwitch(bindings, change) {
  const list = bindings && Array.isArray(bindings.bindings) ? [...bindings.bindings] : [];
  let at = list.findIndex(isWebBinding);
  if (at < 0) {
    list.push({plugin_id: WEB_PLUGIN, enabled: false, config: {auto_approve_search: false, auto_approve_fetch: false}});
    at = list.length - 1;
  }
  const binding = {...list[at]};
  if (change.approval) {
    const key = WEB_SWITCHES[change.approval];
    if (!key) throw new Error(`Unknown web-search switch: ${JSON.stringify(change)}`);
    binding.config = {...configOf(binding), [key]: !!change.on};
  } else {
    binding.enabled = !!change.on;
  }
  list[at] = binding;
  return {...(bindings || {}), bindings: list};
}

const isWebLink = (url) => typeof url === 'string' && /^https?:\/\//i.test(url);

// What the card of a web_search or web_fetch call shows, or null for other tools and calls that
// have not answered. `content` is the answer the model got; `failed` marks an error answer.
export function webCallView(name, content, failed, parse) {
  if (!Object.hasOwn(WEB_SWITCHES, name) || typeof content !== 'string') return null;
  if (failed) {
    const refused = /the address (\S+) is not public \(([^)]*)\)/.exec(content);
    return refused ? {refused: {address: refused[1], why: refused[2]}} : null;
  }
  const result = parse(content);
  if (!result || typeof result !== 'object') return null;
  if (name === 'web_search' && Array.isArray(result.results)) {
    return {results: result.results.filter((r) => r && typeof r === 'object').map((r) => ({
      title: typeof r.title === 'string' && r.title ? r.title : String(r.url ?? ''),
      url: typeof r.url === 'string' ? r.url : '', link: isWebLink(r.url),
      snippet: typeof r.snippet === 'string' ? r.snippet : ''}))};
  }
  if (name === 'web_fetch' && typeof result.url === 'string') {
    return {page: {url: result.url, finalUrl: typeof result.final_url === 'string' ? result.final_url : result.url,
      title: typeof result.title === 'string' ? result.title : '', length: Number(result.length) || 0}};
  }
  return null;
}

// Adds the view to `host` as text and links (`el(tag, cls, text)` makes an element). `texts`:
// {none, address, finalAddress, length(n), refused(address, why)}. A link is a web address only;
// the page's link guard copies it on a click, so it never navigates the window.
export function fillWebDetail(host, view, texts, el) {
  if (view.refused) {
    host.append(el('p', 'tool-denied web-refused', texts.refused(view.refused.address, view.refused.why)));
    return;
  }
  if (view.results) {
    if (!view.results.length) { host.append(el('p', 'muted small', texts.none)); return; }
    const list = el('ol', 'web-results');
    for (const r of view.results) {
      const item = el('li', 'web-result');
      const title = el(r.link ? 'a' : 'span', 'web-title', r.title);
      if (r.link) { title.setAttribute('href', r.url); title.setAttribute('data-external', '1'); }
      item.append(title);
      if (r.url) item.append(el('div', 'web-url muted small', r.url));
      if (r.snippet) item.append(el('div', 'web-snippet small', r.snippet));
      list.append(item);
    }
    host.append(list);
    return;
  }
  if (view.page) {
    const p = view.page;
    if (p.title) host.append(el('p', 'web-page-title', p.title));
    host.append(el('p', 'web-address small', `${texts.address} ${p.url}`));
    host.append(el('p', 'web-final small', `${texts.finalAddress} ${p.finalUrl}`));
    host.append(el('p', 'web-length muted small', texts.length(p.length)));
  }
}
