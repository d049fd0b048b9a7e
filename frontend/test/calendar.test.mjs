// The calendar's logic: a series expanded over the range on screen with its skipped, moved and
// changed occurrences, the month and week days, the task fires beside the events, and the form.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {eventRequest, expandEvent, groupFires, itemsOfDay, monthDays, occurrenceKeys, parseRule, repeatOf, ruleOf, skipOccurrence,
  taskFires, weekDays} from '../src/calendar-view.js';
import {localInputSeconds} from '../src/task-view.js';

const local = (y, mo, d, h = 0, mi = 0) => Math.floor(new Date(y, mo - 1, d, h, mi).getTime() / 1000);
const dates = (keys) => keys.map((k) => { const d = new Date(k * 1000); return `${d.getMonth() + 1}/${d.getDate()} ${d.getHours()}:${String(d.getMinutes()).padStart(2, '0')}`; });
// Monday 1 January 2024, 09:30 local time.
const START = local(2024, 1, 1, 9, 30);
const JAN = [local(2024, 1, 1), local(2024, 2, 1) - 1];

test('rules: the occurrences each gives over a range', () => {
  const cases = [
    ['weekly on the start\'s weekday', 'FREQ=WEEKLY', JAN, ['1/1 9:30', '1/8 9:30', '1/15 9:30', '1/22 9:30', '1/29 9:30']],
    ['every second week', 'RRULE:FREQ=WEEKLY;INTERVAL=2', JAN, ['1/1 9:30', '1/15 9:30', '1/29 9:30']],
    ['weekly on Monday and Wednesday, three times', 'FREQ=WEEKLY;BYDAY=MO,WE;COUNT=3', JAN, ['1/1 9:30', '1/3 9:30', '1/8 9:30']],
    ['daily until a date (its whole day)', 'FREQ=DAILY;UNTIL=20240103', JAN, ['1/1 9:30', '1/2 9:30', '1/3 9:30']],
    ['daily on weekdays in the first week', 'FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;UNTIL=20240107', JAN,
      ['1/1 9:30', '1/2 9:30', '1/3 9:30', '1/4 9:30', '1/5 9:30']],
    ['yearly, a range a year on', 'FREQ=YEARLY', [local(2025, 1, 1), local(2025, 2, 1)], ['1/1 9:30']],
    ['a range before the series starts', 'FREQ=DAILY', [local(2023, 12, 1), local(2023, 12, 31)], []],
  ];
  for (const [what, text, [from, to], expected] of cases) {
    assert.deepEqual(dates(occurrenceKeys(parseRule(text), START, from, to)), expected, what);
  }
  const jan31 = local(2024, 1, 31, 8, 0);
  assert.deepEqual(dates(occurrenceKeys(parseRule('FREQ=MONTHLY'), jan31, local(2024, 1, 1), local(2024, 6, 1))),
    ['1/31 8:00', '3/31 8:00', '5/31 8:00'], 'a monthly series on the 31st leaves out the shorter months');
  const years = occurrenceKeys(parseRule('FREQ=WEEKLY'), local(2014, 1, 6, 9, 30), JAN[0], JAN[1]);
  assert.deepEqual(dates(years), ['1/1 9:30', '1/8 9:30', '1/15 9:30', '1/22 9:30', '1/29 9:30'],
    'a series begun ten years before still lands on its weekday');
});

test('a counted series begun long ago: the range shows its occurrences, and the count ends it where walking there would', () => {
  const start = local(1702, 1, 31, 7, 30);
  const [from, to] = [local(2025, 3, 1), local(2025, 4, 30)];
  const rules = ['FREQ=DAILY', 'FREQ=DAILY;INTERVAL=3;BYDAY=MO,WE', 'FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,SA,SU', 'FREQ=MONTHLY',
    'FREQ=MONTHLY;INTERVAL=7;BYDAY=FR', 'FREQ=YEARLY;BYDAY=SU,TH', 'FREQ=DAILY;INTERVAL=5;UNTIL=20250410'];
  for (const text of rules) {
    const walked = occurrenceKeys(parseRule(text), start, start, to);
    const firstIn = walked.findIndex((k) => k >= from);
    assert.ok(firstIn > 0, `${text}: an occurrence in the range`);
    for (const count of [firstIn - 1, firstIn, firstIn + 1, firstIn + 2, firstIn + 100000]) {
      const counted = `${text};COUNT=${count}`;
      assert.deepEqual(occurrenceKeys(parseRule(counted), start, from, to), walked.slice(firstIn, Math.max(firstIn, count)), counted);
    }
  }
  // A thousand years of daily occurrences lie before this range.
  const ancient = local(1000, 6, 1, 8, 0);
  assert.deepEqual(dates(occurrenceKeys(parseRule('FREQ=DAILY;COUNT=999999999'), ancient, local(2025, 3, 1), local(2025, 3, 3) - 1)),
    ['3/1 8:00', '3/2 8:00']);
});

test('a rule that does not read is none', () => {
  for (const bad of ['', 'FREQ=HOURLY', 'INTERVAL=2', 'FREQ=DAILY;INTERVAL=0', 'FREQ=DAILY;BYDAY=XX', 'FREQ=DAILY;COLOR=red', 42]) {
    assert.equal(parseRule(bad), null, String(bad));
  }
});

