// The calendar's logic: a recurring event's occurrences over the range on screen (the store keeps
// one series record; the page expands it), the days of the month and week views, the task fires
// shown beside the events, and the event form as the store keeps it.
//
// Occurrences keep the wall-clock time of the series start in the user's time zone, across
// daylight-saving changes, as the program's reminders count them. An occurrence is named by its
// key, the start the rule gives it; a skipped key hides it, an override changes it (a moved one
// holds its new "start_at" and "end_at").

import {localDate, utcTime} from './civil-dates.js';

const DAY_MS = 86400000;
const FREQS = ['DAILY', 'WEEKLY', 'MONTHLY', 'YEARLY'];
const WEEKDAYS = ['MO', 'TU', 'WE', 'TH', 'FR', 'SA', 'SU'];

// Civil days: the number of the day (days since 1970-01-01) of a date, and back.
const dayNumber = (y, m, d) => Math.floor(utcTime(y, m - 1, d) / DAY_MS);
const civil = (n) => { const d = new Date(n * DAY_MS); return {y: d.getUTCFullYear(), m: d.getUTCMonth() + 1, d: d.getUTCDate()}; };
const weekday = (n) => (new Date(n * DAY_MS).getUTCDay() + 6) % 7;  // 0 = Monday
const daysIn = (y, m) => new Date(utcTime(y, m, 0)).getUTCDate();
const localDay = (seconds) => { const d = new Date(seconds * 1000); return dayNumber(d.getFullYear(), d.getMonth() + 1, d.getDate()); };

// A rule of ";"-separated KEY=VALUE parts (FREQ, INTERVAL, UNTIL, COUNT, BYDAY), with an optional
// "RRULE:" prefix: {freq, interval, count, until, weekdays (bit 0 = Monday)}, or null.
export function parseRule(text) {
  if (typeof text !== 'string') return null;
  let body = text.trim();
  if (/^rrule:/i.test(body)) body = body.slice(6);
  const rule = {freq: null, interval: 1, count: null, until: null, weekdays: 0};
  for (const part of body.split(';').map((p) => p.trim()).filter(Boolean)) {
    const at = part.indexOf('=');
    if (at < 0) return null;
    const key = part.slice(0, at).toUpperCase();
    const value = part.slice(at + 1).trim();
    if (key === 'FREQ') {
      if (!FREQS.includes(value.toUpperCase())) return null;
      rule.freq = value.toUpperCase();
    } else if (key === 'INTERVAL' || key === 'COUNT') {
      if (!/^\+?\d+$/.test(value) || Number(value) < 1) return null;
      rule[key.toLowerCase()] = Number(value);
    } else if (key === 'UNTIL') {
      const m = /^(\d{4})-?(\d{2})-?(\d{2})(?:[Tt](\d{2}):?(\d{2}):?(\d{2})([Zz])?)?$/.exec(value);
      if (!m) return null;
      rule.until = {y: Number(m[1]), m: Number(m[2]), d: Number(m[3]),
        secondsOfDay: m[4] ? Number(m[4]) * 3600 + Number(m[5]) * 60 + Number(m[6]) : null, utc: !!m[7]};
    } else if (key === 'BYDAY') {
      rule.weekdays = 0;
      for (const item of value.split(',')) {
        const i = WEEKDAYS.indexOf(item.trim().toUpperCase());
        if (i < 0) return null;
        rule.weekdays |= 1 << i;
      }
    } else {
      return null;
    }
  }
  return rule.freq ? rule : null;
}

