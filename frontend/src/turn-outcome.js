// What the chat says about a turn that did not end well, and how messages are cut out of a stored
// session, kept apart from the screens so that both can be tested without a page.

// The kind of a turn's failure, read from the back end's error text:
//   'no_model'      the agent has no model assignment
//   'no_key'        the provider has no API key stored
//   'bad_key'       the provider refused the key (401, 403)
//   'no_credit'     the account has no credit or quota left (402, or a 429 that says so)
//   'rate_limited'  too many requests (429)
//   'provider_down' the provider failed (5xx, 408)
//   'unreachable'   the provider could not be reached (connection, name, timeout)
//   'failed'        anything else
export function failureKind(message) {
  const text = String(message ?? '');
  if (/No model assignment/i.test(text)) return 'no_model';
  if (/No API key stored|has no API key/i.test(text)) return 'no_key';
  const http = /Provider HTTP (\d{3})/.exec(text);
  if (http) {
    const status = Number(http[1]);
    if (status === 401 || status === 403) return 'bad_key';
    if (status === 402 || /insufficient_quota|credit|billing|quota/i.test(text)) return 'no_credit';
    if (status === 429) return 'rate_limited';
    if (status >= 500 || status === 408) return 'provider_down';
    return 'failed';
  }
  if (/Provider server error/.test(text)) return 'provider_down';
  if (/transport error|could not connect|couldn't connect|connection refused|resolve host|timed out|timeout/i.test(text)) {
    return 'unreachable';
  }
  return 'failed';
}

// Whether the user can mend the failure in a provider's settings (its key or its account).
export function isKeyProblem(kind) {
  return kind === 'no_key' || kind === 'bad_key' || kind === 'no_credit';
}

// The message that marks a stopped run in the store ("⏹ Stopped by …", "⏹ Interrupted by …").
export function isStopMarker(message) {
  return !!message && message.role === 'system' && typeof message.content === 'string' && message.content.startsWith('\u23F9');
}

// The plan for removing messages[index] and every later message while keeping every earlier one.
// The store cuts by time stamp (whole seconds, compared as text): every message whose `ts` is not
// before the cut goes, unless it is one of the first `keep` of those, so the earlier messages
// stored in the same second as messages[index] are named by their count and stay as stored.
// Gives {before_ts, keep: [those earlier messages, in order], removed: number of messages the user
// asked to remove}.
export function cutPlan(messages, index) {
  const target = messages[index];
  const beforeTs = String(target.ts ?? '');
  const keep = messages.slice(0, index).filter((m) => String(m.ts ?? '') >= beforeTs);
  return {before_ts: beforeTs, keep, removed: messages.length - index};
}

// The cut by time stamp also takes earlier messages of the same second that are not loaded (they
// lie before `start`, the place of messages[0] in the session), and those would be lost unseen:
// older pages are read through `loadOlder(offset, limit)` until the loaded messages begin before
// that second. Gives {list, index}: the messages with the older ones in front, and the place of
// messages[index] among them.
export async function withSameSecondLoaded(messages, index, start, loadOlder, page = 50) {
  const ts = String(messages[index].ts ?? '');
  let list = messages;
  let at = index;
  let from = start;
  while (from > 0 && String(list[0].ts ?? '') >= ts) {
    const offset = Math.max(0, from - page);
    const older = await loadOlder(offset, from - offset);
    if (!older.length) break;
    list = [...older, ...list];
    at += older.length;
    from = offset;
  }
  return {list, index: at};
}

// The user message a failed, stopped or regenerated answer at `index` answered: the nearest user
// message above it, with its index; null when there is none.
export function questionOf(messages, index) {
  for (let i = index; i >= 0; i--) {
    if (messages[i].role === 'user') return {index: i, message: messages[i]};
  }
  return null;
}