test('a weekly event keeps its wall-clock time across a daylight-saving change', {skip: new Date(2024, 0, 1).getTimezoneOffset() === new Date(2024, 6, 1).getTimezoneOffset()
  ? 'the time zone of this machine has no daylight saving' : false}, () => {
  const keys = occurrenceKeys(parseRule('FREQ=WEEKLY'), local(2024, 3, 18, 9, 0), local(2024, 3, 1), local(2024, 11, 30));
  assert.ok(keys.length > 30);
  assert.ok(keys.every((k) => new Date(k * 1000).getHours() === 9), 'every occurrence at 9 local time');
});

const SERIES = {id: 'ev1', title: 'Weekly review', start_at: START, end_at: START + 3600, all_day: false, recurrence_rule: 'FREQ=WEEKLY',
  recurrence_exdates: null, recurrence_overrides: null};

test('a series over a month: a skipped occurrence leaves its gap, a moved one shows at its new time, a changed one with its title', () => {
  const skipped = expandEvent({...SERIES, recurrence_exdates: [local(2024, 1, 15, 9, 30)]}, ...JAN);
  assert.deepEqual(dates(skipped.map((o) => o.start)), ['1/1 9:30', '1/8 9:30', '1/22 9:30', '1/29 9:30']);
  const moved = expandEvent({...SERIES, recurrence_exdates: [local(2024, 1, 8, 9, 30)], recurrence_overrides: {
    [local(2024, 1, 8, 9, 30)]: {start_at: local(2024, 1, 9, 14, 0), end_at: local(2024, 1, 9, 15, 0)},
    [local(2024, 1, 22, 9, 30)]: {title: 'Quarterly review'}}}, ...JAN);
  assert.deepEqual(moved.map((o) => [dates([o.start])[0], o.title, o.changed, o.end - o.start]), [
    ['1/1 9:30', 'Weekly review', false, 3600], ['1/9 14:00', 'Weekly review', true, 3600], ['1/15 9:30', 'Weekly review', false, 3600],
    ['1/22 9:30', 'Quarterly review', true, 3600], ['1/29 9:30', 'Weekly review', false, 3600]]);
  assert.equal(moved[1].key, local(2024, 1, 8, 9, 30), 'a moved occurrence keeps the key the rule gave it');
  const oneOff = {...SERIES, recurrence_rule: null};
  assert.deepEqual(expandEvent(oneOff, ...JAN).map((o) => [o.start, o.recurring]), [[START, false]]);
  assert.deepEqual(expandEvent(oneOff, local(2024, 2, 1), local(2024, 2, 28)), []);
  const running = expandEvent({...SERIES, end_at: START + 2 * 86400}, local(2024, 1, 2, 12), local(2024, 1, 2, 13));
  assert.deepEqual(running.map((o) => o.start), [START], 'an occurrence that began before the range and still runs is in it');
});

test('the month view is six whole weeks from Monday, the week view Monday to Sunday', () => {
  const days = monthDays(new Date(2024, 1, 14));
  assert.equal(days.length, 42);
  assert.deepEqual([days[0].m, days[0].d, days[41].m, days[41].d], [1, 29, 3, 10]);
  assert.equal(days.filter((d) => d.inMonth).length, 29, 'February 2024 has 29 days');
  assert.equal(days[1].start - days[0].end, 1, 'the days follow each other without a gap');
  const week = weekDays(new Date(2024, 0, 3));
  assert.deepEqual(week.map((d) => d.d), [1, 2, 3, 4, 5, 6, 7]);
  const cases = [
    ['what still runs from the 2nd', {start: local(2024, 1, 2, 23), end: local(2024, 1, 3, 1)}, [2, 3]],
    ['an instant of its own', {start: local(2024, 1, 3, 9)}, [3]],
    ['an instant at its midnight', {start: local(2024, 1, 3, 0)}, [3]],
    ['the next day\'s first instant', {start: local(2024, 1, 4, 0)}, [4]],
    ['an hour ending at its midnight', {start: local(2024, 1, 2, 23), end: local(2024, 1, 3, 0)}, [2]],
    ['an all-day event of the 3rd, midnight to midnight', {start: local(2024, 1, 3), end: local(2024, 1, 4)}, [3]],
  ];
  for (const [what, item, days] of cases) {
    assert.deepEqual(week.filter((d) => itemsOfDay([item], d).length).map((d) => d.d), days, what);
  }
});

