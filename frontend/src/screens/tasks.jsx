// Tasks: the user's tasks with filters by agent and status; creating and editing one (title,
// instructions, agents, schedule, notifications); pausing, resuming, deleting and running it now;
// and each task's run history with its outcome, time and the session it runs in.
import {useEffect, useState} from 'preact/hooks';
import {listen, tasks as tasksApi} from '../api.js';
import {ConfirmDialog, ErrorLine, Field, useAction, useFocusOnShow} from '../components.jsx';
import {agentName} from '../data.js';
import {formatDay, formatWhen} from '../dates.js';
import {EVENTS} from '../events.js';
import {t} from '../i18n.js';
import {agentList, selectedSession, view} from '../state.js';
import {STATUSES, filterTasks, newTaskRequest, nextRun, notifyForm, runRows, scheduleForm, taskPatch} from '../task-view.js';

const nowSeconds = () => Math.floor(Date.now() / 1000);
const timeText = (seconds) => (Number.isInteger(seconds) ? formatWhen(seconds) : '—');

// When a task runs next, in words when it has no time.
function nextText(task) {
  const next = nextRun(task);
  return next.at === null ? t(next.key) : t(next.key, {time: timeText(next.at)});
}

// A task's schedule in words.
function scheduleText(task) {
  if (task.temporality === 'recurrent' && Number.isInteger(task.interval_seconds)) {
    const s = task.interval_seconds;
    const [n, unit] = s % 604800 === 0 ? [s / 604800, 'weeks'] : s % 86400 === 0 ? [s / 86400, 'days']
      : s % 3600 === 0 ? [s / 3600, 'hours'] : [Math.round(s / 60), 'minutes'];
    return n === 1 ? t(`tasks.every_one_${unit}`) : t('tasks.every', {n, unit: t(`tasks.unit_${unit}`)});
  }
  return t('tasks.once');
}

// Opens the session a task runs in, with the task's first agent.
function openSession(task) {
  if (!task.session_id) return;
  const agent = task.assignments && task.assignments[0] ? task.assignments[0].agentname : null;
  selectedSession.value = {session_id: task.session_id, agentname: agent, label: task.title};
  view.value = 'session';
}

function emptyForm() {
  return {title: '', instructions: '', agents: agentList.value.length ? [agentList.value[0].agentname] : [],
    schedule: scheduleForm(null, nowSeconds()), notify: notifyForm(null)};
}

function formOf(task) {
  return {title: task.title, instructions: task.description,
    agents: (task.assignments || []).map((a) => a.agentname), schedule: scheduleForm(task, nowSeconds()),
    notify: notifyForm(task.notify_policy)};
}

