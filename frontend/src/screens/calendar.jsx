// The calendar: a month or a week of events and task fires; creating, editing, moving and deleting
// an event, and moving, changing or skipping one occurrence of a recurring event.
import {useEffect, useState} from 'preact/hooks';
import {calendar, listen, tasks as tasksApi} from '../api.js';
import {ConfirmDialog, ErrorLine, Field, useAction, useFocusOnShow} from '../components.jsx';
import {REPEATS, eventRequest, expandEvent, groupFires, itemsOfDay, monthDays, repeatOf, skipOccurrence, taskFires,
  weekDays} from '../calendar-view.js';
import {EVENTS} from '../events.js';
import {t} from '../i18n.js';
import {view} from '../state.js';
import {localInputSeconds, secondsLocalInput} from '../task-view.js';
import {localDate} from '../civil-dates.js';
import {formatDay, formatWhen} from '../dates.js';

const clock = (seconds) => formatWhen(seconds, 'time');

// A task's fire is marked by a small clock drawn here, not by a character some fonts lack.
function ClockMark() {
  return (
    <svg class="fire-mark" viewBox="0 0 16 16" width="11" height="11" aria-hidden="true">
      <circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor" stroke-width="1.5" />
      <path d="M8 4.5V8l2.5 1.5" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" />
    </svg>
  );
}

function formOf(event, occurrence, day) {
  if (!event) {
    // The next full hour when the day is today, else nine in the morning.
    const nextHour = Math.ceil(Date.now() / 3600000) * 3600;
    const at = nextHour >= day.start && nextHour <= day.end ? nextHour : day.start + 9 * 3600;
    return {title: '', description: '', start: secondsLocalInput(at), end: secondsLocalInput(at + 3600), all_day: false,
      ...repeatOf(null), reminder_minutes: ''};
  }
  const start = occurrence ? occurrence.start : event.start_at;
  const end = occurrence ? occurrence.end : event.end_at;
  return {title: occurrence ? occurrence.title : event.title, description: event.description || '', start: secondsLocalInput(start),
    end: secondsLocalInput(end), all_day: !!event.all_day, ...repeatOf(event.recurrence_rule),
    reminder_minutes: Array.isArray(event.reminders) && event.reminders.length ? String(Math.floor(event.reminders[0] / 60)) : ''};
}

function EventFields({form, set, series}) {
  return (
    <>
      <Field id="event-title" label={t('cal.title')}>
        <input id="event-title" value={form.title} onInput={(e) => set('title', e.currentTarget.value)} />
      </Field>
      <div class="row">
        <Field id="event-start" label={t('cal.start')}>
          <input id="event-start" type="datetime-local" value={form.start} onInput={(e) => set('start', e.currentTarget.value)} />
        </Field>
        <Field id="event-end" label={t('cal.end')}>
          <input id="event-end" type="datetime-local" value={form.end} onInput={(e) => set('end', e.currentTarget.value)} />
        </Field>
      </div>
      {series ? (
        <>
          <label class="check"><input type="checkbox" id="event-all-day" checked={form.all_day}
            onChange={(e) => set('all_day', e.currentTarget.checked)} />{t('cal.all_day')}</label>
          <Field id="event-description" label={t('cal.description')}>
            <textarea id="event-description" rows="2" value={form.description} onInput={(e) => set('description', e.currentTarget.value)} />
          </Field>
          <div class="row">
            <label for="event-repeat">{t('cal.repeat')}</label>
            <select id="event-repeat" value={form.repeat} onChange={(e) => set('repeat', e.currentTarget.value)}>
              {REPEATS.map((r) => <option key={r} value={r}>{t(`cal.repeat_${r}`)}</option>)}
            </select>
            {form.repeat !== 'none' && form.repeat !== 'custom' ? (
              <>
                <label for="event-every">{t('cal.every')}</label>
                <input id="event-every" type="number" min="1" class="short" value={form.every} onInput={(e) => set('every', e.currentTarget.value)} />
              </>
            ) : null}
            {form.repeat === 'custom' ? (
              <input id="event-rule" aria-label={t('cal.rule')} value={form.custom} placeholder="FREQ=WEEKLY;BYDAY=MO,WE"
                onInput={(e) => set('custom', e.currentTarget.value)} />
            ) : null}
          </div>
          <div class="row">
            <label for="event-reminder">{t('cal.reminder')}</label>
            <input id="event-reminder" type="number" min="0" class="short" value={form.reminder_minutes}
              onInput={(e) => set('reminder_minutes', e.currentTarget.value)} />
          </div>
        </>
      ) : null}
    </>
  );
}