test('task fires over a range: the next fire, and every interval after it for a recurrent task', () => {
  const tasks = [
    {id: 'a', title: 'Hourly', status: 'active', temporality: 'recurrent', interval_seconds: 3600, next_fire_at: local(2024, 1, 1, 8)},
    {id: 'b', title: 'Once', status: 'active', temporality: 'one_off', next_fire_at: local(2024, 1, 1, 10, 30)},
    {id: 'c', title: 'Paused', status: 'paused', temporality: 'one_off', next_fire_at: local(2024, 1, 1, 10)},
    {id: 'd', title: 'Later', status: 'active', temporality: 'one_off', next_fire_at: local(2024, 2, 1)},
  ];
  assert.deepEqual(taskFires(tasks, local(2024, 1, 1, 9, 15), local(2024, 1, 1, 11, 30)).map((f) => [f.taskId, dates([f.at])[0]]),
    [['a', '1/1 10:00'], ['b', '1/1 10:30'], ['a', '1/1 11:00']]);
  assert.equal(taskFires(tasks, local(2024, 1, 1), local(2024, 12, 31), 5).filter((f) => f.taskId === 'a').length, 5, 'bounded per task');
  const day = [{kind: 'fire', id: 'a', start: 1}, {kind: 'event', id: 'e', start: 2}, {kind: 'fire', id: 'a', start: 3},
    {kind: 'run', id: 'a', start: 0}, {kind: 'fire', id: 'b', start: 4}];
  assert.deepEqual(groupFires(day).map((i) => [i.kind, i.id, i.start, i.count]),
    [['fire', 'a', 1, 2], ['event', 'e', 2, undefined], ['run', 'a', 0, 1], ['fire', 'b', 4, 1]],
    'a day lists one entry per task, at its first fire, with their number; its events one by one');
});

test('the event form: the NewEvent it gives, the repeat it shows for a stored rule, and its refusals', () => {
  const form = {title: ' Weekly review ', description: 'x', start: '2024-01-01T09:30', end: '2024-01-01T10:30', all_day: false,
    repeat: 'weekly', every: 1, custom: '', reminder_minutes: '10'};
  assert.deepEqual(eventRequest(form, localInputSeconds), {title: 'Weekly review', description: 'x', start_at: START,
    end_at: START + 3600, all_day: false, recurrence_rule: 'FREQ=WEEKLY', reminders: [600]});
  assert.equal(eventRequest({...form, repeat: 'none', reminder_minutes: ''}, localInputSeconds).recurrence_rule, null);
  assert.equal(eventRequest({...form, repeat: 'daily', every: '3'}, localInputSeconds).recurrence_rule, 'FREQ=DAILY;INTERVAL=3');
  const cases = [['no title', {title: ''}, 'cal.need_title'], ['no start', {start: ''}, 'cal.bad_time'],
    ['an end before the start', {end: '2024-01-01T09:00'}, 'cal.end_before_start'],
    ['a custom rule that does not read', {repeat: 'custom', custom: 'FREQ=SOMETIMES'}, 'cal.bad_rule'],
    ['a bad reminder', {reminder_minutes: '5.5'}, 'cal.bad_reminder']];
  for (const [what, change, error] of cases) assert.deepEqual(eventRequest({...form, ...change}, localInputSeconds), {error}, what);
  const shown = [[null, {repeat: 'none', every: 1, custom: ''}], ['FREQ=WEEKLY', {repeat: 'weekly', every: 1, custom: ''}],
    ['RRULE:FREQ=MONTHLY;INTERVAL=2', {repeat: 'monthly', every: 2, custom: ''}],
    ['FREQ=WEEKLY;BYDAY=MO,WE', {repeat: 'custom', every: 1, custom: 'FREQ=WEEKLY;BYDAY=MO,WE'}]];
  for (const [rule, expected] of shown) {
    assert.deepEqual(repeatOf(rule), expected, String(rule));
    if (rule) assert.ok(parseRule(ruleOf(expected)), 'saved again, the rule still reads');
  }
});

// The occurrence commands as the program keeps a series: a move skips the key and records the new
// times; a change replaces the key's override; a skip adds the key to the skipped ones.
function seriesStore(event) {
  const e = {...event, recurrence_exdates: [], recurrence_overrides: {}};
  const skip = (key) => { if (!e.recurrence_exdates.includes(key)) e.recurrence_exdates.push(key); };
  return {
    event: e,
    moveOccurrence: async (id, key, start_at, end_at) => { skip(key); e.recurrence_overrides[key] = {start_at, end_at}; return e; },
    changeOccurrence: async (id, key, patch) => { e.recurrence_overrides[key] = {...patch}; return e; },
    skipOccurrence: async (id, key) => { skip(key); return e; },
  };
}

test('skipping one occurrence hides it, also one that was moved or changed before', async () => {
  const cases = [
    ['a plain occurrence', async () => {}],
    ['a moved occurrence', (api, key) => api.moveOccurrence('ev1', key, key + 86400, key + 90000)],
    ['a changed occurrence', (api, key) => api.changeOccurrence('ev1', key, {title: 'Other'})],
  ];
  for (const [what, before] of cases) {
    const api = seriesStore(SERIES);
    const key = local(2024, 1, 15, 9, 30);
    await before(api, key);
    const occurrence = expandEvent(api.event, ...JAN).find((o) => o.key === key);
    assert.ok(occurrence, `${what}: shown before the skip`);
    await skipOccurrence(api, 'ev1', occurrence);
    const left = expandEvent(api.event, ...JAN);
    assert.equal(left.find((o) => o.key === key), undefined, `${what}: gone after the skip`);
    assert.equal(left.length, 4, `${what}: the other occurrences stay`);
  }
});
