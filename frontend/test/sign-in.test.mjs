// Signing up and logging in: the name the lock screen greets by, the zones offered at sign-up
// with the system's own chosen, and the place the main frame opens on after a login.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {firstNameOf, landingPlace, supportedZones, zoneChoices} from '../src/sign-in.js';

test('the greeting takes the first word of the display name', () => {
  const cases = [['Ada Lovelace', 'Ada'], ['  Ada  ', 'Ada'], ['Grace\tHopper', 'Grace'], ['', null], ['   ', null], [undefined, null]];
  for (const [display, want] of cases) assert.equal(firstNameOf(display), want, JSON.stringify(display));
});

test('the zones offered hold the system\'s zone, chosen, and UTC, sorted', () => {
  const cases = [
    [['Europe/Berlin', 'America/New_York'], 'Europe/Berlin', ['America/New_York', 'Europe/Berlin', 'UTC'], 'Europe/Berlin'],
    [['Europe/Berlin'], 'Etc/GMT+3', ['Etc/GMT+3', 'Europe/Berlin', 'UTC'], 'Etc/GMT+3'],
    [[], '', ['UTC'], 'UTC'],
    [null, undefined, ['UTC'], 'UTC'],
  ];
  for (const [supported, system, zones, chosen] of cases) assert.deepEqual(zoneChoices(supported, system), {zones, chosen});
  const all = zoneChoices(supportedZones(), 'Europe/Rome').zones;
  assert.ok(all.length > 100 && all.includes('Europe/Rome') && all.includes('Asia/Tokyo'), 'the engine\'s own list');
});

test('after a login the main frame opens where the user was, else in the last chat', () => {
  const sessions = [
    {session_id: 'arch', archived: true},
    {session_id: 'rome', label: 'Rome'},
    {session_id: 'older', label: 'Older'},
  ];
  const cases = [
    ['the chat kept for this window', {view: 'session', session: {session_id: 'older'}}, {view: 'session', session: {session_id: 'older'}, agent: null}],
    ['an agent kept', {view: 'agent', agent: 'scribe'}, {view: 'agent', session: null, agent: 'scribe'}],
    ['a screen kept', {view: 'settings'}, {view: 'settings', session: null, agent: null}],
    ['nothing kept: the newest chat not archived', null, {view: 'session', session: sessions[1], agent: null}],
    ['a kept session without its id', {view: 'session', session: {}}, {view: 'session', session: sessions[1], agent: null}],
    ['a kept agent page without its agent', {view: 'agent'}, {view: 'session', session: sessions[1], agent: null}],
  ];
  for (const [what, kept, want] of cases) assert.deepEqual(landingPlace(kept, sessions), want, what);
  assert.equal(landingPlace(null, [{session_id: 'a', archived: true}]), null, 'no chat: the first view');
  assert.equal(landingPlace(null, undefined), null);
});
