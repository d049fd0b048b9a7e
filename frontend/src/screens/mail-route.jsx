// Arriving mail in the window: the page follows the mail add-on's events from the main frame on,
// hands each new mail of an account on duty to its agent (mail-route.js), and asks the user here
// when the decision leaves the pick among the candidates to them. The mail's words are text only.
import {signal} from '@preact/signals';
import {listen} from '../api.js';
import {agentName, sessionList} from '../data.js';
import {EVENTS} from '../events.js';
import {t} from '../i18n.js';
import {createMailRouter} from '../mail-route.js';
import {agentList, announce, notify, screen, selectedSession, view} from '../state.js';

// The questions open in the window: {id, mail, candidates, passed, choose, dismiss}.
export const dutyPicks = signal([]);

function storage() {
  try { return typeof sessionStorage !== 'undefined' ? sessionStorage : null; } catch { return null; }
}

const shown = (values) => (values && values.agent ? {...values, agent: agentName(values.agent)} : values);

// Called whenever the main frame comes up (after each sign-in): the mail that arrived while the
// window was locked is caught up then, from what the bridge kept.
let router = null;
export function followMailRoute(subscribe = listen) {
  if (router) {
    router.catchUp();
    return router;
  }
  router = createMailRouter({
    agents: () => agentList.value,
    notify: (kind, key, values) => (kind === 'error' ? notify(t(key, shown(values))) : announce(t(key, shown(values)))),
    pick: (question) => { dutyPicks.value = [...dutyPicks.value, question]; },
    opened: (summary, {created, focus}) => {
      if (created) sessionList.apply({kind: 'created', session_id: summary.session_id, session: summary});
      if (focus) { selectedSession.value = summary; view.value = 'session'; }
    },
    storage: storage(),
  });
  subscribe(EVENTS.mailEvent, (frame) => { if (screen.value === 'main') router.handleEvent(frame); });
  router.catchUp();
  return router;
}

function close(question) {
  dutyPicks.value = dutyPicks.value.filter((q) => q.id !== question.id);
}

function subjectOf(mail) {
  return mail.subject === null || mail.subject === '' ? '—' : mail.subject;
}

export function DutyPicks() {
  const open = dutyPicks.value;
  if (!open.length) return null;
  return (
    <div class="duty-picks" aria-live="polite">
      {open.map((q) => (
        <section class="duty-pick" key={q.id} data-pick={q.id} role="dialog" aria-labelledby={`duty-pick-${q.id}`}>
          <h2 id={`duty-pick-${q.id}`}>{t('route.pick_title')}</h2>
          <p class="small">{t('route.pick_mail', {from: q.mail.from || '?', account: q.mail.accountId, subject: subjectOf(q.mail)})}</p>
          {q.passed.length ? <p class="muted small">{t('route.pick_passed', {agents: q.passed.map(agentName).join(', ')})}</p> : null}
          <div class="actions">
            {q.candidates.map((a) => (
              <button type="button" class="duty-pick-agent" data-agent={a} key={a}
                onClick={() => { close(q); q.choose(a); }}>{t('route.pick_agent', {agent: agentName(a)})}</button>
            ))}
            <button type="button" class="duty-pick-leave" onClick={() => { close(q); q.dismiss(); }}>{t('route.pick_leave')}</button>
          </div>
        </section>
      ))}
    </div>
  );
}
