// A call's logic in the page: the chunks it sends (100 ms of little-endian floats, across the
// microphone's pieces), the call's view from the loop's events (the state, the live partial, the
// turn sent once it ends), and the choice of the recogniser.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {AnswerVoice, CLOUD_RECOGNIZER, ChunkBuffer, HeldTurns, callReducer, chooseRecognizer, consentScope, floatsToBase64, forgetConsents, grantConsent,
  initialCall, needsConsent} from '../src/voice-call.js';
import {hasText, setLanguage, t} from '../src/i18n.js';
import './all-texts.mjs';

test('chunks are whole 100 ms pieces of little-endian 32-bit floats, across the microphone\'s buffers', () => {
  const buffer = new ChunkBuffer(4800);
  assert.equal(buffer.push(new Float32Array(4096)).length, 0);
  const ramp = Float32Array.from({length: 4096}, (_, i) => i / 4096);
  const chunks = buffer.push(ramp);
  assert.equal(chunks.length, 1);
  assert.equal(chunks[0].length, 4800);
  assert.equal(chunks[0][4095], 0);
  assert.equal(chunks[0][4096], 0);  // the ramp's first sample follows the first buffer
  assert.equal(chunks[0][4799], ramp[703]);
  assert.equal(buffer.length, 4096 * 2 - 4800);

  const bytes = Buffer.from(floatsToBase64(Float32Array.of(1.5, -0.25)), 'base64');
  assert.equal(bytes.length, 8);
  assert.equal(bytes.readFloatLE(0), 1.5);
  assert.equal(bytes.readFloatLE(4), -0.25);
  assert.equal(Buffer.from(floatsToBase64(new Float32Array(70000)), 'base64').length, 280000);
});

test('the call\'s view follows its events and hands over the turn once it ends', () => {
  const events = [
    {stage: 'call-state', state: 'listening'},
    {stage: 'speech-start'},
    {stage: 'partial', text: 'what is the'},
    {stage: 'final', text: 'What is the weather '},
    {stage: 'speech-start'},
    {stage: 'final', text: '  '},
    {stage: 'final', text: 'tomorrow?'},
    {stage: 'turn-end'},
  ];
  const views = [];
  let view = initialCall(true);  // a local recogniser: the turn ends with its turn end
  for (const e of events) views.push(view = callReducer(view, e));
  assert.equal(views[2].partial, 'what is the');
  assert.equal(views[3].partial, '');
  assert.equal(views.at(-1).turn, 'What is the weather tomorrow?');
  assert.equal(views.filter((v) => v.turn).length, 1);
  assert.deepEqual(views.at(-1).finals, []);
  // A turn end with nothing said sends nothing; the states and problems show.
  view = callReducer(view, {stage: 'turn-end'});
  assert.equal(view.turn, null);
  view = callReducer(view, {stage: 'call-state', state: 'interrupted'});
  assert.equal(view.state, 'interrupted');
  assert.equal(callReducer(view, {stage: 'asr-error', message: 'the transcription connection was closed'}).problem,
    'the transcription connection was closed');
  // The remote recogniser commits whole turns and reports no turn end.
  // Its first words stand for the speech start, which makes no turn wait for a turn end.
  let cloud = initialCall();
  cloud = callReducer(cloud, {stage: 'speech-start'});
  cloud = callReducer(cloud, {stage: 'partial', text: 'good'});
  cloud = callReducer(cloud, {stage: 'final', text: 'good morning'});
  assert.equal(cloud.turn, 'good morning');
  assert.equal(callReducer(cloud, {stage: 'final', text: ''}).turn, null);
});

test('a local recogniser keeps the audio on the machine; the cloud one needs its key', () => {
  const inventory = [{id: 'chatty', model_type: 'chat', state: 'ready'}, {id: 'ears-small', model_type: 'asr', state: 'absent'},
    {id: 'ears', model_type: 'asr', state: 'ready'}];
  assert.equal(chooseRecognizer(inventory, true), 'ears');
  assert.equal(chooseRecognizer(inventory.slice(0, 2), true), CLOUD_RECOGNIZER);
  assert.equal(chooseRecognizer([], false), null);
});