function TaskForm({task, onDone}) {
  const [form, setForm] = useState(() => (task ? formOf(task) : emptyForm()));
  useFocusOnShow('task-title');
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const set = (key, value) => setForm({...form, [key]: value});
  const setSchedule = (key, value) => setForm({...form, schedule: {...form.schedule, [key]: value}});
  const setNotify = (key, value) => setForm({...form, notify: {...form.notify, [key]: value}});
  const s = form.schedule;
  const n = form.notify;
  const submit = (e) => {
    e.preventDefault();
    run(async () => {
      const request = task ? taskPatch(form, nowSeconds()) : newTaskRequest(form, nowSeconds());
      if (request.error) throw new Error(t(request.error));
      const stored = task ? await tasksApi.patch(task.id, request) : await tasksApi.create(request);
      onDone(stored);
    });
  };
  const toggleAgent = (name, on) => set('agents', on ? [...form.agents.filter((a) => a !== name), name] : form.agents.filter((a) => a !== name));
  return (
    <form class="inline-form task-form" onSubmit={submit} aria-labelledby="task-form-title">
      <h2 id="task-form-title">{task ? t('tasks.edit') : t('tasks.new')}</h2>
      <Field id="task-title" label={t('tasks.title')}>
        <input id="task-title" value={form.title} required onInput={(e) => set('title', e.currentTarget.value)} />
      </Field>
      <Field id="task-instructions" label={t('tasks.instructions')}>
        <textarea id="task-instructions" rows="3" value={form.instructions} onInput={(e) => set('instructions', e.currentTarget.value)} />
      </Field>
      <fieldset class="task-agents">
        <legend>{t('tasks.agents')}</legend>
        {agentList.value.map((a) => (
          <label key={a.agentname} class="check">
            <input type="checkbox" value={a.agentname} checked={form.agents.includes(a.agentname)}
              onChange={(e) => toggleAgent(a.agentname, e.currentTarget.checked)} />
            {a.display_name || a.agentname}
          </label>
        ))}
      </fieldset>
      <fieldset class="task-schedule">
        <legend>{t('tasks.schedule')}</legend>
        <div class="row">
          {['once', 'interval', 'rule'].map((kind) => (
            <label key={kind} class="check">
              <input type="radio" name="task-kind" value={kind} checked={s.kind === kind} onChange={() => setSchedule('kind', kind)} />
              {t(`tasks.kind_${kind}`)}
            </label>
          ))}
        </div>
        {s.kind === 'once' ? (
          <Field id="task-at" label={t('tasks.at')}>
            <input id="task-at" type="datetime-local" value={s.at} onInput={(e) => setSchedule('at', e.currentTarget.value)} />
          </Field>
        ) : null}
        {s.kind !== 'once' ? (
          <div class="row">
            <label for="task-every">{t('tasks.every_label')}</label>
            <input id="task-every" type="number" min="1" value={s.every} class="short" onInput={(e) => setSchedule('every', e.currentTarget.value)} />
            {s.kind === 'interval' ? (
              <select id="task-unit" aria-label={t('tasks.unit')} value={s.unit} onChange={(e) => setSchedule('unit', e.currentTarget.value)}>
                {['minutes', 'hours', 'days'].map((u) => <option key={u} value={u}>{t(`tasks.unit_${u}`)}</option>)}
              </select>
            ) : (
              <select id="task-freq" aria-label={t('tasks.unit')} value={s.freq} onChange={(e) => setSchedule('freq', e.currentTarget.value)}>
                <option value="daily">{t('tasks.unit_days')}</option>
                <option value="weekly">{t('tasks.unit_weeks')}</option>
              </select>
            )}
          </div>
        ) : null}
        {s.kind === 'interval' ? (
          <Field id="task-start" label={t('tasks.first_at')}>
            <input id="task-start" type="datetime-local" value={s.start} onInput={(e) => setSchedule('start', e.currentTarget.value)} />
          </Field>
        ) : null}
        {s.kind === 'rule' ? (
          <div class="row">
            {s.freq === 'weekly' ? (
              <select id="task-weekday" aria-label={t('tasks.weekday')} value={String(s.weekday)}
                onChange={(e) => setSchedule('weekday', Number(e.currentTarget.value))}>
                {[1, 2, 3, 4, 5, 6, 0].map((d) => (
                  <option key={d} value={String(d)}>{formatDay(2024, 1, d === 0 ? 7 : d, 'weekday')}</option>
                ))}
              </select>
            ) : null}
            <label for="task-time">{t('tasks.time')}</label>
            <input id="task-time" type="time" value={s.time} onInput={(e) => setSchedule('time', e.currentTarget.value)} />
          </div>
        ) : null}
      </fieldset>
      <fieldset class="task-notify">
        <legend>{t('tasks.notify')}</legend>
        {['on_fire', 'on_completion', 'on_failure', 'on_action_needed'].map((key) => (
          <label key={key} class="check">
            <input type="checkbox" checked={!!n[key]} onChange={(e) => setNotify(key, e.currentTarget.checked)} />
            {t(`tasks.notify_${key}`)}
          </label>
        ))}
        <div class="row">
          <label for="task-reminder">{t('tasks.reminder')}</label>
          <input id="task-reminder" type="number" min="0" class="short" value={n.reminder_minutes}
            onInput={(e) => setNotify('reminder_minutes', e.currentTarget.value)} />
          <label for="task-sound">{t('tasks.sound')}</label>
          <select id="task-sound" value={n.sound} onChange={(e) => setNotify('sound', e.currentTarget.value)}>
            {['inherit', 'on', 'off'].map((v) => <option key={v} value={v}>{t(`tasks.sound_${v}`)}</option>)}
          </select>
        </div>
      </fieldset>
      <ErrorLine error={error} />
      <div class="actions">
        <button type="button" onClick={() => onDone(null)}>{t('common.cancel')}</button>
        <button type="submit" class="primary" id="task-save" disabled={busy}>{task ? t('tasks.save') : t('common.create')}</button>
      </div>
    </form>
  );
}

