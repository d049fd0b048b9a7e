// Dates as the interface writes them: by the interface language and the user's zone, one way for
// every screen; and calendar days of the first century kept in their own years.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {displayZone, formatDay, formatWhen, instantOf, setDisplayZone} from '../src/dates.js';
import {localDate, utcTime} from '../src/civil-dates.js';
import {monthDays, occurrenceKeys, parseRule, weekDays} from '../src/calendar-view.js';
import {localInputSeconds, nextAt, secondsLocalInput} from '../src/task-view.js';

// 2024-01-05 23:30 UTC: already the 6th east of Greenwich, still the 5th to the west.
const AT = Date.UTC(2024, 0, 5, 23, 30) / 1000;

test('an instant is written in the language and the zone asked for', () => {
  const cases = [
    ['en', 'UTC', 'dateTime', /Jan 5, 2024.*11:30\s?PM/],
    ['de', 'Europe/Berlin', 'dateTime', /06\.01\.2024.*00:30/],
    ['fr', 'Europe/Paris', 'date', /6 janv\. 2024/],
    ['es', 'America/New_York', 'time', /^18:30$/],
    ['it', 'Asia/Tokyo', 'time', /^08:30$/],
  ];
  for (const [lang, timeZone, style, want] of cases) {
    assert.match(formatWhen(AT, style, {lang, timeZone}), want, `${lang} ${timeZone} ${style}`);
  }
});

test('seconds, texts of seconds, ISO texts and dates are the same instant; anything else is none', () => {
  const same = [AT, String(AT), '2024-01-05T23:30:00Z', new Date(AT * 1000)];
  for (const value of same) assert.equal(instantOf(value).getTime(), AT * 1000, JSON.stringify(value));
  for (const value of [null, undefined, '', 'soon', NaN, {}, new Date('x')]) {
    assert.equal(instantOf(value), null, String(value));
    assert.equal(formatWhen(value, 'dateTime', {lang: 'en', timeZone: 'UTC'}), '—');
  }
  assert.equal(formatWhen('soon', 'date', {lang: 'en', none: 'soon'}), 'soon', 'a text that is no date can stand for itself');
  assert.equal(formatWhen('2026-12-31', 'date', {lang: 'en', timeZone: 'America/New_York'}), 'Dec 31, 2026',
    'a bare day stays that day west of Greenwich');
});

test('the profile\'s zone is used by default; a zone the engine does not know falls back to the system\'s', () => {
  try {
    assert.equal(setDisplayZone('Asia/Tokyo'), true);
    assert.match(formatWhen(AT, 'time', {lang: 'de'}), /^08:30$/);
    assert.equal(setDisplayZone('Mars/Olympus_Mons'), false);
    assert.equal(displayZone(), undefined);
  } finally { setDisplayZone(null); }
});

test('a calendar day is named as it is, whatever the zone', () => {
  assert.equal(formatDay(2024, 1, 6, 'weekday', {lang: 'en'}), 'Saturday');
  assert.equal(formatDay(2024, 3, 1, 'month', {lang: 'de'}), 'März 2024');
  assert.match(formatDay(5, 3, 1, 'date', {lang: 'en'}), /Mar 1, 5$/, 'year 5 is not 1905');
});

test('years 1 to 99 stay in the first century in the calendar and the forms', () => {
  // Building blocks: the same parts as the constructor, but the year as given.
  assert.equal(localDate(5, 2, 1, 10, 0).getFullYear(), 5);
  assert.equal(new Date(utcTime(99, 11, 31)).getUTCFullYear(), 99);
  assert.equal(new Date(utcTime(4, 1, 29)).getUTCDate(), 29, 'year 4 is a leap year (1904 would be too, 1900 not)');
  assert.equal(new Date(utcTime(100, 1, 29)).getUTCMonth(), 2, 'year 100 is no leap year: 29 Feb rolls into March');
  // The month view of March 0005 shows March 0005, its first day a Tuesday (1905 began it on a Wednesday).
  const days = monthDays(localDate(5, 2, 15));
  const inMonth = days.filter((d) => d.inMonth);
  assert.equal(inMonth.length, 31);
  assert.ok(inMonth.every((d) => d.y === 5 && d.m === 3));
  assert.equal(days.indexOf(inMonth[0]), 1, 'Monday-first grid: 1 March 0005 is a Tuesday');
  assert.ok(weekDays(localDate(50, 0, 5)).every((d) => d.y === 50), 'a week inside year 50');
  // The datetime-local text of year 5 reads back to the same instant.
  const at = localInputSeconds('0005-03-01T10:00');
  assert.equal(at, Math.floor(localDate(5, 2, 1, 10, 0).getTime() / 1000));
  assert.equal(secondsLocalInput(at), '0005-03-01T10:00');
  // A daily series started in year 50 lists its days in year 50.
  const start = Math.floor(localDate(50, 0, 1, 9, 0).getTime() / 1000);
  const keys = occurrenceKeys(parseRule('FREQ=DAILY;COUNT=3'), start, start, start + 5 * 86400);
  assert.deepEqual(keys.map((k) => secondsLocalInput(k)), ['0050-01-01T09:00', '0050-01-02T09:00', '0050-01-03T09:00']);
  // The next 09:00 after an evening in year 12 is the next morning of year 12.
  const evening = Math.floor(localDate(12, 5, 1, 20, 0).getTime() / 1000);
  assert.equal(secondsLocalInput(nextAt('09:00', evening)), '0012-06-02T09:00');
});
