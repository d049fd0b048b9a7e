// The tasks screen's logic: a task's schedule as the form edits it and as the store keeps it,
// its notification policy, the filters of the list and the rows of its run history.
//
// The store knows two kinds of task: "one_off" (one fire at `next_fire_at`) and "recurrent"
// (every `interval_seconds` from `next_fire_at`). The form offers three schedules: once, an
// interval, and a calendar rule (every N days at a time of day, or every N weeks on a weekday at
// a time), which is kept as a recurrent task whose first fire is the rule's next time and whose
// interval is its period.
import {localDate} from './civil-dates.js';

export const STATUSES = ['active', 'paused', 'done', 'cancelled'];
export const UNITS = {minutes: 60, hours: 3600, days: 86400};
const DAY = 86400;
const WEEK = 7 * DAY;

// "YYYY-MM-DDTHH:MM" of a datetime-local input, read as local time: Unix seconds, or null.
export function localInputSeconds(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(typeof text === 'string' ? text : '');
  if (!m) return null;
  const date = localDate(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]), 0);
  return Number.isNaN(date.getTime()) ? null : Math.floor(date.getTime() / 1000);
}

// The datetime-local text of Unix seconds, in local time.
export function secondsLocalInput(seconds) {
  const d = new Date(seconds * 1000);
  const two = (n) => String(n).padStart(2, '0');
  return `${String(d.getFullYear()).padStart(4, '0')}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
}

// The next local time at `hhmm` ("HH:MM") after `now`, on `weekday` (0 = Sunday … 6, as Date
// counts) when one is given: Unix seconds, or null for a time that does not read.
export function nextAt(hhmm, now, weekday = null) {
  const m = /^(\d{2}):(\d{2})$/.exec(typeof hhmm === 'string' ? hhmm : '');
  if (!m || Number(m[1]) > 23 || Number(m[2]) > 59) return null;
  const base = new Date(now * 1000);
  for (let add = 0; add <= 7; add++) {
    const d = localDate(base.getFullYear(), base.getMonth(), base.getDate() + add, Number(m[1]), Number(m[2]), 0);
    if (weekday !== null && d.getDay() !== weekday) continue;
    if (d.getTime() / 1000 > now) return Math.floor(d.getTime() / 1000);
  }
  return null;
}

// The form's schedule of a stored task (editing starts from it): a one-off is "once", a
// recurrent task an interval in the largest unit that divides it.
export function scheduleForm(task, now) {
  const at = task && Number.isInteger(task.next_fire_at) ? task.next_fire_at : now + 3600;
  const form = {kind: 'once', at: secondsLocalInput(at), every: 1, unit: 'hours', start: secondsLocalInput(at),
    freq: 'daily', time: secondsLocalInput(at).slice(11), weekday: new Date(at * 1000).getDay()};
  if (task && task.temporality === 'recurrent' && Number.isInteger(task.interval_seconds)) {
    const unit = ['days', 'hours', 'minutes'].find((u) => task.interval_seconds % UNITS[u] === 0);
    form.kind = 'interval';
    form.unit = unit || 'minutes';
    form.every = unit ? task.interval_seconds / UNITS[unit] : Math.max(1, Math.round(task.interval_seconds / 60));
  }
  return form;
}

// The store's fields of the form's schedule: {temporality, interval_seconds, next_fire_at}, or
// {error: text key} for what cannot be kept. `now` is Unix seconds.
export function scheduleFields(form, now) {
  const every = Number(form.every);
  if (form.kind === 'once') {
    const at = localInputSeconds(form.at);
    if (at === null) return {error: 'tasks.bad_time'};
    return {temporality: 'one_off', interval_seconds: null, next_fire_at: at};
  }
  if (!Number.isInteger(every) || every < 1) return {error: 'tasks.bad_every'};
  if (form.kind === 'interval') {
    const start = localInputSeconds(form.start);
    if (start === null) return {error: 'tasks.bad_time'};
    if (!UNITS[form.unit]) return {error: 'tasks.bad_every'};
    return {temporality: 'recurrent', interval_seconds: every * UNITS[form.unit], next_fire_at: start};
  }
  if (form.kind === 'rule') {
    const weekly = form.freq === 'weekly';
    const first = nextAt(form.time, now, weekly ? Number(form.weekday) : null);
    if (first === null) return {error: 'tasks.bad_time'};
    return {temporality: 'recurrent', interval_seconds: every * (weekly ? WEEK : DAY), next_fire_at: first};
  }
  return {error: 'tasks.bad_time'};
}

// The notification policy of the form ({on_fire, on_failure, on_completion, on_action_needed,
// reminder_minutes (text, empty: none), sound}) as the store keeps it, or {error}.
export function notifyPolicy(form) {
  const minutes = String(form.reminder_minutes ?? '').trim();
  let reminder = null;
  if (minutes !== '') {
    const n = Number(minutes);
    if (!Number.isInteger(n) || n < 0) return {error: 'tasks.bad_reminder'};
    reminder = n * 60;
  }
  return {on_fire: !!form.on_fire, on_failure: !!form.on_failure, on_completion: !!form.on_completion,
    on_action_needed: !!form.on_action_needed, reminder_before_seconds: reminder,
    sound: ['inherit', 'on', 'off'].includes(form.sound) ? form.sound : 'inherit'};
}

// The form of a stored policy (the store's defaults when the task has none).
export function notifyForm(policy) {
  const p = policy || {};
  return {on_fire: p.on_fire ?? true, on_failure: p.on_failure ?? true, on_completion: p.on_completion ?? true,
    on_action_needed: p.on_action_needed ?? false,
    reminder_minutes: Number.isInteger(p.reminder_before_seconds) ? String(Math.floor(p.reminder_before_seconds / 60)) : '',
    sound: p.sound || 'inherit'};
}

// The request of the task form ({title, instructions, agents: [names], schedule, notify}): the
// NewTask to create, or {error: text key}. A task needs a title and at least one agent.
export function newTaskRequest(form, now) {
  if (!String(form.title || '').trim()) return {error: 'tasks.need_title'};
  const agents = (form.agents || []).filter((a) => typeof a === 'string' && a);
  if (!agents.length) return {error: 'tasks.need_agent'};
  const schedule = scheduleFields(form.schedule, now);
  if (schedule.error) return schedule;
  const notify = notifyPolicy(form.notify);
  if (notify.error) return notify;
  const request = {title: form.title.trim(), description: String(form.instructions || ''), temporality: schedule.temporality,
    next_fire_at: schedule.next_fire_at, always_allow: false, assignments: agents.map((agentname) => ({agentname, role: ''})),
    notify_policy: notify};
  if (schedule.interval_seconds !== null) request.interval_seconds = schedule.interval_seconds;
  return request;
}

// The patch that makes a stored task what the form says: every field the form edits, the
// interval cleared for a one-off.
export function taskPatch(form, now) {
  const request = newTaskRequest(form, now);
  if (request.error) return request;
  return {title: request.title, description: request.description, temporality: request.temporality,
    interval_seconds: request.interval_seconds ?? null, next_fire_at: request.next_fire_at,
    assignments: request.assignments, notify_policy: request.notify_policy};
}

// The tasks the list shows: of the chosen agent (any when none), in the store's order.
export function filterTasks(tasks, agent) {
  const list = Array.isArray(tasks) ? tasks : [];
  if (!agent) return list;
  return list.filter((t) => Array.isArray(t.assignments) && t.assignments.some((a) => a && a.agentname === agent));
}

// The rows of a task's run history, newest first as the store lists them: {id, firedAt,
// finishedAt (seconds or null), outcome ('in_flight' while it runs, else its kind), reason}.
export function runRows(runs) {
  return (Array.isArray(runs) ? runs : []).map((r) => ({
    id: r.id,
    firedAt: r.fired_at,
    finishedAt: Number.isInteger(r.finished_at) ? r.finished_at : null,
    outcome: r.outcome_kind || 'in_flight',
    reason: r.outcome_reason || null,
  }));
}

// What the task list says of a task's next run: {key, at} with the time of the next fire, or the
// words for a task with none. A one-time task that has run (on time or by "Run now") keeps its
// status but has no further fire until its time is set again; any other task without a fire time
// is not scheduled.
export function nextRun(task) {
  if (task && Number.isInteger(task.next_fire_at)) return {key: 'tasks.next', at: task.next_fire_at};
  if (task && task.temporality === 'one_off' && task.run_count > 0) return {key: 'tasks.next_ran_once', at: null};
  return {key: 'tasks.next_unscheduled', at: null};
}
