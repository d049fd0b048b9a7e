// What signing up and logging in decide: the name the lock screen greets the user by, the time
// zones offered at sign-up, and where the user lands after logging in.

// The first name kept with the account, by which the lock screen greets the user: the first word
// of the display name the user gave; null when the user gave none (the user name is used then).
export function firstNameOf(displayName) {
  const word = String(displayName || '').trim().split(/\s+/)[0];
  return word ? word : null;
}

// The time zones to choose from: the engine's list with the system's own zone and UTC in it
// (an engine may list neither), sorted, with `system` preselected.
export function zoneChoices(supported, system) {
  const zones = new Set(Array.isArray(supported) ? supported.filter((z) => typeof z === 'string' && z) : []);
  const chosen = typeof system === 'string' && system ? system : 'UTC';
  zones.add(chosen);
  zones.add('UTC');
  return {zones: [...zones].sort((a, b) => a.localeCompare(b)), chosen};
}

// The engine's list of zones; empty when it has none.
export function supportedZones() {
  try { return typeof Intl.supportedValuesOf === 'function' ? Intl.supportedValuesOf('timeZone') : []; } catch { return []; }
}

export function systemZone() {
  try { return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC'; } catch { return 'UTC'; }
}

// Where the main frame opens: the place kept for this window when it holds one (a view, with its
// session or agent), else the newest chat that is not archived, else nothing (the first view).
// `sessions` is the sessions list, newest first.
export function landingPlace(kept, sessions) {
  if (kept && typeof kept.view === 'string') {
    const usable = kept.view === 'session' ? !!(kept.session && kept.session.session_id)
      : kept.view === 'agent' ? !!kept.agent : true;
    if (usable) return {view: kept.view, session: kept.session || null, agent: kept.agent || null};
  }
  const last = (sessions || []).find((s) => s && s.session_id && !s.archived);
  return last ? {view: 'session', session: last, agent: null} : null;
}
