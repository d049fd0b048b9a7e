// The tasks screen's logic: the form's schedules and notification policy as the store keeps them,
// the filters and the run history; and the scheduler's notices in the page.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {formatWhen} from '../src/dates.js';
import {EVENTS} from '../src/events.js';
import {FIRE_NOTICE_MS, followTaskNotices, noticeText} from '../src/task-notices.js';
import {filterTasks, localInputSeconds, newTaskRequest, nextAt, nextRun, notifyForm, notifyPolicy, runRows, scheduleFields,
  scheduleForm, secondsLocalInput, taskPatch} from '../src/task-view.js';

const local = (y, mo, d, h = 0, mi = 0) => Math.floor(new Date(y, mo - 1, d, h, mi).getTime() / 1000);
// Wednesday 3 January 2024, 10:00 local time.
const NOW = local(2024, 1, 3, 10, 0);

test('schedules: once, an interval and a calendar rule become the store\'s one-off or recurrent task', () => {
  const cases = [
    ['once at a local time', {kind: 'once', at: '2024-01-05T09:30'},
      {temporality: 'one_off', interval_seconds: null, next_fire_at: local(2024, 1, 5, 9, 30)}],
    ['every 90 minutes from a start', {kind: 'interval', every: '90', unit: 'minutes', start: '2024-01-03T11:00'},
      {temporality: 'recurrent', interval_seconds: 5400, next_fire_at: local(2024, 1, 3, 11, 0)}],
    ['every 2 days', {kind: 'interval', every: 2, unit: 'days', start: '2024-01-04T08:00'},
      {temporality: 'recurrent', interval_seconds: 172800, next_fire_at: local(2024, 1, 4, 8, 0)}],
    ['daily at a time still ahead today', {kind: 'rule', every: 1, freq: 'daily', time: '18:00'},
      {temporality: 'recurrent', interval_seconds: 86400, next_fire_at: local(2024, 1, 3, 18, 0)}],
    ['daily at a time already past: tomorrow', {kind: 'rule', every: 1, freq: 'daily', time: '09:00'},
      {temporality: 'recurrent', interval_seconds: 86400, next_fire_at: local(2024, 1, 4, 9, 0)}],
    ['every second Monday at 9', {kind: 'rule', every: 2, freq: 'weekly', time: '09:00', weekday: 1},
      {temporality: 'recurrent', interval_seconds: 1209600, next_fire_at: local(2024, 1, 8, 9, 0)}],
    ['weekly on today\'s weekday, time past: next week', {kind: 'rule', every: 1, freq: 'weekly', time: '09:59', weekday: 3},
      {temporality: 'recurrent', interval_seconds: 604800, next_fire_at: local(2024, 1, 10, 9, 59)}],
    ['no date', {kind: 'once', at: ''}, {error: 'tasks.bad_time'}],
    ['an interval of zero', {kind: 'interval', every: 0, unit: 'hours', start: '2024-01-03T11:00'}, {error: 'tasks.bad_every'}],
    ['a fractional interval', {kind: 'interval', every: '1.5', unit: 'hours', start: '2024-01-03T11:00'}, {error: 'tasks.bad_every'}],
    ['a time that does not read', {kind: 'rule', every: 1, freq: 'daily', time: '25:00'}, {error: 'tasks.bad_time'}],
  ];
  for (const [what, form, expected] of cases) assert.deepEqual(scheduleFields(form, NOW), expected, what);
});

test('a stored task opens in the form as it was kept', () => {
  const cases = [
    [{temporality: 'one_off', next_fire_at: local(2024, 2, 1, 7, 5)}, {kind: 'once', at: '2024-02-01T07:05'}],
    [{temporality: 'recurrent', interval_seconds: 172800, next_fire_at: NOW}, {kind: 'interval', every: 2, unit: 'days'}],
    [{temporality: 'recurrent', interval_seconds: 5400, next_fire_at: NOW}, {kind: 'interval', every: 90, unit: 'minutes'}],
    [{temporality: 'recurrent', interval_seconds: 7200, next_fire_at: NOW}, {kind: 'interval', every: 2, unit: 'hours'}],
  ];
  for (const [task, expected] of cases) {
    const form = scheduleForm(task, NOW);
    for (const [key, value] of Object.entries(expected)) assert.equal(form[key], value, `${JSON.stringify(task)}: ${key}`);
    assert.deepEqual(scheduleFields(form, NOW).next_fire_at, task.next_fire_at, 'saved unchanged, the task keeps its time');
  }
  assert.equal(secondsLocalInput(localInputSeconds('2024-03-09T23:59')), '2024-03-09T23:59');
  assert.equal(nextAt('07:00', local(2024, 1, 3, 7, 0)), local(2024, 1, 4, 7, 0), 'the exact time now is not "after now"');
});