test('what the user says over the agent\'s answer is a turn only when the loop cuts the answer off', () => {
  const over = (local, words, action) => {
    let v = {...initialCall(local), state: 'speaking'};
    const turns = [];
    for (const e of [{stage: 'speech-start'}, {stage: 'barge-in', action: 'pause'}, {stage: 'call-state', state: 'interrupted'},
      {stage: 'partial', text: words}, {stage: 'final', text: words}, {stage: 'barge-in', action},
      {stage: 'call-state', state: action === 'resume' ? 'speaking' : 'listening'}, ...(local ? [{stage: 'turn-end'}] : [])]) {
      v = callReducer(v, e);
      if (v.turn) turns.push(v.turn);
    }
    return [turns, v.finals];
  };
  assert.deepEqual(over(false, 'mhm', 'resume'), [[], []]);
  assert.deepEqual(over(false, 'wait, stop there', 'cancel'), [['wait, stop there'], []]);
  assert.deepEqual(over(true, 'mhm', 'resume'), [[], []]);
  assert.deepEqual(over(true, 'wait, stop there', 'cancel'), [['wait, stop there'], []]);
});

test('consent is asked once per scope: this chat, or every chat of the agent, until withdrawn', () => {
  forgetConsents();
  assert.ok(needsConsent('scribe', 'c1'));
  grantConsent('chat', 'scribe', 'c1');
  assert.ok(!needsConsent('scribe', 'c1'));
  assert.ok(needsConsent('scribe', 'c2'));
  assert.equal(consentScope('scribe', 'c1'), 'chat');
  grantConsent('agent', 'scribe', 'c2');
  assert.ok(!needsConsent('scribe', 'c3'));
  assert.equal(consentScope('scribe', 'c3'), 'agent');
  assert.ok(needsConsent('veska', 'c9'));
  forgetConsents();
  assert.ok(needsConsent('scribe', 'c1'));
});

test('the call\'s words exist in the five languages', () => {
  for (const lang of ['en', 'fr', 'it', 'de', 'es']) {
    setLanguage(lang);
    for (const key of ['call.start', 'call.consent', 'call.consent_chat', 'call.consent_agent', 'call.listening', 'call.thinking', 'call.speaking', 'call.interrupted', 'call.hang_up',
      'voice.title', 'voice.withdraw', 'voice.reset']) {
      assert.ok(hasText(key), key);
      assert.notEqual(t(key), key);
    }
  }
  setLanguage('de');
  assert.equal(t('call.state', {state: t('call.speaking')}), 'Anruf: Spricht');
  setLanguage('en');
});

// A reading the test moves through its states by hand; it keeps the texts it was fed and whether
// it was finished.
function fakeReader() {
  const readings = [];
  const read = (onState) => {
    const r = {text: null, fed: [], finished: false, calls: [], onState};
    for (const name of ['pause', 'resume', 'stop']) r[name] = () => { r.calls.push(name); if (name === 'stop') onState('stopped'); };
    r.feed = (text) => { r.text = text; r.fed.push(text); };
    r.finish = (text) => { if (text !== undefined) r.text = text; r.finished = true; };
    readings.push(r);
    onState('loading');
    return r;
  };
  return {readings, read};
}

test('the agent\'s answer is spoken in a call: the loop hears it play, and talking over it pauses, resumes or cuts it', () => {
  const reports = [];
  const problems = [];
  const {readings, read} = fakeReader();
  const voice = new AnswerVoice((r) => reports.push(r), read, (e) => problems.push(e.message));

  // thinking → speaking → listening: the normal turn.
  voice.thinking();
  voice.answered('It is sunny.');
  assert.equal(readings[0].text, 'It is sunny.');
  readings[0].onState('playing');
  voice.bargeIn('pause');
  readings[0].onState('paused');
  voice.bargeIn('resume');
  readings[0].onState('playing');  // resumed: not a second start
  readings[0].onState('done');
  assert.deepEqual(reports, ['thinking', 'playback-started', 'playback-finished']);
  assert.deepEqual(readings[0].calls, ['pause', 'resume']);

  // A real turn over the answer cuts it off; the loop, already listening, is told nothing more.
  reports.length = 0;
  voice.thinking();
  voice.answered('A long answer.');
  readings[1].onState('playing');
  voice.bargeIn('pause');
  voice.bargeIn('cancel');
  assert.deepEqual(readings[1].calls, ['pause', 'stop']);
  voice.bargeIn('resume');  // nothing left to resume
  assert.deepEqual(reports, ['thinking', 'playback-started']);

  // A new turn while one is spoken stops it quietly; a turn without words, or a reading that fails
  // or is stopped elsewhere (another message read aloud), lets the loop listen again.
  reports.length = 0;
  voice.answered('First.');
  voice.thinking();
  assert.deepEqual(readings[2].calls, ['stop']);
  voice.answered('  ');
  voice.answered('Second.');
  readings[3].onState('failed', new Error('no engine'));
  voice.answered('Third.');
  readings[4].onState('playing');
  readings[4].stop();
  assert.deepEqual(reports, ['thinking', 'stopped', 'stopped', 'playback-started', 'stopped']);
  assert.deepEqual(problems, ['no engine']);
  assert.equal(readings.length, 5);
});

