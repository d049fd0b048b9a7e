// The numbers of the model screens: typed token counts, catalogue figures and answer costs.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {answerCost, filterCatalog, formatCost, formatPrice, formatTokens, parseTokenCount} from '../src/models.js';

test('a typed token count is a whole number, empty, or refused', () => {
  const cases = [['', null], ['  ', null], ['32000', 32000], [' 128_000 ', 128000], ['0', 0],
    ['12.5', undefined], ['-4', undefined], ['1e6', undefined], ['abc', undefined], ['99999999999999999999', undefined]];
  for (const [text, expected] of cases) assert.equal(parseTokenCount(text), expected, JSON.stringify(text));
});

test('catalogue figures read as people write them, unknown as a dash', () => {
  const tokens = [[128000, '128K'], [1048576, '1.05M'], [200000, '200K'], [512, '512'], [null, '—'], [undefined, '—']];
  for (const [n, expected] of tokens) assert.equal(formatTokens(n), expected, String(n));
  const prices = [[3, '$3.00'], [0.15, '$0.15'], [0.075, '$0.075'], [0, 'free'], [null, '—']];
  for (const [p, expected] of prices) assert.equal(formatPrice(p), expected, String(p));
});

test('the cost of an answer comes from its usage and the prices, and is unknown without a needed price', () => {
  const pricing = {input_per_1m_tokens: 3, output_per_1m_tokens: 15};
  assert.equal(answerCost({prompt: 1_000_000, completion: 0}, pricing), 3);
  assert.equal(answerCost({prompt_tokens: 2000, completion_tokens: 1000}, pricing), 0.021);
  assert.equal(answerCost({prompt: 10, completion: 10}, {input_per_1m_tokens: 3}), null);
  assert.equal(answerCost({prompt: 10, completion: 0}, {input_per_1m_tokens: 3}), 0.00003);
  assert.equal(answerCost({prompt: 10, completion: 10}, null), null);
  assert.equal(formatCost(0.021), '$0.0210');
  assert.equal(formatCost(0.00003), '<$0.0001');
  assert.equal(formatCost(1.5), '$1.50');
  assert.equal(formatCost(null), null);
});

test('the catalogue list is searched over provider, id, label and company, in a stable order', () => {
  const rows = [
    {provider_id: 'b', model_id: 'x-2', label: 'Xylo 2', company: 'Acme'},
    {provider_id: 'a', model_id: 'y-1', label: 'Yarrow', company: 'Birch'},
    {provider_id: 'b', model_id: 'a-1', label: 'Alder', company: null},
  ];
  assert.deepEqual(filterCatalog(rows, '').map((r) => r.model_id), ['y-1', 'a-1', 'x-2']);
  assert.deepEqual(filterCatalog(rows, 'acme').map((r) => r.model_id), ['x-2']);
  assert.deepEqual(filterCatalog(rows, ' B ').map((r) => r.model_id), ['y-1', 'a-1', 'x-2']);
  assert.deepEqual(filterCatalog(rows, 'nothing'), []);
});