test('the notification policy: the store\'s defaults, a reminder in minutes, a bad reminder refused', () => {
  assert.deepEqual(notifyForm(null), {on_fire: true, on_failure: true, on_completion: true, on_action_needed: false,
    reminder_minutes: '', sound: 'inherit'});
  assert.deepEqual(notifyPolicy({...notifyForm(null), reminder_minutes: '15', sound: 'off'}), {on_fire: true, on_failure: true,
    on_completion: true, on_action_needed: false, reminder_before_seconds: 900, sound: 'off'});
  assert.equal(notifyPolicy(notifyForm(null)).reminder_before_seconds, null, 'empty: no reminder');
  assert.deepEqual(notifyPolicy({...notifyForm(null), reminder_minutes: '-5'}), {error: 'tasks.bad_reminder'});
  const kept = {on_fire: false, on_failure: true, on_completion: false, on_action_needed: true, reminder_before_seconds: 600, sound: 'on'};
  assert.deepEqual(notifyPolicy(notifyForm(kept)), kept, 'a stored policy comes back as it was');
});

const FORM = {title: '  Morning digest ', instructions: 'Summarise the news.', agents: ['scribe', 'veska'],
  schedule: {kind: 'interval', every: 1, unit: 'days', start: '2024-01-04T07:00'}, notify: notifyForm(null)};

test('the task form: a NewTask the store takes, a patch that clears the interval of a one-off, and its refusals', () => {
  assert.deepEqual(newTaskRequest(FORM, NOW), {title: 'Morning digest', description: 'Summarise the news.', temporality: 'recurrent',
    interval_seconds: 86400, next_fire_at: local(2024, 1, 4, 7, 0), always_allow: false,
    assignments: [{agentname: 'scribe', role: ''}, {agentname: 'veska', role: ''}], notify_policy: notifyPolicy(FORM.notify)});
  const once = newTaskRequest({...FORM, schedule: {kind: 'once', at: '2024-01-04T07:00'}}, NOW);
  assert.ok(!('interval_seconds' in once), 'a new one-off carries no interval');
  const patch = taskPatch({...FORM, schedule: {kind: 'once', at: '2024-01-04T07:00'}}, NOW);
  assert.equal(patch.temporality, 'one_off');
  assert.equal(patch.interval_seconds, null, 'a task made one-off loses its interval');
  const cases = [['no title', {...FORM, title: '  '}, 'tasks.need_title'], ['no agent', {...FORM, agents: []}, 'tasks.need_agent'],
    ['a bad schedule', {...FORM, schedule: {kind: 'once', at: 'soon'}}, 'tasks.bad_time'],
    ['a bad reminder', {...FORM, notify: {...FORM.notify, reminder_minutes: 'x'}}, 'tasks.bad_reminder']];
  for (const [what, form, error] of cases) {
    assert.deepEqual(newTaskRequest(form, NOW), {error}, what);
    assert.deepEqual(taskPatch(form, NOW), {error}, what);
  }
});

test('the list by agent, and the run history with runs in flight', () => {
  const list = [{id: 'a', assignments: [{agentname: 'scribe'}]}, {id: 'b', assignments: [{agentname: 'veska'}, {agentname: 'scribe'}]},
    {id: 'c', assignments: []}];
  assert.deepEqual(filterTasks(list, 'scribe').map((x) => x.id), ['a', 'b']);
  assert.deepEqual(filterTasks(list, '').map((x) => x.id), ['a', 'b', 'c']);
  assert.deepEqual(filterTasks(null, 'x'), []);
  assert.deepEqual(runRows([{id: 'r2', fired_at: 20, outcome_kind: null, finished_at: null},
    {id: 'r1', fired_at: 10, outcome_kind: 'failed', outcome_reason: 'provider down', finished_at: 12}]), [
    {id: 'r2', firedAt: 20, finishedAt: null, outcome: 'in_flight', reason: null},
    {id: 'r1', firedAt: 10, finishedAt: 12, outcome: 'failed', reason: 'provider down'}]);
});

const T = (key, values) => `${key}${values ? ' ' + JSON.stringify(values) : ''}`;

test('the scheduler\'s notices: reminders, fires (late ones say so), the digest only when something was missed', () => {
  const at = 1700000000;
  const time = formatWhen(at);
  const cases = [
    [EVENTS.taskReminder, {kind: 'task_reminder', task_id: 't', title: 'Backup', next_fire_at: at, reminder_before_seconds: 600},
      T('notice.task_reminder', {title: 'Backup', time})],
    [EVENTS.eventReminder, {kind: 'event_reminder', event_id: 'e', title: 'Stand-up', start_at: at, offset: 300},
      T('notice.event_reminder', {title: 'Stand-up', time})],
    [EVENTS.taskFire, {task_id: 't', run_id: 'r', title: 'Backup', late: false}, T('notice.task_fire', {title: 'Backup'})],
    [EVENTS.taskFire, {task_id: 't', run_id: 'r', title: 'Backup', late: true, scheduled_at: at}, T('notice.task_fire_late', {title: 'Backup', time})],
    [EVENTS.missedFiresDigest, {late_fires: 1, clean_fires: 1, expired: 1, items: [{title: 'A', kind: 'late'}, {title: 'B', kind: 'clean'},
      {title: 'C', kind: 'expired'}]}, `${T('notice.digest', {late: 1, expired: 1})} “A”, “C”`],
    [EVENTS.missedFiresDigest, {late_fires: 0, clean_fires: 2, expired: 0, items: []}, null],
    [EVENTS.taskFire, null, null],
  ];
  for (const [event, payload, expected] of cases) assert.equal(noticeText(event, payload, T), expected, `${event} ${JSON.stringify(payload)}`);
});

