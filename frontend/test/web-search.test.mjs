// Web search in the window: its two tools offered with the descriptions and schemas the model
// reads, the agent's approval switches (a gated call waits on its card and carries the user's
// proof once allowed), and what the search and fetch cards show, as text and web links only.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {JSDOM} from 'jsdom';
import {runOf} from '../src/chat.js';
import {toolOffer} from '../src/tools.js';
import {callView, fillToolDetail} from '../src/tool-view.js';
import {sendTurn} from '../src/turn.js';
import {webSwitches, withWebSwitch} from '../src/web-search.js';
import {oneCallBackEnd, untilAsked} from './one-call-turn.mjs';

const tool = (name, category) => ({name, description: `short ${name}`, category, requires_approval: false,
  required_access: 'read_only', takes_workspace_root: false});
const WEB = {id: 'web-search', name: 'Web Search', version: '1.0.0', plugin_type: 'built_in',
  tools: [tool('web_search', 'execute'), tool('web_fetch', 'read')]};
const described = new Map([['web-search', WEB], ['internet', WEB]]);
const asks = (offer) => ['web_search', 'web_fetch'].map((n) => offer.routes.get(n)?.requires_approval);

test('the web tools are offered with the model-facing descriptions, and ask exactly when their switch is true', () => {
  const offer = toolOffer({bindings: [{plugin_id: 'web-search', enabled: true}]}, described);
  assert.deepEqual(offer.definitions.map((d) => d.name), ['web_search', 'web_fetch']);
  assert.match(offer.definitions[0].description, /^Search the web for up-to-date information\./);
  assert.match(offer.definitions[1].description, /Binary content \(images, videos, PDFs\) is refused\.$/);
  assert.deepEqual(offer.definitions[0].parameters.required, ['query']);
  assert.deepEqual(offer.definitions[0].parameters.properties.max_results, {type: 'integer', minimum: 1, maximum: 20,
    description: 'Maximum number of results to return (default 5, max 20).'});
  assert.deepEqual(offer.definitions[1].parameters.required, ['url']);
  assert.equal(offer.definitions[1].parameters.properties.max_chars.minimum, 500);
  assert.equal(offer.definitions[1].parameters.properties.max_chars.maximum, 32000);

  const cases = [
    ['no config', {}, [false, false]],
    ['search switch on', {config: {auto_approve_search: true}}, [true, false]],
    ['fetch switch on', {config: {auto_approve_fetch: true, auto_approve_search: false}}, [false, true]],
    ['only a boolean true asks', {config: {auto_approve_search: 'true', auto_approve_fetch: 1}}, [false, false]],
    ['an override does not waive the switch', {config: {auto_approve_search: true},
      tool_overrides: {web_search: {requires_approval: false}}}, [true, false]],
  ];
  for (const [what, extra, expected] of cases) {
    assert.deepEqual(asks(toolOffer({bindings: [{plugin_id: 'web-search', ...extra}]}, described)), expected, what);
    assert.deepEqual(asks(toolOffer({bindings: [{plugin_id: 'internet', ...extra}]}, described)), expected, `${what} (old id)`);
  }
});

test("the agent's switches: read from the first web binding, a new binding starts with both off, the rest is kept", () => {
  assert.deepEqual(webSwitches({bindings: []}), {search: false, fetch: false});
  const made = withWebSwitch({bindings: [{plugin_id: 'task-manager'}]}, {on: true});
  assert.deepEqual(made.bindings[1], {plugin_id: 'web-search', enabled: true,
    config: {auto_approve_search: false, auto_approve_fetch: false}});
  const bindings = {other: 1, bindings: [{plugin_id: 'internet', enabled: true, config: {auto_approve_fetch: true, keep: 2}, x: 3},
    {plugin_id: 'web-search', config: {auto_approve_search: true}}]};
  assert.deepEqual(webSwitches(bindings), {search: false, fetch: true}, 'the first binding counts, under either id');
  const next = withWebSwitch(bindings, {approval: 'web_search', on: true});
  assert.deepEqual(next.bindings[0], {plugin_id: 'internet', enabled: true, x: 3,
    config: {auto_approve_fetch: true, keep: 2, auto_approve_search: true}});
  assert.deepEqual(next.bindings[1], bindings.bindings[1]);
  assert.equal(next.other, 1);
  assert.equal(bindings.bindings[0].config.auto_approve_search, undefined, 'the shown record is not changed in place');
  assert.equal(withWebSwitch(next, {on: false}).bindings[0].enabled, false);
  assert.throws(() => withWebSwitch(bindings, {approval: 'web_crawl', on: true}), /Unknown web-search switch/);
});

const webBackEnd = (call) => oneCallBackEnd(call, async () => ({success: true, result: {provider: 'duckduckgo', query: 'q', results: []}}));