// The editor of a new event, of a one-shot event, or of one occurrence of a series (with the way
// to edit or delete the whole series).
function EventEditor({event, occurrence, day, onDone}) {
  const recurring = !!(event && event.recurrence_rule && occurrence);
  const [wholeSeries, setWholeSeries] = useState(!recurring);
  const [form, setForm] = useState(() => formOf(event, recurring ? occurrence : null, day));
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const [confirm, setConfirm] = useState(false);
  useFocusOnShow('event-title');
  const set = (key, value) => setForm({...form, [key]: value});
  const toSeries = () => { setWholeSeries(true); setForm(formOf(event, null, day)); };
  const saveSeries = () => run(async () => {
    const request = eventRequest(form, localInputSeconds);
    if (request.error) throw new Error(t(request.error));
    if (event) await calendar.update(event.id, request);
    else await calendar.create(request);
    onDone(true);
  });
  // One occurrence: new times alone move it; a new title changes it (with its times).
  const saveOccurrence = () => run(async () => {
    const start = localInputSeconds(form.start);
    const end = localInputSeconds(form.end);
    if (!form.title.trim()) throw new Error(t('cal.need_title'));
    if (start === null || end === null) throw new Error(t('cal.bad_time'));
    if (form.title.trim() === occurrence.title) await calendar.moveOccurrence(event.id, occurrence.key, start, end);
    else await calendar.changeOccurrence(event.id, occurrence.key, {title: form.title.trim(), start_at: start, end_at: end});
    onDone(true);
  });
  return (
    <div class="dialog-backdrop" onKeyDown={(e) => e.key === 'Escape' && onDone(false)}>
      <form class="dialog event-editor" role="dialog" aria-modal="true" aria-labelledby="event-editor-title"
        onSubmit={(e) => { e.preventDefault(); if (wholeSeries) saveSeries(); else saveOccurrence(); }}>
        <h2 id="event-editor-title">
          {!event ? t('cal.new_event') : wholeSeries ? (event.recurrence_rule ? t('cal.edit_series') : t('cal.edit_event')) : t('cal.edit_occurrence')}
        </h2>
        <EventFields form={form} set={set} series={wholeSeries} />
        <ErrorLine error={error} />
        <div class="actions">
          <button type="button" onClick={() => onDone(false)}>{t('common.cancel')}</button>
          {recurring && !wholeSeries ? (
            <>
              <button type="button" id="occurrence-skip" class="danger" disabled={busy}
                onClick={() => run(async () => { await skipOccurrence(calendar, event.id, occurrence); onDone(true); })}>
                {t('cal.skip_occurrence')}
              </button>
              <button type="button" id="occurrence-series" disabled={busy} onClick={toSeries}>{t('cal.edit_series')}</button>
            </>
          ) : null}
          {event && wholeSeries ? (
            <button type="button" id="event-delete" class="danger" disabled={busy} onClick={() => setConfirm(true)}>
              {event.recurrence_rule ? t('cal.delete_series') : t('ws.delete')}
            </button>
          ) : null}
          <button type="submit" class="primary" id="event-save" disabled={busy}>
            {!event ? t('common.create') : wholeSeries ? t('tasks.save') : t('cal.save_occurrence')}
          </button>
        </div>
      </form>
      {confirm ? (
        <ConfirmDialog text={t('cal.delete_confirm', {title: event.title})} confirmLabel={t('ws.delete')} onCancel={() => setConfirm(false)}
          onConfirm={async () => { await calendar.remove(event.id); setConfirm(false); onDone(true); }} />
      ) : null}
    </div>
  );
}

function Day({day, items, onPick, onNew, showMonth}) {
  const today = new Date();
  const isToday = day.y === today.getFullYear() && day.m === today.getMonth() + 1 && day.d === today.getDate();
  const key = `${day.y}-${String(day.m).padStart(2, '0')}-${String(day.d).padStart(2, '0')}`;
  return (
    <li class={'cal-day' + (day.inMonth || !showMonth ? '' : ' other-month') + (isToday ? ' today' : '')} data-day={key}>
      <button type="button" class="cal-date link small" title={t('cal.new_event')} onClick={() => onNew(day)}>
        {showMonth ? day.d : formatDay(day.y, day.m, day.d, 'dayShort')}
      </button>
      <ul class="cal-items">
        {items.map((i) => (
          <li key={`${i.kind}-${i.id}-${i.key ?? i.start}`}>
            {i.kind === 'event' ? (
              <button type="button" class={'cal-event' + (i.changed ? ' changed' : '')} data-event-id={i.id} data-key={i.key}
                title={`${i.allDay ? '' : `${clock(i.start)}–${clock(i.end)} `}${i.title}`} onClick={() => onPick(i)}>{i.allDay ? '' : `${clock(i.start)} `}{i.title}</button>
            ) : (
              <button type="button" class={'cal-fire' + (i.kind === 'run' ? ' past' : '')} data-task-id={i.id}
                title={`${i.title}: ${i.kind === 'run' ? t(`tasks.outcome_${i.outcome}`) : t('cal.task_fire')}`}
                onClick={() => { view.value = 'tasks'; }}>{clock(i.start)} <ClockMark /> {`${i.title}${i.count > 1 ? ` ×${i.count}` : ''}`}</button>
            )}
          </li>
        ))}
      </ul>
    </li>
  );
}