test('a call speaks its answer while it is written; talking over it acts on that reading', () => {
  const reports = [];
  const problems = [];
  const {readings, read} = fakeReader();
  const voice = new AnswerVoice((r) => reports.push(r), read, (e) => problems.push(e.message));

  // One reading grows with the answer and is finished with its whole text; the loop hears the
  // end only after that.
  voice.thinking();
  voice.growing('');
  assert.equal(readings.length, 0);
  voice.growing('It is');
  voice.growing('It is sunny. Warm');
  readings[0].onState('playing');
  voice.growing('It is sunny. Warm too');
  voice.answered('It is sunny. Warm too.');
  assert.equal(readings.length, 1);
  assert.deepEqual(readings[0].fed, ['It is', 'It is sunny. Warm', 'It is sunny. Warm too']);
  assert.equal(readings[0].finished, true);
  assert.equal(readings[0].text, 'It is sunny. Warm too.');
  assert.deepEqual(reports, ['thinking', 'playback-started']);
  readings[0].onState('done');
  assert.deepEqual(reports, ['thinking', 'playback-started', 'playback-finished']);

  // Cut off while it is still written: nothing more of it is said or fed, however much arrives;
  // the next answer has a reading of its own.
  reports.length = 0;
  voice.thinking();
  voice.growing('One. Two');
  readings[1].onState('playing');
  voice.bargeIn('pause');
  voice.growing('One. Two. Three');
  voice.bargeIn('cancel');
  voice.growing('One. Two. Three. Four');
  voice.answered('One. Two. Three. Four.');
  assert.deepEqual(readings[1].calls, ['pause', 'stop']);
  assert.deepEqual(readings[1].fed, ['One. Two', 'One. Two. Three']);
  assert.equal(readings[1].finished, false);
  assert.equal(readings.length, 2);
  voice.thinking();
  voice.growing('Next.');
  assert.equal(readings.length, 3);
  voice.answered('Next.');
  assert.deepEqual(reports, ['thinking', 'playback-started', 'thinking']);

  // A reading that failed while the answer was written is not begun again by the rest of it.
  reports.length = 0;
  voice.thinking();
  voice.growing('Broken');
  readings[3].onState('failed', new Error('no engine'));
  voice.growing('Broken here. And');
  voice.answered('Broken here. And more.');
  assert.equal(readings.length, 4);
  assert.deepEqual(problems, ['no engine']);
  // A turn that ended with an error gives no text: what was fed is finished as it is.
  voice.thinking();
  voice.growing('Half an answer. And');
  voice.answered('');
  assert.equal(readings[4].finished, true);
  assert.equal(readings[4].text, 'Half an answer. And');

  // An answer with nothing to say (only code) lets the loop listen again, as one without words does:
  // it was never told that anything played.
  reports.length = 0;
  voice.thinking();
  voice.answered('```\nmake all\n```');
  readings[5].onState('done');
  voice.thinking();
  voice.answered('');
  assert.deepEqual(reports, ['thinking', 'stopped', 'thinking', 'stopped']);
});

test('what the user says while the agent still answers is sent once the answer is done', () => {
  const sent = [];
  const turns = new HeldTurns((text) => sent.push(text));
  turns.turn('hello');
  turns.answering(true);
  turns.turn('wait,');
  turns.turn('stop there');
  assert.deepEqual(sent, ['hello']);
  turns.answering(true);
  turns.answering(false);
  assert.deepEqual(sent, ['hello', 'wait, stop there']);
  turns.answering(false);
  turns.turn('and then?');
  assert.deepEqual(sent, ['hello', 'wait, stop there', 'and then?']);
});

test('reading aloud has its words in the five languages', () => {
  for (const lang of ['en', 'fr', 'it', 'de', 'es']) {
    setLanguage(lang);
    for (const key of ['read.aloud', 'read.stop', 'read.loading', 'read.no_voice', 'read.failed', 'call.spoken_failed']) {
      assert.ok(hasText(key), key);
      assert.notEqual(t(key), key);
    }
  }
  setLanguage('fr');
  assert.equal(t('read.failed', {why: 'x'}), 'Lecture à voix haute impossible : x');
  setLanguage('en');
});