test('a gated web call waits for the user and runs with the proof; an ungated one runs at once without one', async () => {
  const cases = [
    {what: 'search allowed', name: 'web_search', config: {auto_approve_search: true}, answer: true},
    {what: 'fetch declined', name: 'web_fetch', config: {auto_approve_fetch: true}, answer: false},
    {what: 'search not gated', name: 'web_search', config: {auto_approve_fetch: true}, answer: null},
  ];
  for (const c of cases) {
    const sessionId = `s-web-${c.what.replace(/ /g, '-')}`;
    const b = webBackEnd({id: 'w1', name: c.name, arguments: {query: 'q', url: 'https://example.org/'}, args_truncated: null});
    const offer = async () => toolOffer({bindings: [{plugin_id: 'web-search', config: c.config}]}, described);
    const turn = sendTurn({sessionId, agentname: 'ada', text: 'go', api: b.api, offer, execute: b.execute});
    const run = runOf(sessionId);
    if (c.answer !== null) {
      await untilAsked(run, c.what);
      assert.equal(b.executed.length, 0, `${c.what}: nothing runs while it asks`);
      run.tools[0].decide(c.answer);
    }
    await turn;
    assert.equal(b.told(), run.tools[0].result.content, `${c.what}: the model is told what the card shows`);
    if (c.answer === false) {
      assert.equal(b.executed.length, 0, c.what);
      assert.match(run.tools[0].result.content, /declined/, c.what);
      continue;
    }
    assert.equal(b.executed.length, 1, c.what);
    const {approval} = b.executed[0];
    if (c.answer) {
      assert.equal(approval.approved_by, 'user', c.what);
      assert.ok(!Number.isNaN(Date.parse(approval.approved_at)), c.what);
    } else {
      assert.equal(approval, undefined, c.what);
    }
  }
});

const TEXTS = {path: 'Path:', denied: () => 'denied', whole: 'whole', unchanged: (n) => `${n} same`, more: (n) => `${n} more`,
  web: {none: 'Nothing found.', address: 'Address:', finalAddress: 'Answered from:', length: (n) => `${n} characters`,
    refused: (address, why) => `Refused: ${address} (${why})`}};

function painted(name, args, content, failed = false) {
  const dom = new JSDOM('<div id="host"></div>');
  const host = dom.window.document.getElementById('host');
  fillToolDetail(host, callView(name, args, content, {failed}), TEXTS);
  return host;
}

test('cards: results as web links with snippets, a fetch with its addresses and length, a refused address with why', () => {
  const search = painted('web_search', {query: 'q'}, JSON.stringify({provider: 'duckduckgo', query: 'q', results: [
    {title: '<img src=x onerror=alert(1)>One', url: 'https://one.example/', snippet: 'first & best'},
    {title: '', url: 'javascript:alert(1)', snippet: 'not a link'}]}));
  const items = [...search.querySelectorAll('.web-result')];
  assert.equal(items.length, 2);
  const link = items[0].querySelector('a.web-title');
  assert.equal(link.textContent, '<img src=x onerror=alert(1)>One', 'a title is text, never markup');
  assert.equal(link.getAttribute('href'), 'https://one.example/');
  assert.equal(link.getAttribute('data-external'), '1');
  assert.equal(items[0].querySelector('.web-snippet').textContent, 'first & best');
  assert.equal(search.querySelector('img'), null);
  assert.equal(items[1].querySelector('a'), null, 'only a web address becomes a link');
  assert.equal(items[1].querySelector('.web-title').textContent, 'javascript:alert(1)');
  assert.equal(painted('web_search', {}, JSON.stringify({results: []})).textContent, 'Nothing found.');

  const page = painted('web_fetch', {url: 'http://a.example/x'}, JSON.stringify({content_type: 'text/html',
    final_url: 'https://b.example/y', length: 1234, text: 'body', title: 'B', url: 'http://a.example/x'}));
  assert.equal(page.querySelector('.web-address').textContent, 'Address: http://a.example/x');
  assert.equal(page.querySelector('.web-final').textContent, 'Answered from: https://b.example/y');
  assert.equal(page.querySelector('.web-length').textContent, '1234 characters');

  const refused = painted('web_fetch', {url: 'http://127.0.0.1:8080/'},
    'Fetch failed: the address 127.0.0.1 is not public (loopback)', true);
  assert.equal(refused.querySelector('.web-refused').textContent, 'Refused: 127.0.0.1 (loopback)');
  assert.equal(painted('web_fetch', {url: 'https://x.example/'}, 'Fetch failed: HTTP status 404 for https://x.example/', true)
    .querySelector('.web-refused'), null, 'another failure is only the answer text');
});