// The keys of a series' occurrences that start in [from, to] (Unix seconds), in order.
export function occurrenceKeys(rule, seriesStart, from, to) {
  const keys = [];
  if (!rule || to < from) return keys;
  const s = new Date(seriesStart * 1000);
  const startDay = localDay(seriesStart);
  const sc = civil(startDay);
  const [hh, mm, ss] = [s.getHours(), s.getMinutes(), s.getSeconds()];
  const instant = (n) => { const c = civil(n); return Math.floor(localDate(c.y, c.m - 1, c.d, hh, mm, ss).getTime() / 1000); };
  const interval = Math.max(1, rule.interval || 1);
  let untilDay = null;
  let untilAt = null;
  if (rule.until) {
    const u = rule.until;
    untilDay = dayNumber(u.y, Math.min(12, Math.max(1, u.m)), Math.min(31, Math.max(1, u.d)));
    const sod = u.secondsOfDay ?? 86399;
    const c = civil(untilDay);
    untilAt = u.utc ? untilDay * 86400 + sod
      : Math.floor(localDate(c.y, c.m - 1, c.d, Math.floor(sod / 3600), Math.floor(sod / 60) % 60, sod % 60).getTime() / 1000);
  }
  const firstDay = Math.floor(from / 86400) - 2;
  const lastDay = Math.floor(to / 86400) + 2;
  const weekStart = startDay - weekday(startDay);
  // A period's candidate days (those before the series start included) and the day it begins on.
  const period = (k) => {
    const days = [];
    let first;
    if (rule.freq === 'DAILY') {
      first = startDay + k * interval;
      if (!rule.weekdays || (rule.weekdays >> weekday(first)) & 1) days.push(first);
    } else if (rule.freq === 'WEEKLY') {
      first = weekStart + k * 7 * interval;
      const mask = rule.weekdays || 1 << weekday(startDay);
      for (let i = 0; i < 7; i++) if ((mask >> i) & 1) days.push(first + i);
    } else if (rule.freq === 'MONTHLY') {
      const months = sc.m - 1 + k * interval;
      const y = sc.y + Math.floor(months / 12);
      const m = months - Math.floor(months / 12) * 12 + 1;
      first = dayNumber(y, m, 1);
      if (!rule.weekdays) { if (sc.d <= daysIn(y, m)) days.push(dayNumber(y, m, sc.d)); }
      else for (let d = 0; d < daysIn(y, m); d++) if ((rule.weekdays >> weekday(first + d)) & 1) days.push(first + d);
    } else {
      const y = sc.y + k * interval;
      first = dayNumber(y, 1, 1);
      if (!rule.weekdays) { if (sc.d <= daysIn(y, sc.m)) days.push(dayNumber(y, sc.m, sc.d)); }
      else for (let n = first; n < dayNumber(y + 1, 1, 1); n++) if ((rule.weekdays >> weekday(n)) & 1) days.push(n);
    }
    return {first, days};
  };
  const occurrencesIn = (k) => period(k).days.filter((n) => n >= startDay).length;
  // The periods before the range are skipped outright. With a count the occurrences they hold are
  // counted without visiting each: after the first period the number a period holds repeats with
  // a fixed cycle (a day's weekday every 7 periods, a month's length and weekdays every 400
  // years), so whole cycles are multiplied out and only one cycle and the rest are walked.
  let k = 0;
  let counted = 0;
  if (firstDay > startDay) {
    const fc = civil(firstDay);
    k = {DAILY: Math.floor((firstDay - startDay) / interval), WEEKLY: Math.floor((firstDay - startDay) / (7 * interval)),
      MONTHLY: Math.floor(((fc.y - sc.y) * 12 + fc.m - sc.m) / interval), YEARLY: Math.floor((fc.y - sc.y) / interval)}[rule.freq];
    k = Math.max(k - 1, 0);
    if (rule.count && k > 0) {
      const gcd = (a, b) => (b ? gcd(b, a % b) : a);
      const cycle = {DAILY: rule.weekdays ? 7 : 1, WEEKLY: 1, MONTHLY: 4800 / gcd(4800, interval), YEARLY: 400 / gcd(400, interval)}[rule.freq];
      const later = k - 1;  // periods 1 .. k-1
      const rest = later % cycle;
      let perCycle = 0;
      let inRest = 0;
      for (let j = 1; j <= cycle; j++) {
        const n = occurrencesIn(j);
        perCycle += n;
        if (j <= rest) inRest += n;
      }
      counted = occurrencesIn(0) + Math.floor(later / cycle) * perCycle + inRest;
    }
  }
  for (let guard = 0; guard < 200000; guard++, k++) {
    const {first: periodFirst, days} = period(k);
    if (periodFirst > lastDay) break;
    let pastEnd = false;
    for (const n of days) {
      if (n < startDay) continue;  // the series starts within its first period
      if (n > lastDay || (untilDay !== null && n > untilDay + 1) || (rule.count && counted >= rule.count)) { pastEnd = true; break; }
      counted++;
      if (n < firstDay) continue;
      const at = instant(n);
      if (untilAt !== null && at > untilAt) { pastEnd = true; break; }
      if (at >= from && at <= to) keys.push(at);
    }
    if (pastEnd) break;
  }
  return keys;
}

