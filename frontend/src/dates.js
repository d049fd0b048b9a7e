// Dates and times as the interface writes them: one way everywhere, in the interface language and
// the user's time zone (the one of their profile), through Intl.DateTimeFormat.

import {signal} from '@preact/signals';
import {language} from './i18n.js';

// The user's zone; undefined is the system's own. A signal, so what is on screen follows a change.
const zone = signal(undefined);

// Sets the zone dates are written in. A zone the engine does not know is refused (false) and the
// system's zone is used, so a mistyped profile never breaks every date on screen.
export function setDisplayZone(name) {
  if (!name) { zone.value = undefined; return true; }
  try {
    new Intl.DateTimeFormat('en', {timeZone: name});
    zone.value = name;
    return true;
  } catch {
    zone.value = undefined;
    return false;
  }
}

export function displayZone() {
  return zone.value;
}

const STYLES = {
  dateTime: {dateStyle: 'medium', timeStyle: 'short'},
  date: {dateStyle: 'medium'},
  time: {timeStyle: 'short'},
  month: {month: 'long', year: 'numeric'},
  weekday: {weekday: 'long'},
  weekdayShort: {weekday: 'short'},
  dayShort: {weekday: 'short', day: 'numeric'},
};

const formatters = new Map();
function formatter(style, lang, timeZone) {
  const key = `${style}|${lang}|${timeZone || ''}`;
  let f = formatters.get(key);
  if (!f) {
    const options = {...STYLES[style]};
    if (timeZone) options.timeZone = timeZone;
    try { f = new Intl.DateTimeFormat(lang, options); } catch { f = new Intl.DateTimeFormat(undefined, options); }
    formatters.set(key, f);
  }
  return f;
}

// The instant `value` stands for: seconds since the epoch (a number or a text of digits), an
// ISO 8601 text, or a Date; null when it is none of these.
export function instantOf(value) {
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? null : value;
  if (typeof value === 'number') return Number.isFinite(value) ? new Date(value * 1000) : null;
  if (typeof value === 'string' && value.trim()) {
    const text = value.trim();
    const d = /^\d+$/.test(text) ? new Date(Number(text) * 1000) : new Date(text);
    return Number.isNaN(d.getTime()) ? null : d;
  }
  return null;
}

// `value` written in `style` ('dateTime' | 'date' | 'time' | 'month' | 'weekday' | 'weekdayShort' |
// 'dayShort'); `none` when it is no instant. `options` may name the language and zone (tests do).
export function formatWhen(value, style = 'dateTime', {none = '—', lang = language.value, timeZone = zone.value} = {}) {
  // A bare calendar day ("2026-12-31") is that day in every zone, not its midnight in UTC.
  const day = typeof value === 'string' ? /^(\d{4})-(\d{2})-(\d{2})$/.exec(value.trim()) : null;
  if (day && style === 'date') return formatDay(Number(day[1]), Number(day[2]), Number(day[3]), 'date', {lang});
  const d = instantOf(value);
  if (!d) return none;
  return formatter(style in STYLES ? style : 'dateTime', lang, timeZone).format(d);
}

// A calendar day (year, month 1–12, day) written in `style`, whatever the zone: the day is named as
// it is, at noon UTC so no zone moves it to its neighbour.
export function formatDay(y, m, d, style = 'date', {lang = language.value} = {}) {
  const noon = new Date(Date.UTC(2000, m - 1, d, 12));
  noon.setUTCFullYear(y);
  return formatter(style, lang, 'UTC').format(noon);
}