function RunHistory({task}) {
  const [rows, setRows] = useState(null);
  const [error, setError] = useState(null);
  useEffect(() => {
    let live = true;
    tasksApi.runs(task.id).then((runs) => live && setRows(runRows(runs)), (e) => live && setError(e));
    return () => { live = false; };
  }, [task.id, task.run_count, task.updated_at, task.last_outcome_kind]);
  return (
    <div class="task-runs">
      <h4>{t('tasks.runs')}</h4>
      <ErrorLine error={error} />
      {rows && !rows.length ? <p class="muted small">{t('tasks.no_runs')}</p> : null}
      {rows && rows.length ? (
        <ul class="run-list">
          {rows.map((r) => (
            <li key={r.id} class={'run outcome-' + r.outcome} data-outcome={r.outcome}>
              <span class="run-time">{timeText(r.firedAt)}</span>
              <span class="run-outcome">{t(`tasks.outcome_${r.outcome}`)}</span>
              {r.finishedAt ? <span class="muted small">{t('tasks.finished', {time: timeText(r.finishedAt)})}</span> : null}
              {r.reason ? <span class="muted small run-reason">{r.reason}</span> : null}
              {task.session_id ? (
                <button type="button" class="link small run-session" onClick={() => openSession(task)}>{t('tasks.open_session')}</button>
              ) : null}
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}

function TaskCard({task, onEdit, onChanged}) {
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const [confirm, setConfirm] = useState(false);
  const [open, setOpen] = useState(false);
  const names = (task.assignments || []).map((a) => agentName(a.agentname)).join(', ') || t('tasks.no_agent');
  const act = (fn) => run(async () => { await fn(); onChanged(); });
  return (
    <li class={'task-card status-' + task.status} data-task-id={task.id} data-status={task.status}>
      <div class="task-head">
        <strong class="task-title">{task.title}</strong>
        <span class="badge small task-status">{t(`tasks.status_${task.status}`)}</span>
      </div>
      <p class="muted small">
        {names} · {scheduleText(task)} · <span class="task-next">{nextText(task)}</span> · {t('tasks.run_count', {n: task.run_count})}
      </p>
      {task.description ? <p class="task-instructions small">{task.description}</p> : null}
      <div class="actions">
        {task.status === 'active' ? (
          <button type="button" class="task-pause" disabled={busy} onClick={() => act(() => tasksApi.setStatus(task.id, 'paused'))}>{t('tasks.pause')}</button>
        ) : null}
        {task.status === 'paused' ? (
          <button type="button" class="task-resume" disabled={busy} onClick={() => act(() => tasksApi.setStatus(task.id, 'active'))}>{t('tasks.resume')}</button>
        ) : null}
        <button type="button" class="task-run-now" disabled={busy || task.status !== 'active'} title={task.status !== 'active' ? t('tasks.run_needs_active') : ''}
          onClick={() => act(async () => { await tasksApi.runNow(task.id); setOpen(true); })}>{t('tasks.run_now')}</button>
        <button type="button" class="task-edit" disabled={busy} onClick={() => onEdit(task)}>{t('tasks.edit')}</button>
        <button type="button" class="link task-history" aria-expanded={open ? 'true' : 'false'} onClick={() => setOpen(!open)}>
          {open ? t('tasks.hide_runs') : t('tasks.runs')}
        </button>
        <button type="button" class="danger task-delete" disabled={busy} onClick={() => setConfirm(true)}>{t('ws.delete')}</button>
      </div>
      <ErrorLine error={error} />
      {open ? <RunHistory task={task} /> : null}
      {confirm ? (
        <ConfirmDialog text={t('tasks.delete_confirm', {title: task.title})} confirmLabel={t('ws.delete')} onCancel={() => setConfirm(false)}
          onConfirm={async () => { await tasksApi.remove(task.id); setConfirm(false); onChanged(); }} />
      ) : null}
    </li>
  );
}

export function TasksView() {
  const [list, setList] = useState(null);
  const [status, setStatus] = useState('');
  const [agent, setAgent] = useState('');
  const [error, setError] = useState(null);
  const [editing, setEditing] = useState(null);  // null | 'new' | a task
  const load = () => tasksApi.list(status || null).then((l) => { setList(Array.isArray(l) ? l : []); setError(null); }, setError);
  useEffect(() => { load(); }, [status]);
  // Every change, made here, by an agent or by the scheduler, is announced: the list follows it.
  useEffect(() => {
    try { return listen(EVENTS.tasksChanged, () => { load(); }); } catch { return undefined; }
  }, [status]);
  const shown = filterTasks(list, agent);
  return (
    <div class="page tasks" data-view="tasks">
      <header class="view-head">
        <h1>{t('tasks.heading')}</h1>
        <button type="button" class="primary" id="task-new" onClick={() => setEditing('new')}>{t('tasks.new')}</button>
      </header>
      <div class="row task-filters">
        <label for="task-filter-agent">{t('tasks.filter_agent')}</label>
        <select id="task-filter-agent" value={agent} onChange={(e) => setAgent(e.currentTarget.value)}>
          <option value="">{t('tasks.all')}</option>
          {agentList.value.map((a) => <option key={a.agentname} value={a.agentname}>{a.display_name || a.agentname}</option>)}
        </select>
        <label for="task-filter-status">{t('tasks.filter_status')}</label>
        <select id="task-filter-status" value={status} onChange={(e) => setStatus(e.currentTarget.value)}>
          <option value="">{t('tasks.all')}</option>
          {STATUSES.map((s) => <option key={s} value={s}>{t(`tasks.status_${s}`)}</option>)}
        </select>
      </div>
      {editing ? (
        <TaskForm key={editing === 'new' ? 'new' : editing.id} task={editing === 'new' ? null : editing}
          onDone={(stored) => { setEditing(null); if (stored) load(); }} />
      ) : null}
      <ErrorLine error={error} />
      {list && !shown.length ? <p class="muted tasks-empty">{t('tasks.none')}</p> : null}
      <ul class="task-list">
        {shown.map((task) => <TaskCard key={task.id} task={task} onEdit={setEditing} onChanged={load} />)}
      </ul>
    </div>
  );
}