// The occurrences of an event that overlap [from, to]: {key, start, end, title, recurring,
// changed (an override applies), moved (the override gives it a new start)}, ordered by start. A one-shot event is its own occurrence; a
// rule that does not read shows the series' first occurrence only.
export function expandEvent(event, from, to) {
  const duration = Math.max(0, event.end_at - event.start_at);
  const one = (extra = {}) => ({key: event.start_at, start: event.start_at, end: event.end_at, title: event.title,
    recurring: false, changed: false, ...extra});
  if (!event.recurrence_rule) return event.start_at <= to && event.end_at >= from ? [one()] : [];
  const rule = parseRule(event.recurrence_rule);
  if (!rule) return event.start_at <= to && event.end_at >= from ? [one({recurring: true})] : [];
  const skipped = new Set(Array.isArray(event.recurrence_exdates) ? event.recurrence_exdates : []);
  const overrides = event.recurrence_overrides && typeof event.recurrence_overrides === 'object' ? event.recurrence_overrides : {};
  const out = [];
  for (const key of occurrenceKeys(rule, event.start_at, from - duration, to)) {
    if (Object.hasOwn(overrides, String(key)) || skipped.has(key)) continue;
    if (key + duration >= from) out.push({key, start: key, end: key + duration, title: event.title, recurring: true, changed: false});
  }
  for (const [name, value] of Object.entries(overrides)) {
    if (!/^-?\d+$/.test(name) || !value || typeof value !== 'object') continue;
    const key = Number(name);
    const moved = Number.isInteger(value.start_at);
    if (skipped.has(key) && !moved) continue;
    const start = moved ? value.start_at : key;
    const end = Number.isInteger(value.end_at) ? value.end_at : start + duration;
    if (start <= to && end >= from) {
      out.push({key, start, end, title: typeof value.title === 'string' ? value.title : event.title, recurring: true, changed: true,
        moved});
    }
  }
  return out.sort((a, b) => a.start - b.start || a.key - b.key);
}

// The task fires in [from, to]: each active task's next fire, and for a recurrent one every
// interval after it, at most `limit` per task: {taskId, title, at}.
export function taskFires(tasks, from, to, limit = 200) {
  const out = [];
  for (const task of Array.isArray(tasks) ? tasks : []) {
    if (!task || task.status !== 'active' || !Number.isInteger(task.next_fire_at)) continue;
    const step = task.temporality === 'recurrent' && task.interval_seconds > 0 ? task.interval_seconds : null;
    let at = task.next_fire_at;
    if (step && at < from) at += Math.ceil((from - at) / step) * step;
    for (let n = 0; n < limit && at <= to; n++) {
      if (at >= from) out.push({taskId: task.id, title: task.title, at});
      if (!step) break;
      at += step;
    }
  }
  return out.sort((a, b) => a.at - b.at);
}

// The days the month view shows for the month of `date` (a Date): whole weeks from Monday, six
// of them, each day {y, m, d, start, end (Unix seconds of its local midnights), inMonth}.
export function monthDays(date) {
  const first = localDate(date.getFullYear(), date.getMonth(), 1);
  const lead = (first.getDay() + 6) % 7;
  return Array.from({length: 42}, (_, i) => dayOf(localDate(first.getFullYear(), first.getMonth(), 1 - lead + i), date.getMonth()));
}