test('the notices follow the events: the digest once, a fire muted by its task\'s policy', async () => {
  const handlers = new Map();
  const listen = (event, fn) => { handlers.set(event, fn); return () => handlers.delete(event); };
  const shown = [];
  const policies = {quiet: {on_fire: false}, loud: {on_fire: true}};
  const held = [];
  const stop = followTaskNotices(listen, (text, options) => { shown.push(text); held.push(options.timeout ?? null); }, T, async (id) => {
    if (id === 'gone') throw new Error('task gone not found');
    return policies[id];
  });
  const digest = {late_fires: 1, expired: 0, items: [{title: 'A', kind: 'late'}]};
  await handlers.get(EVENTS.missedFiresDigest)(digest);
  await handlers.get(EVENTS.missedFiresDigest)(digest);
  await handlers.get(EVENTS.taskFire)({task_id: 'quiet', title: 'Q'});
  await handlers.get(EVENTS.taskFire)({task_id: 'loud', title: 'L'});
  await handlers.get(EVENTS.taskFire)({task_id: 'gone', title: 'G'});
  assert.deepEqual(shown, [`${T('notice.digest', {late: 1, expired: 0})} “A”`, T('notice.task_fire', {title: 'L'}),
    T('notice.task_fire', {title: 'G'})]);
  assert.deepEqual(held, [null, FIRE_NOTICE_MS, FIRE_NOTICE_MS], 'the digest waits for the user, a start goes by itself');
  stop();
  assert.equal(handlers.size, 0, 'stopping removes every listener');
});

test('reminders and the starts the policy lets through also go to the desktop, whose failure the page ignores', async () => {
  const handlers = new Map();
  const listen = (event, fn) => { handlers.set(event, fn); return () => handlers.delete(event); };
  const shown = [];
  const desktop = [];
  let refuse = false;
  followTaskNotices(listen, (text) => shown.push(text), T, async (id) => ({quiet: {on_fire: false}})[id] ?? null,
    async (title, body) => { desktop.push([title, body]); if (refuse) throw new Error('no bus'); });
  const at = 1700000000;
  const time = formatWhen(at);
  await handlers.get(EVENTS.taskReminder)({task_id: 't', title: 'Backup', next_fire_at: at});
  await handlers.get(EVENTS.eventReminder)({event_id: 'e', title: 'Stand-up', start_at: at});
  await handlers.get(EVENTS.taskFire)({task_id: 'quiet', title: 'Q'});
  await handlers.get(EVENTS.taskFire)({task_id: 'loud', title: 'L', late: true, scheduled_at: at});
  await handlers.get(EVENTS.missedFiresDigest)({late_fires: 1, expired: 0, items: []});
  refuse = true;
  await handlers.get(EVENTS.taskFire)({task_id: 'loud', title: 'M'});
  await handlers.get(EVENTS.taskReminder)({task_id: 't', title: 'After', next_fire_at: at});
  assert.deepEqual(desktop, [
    [T('notice.os_task_reminder'), T('notice.task_reminder', {title: 'Backup', time})],
    [T('notice.os_event_reminder'), T('notice.event_reminder', {title: 'Stand-up', time})],
    [T('notice.os_task_fire'), T('notice.task_fire_late', {title: 'L', time})],
    [T('notice.os_task_fire'), T('notice.task_fire', {title: 'M'})],
    [T('notice.os_task_reminder'), T('notice.task_reminder', {title: 'After', time})],
  ], 'a muted start and the digest stay off the desktop');
  assert.deepEqual(shown.slice(-2), [T('notice.task_fire', {title: 'M'}), T('notice.task_reminder', {title: 'After', time})],
    'a refused desktop notification leaves the page notices as they were');
});

test('the next run in words: its time, or why there is none', () => {
  const cases = [
    ['a time ahead', {temporality: 'one_off', next_fire_at: NOW + 60, run_count: 0}, {key: 'tasks.next', at: NOW + 60}],
    ['a one-time task after "Run now"', {temporality: 'one_off', next_fire_at: null, run_count: 1}, {key: 'tasks.next_ran_once', at: null}],
    ['a one-time task never run and without a time', {temporality: 'one_off', next_fire_at: null, run_count: 0}, {key: 'tasks.next_unscheduled', at: null}],
    ['a recurrent task without a time', {temporality: 'recurrent', interval_seconds: 3600, run_count: 4}, {key: 'tasks.next_unscheduled', at: null}],
  ];
  for (const [what, task, want] of cases) assert.deepEqual(nextRun(task), want, what);
});
