// The start-up decision and the early checks of the account and agent forms.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {createAccount, decideStartScreen, isValidAgentName, isValidUsername, passwordStrength} from '../src/flow.js';
import {describeError} from '../src/api.js';
import {setBackendCatalogue, setLanguage} from '../src/i18n.js';

function fakeAccount({created = true, unlocked = false, keyring = false, keyringThrows = false, onboarded = true}) {
  const calls = [];
  const answer = (name, value) => async () => { calls.push(name); return value; };
  return {
    calls,
    isCreated: answer('isCreated', created),
    isUnlocked: answer('isUnlocked', unlocked),
    tryStayLoggedInUnlock: async () => {
      calls.push('tryStayLoggedInUnlock');
      if (keyringThrows) throw new Error('no keyring');
      return keyring;
    },
    isOnboardingComplete: answer('isOnboardingComplete', onboarded),
  };
}

test('the first screen follows the account state', async () => {
  const cases = [
    [{created: false}, 'first-run'],
    [{unlocked: true}, 'main'],
    [{unlocked: true, onboarded: false}, 'quick-settings'],
    [{keyring: true}, 'main'],
    [{keyring: false}, 'lock'],
    [{keyringThrows: true}, 'lock'],
  ];
  for (const [state, expected] of cases) {
    assert.equal(await decideStartScreen(fakeAccount(state)), expected, JSON.stringify(state));
  }
});

test('no keyring unlock is tried when the session is already unlocked or there is no account', async () => {
  for (const state of [{unlocked: true}, {created: false}]) {
    const api = fakeAccount(state);
    await decideStartScreen(api);
    assert.ok(!api.calls.includes('tryStayLoggedInUnlock'), JSON.stringify(state));
  }
});

test('a keyring that refuses "stay logged in" leaves the account made and hands its error back', async () => {
  const refusal = new Error('Failed to cache master key: the desktop keyring has no unlocked default collection');
  const cases = [
    // [stay asked, keyring refuses, calls made, error handed back]
    [false, false, ['completeOnboarding'], null],
    [true, false, ['completeOnboarding', 'setStayLoggedIn'], null],
    [true, true, ['completeOnboarding', 'setStayLoggedIn'], refusal],
  ];
  for (const [stay, refuses, calls, stayError] of cases) {
    const made = [];
    const api = {
      completeOnboarding: async () => { made.push('completeOnboarding'); },
      setStayLoggedIn: async () => { made.push('setStayLoggedIn'); if (refuses) throw refusal; },
    };
    assert.deepEqual(await createAccount({username: 'ada'}, stay, api), {stayError});
    assert.deepEqual(made, calls);
  }
  // A failed account creation is still the caller's error.
  const failing = {completeOnboarding: async () => { throw new Error('Username already set.'); }, setStayLoggedIn: async () => {}};
  await assert.rejects(createAccount({username: 'ada'}, true, failing), /Username already set/);
});

test('user and agent names follow the back end rules', () => {
  const users = [['ada', true], ['ab', false], ['ada-l', true], ['ada--l', false], ['-ada', false], ['Ada', false],
    ['a'.repeat(32), true], ['a'.repeat(33), false], ['ad a', false]];
  for (const [name, ok] of users) assert.equal(isValidUsername(name), ok, name);
  const agents = [['scribe', true], ['team/scribe', true], ['a_b-c', true], ['a--b', false], ['-a', false], ['a-', false],
    ['', false], ['team//x', false], ['../x', false], ['x'.repeat(33), false], ['é', false]];
  for (const [name, ok] of agents) assert.equal(isValidAgentName(name), ok, name);
});

test('password strength grows with length and variety', () => {
  assert.equal(passwordStrength(''), 'empty');
  assert.equal(passwordStrength('abc'), 'weak');
  assert.equal(passwordStrength('abcdefghijkl'), 'fair');
  assert.equal(passwordStrength('analytical engine 1843'), 'strong');
});

test('error values become words, message keys in the interface language', () => {
  setBackendCatalogue({en: {'errors.auth.vault_locked': 'The vault is locked.'},
    fr: {'errors.auth.vault_locked': 'Le coffre est verrouillé.'}});
  setLanguage('fr');
  assert.equal(describeError('errors.auth.vault_locked'), 'Le coffre est verrouillé.');
  setLanguage('de');
  assert.equal(describeError('errors.auth.vault_locked'), 'The vault is locked.');
  setLanguage('en');
  assert.equal(describeError('errors.unknown.key'), 'errors.unknown.key');
  assert.equal(describeError('Plain text.'), 'Plain text.');
  assert.equal(describeError({error: {code: 'ABORTED', message: 'Stopped.'}}), 'Stopped.');
  assert.equal(describeError({code: 'X'}), '{"code":"X"}');
  assert.equal(describeError(null), 'Unknown error');
});