// The seven days of the week (Monday first) of `date`.
export function weekDays(date) {
  const lead = (date.getDay() + 6) % 7;
  return Array.from({length: 7}, (_, i) => dayOf(localDate(date.getFullYear(), date.getMonth(), date.getDate() - lead + i), date.getMonth()));
}

function dayOf(d, month) {
  const start = Math.floor(d.getTime() / 1000);
  const end = Math.floor(localDate(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime() / 1000) - 1;
  return {y: d.getFullYear(), m: d.getMonth() + 1, d: d.getDate(), start, end, inMonth: d.getMonth() === month};
}

// The items of one day: those starting in it, and those that began earlier and still run. An
// item's end is where it stops: one ending at midnight is not on the day that begins there.
export function itemsOfDay(items, day) {
  return items.filter((i) => i.start <= day.end && (i.start >= day.start || (i.end ?? i.start) > day.start));
}

// The repeat choices of the event form and the rule each gives; a stored rule the choices do not
// cover is kept as it is written ("custom").
export const REPEATS = ['none', 'daily', 'weekly', 'monthly', 'yearly', 'custom'];

export function repeatOf(rule) {
  if (!rule) return {repeat: 'none', every: 1, custom: ''};
  const m = /^(?:rrule:)?\s*FREQ=(DAILY|WEEKLY|MONTHLY|YEARLY)(?:;INTERVAL=(\d+))?;?$/i.exec(rule.trim());
  if (!m) return {repeat: 'custom', every: 1, custom: rule};
  return {repeat: m[1].toLowerCase(), every: m[2] ? Number(m[2]) : 1, custom: ''};
}

export function ruleOf({repeat, every, custom}) {
  if (repeat === 'none') return null;
  if (repeat === 'custom') return String(custom || '').trim() || null;
  const n = Number(every);
  return `FREQ=${repeat.toUpperCase()}${Number.isInteger(n) && n > 1 ? `;INTERVAL=${n}` : ''}`;
}

// The event form ({title, description, start, end (datetime-local texts), all_day, repeat, every,
// custom, reminder_minutes}) as a NewEvent, or {error: text key}.
export function eventRequest(form, localSeconds) {
  const title = String(form.title || '').trim();
  if (!title) return {error: 'cal.need_title'};
  const start = localSeconds(form.start);
  const end = localSeconds(form.end);
  if (start === null || end === null) return {error: 'cal.bad_time'};
  if (end < start) return {error: 'cal.end_before_start'};
  const rule = ruleOf(form);
  if (rule !== null && !parseRule(rule)) return {error: 'cal.bad_rule'};
  const minutes = String(form.reminder_minutes ?? '').trim();
  let reminders = null;
  if (minutes !== '') {
    const n = Number(minutes);
    if (!Number.isInteger(n) || n < 0) return {error: 'cal.bad_reminder'};
    reminders = [n * 60];
  }
  return {title, description: String(form.description || ''), start_at: start, end_at: end, all_day: !!form.all_day,
    recurrence_rule: rule, reminders};
}

// A day's items as its cell lists them: events one by one; the fires (or past runs) of one task
// as one entry at the first of them with their number, so an hourly task does not fill the day.
export function groupFires(items) {
  const out = [];
  const seen = new Map();
  for (const item of items) {
    if (item.kind === 'event') { out.push(item); continue; }
    const key = `${item.kind}:${item.id}`;
    const entry = seen.get(key);
    if (entry) { entry.count++; continue; }
    const first = {...item, count: 1};
    seen.set(key, first);
    out.push(first);
  }
  return out;
}

// Skips one occurrence of a series through the calendar commands (`api`: skipOccurrence,
// changeOccurrence). A moved occurrence is kept by its override's new start even when its key is
// skipped (a move skips the key itself), so its override is first reset to one without a start;
// then the skipped key hides it.
export async function skipOccurrence(api, eventId, occurrence) {
  if (occurrence.moved) await api.changeOccurrence(eventId, occurrence.key, {});
  return api.skipOccurrence(eventId, occurrence.key);
}
