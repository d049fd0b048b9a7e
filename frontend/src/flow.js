// The start-up decision and the moves between the account screens, kept apart from the screens
// so that the order of the checks can be tested without a page.
import {account} from './api.js';

// Which screen the program opens on: no account yet -> first run; an unlocked vault -> the main
// frame (or the onboarding's quick settings when onboarding is not finished); stay logged in ->
// the keyring unlock, and the lock screen when it does not open the vault.
export async function decideStartScreen(api = account) {
  if (!(await api.isCreated())) return 'first-run';
  let unlocked = await api.isUnlocked();
  if (!unlocked) {
    try {
      unlocked = await api.tryStayLoggedInUnlock();
    } catch {
      unlocked = false;  // the keyring is unavailable: the password still works
    }
  }
  if (!unlocked) return 'lock';
  return (await api.isOnboardingComplete()) ? 'main' : 'quick-settings';
}

// Creates the account, then switches "stay logged in" on when asked. The account exists once
// onboarding has answered: a keyring that refuses the key (none on the desktop, or locked) only
// leaves the option off, and its error comes back as `stayError` for the page to show.
export async function createAccount(input, stay, api = account) {
  await api.completeOnboarding(input);
  if (!stay) return {stayError: null};
  try {
    await api.setStayLoggedIn(true);
    return {stayError: null};
  } catch (e) {
    return {stayError: e};
  }
}

// The user name rule of account creation: 3 to 32 lower-case letters and digits in groups joined
// by single hyphens.
export function isValidUsername(name) {
  return name.length >= 3 && name.length <= 32 && /^[a-z0-9]+(-[a-z0-9]+)*$/.test(name);
}

// The agent name rule: '/'-separated segments of 1 to 32 letters, digits, '-' or '_', no "--", no
// leading or trailing '-'. The back end checks it again; this only answers early.
export function isValidAgentName(name) {
  if (!name) return false;
  return name.split('/').every((seg) => seg.length >= 1 && seg.length <= 32 && /^[A-Za-z0-9_-]+$/.test(seg) &&
    !seg.includes('--') && !seg.startsWith('-') && !seg.endsWith('-'));
}

// A hint of how hard a password is to guess: 'empty' | 'weak' | 'fair' | 'strong'.
export function passwordStrength(password) {
  if (!password) return 'empty';
  let classes = 0;
  if (/[a-z]/.test(password)) classes++;
  if (/[A-Z]/.test(password)) classes++;
  if (/[0-9]/.test(password)) classes++;
  if (/[^A-Za-z0-9]/.test(password)) classes++;
  const length = [...password].length;
  if (length >= 14 && classes >= 2) return 'strong';
  if (length >= 12 || (length >= 9 && classes >= 3)) return 'fair';
  return 'weak';
}
