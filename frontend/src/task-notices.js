// The notices of the task scheduler in the page: a task's or an event's reminder, a task that
// started, and, once after a start, the digest of the fires missed while the program was not
// running. A reminder and a started task also go to the desktop's notifications (notify_os), so
// that they reach the user while the window is hidden or behind others.
import {formatWhen} from './dates.js';
import {EVENTS} from './events.js';

// How long the notice of a started task stays.
export const FIRE_NOTICE_MS = 10000;

const when = (seconds) => (Number.isInteger(seconds) ? formatWhen(seconds, 'dateTime', {none: ''}) : '');
const title = (p) => (p && typeof p.title === 'string' && p.title ? p.title : '?');

// The notice of one event of the scheduler, or null when it says nothing to the user. `t` is the
// interface's text function.
export function noticeText(event, payload, t) {
  if (!payload || typeof payload !== 'object') return null;
  switch (event) {
    case EVENTS.taskReminder:
      return t('notice.task_reminder', {title: title(payload), time: when(payload.next_fire_at)});
    case EVENTS.eventReminder:
      return t('notice.event_reminder', {title: title(payload), time: when(payload.start_at)});
    case EVENTS.taskFire:
      return payload.late && Number.isInteger(payload.scheduled_at)
        ? t('notice.task_fire_late', {title: title(payload), time: when(payload.scheduled_at)})
        : t('notice.task_fire', {title: title(payload)});
    case EVENTS.missedFiresDigest: {
      const late = Number(payload.late_fires) || 0;
      const expired = Number(payload.expired) || 0;
      if (!late && !expired) return null;
      const items = Array.isArray(payload.items) ? payload.items.filter((i) => i && i.kind !== 'clean') : [];
      const names = items.map((i) => `“${title(i)}”`).join(', ');
      return t('notice.digest', {late, expired}) + (names ? ` ${names}` : '');
    }
    default:
      return null;
  }
}

// The heading of the desktop notification of an event; the notice text is its body. Null for the
// events that stay in the page (the digest).
const DESKTOP_HEADINGS = {
  [EVENTS.taskReminder]: 'notice.os_task_reminder',
  [EVENTS.eventReminder]: 'notice.os_event_reminder',
  [EVENTS.taskFire]: 'notice.os_task_fire',
};

// Shows the scheduler's events through `announce(text)` for as long as the page lives; the digest
// once, however often it arrives. A started task is announced unless its notification policy
// (`policyOf(task_id)`, the stored task's) says not to on a fire; a policy that cannot be read
// announces it. Reminders and the announced starts also go to `notifyOs(title, body)`, whose
// failure changes nothing in the page. Returns the function that stops listening.
export function followTaskNotices(listen, announce, t, policyOf = async () => null, notifyOs = async () => {}) {
  let digestShown = false;
  const stops = [EVENTS.taskReminder, EVENTS.eventReminder, EVENTS.taskFire, EVENTS.missedFiresDigest].map((event) =>
    listen(event, async (payload) => {
      if (event === EVENTS.missedFiresDigest) {
        if (digestShown) return;
        digestShown = true;
      }
      const text = noticeText(event, payload, t);
      if (!text) return;
      if (event === EVENTS.taskFire) {
        const policy = await Promise.resolve(policyOf(payload.task_id)).catch(() => null);
        if (policy && policy.on_fire === false) return;
      }
      // A start is news for a moment; a reminder or the digest waits for the user.
      announce(text, event === EVENTS.taskFire ? {timeout: FIRE_NOTICE_MS} : {});
      const heading = DESKTOP_HEADINGS[event];
      if (heading) await Promise.resolve().then(() => notifyOs(t(heading), text)).catch(() => {});
    }));
  return () => stops.forEach((stop) => stop && stop());
}
