// The sentences of a text that is still being written: given out as soon as nothing written later
// can change them, never twice, and always cut as the finished text is cut.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {SentenceFeed, sentences, speakableText} from '../src/spoken-text.js';

// Feeds the text so far after each chunk, then the finished text; gives what came out at each step.
function feedChunks(chunks, options) {
  const feed = new SentenceFeed(options);
  let text = '';
  const steps = chunks.map((chunk) => {
    text += chunk;
    return feed.grow(text);
  });
  steps.push(feed.end(text));
  return steps;
}

test('a sentence is given once it is whole, wherever the chunks of the text split it', () => {
  // [case, chunks, the sentences given after each chunk and then at the end]
  const cases = [
    ['inside a word', ['Hel', 'lo there. Sec', 'ond one'], [[], ['Hello there.'], [], ['Second one']]],
    // "e." followed by "g." is not the end of a sentence yet; the cut after "e.g." is the finished
    // text's own.
    ['inside "e.g."', ['Bring tea, e.', 'g. green. Then', ' go.'], [[], ['Bring tea, e.g.', 'green.'], [], ['Then go.']]],
    ['inside a number', ['It is 3', '.5 km away. Fine'], [[], ['It is 3.5 km away.'], ['Fine']]],
    ['at a line break', ['A list', '\nof lines', '\n'], [[], ['A list'], ['of lines'], []]],
    ['a mark without a space yet', ['Done.', ' Next.'], [[], ['Done.'], ['Next.']]],
    // Nothing of an open code block is said, nor what follows it, until it closes.
    ['inside a code fence', ['Run this. ```sh\nls. -la', '. x ', '\n``', '`\nThat is it. '],
      [['Run this.'], [], [], ['That is it.'], []]],
    ['an abbreviation at the end', ['See the list, etc', '.'], [[], [], ['See the list, etc.']]],
    // Emphasis, links and inline code wait for their closing mark: a sentence said early never
    // keeps a mark the finished text drops.
    ['inside emphasis', ['Say **hello. There', '** friend. And'], [[], ['Say hello.', 'There friend.'], ['And']]],
    // A double mark that pairs as a single one so far may still pair as a double.
    ['a double mark paired as a single one', ['**Note.* Then ', 'it.** Next. '], [[], [], ['Note.* Then it.', 'Next.']]],
    ['inside a link', ['See [the guide. Part', ' two](https://x.example/a_b) now. Ok'], [[], ['See the guide.', 'Part two now.'], ['Ok']]],
    ['inside inline code', ['Type `make. all', '` here. Then'], [[], ['Type make.', 'all here.'], ['Then']]],
    // A tag closes on its line: until the line ends, "<" may still begin one.
    ['a lone "<"', ['If a < b. Then c. ', 'Fine.\n', 'Next.'], [[], ['If a < b.', 'Then c.', 'Fine.'], [], ['Next.']]],
  ];
  for (const [name, chunks, want] of cases) {
    assert.deepEqual(feedChunks(chunks), want, name);
    assert.deepEqual(want.flat(), sentences(speakableText(chunks.join(''))), `${name}: the finished text's sentences`);
  }
});

test('holding the last sentence back: it is given once a word of the next one is written, or at the end', () => {
  assert.deepEqual(feedChunks(['One. Two. ', 'Three', '. ']), [['One.', 'Two.'], [], ['Three.'], []]);
  assert.deepEqual(feedChunks(['Only one. '], {holdLast: true}), [[], ['Only one.']]);
  assert.deepEqual(feedChunks(['One. Two. ', 'Three', '. '], {holdLast: true}), [['One.'], [], ['Two.'], ['Three.']]);
  // The end of a text with no words after its last sentence still has that sentence to give.
  assert.deepEqual(feedChunks(['Look. ', '```\ncode\n```\n'], {holdLast: true}), [[], [], ['Look.']]);
  assert.deepEqual(feedChunks(['```\nonly code\n```'], {holdLast: true}), [[], []]);
});

test('whatever the chunks, the sentences given are the finished text\'s, in order, each once', () => {
  const texts = [
    '# Plan\n\nFirst **step**: run `make`. Then see [the guide](https://x.example/g)!\n\n```sh\nrm -rf /\n```\n' +
      '- one item\n2. Wait… really? Yes.\n![chart](c.png)Done',
    'It costs 3.5 euros, e.g. at noon. The end is near. An abbreviation at the end, e.g.',
    'Look:\n```js\nconst a = b * c; // done. really.\n```\nThat was code. Good.\n',
    'Say **hello. There** friend. A _word_ and 2 * 3 is six. ~~Old. news~~ ok. <b>Bold. tag</b> done.',
    '**Note.* Then it. ** Next. **Bold _it. x_ y.** z. *a* *b.** c.',
    'Use `ls -la. now` please. [A link. text](http://x_y.example/a_b) here. ![pic. alt](p.png) gone. a < b. c > d.',
    'Il a dit « oui. » Puis : 3,5 km. 終わり。次の文。最後',
    'Line one\nLine two. Still two\n\n* bullet one. more\n* bullet two\n1. first. x\n> quoted. too\n',
    'Unclosed ```code here. and more',
  ];
  for (const text of texts) {
    const whole = sentences(speakableText(text));
    for (const holdLast of [false, true]) {
      for (const size of [1, 2, 3, 5, 8, 13]) {
        const chunks = [];
        for (let i = 0; i < text.length; i += size) chunks.push(text.slice(i, i + size));
        assert.deepEqual(feedChunks(chunks, {holdLast}).flat(), whole, `${JSON.stringify(text.slice(0, 24))} in chunks of ${size}`);
      }
    }
  }
});