export function CalendarView() {
  const [mode, setMode] = useState('month');
  const [anchor, setAnchor] = useState(() => new Date());
  const [events, setEvents] = useState([]);
  const [taskList, setTaskList] = useState([]);
  const [runs, setRuns] = useState([]);
  const [error, setError] = useState(null);
  const [editing, setEditing] = useState(null);  // {event, occurrence, day}
  const days = mode === 'month' ? monthDays(anchor) : weekDays(anchor);
  const from = days[0].start;
  const to = days[days.length - 1].end;
  const load = () => Promise.all([calendar.inRange(from, to), tasksApi.list('active'), tasksApi.runsInRange(from, to)])
    .then(([e, tl, r]) => { setEvents(e || []); setTaskList(tl || []); setRuns(r || []); setError(null); }, setError);
  useEffect(() => { load(); }, [from, to]);
  useEffect(() => {
    const stops = [];
    try { stops.push(listen(EVENTS.eventsChanged, load), listen(EVENTS.tasksChanged, load)); } catch { /* no bridge */ }
    return () => stops.forEach((s) => s && s());
  }, [from, to]);
  const items = [
    ...events.flatMap((ev) => expandEvent(ev, from, to).map((o) => ({...o, kind: 'event', id: ev.id, allDay: ev.all_day, event: ev}))),
    ...taskFires(taskList, Math.max(from, Math.floor(Date.now() / 1000)), to).map((f) => ({kind: 'fire', id: f.taskId, title: f.title, start: f.at})),
    ...runs.map((r) => ({kind: 'run', id: r.task_id, title: r.title, start: r.fired_at, outcome: r.outcome_kind, key: r.id})),
  ].sort((a, b) => a.start - b.start);
  const step = (n) => setAnchor(mode === 'month' ? localDate(anchor.getFullYear(), anchor.getMonth() + n, 1)
    : localDate(anchor.getFullYear(), anchor.getMonth(), anchor.getDate() + 7 * n));
  const first = days[0];
  const last = days[days.length - 1];
  const heading = mode === 'month' ? formatDay(anchor.getFullYear(), anchor.getMonth() + 1, 1, 'month')
    : `${formatDay(first.y, first.m, first.d)} – ${formatDay(last.y, last.m, last.d)}`;
  const names = weekDays(new Date(2024, 0, 1)).map((d) => formatDay(d.y, d.m, d.d, 'weekdayShort'));
  return (
    <div class="page calendar" data-view="calendar" data-mode={mode}>
      <header class="view-head">
        <h1>{t('nav.calendar')}</h1>
        <button type="button" class="primary" id="event-new"
          onClick={() => setEditing({event: null, occurrence: null, day: days.find((d) => d.start <= Date.now() / 1000 && d.end >= Date.now() / 1000) || days[0]})}>
          {t('cal.new_event')}
        </button>
      </header>
      <div class="row cal-nav">
        <button type="button" id="cal-prev" aria-label={t('cal.previous')} onClick={() => step(-1)}>‹</button>
        <button type="button" id="cal-today" onClick={() => setAnchor(new Date())}>{t('cal.today')}</button>
        <button type="button" id="cal-next" aria-label={t('cal.next')} onClick={() => step(1)}>›</button>
        <strong class="cal-heading">{heading}</strong>
        <span class="cal-modes">
          <button type="button" id="cal-month" aria-pressed={mode === 'month' ? 'true' : 'false'} onClick={() => setMode('month')}>{t('cal.month')}</button>
          <button type="button" id="cal-week" aria-pressed={mode === 'week' ? 'true' : 'false'} onClick={() => setMode('week')}>{t('cal.week')}</button>
        </span>
      </div>
      <ErrorLine error={error} />
      {mode === 'month' ? <ul class="cal-names" aria-hidden="true">{names.map((n) => <li key={n}>{n}</li>)}</ul> : null}
      <ul class={'cal-grid ' + mode}>
        {days.map((day) => (
          <Day key={`${day.y}-${day.m}-${day.d}`} day={day} showMonth={mode === 'month'}
            items={groupFires(itemsOfDay(items, day))}
            onNew={(d) => setEditing({event: null, occurrence: null, day: d})}
            onPick={(i) => setEditing({event: i.event, occurrence: i, day})} />
        ))}
      </ul>
      {editing ? (
        <EventEditor key={editing.event ? `${editing.event.id}-${editing.occurrence && editing.occurrence.key}` : 'new'}
          event={editing.event} occurrence={editing.occurrence} day={editing.day}
          onDone={(changed) => { setEditing(null); if (changed) load(); }} />
      ) : null}
    </div>
  );
}
