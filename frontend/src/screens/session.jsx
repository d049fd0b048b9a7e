// One chat session: its newest page of messages first, older pages loaded while scrolling up
// (never the whole session), messages as sanitised Markdown with highlighted code, thinking
// folded, tool calls as cards, usage and cost per answer; the composer with its streamed answer
// and stop; rename, archive, move to a workspace, truncate from a message, delete.
import {taskAuthor} from '../task-runs.js';
import {useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState} from 'preact/hooks';
import {call, chat, listen, media, providers, sessions} from '../api.js';
import {answerSegments, awaitingCall, composerKey, forgetRun, noteLocalRuntime, runOf, stopWaiting} from '../chat.js';
import {chatPrintHtml, desktop} from '../desktop.js';
import {EVENTS} from '../events.js';
import {ConfirmDialog, ErrorLine, useAction} from '../components.jsx';
import {t} from '../i18n.js';
import {markdown, markdownReady} from '../lazy-markdown.js';
import {answerCost, formatCost, formatPrice} from '../models.js';
import {pricingOf} from '../pricing.js';
import {StreamPainter} from '../stream-paint.js';
import {RUN_TOOLS, runStatus, statusText} from '../run-cards.js';
import {argsOf, callOutcome, callView, cardKey, cardOpen, fillToolDetail, parsedResult, rememberCard, toolTitle} from '../tool-view.js';
import {toolDescription} from '../tools.js';
import {SessionFiles} from './folders.jsx';
import {OfficeCardLine, OfficePills} from './office.jsx';
import {withReference} from '../office.js';
import {CallControls} from './voice-call.jsx';
import {DevicePanel, useDeviceWanted} from './device-panel.jsx';
import {ReadAloudButton} from './read-aloud.jsx';
import {ProposalCards} from './proposal-cards.jsx';
import {sendTurn, stopTurn} from '../turn.js';
import {notify, selectedAgent, view, workspaceList} from '../state.js';
import {agentName, sessionList} from '../data.js';
import {isShortcut, shortcutHint, shortcutLabel} from '../shortcuts.js';
import {cutPlan, failureKind, isKeyProblem, isStopMarker, questionOf, withSameSecondLoaded} from '../turn-outcome.js';
import {agentTab} from '../agent-sections.js';
import {MAIL_CARD_KINDS} from '../mail-tools.js';
import {takenNames} from '../attachments.js';
import {AttachButton, MessageAttachments, PendingChips, restorePending, usePendingAttachments} from './attach.jsx';
import {DutyOutcomeLine} from './mail-duty.jsx';
import {takeSessionClick} from '../session-click.js';

const PAGE = 50;

const DENIAL_TEXTS = {scope: 'tool.denied_scope', kernel: 'tool.denied_kernel', unbound: 'tool.denied_unbound',
  token: 'tool.denied_token'};

// The texts of a tool card's detail (tool-view.js).
function toolTexts() {
  return {
    path: t('tool.path'),
    code: (fenced) => markdown(fenced),
    denied: (kind, path) => t(DENIAL_TEXTS[kind] || DENIAL_TEXTS.scope, {path}),
    whole: t('tool.whole'),
    unchanged: (n) => t('tool.unchanged', {n}),
    more: (n) => t('tool.more', {n}),
    git: {
      staged: t('git.staged'), unstaged: t('git.unstaged'), untracked: t('git.untracked'), clean: t('git.clean'),
      committed: (hash) => t('git.committed', {hash}), amended: (hash) => t('git.amended', {hash}), added: t('git.added'),
      checkedOut: (branch) => t('git.checked_out', {branch}), created: (branch) => t('git.created', {branch}),
      noCommits: t('git.no_commits'), noDiff: t('git.no_diff'),
    },
    web: {none: t('web.none'), address: t('web.address'), finalAddress: t('web.final_address'), length: (n) => t('web.length', {n}),
      refused: (address, why) => t('web.refused', {address, why})},
    asked: {app: t('desktop.asked_app'), window: t('desktop.asked_window'), file: t('desktop.asked_file'),
      files: t('desktop.asked_files'), url: t('desktop.asked_url'), workspace: t('desktop.asked_workspace'),
      ...Object.fromEntries(MAIL_CARD_KINDS.map((k) => [`mail_${k}`, t(`mail.card_${k}`)]))},
    image: (path) => media.imageDataUrl(path),
    imageAlt: t('desktop.capture'),
    imageFailed: t('desktop.capture_failed'),
    recall: {none: t('recall.none'), lane: (lane) => (['lexical', 'vector', 'entity'].includes(lane) ? t('recall.' + lane) : lane)},
    media: {prompt: (prompt) => t('mediacard.prompt', {prompt}), alt: (prompt) => t('mediacard.alt', {prompt}),
      price: (value, unit) => t(MEDIA_PRICE_KEYS[unit], {price: formatPrice(value)}), priceUnknown: t('mediacard.price_unknown'),
      saved: (path) => t('mediacard.saved', {path}), file: t('mediacard.file'),
      open: (path) => { call('desktop_open_default_app', {path}).catch(() => {}); }},
  };
}

// A card's title in words (toolTitle's).
function titleText(title) {
  return title.text ?? t(`tool.${title.form}_${title.action}`, {what: title.what});
}

// Why the turn waits for the provider, in words.
const WAIT_REASONS = {rate_limited: 'turn.wait_rate_limited', server_error: 'turn.wait_server_error',
  unreachable: 'turn.wait_unreachable', interrupted: 'turn.wait_interrupted'};

const MEDIA_PRICE_KEYS = {image: 'mediacard.price_image', second: 'mediacard.price_second', minute: 'mediacard.price_minute'};
const MEDIA_PROGRESS_KEYS = {queued: 'mediacard.queued', in_queue: 'mediacard.in_queue', in_progress: 'mediacard.in_progress',
  completed: 'mediacard.completed', downloading: 'mediacard.downloading', waiting: 'mediacard.waiting'};

// A queued generation's progress line.
function mediaProgressText(p) {
  return t(MEDIA_PROGRESS_KEYS[p.state] || MEDIA_PROGRESS_KEYS.waiting, {id: p.requestId || '?', poll: p.poll, max: p.maxPolls});
}

function usageText(usage, pricing) {
  const text = t('chat.usage', {prompt: usage.prompt_tokens ?? usage.prompt ?? 0,
    completion: usage.completion_tokens ?? usage.completion ?? 0});
  const cost = formatCost(answerCost(usage, pricing));
  return cost ? `${text} · ${cost}` : text;
}

// A failure of a turn in words, with what the user can do about it: send again, go to the
// provider's settings for a key or account problem, go to the agent's models when it has none.
export function TurnProblem({text, agentname, providerId, onRetry}) {
  const kind = failureKind(text);
  const name = agentName(agentname);
  return (
    <div class={'turn-problem kind-' + kind} role="alert">
      <p>{t('turn.' + kind, {name})}</p>
      <div class="actions">
        {kind === 'no_model' ? (
          <button type="button" class="primary" id="turn-choose-model" onClick={() => openAgentModels(agentname)}>
            {t('turn.choose_model')}
          </button>
        ) : null}
        {isKeyProblem(kind) ? (
          <button type="button" id="turn-provider-settings" onClick={() => openProviderSettings(providerId)}>
            {t('turn.provider_settings')}
          </button>
        ) : null}
        {onRetry && kind !== 'no_model' ? <button type="button" class="turn-retry" onClick={onRetry}>{t('turn.retry')}</button> : null}
      </div>
      {kind === 'failed' || kind === 'provider_down' || kind === 'bad_key' || kind === 'no_credit' ? (
        <details class="turn-details"><summary>{t('turn.details')}</summary><pre>{text}</pre></details>
      ) : null}
    </div>
  );
}

// The agent's page, scrolled to its models.
export function openAgentModels(agentname) {
  agentTab.value = 'models';
  selectedAgent.value = agentname;
  view.value = 'agent';
  revealWhenShown('#agent-models-title');
}

// The settings, with the provider's row open.
export function openProviderSettings(providerId) {
  view.value = 'settings';
  revealWhenShown(providerId ? `.provider[data-provider="${CSS.escape(providerId)}"], .custom-provider[data-provider="${CSS.escape(providerId)}"]`
    : '#settings-providers', (el) => { const d = el.querySelector('details'); if (d) d.open = true; });
}

function revealWhenShown(selector, then) {
  let tries = 0;
  const look = () => {
    const el = document.querySelector(selector);
    if (el) {
      if (then) then(el);
      el.scrollIntoView({block: 'start'});
      return;
    }
    if (++tries < 40) setTimeout(look, 50);
  };
  setTimeout(look, 0);
}

// A stored error message holds the back end's error text (a failure before anything arrived);
// one that holds a part of an answer is an answer that broke off.
function isErrorText(content) {
  return /^(LLM call failed|Provider |No model assignment|No API key)/.test(content || '');
}

async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const area = document.createElement('textarea');
    area.value = text;
    document.body.append(area);
    area.select();
    const done = document.execCommand('copy');
    area.remove();
    return done;
  }
}

function Message({message, sessionId, agentname, providerId, pricing, actions, onCards}) {
  const [copied, setCopied] = useState(false);
  const [editing, setEditing] = useState(null);
  const failedText = message.error && isErrorText(message.content);
  const steps = Array.isArray(message.transcript) ? message.transcript : [];
  // The model's words and its calls in the order it acted; the last words are the answer.
  const segments = useMemo(() => answerSegments(steps, message.content || ''), [message.transcript, message.content]);
  const tail = segments[segments.length - 1];
  const answerText = tail && tail.text !== undefined ? tail.text : '';
  const before = answerText ? segments.slice(0, -1) : segments;
  const html = useMemo(() => (failedText ? '' : markdown(answerText)), [answerText, failedText]);
  if (isStopMarker(message)) {
    return (
      <li class="message role-system stop-marker" data-message-id={message.id}>
        <span class="muted small">{t('chat.stopped_mark')}</span>
        {actions.retry ? <button type="button" class="link small msg-retry" onClick={actions.retry}>{t('turn.retry')}</button> : null}
      </li>
    );
  }
  const usage = message.usage;
  const reasoning = steps.map((s) => s.reasoning).filter(Boolean).join('\n\n');
  let cardIndex = 0;
  const task = taskAuthor(message);
  const role = task ? t('chat.from_task', {title: task.title}) : message.role === 'user' ? t('chat.you')
    : message.role === 'assistant' ? agentName(agentname) : t('chat.system_note');
  const copy = async () => { if (await copyText(message.content || '')) { setCopied(true); setTimeout(() => setCopied(false), 1500); } };
  return (
    <li class={'message role-' + message.role + (message.error ? ' failed' : '')} data-message-id={message.id}>
      <div class="message-head">
        <span class="muted small role-label">{role}</span>
        <span class="message-actions">
          {failedText ? null : (
            <button type="button" class="link small msg-copy" onClick={copy}>{copied ? t('chat.copied') : t('chat.copy')}</button>
          )}
          {failedText || !(answerText || message.content || '').trim() ? null
            : <ReadAloudButton text={message.role === 'assistant' ? answerText : message.content} agentname={agentname} />}
          {actions.edit ? <button type="button" class="link small msg-edit" onClick={() => setEditing(message.content || '')}>{t('chat.edit')}</button> : null}
          {actions.regenerate ? <button type="button" class="link small msg-regenerate" onClick={actions.regenerate}>{t('chat.regenerate')}</button> : null}
          {actions.retry && !failedText ? <button type="button" class="link small msg-retry" onClick={actions.retry}>{t('turn.retry')}</button> : null}
          {actions.truncate ? <button type="button" class="link small msg-truncate" onClick={actions.truncate}>{t('chat.truncate')}</button> : null}
        </span>
      </div>
      {reasoning ? (
        <details class="thinking">
          <summary>{t('chat.thinking')}</summary>
          <div class="thinking-text">{reasoning}</div>
        </details>
      ) : null}
      {before.length ? (
        <div class="tool-cards">
          {before.flatMap((segment, at) => (segment.text !== undefined
            ? [<div class="round-text" key={'text-' + at} dangerouslySetInnerHTML={{__html: markdown(segment.text)}} />]
            : segment.cards.map((c) => {
            const i = cardIndex++;
            const outcome = callOutcome(c.result);
            const key = cardKey(sessionId, c.id, i);
            const note = outcome === 'denied' ? ' · ' + t('tool.denied_by_you')
              : outcome === 'failed' || outcome === 'stopped' ? ' · ' + t('chat.tool_failed') : '';
            return (
              // A capture's card is open at first, so its picture shows with the answer; a card
              // the user opened or closed stays so.
              <details class={'tool-card' + (outcome === 'failed' || outcome === 'stopped' ? ' failed' : '') + (outcome === 'denied' ? ' denied' : '')}
                key={key} data-key={key} data-outcome={outcome || 'none'}
                open={cardOpen(key, c.name === 'take_screenshot' && outcome === 'done')}
                onToggle={(e) => rememberCard(key, e.currentTarget.open)}>
                <summary>{titleText(toolTitle(c.name, c.arguments, {description: toolDescription(c.name), outcome}))}{note}</summary>
                <div class="tool-detail" ref={(el) => el && fillToolDetail(el, callView(c.name, c.arguments, c.result ? c.result.content : null,
                  {failed: !!(c.result && c.result.error)}), toolTexts())} />
                {c.result && RUN_TOOLS.has(c.name) ? <RunLine content={c.result.content} args={c.arguments} /> : null}
                {c.name && c.name.startsWith('onlyoffice_') ? <OfficeCardLine name={c.name} args={c.arguments} content={c.result ? c.result.content : null} /> : null}
                <details class="tool-raw">
                  <summary class="small muted">{t('tool.details')}</summary>
                  <p class="tool-name small muted">{c.name}</p>
                  <pre class="tool-args">{typeof c.arguments === 'string' ? c.arguments : JSON.stringify(c.arguments, null, 2)}</pre>
                  {c.result ? <pre class="tool-result">{c.result.content}</pre> : null}
                </details>
              </details>
            );
          })))}
        </div>
      ) : null}
      {editing !== null ? (
        <form class="edit-form" onSubmit={(e) => { e.preventDefault(); if (editing.trim()) { actions.edit(editing.trim()); setEditing(null); } }}>
          <label class="visually-hidden" for={'edit-' + message.id}>{t('chat.edit')}</label>
          <textarea id={'edit-' + message.id} class="edit-text" rows="3" value={editing} ref={(el) => el && !el.dataset.focused && (el.dataset.focused = '1', el.focus())}
            onInput={(e) => setEditing(e.currentTarget.value)} />
          <div class="actions">
            <button type="button" onClick={() => setEditing(null)}>{t('common.cancel')}</button>
            <button type="submit" class="primary edit-send" disabled={!editing.trim()}>{t('chat.edit_send')}</button>
          </div>
        </form>
      ) : failedText ? (
        <TurnProblem text={message.content} agentname={agentname} providerId={providerId} onRetry={actions.retry} />
      ) : (
        <div class="message-body" dangerouslySetInnerHTML={{__html: html}} />
      )}
      <MessageAttachments message={message} agentname={agentname} sessionId={sessionId} />
      {message.role === 'assistant' ? <ProposalCards message={message} sessionId={sessionId} agentname={agentname} onStored={onCards} /> : null}
      {message.error && !failedText ? <p class="muted small broke-off">{t('turn.broke_off')}</p> : null}
      {usage ? <p class="muted small usage">{usageText(usage, pricing)}</p> : null}
    </li>
  );
}

// A stored command run's card: how it ended (its output is in the result above).
function RunLine({content, args}) {
  const result = parsedResult(content);
  if (!result || !('exit_code' in result)) return null;
  const status = runStatus(null, result);
  return <p class="run-status small" data-state={status.state}>{statusText(status, runTexts(), argsOf(args).timeout_s)}</p>;
}

function runTexts() {
  return {running: (time) => t('run.running', {time}), exit: (code, time) => t('run.exit', {code, time}),
    budget: (time, limit) => t('run.budget', {time, limit: limit ?? '?'}), stopped: (time) => t('run.stopped', {time}),
    signal: (time) => t('run.signal', {time})};
}

// Scrolls a card that asks into view: its question and buttons at the bottom of the view, with as
// much of what it asks about (a diff, a command) above them as fits.
function revealAsking(card) {
  const ask = card.querySelector('.tool-ask');
  (ask && !ask.hidden ? ask : card).scrollIntoView({block: 'end'});
}

// The answer being streamed, painted by its own painter; the list around it stays as it is.
function StreamSlot({sessionId, agentname, pricing, list, onSaved, onAsking}) {
  const host = useRef(null);
  useEffect(() => {
    const run = runOf(sessionId);
    if (!run || !host.current) return undefined;
    const painter = new StreamPainter(host.current, markdown, {
      thinking: t('chat.thinking'), tool: t('chat.tool'), failed: t('chat.tool_failed'), stopped: t('chat.stopped'),
      ask: t('chat.tool_ask'), askEdit: t('tool.ask_edit'), askCommand: t('tool.ask_command'),
      askFolder: (folder) => t('tool.ask_folder', {folder}), askFolderRoot: t('tool.ask_folder_root'), askSshHint: t('tool.ask_ssh_hint'),
      allow: t('chat.tool_allow'), deny: t('chat.tool_deny'),
      detail: toolTexts(), stop: t('run.stop'), run: runTexts(),
      mediaProgress: mediaProgressText, mediaCancel: t('mediacard.cancel'),
      usage: (r) => usageText(r.usage, pricing.current),
      error: (message) => t('turn.' + failureKind(message), {name: agentName(agentname)}),
      waiting: t('turn.waiting'),
      phase: (p) => (p.phase === 'starting' ? t('turn.local_starting') : null),
      title: titleText, describe: toolDescription, deniedByYou: t('tool.denied_by_you'), details: t('tool.details'),
      waitReason: (reason) => t(WAIT_REASONS[reason] || WAIT_REASONS.server_error),
      waitNext: (v) => t('turn.wait_next', {next: v.next, of: v.of, s: v.seconds}),
      waitTrying: (v) => t('turn.wait_trying', {next: v.next, of: v.of}),
      stopWaiting: t('turn.stop_waiting'),
    }, {
      // A card that asks the user is brought into the list's view, wherever the reader was.
      reveal: revealAsking,
      onStopWaiting: () => { stopWaiting(sessionId, (requestId) => chat.cancel(requestId)).catch(() => {}); },
      // A reader at the bottom stays at the bottom while the answer grows; one who scrolled up stays put.
      beforePaint: () => {
        const el = list.current;
        return !!el && el.scrollHeight - el.scrollTop - el.clientHeight < 40;
      },
      afterPaint: (atBottom) => {
        if (atBottom && list.current) list.current.scrollTop = list.current.scrollHeight;
      },
    });
    painter.attach(run);
    const paint = run.onChange;
    run.onChange = (r) => {
      paint(r);
      onAsking(!r.saved && !!awaitingCall(r));
      if (r.saved) onSaved(r);
    };
    onAsking(!!awaitingCall(run));
    if (run.saved) onSaved(run);
    return () => { painter.remove(); onAsking(false); };
  }, [sessionId, runOf(sessionId)]);
  return <div class="stream-slot" ref={host} aria-live="polite" />;
}

// What the user is writing in each session, kept while they look elsewhere.
const drafts = new Map();
// The model the user chose for a session's turns (a temporary assignment), by session id.
const chosenModels = new Map();

function modelKey(m) {
  return m ? `${m.provider_id}|${m.model}` : '';
}

function ModelPicker({sessionId, models, onChange}) {
  const [chosen, setChosen] = useState(() => chosenModels.get(sessionId) || null);
  if (!models || !models.assigned.length) return null;
  const current = chosen || models.def || models.assigned[0];
  return (
    <span class="model-picker">
      <label class="muted small" for="chat-model">{t('chat.model')}</label>
      <select id="chat-model" title={t('chat.model_hint')} value={modelKey(current)} onChange={(e) => {
        const picked = models.assigned.find((a) => modelKey(a) === e.currentTarget.value) || null;
        const next = picked && modelKey(picked) !== modelKey(models.def) ? picked : null;
        if (next) chosenModels.set(sessionId, next); else chosenModels.delete(sessionId);
        setChosen(next);
        onChange(next);
      }}>
        {models.assigned.map((a) => (
          <option key={modelKey(a)} value={modelKey(a)}>
            {a.model}{modelKey(a) === modelKey(models.def) ? ` (${t('models.default')})` : ''}
          </option>
        ))}
      </select>
    </span>
  );
}

function Composer({sessionId, text, setText, answering, asking, models, taken, onSend, onStop}) {
  const ref = useRef(null);
  const pending = usePendingAttachments(sessionId, taken);
  useEffect(() => { if (ref.current) ref.current.focus(); }, [sessionId]);
  const send = () => {
    const message = text.trim();
    if (!message || answering || pending.busy) return;
    onSend(message, pending.take());
  };
  // An office reference goes at the end of the draft as it is now (the pills and the editors'
  // "send to chat" call this from outside the render).
  const latest = useRef({text, setText});
  latest.current = {text, setText};
  const insertRef = useCallback((reference) => {
    latest.current.setText(withReference(latest.current.text, reference));
    if (ref.current) ref.current.focus();
  }, []);
  const onKeyDown = (e) => {
    const what = composerKey(e);
    if (what === 'send') { e.preventDefault(); send(); }
    if (what === 'stop' && answering) { e.preventDefault(); onStop(); }
  };
  return (
    <form class="composer" onSubmit={(e) => { e.preventDefault(); send(); }}>
      <ModelPicker sessionId={sessionId} models={models} onChange={() => {}} />
      <OfficePills onInsert={insertRef} />
      <PendingChips pending={pending} />
      <div class="composer-row">
        <label class="visually-hidden" for="composer">{t('chat.composer')}</label>
        <textarea id="composer" ref={ref} rows="3" value={text} placeholder={t('chat.composer_placeholder')}
          aria-describedby="composer-keys" onInput={(e) => setText(e.currentTarget.value)} onKeyDown={onKeyDown} onPaste={pending.onPaste} />
        <AttachButton pending={pending} disabled={answering} />
        {answering ? (
          <button type="button" id="chat-stop" class="danger" title={shortcutHint('stop')} onClick={onStop}>{t('chat.stop')}</button>
        ) : (
          <button type="submit" id="chat-send" class="primary" disabled={!text.trim()}>{t('chat.send')}</button>
        )}
      </div>
      {/* A call waits for the user's Allow or Deny: said in the hint's place (nothing moves), with
          the way to it. */}
      {answering && asking ? (
        <small id="composer-keys" class="hint approval-waiting" role="status">
          {t('chat.approval_waiting')}{' '}
          <button type="button" class="link small" id="approval-show" onClick={() => {
            const card = document.querySelector('.stream-slot .tool-card[data-asking="1"]');
            if (card) { card.open = true; revealAsking(card); const allow = card.querySelector('.tool-allow'); if (allow) allow.focus({preventScroll: true}); }
          }}>{t('chat.approval_show')}</button>
        </small>
      ) : (
        <small id="composer-keys" class="hint">{t('chat.composer_hint', {stop: shortcutLabel('stop')})}</small>
      )}
    </form>
  );
}

// Commands of the session store answer in the envelope {ok, data, error}; this is its data.
function data(answer) {
  if (answer && typeof answer === 'object' && 'ok' in answer && 'meta' in answer) {
    if (!answer.ok) throw new Error(answer.error && answer.error.message ? answer.error.message : 'the session store refused');
    return answer.data;
  }
  return answer;
}

export function SessionView({summary}) {
  const sessionId = summary.session_id;
  const agentname = summary.agentname;
  const [messages, setMessages] = useState([]);
  const [loaded, setLoaded] = useState(false);
  const [hasOlder, setHasOlder] = useState(false);
  const listed = sessionList.items.value.find((s) => s.session_id === sessionId);
  const [label, setLabel] = useState(summary.label || '');
  const labelEdited = useRef(false);
  const archived = listed ? !!listed.archived : !!summary.archived;
  const windowStart = useRef(0);
  const [confirm, setConfirm] = useState(null);  // {kind: 'delete'} | {kind: 'truncate', index}
  const more = useRef(null);
  const closeMore = () => { if (more.current) more.current.open = false; };
  // The actions menu closes on a press anywhere else, as a menu does.
  useEffect(() => {
    const onDown = (e) => { if (more.current && more.current.open && !more.current.contains(e.target)) closeMore(); };
    document.addEventListener('pointerdown', onDown);
    return () => document.removeEventListener('pointerdown', onDown);
  }, []);
  const [error, setError] = useState(null);
  const [problem, setProblem] = useState(null);  // a failure of the last turn that the store does not hold
  // A command of the session that fails says so in a notice, so nothing moves under the pointer.
  const [busy, run] = useAction((e) => e && notify(e));
  const list = useRef(null);
  const keepBottom = useRef(true);
  const loadingOlder = useRef(false);
  const [answering, setAnswering] = useState(() => !!runOf(sessionId) && !runOf(sessionId).saved);
  const [streamKey, setStreamKey] = useState(0);
  const [asking, setAsking] = useState(false);  // a call of the streamed turn waits for the user's approval
  const [draft, setDraftState] = useState(() => drafts.get(sessionId) || '');
  const setDraft = (text) => { drafts.set(sessionId, text); setDraftState(text); };
  const [models, setModels] = useState(null);  // {assigned, def}
  const pricing = useRef(null);
  useEffect(() => {
    pricingOf(agentname).then((p) => { pricing.current = p; }, () => {});
    if (!agentname) return;
    Promise.all([providers.assignments(agentname), providers.defaultModel(agentname)])
      .then(([assigned, def]) => setModels({assigned: Array.isArray(assigned) ? assigned : [], def: def || null}),
        () => setModels({assigned: [], def: null}));
  }, [agentname]);
  // A generated title or a rename elsewhere reaches the title field unless the user is editing it.
  useEffect(() => {
    if (listed && listed.label && !labelEdited.current) setLabel(listed.label);
  }, [listed && listed.label]);

  const loadNewest = async () => {
    try {
      const [answer] = await Promise.all([sessions.page(sessionId, 0, PAGE, true), markdownReady()]);
      const page = data(answer);
      windowStart.current = page.window_start ?? 0;
      keepBottom.current = true;
      setMessages(page.messages);
      setHasOlder(page.has_older);
      setError(null);
      setLoaded(true);
      return page.messages;
    } catch (e) { setError(e); return null; }
  };
  useEffect(() => {
    setMessages([]);
    loadNewest();
  }, [sessionId]);
  // The time from the click that opened the session to its newest messages on screen.
  useEffect(() => {
    if (messages.length === 0) return;
    const start = takeSessionClick();
    if (start === null) return;
    requestAnimationFrame(() => setTimeout(() => {
      try { performance.measure('qm:session-open', {start, end: performance.now()}); } catch { /* older engines */ }
    }, 0));
  }, [messages]);
  // The stored answer takes the streamed one's place once the newest page holds it. A turn whose
  // message the store never took (the agent has no model, the provider no key) gives the text
  // back to the composer and says why in the answer area.
  const [turnsDone, setTurnsDone] = useState(0);
  const [spoken, setSpoken] = useState(null);  // the last answer's text, for a call to speak
  const onSaved = async (done) => {
    setTurnsDone((n) => n + 1);
    const hadAnswer = messages.some((m) => m.role === 'assistant' && !m.pending);
    const stored = await loadNewest();
    forgetRun(sessionId);
    if (done.text && !done.error) setSpoken((before) => ({text: done.text, n: (before ? before.n : 0) + 1}));
    setAnswering(false);
    if (done.saveError) setError(done.saveError);
    const kept = stored && stored.some((m) => m.id === done.userId);
    if (done.error && !done.stopped && !kept) {
      setProblem({text: done.error.message || done.error.code});
      if (!(drafts.get(sessionId) || '').trim()) { restorePending(sessionId, done.attachedFiles); setDraft(done.userText); }
    }
    sessionList.apply({kind: 'answered', session_id: sessionId});
    // The first answer names the session (unless the user named it): the title arrives as an event.
    if (!hadAnswer && done.text && !done.error) {
      sessions.generateTitle(sessionId).then(() => sessionList.confirm(), () => {});
    }
  };

  const startTurn = ({text, userId = null, files = []}) => {
    setProblem(null);
    keepBottom.current = true;
    if (!userId) {
      // The sent message shows at once; the stored one takes its place with the answer.
      setMessages((now) => [...now, {role: 'user', content: text, ts: String(Math.floor(Date.now() / 1000)), pending: true,
        attachments: files.map(({filename, file_type, size}) => ({filename, file_type, size}))}]);
    }
    setStreamKey((k) => k + 1);
    setAnswering(true);
    sendTurn({sessionId, agentname, text, userId, model: chosenModels.get(sessionId) || null, attachedFiles: files})
      .catch((e) => { setAnswering(false); setError(e); });
  };

  // Removes messages[index] and every later one. A stored message is named, so the store cuts
  // exactly there, also among messages of the same second that are not loaded; a message without
  // an id is cut by its time stamp, keeping the earlier ones of that second in the same step.
  const cutFrom = async (index, list = messages) => {
    const target = list[index];
    if (target.id) {
      data(await sessions.truncate(sessionId, String(target.ts ?? ''), target.id));
    } else {
      const wide = await withSameSecondLoaded(list, index, windowStart.current,
        async (offset, limit) => data(await sessions.page(sessionId, offset, limit, false)).messages, PAGE);
      const plan = cutPlan(wide.list, wide.index);
      data(await sessions.truncate(sessionId, plan.before_ts, null, plan.keep.length));
    }
    sessionList.confirm();
  };
  // Sends the question of the answer at `index` again, in place of what followed it.
  const again = (index) => run(async () => {
    const q = questionOf(messages, index);
    if (!q) return;
    const rest = messages.slice(q.index + 1);
    if (rest.length && rest.every((m) => m.error)) {
      data(await sessions.dropErrors(sessionId, agentname));
    } else if (rest.length) {
      await cutFrom(q.index + 1);
    }
    if (q.message.id) {
      await loadNewest();
      startTurn({text: q.message.content, userId: q.message.id});
    } else {
      await cutFrom(q.index);
      await loadNewest();
      startTurn({text: q.message.content});
    }
  });
  const editAndSend = (index, text) => run(async () => {
    const m = messages[index];
    if (m.id) {
      data(await sessions.updateContent(sessionId, agentname, m.id, text));
      const edited = messages.map((x, i) => (i === index ? {...x, content: text} : x));
      if (index + 1 < edited.length) await cutFrom(index + 1, edited);
      await loadNewest();
      startTurn({text, userId: m.id});
    } else {
      await cutFrom(index);
      await loadNewest();
      startTurn({text});
    }
  });

  // The newest message stays in view; an older page keeps the reader where they were.
  const heightBefore = useRef(0);
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    if (keepBottom.current) el.scrollTop = el.scrollHeight;
    else el.scrollTop = el.scrollHeight - heightBefore.current;
    keepBottom.current = false;
  }, [messages, problem]);

  const onScroll = async () => {
    const el = list.current;
    if (!el || !hasOlder || loadingOlder.current || el.scrollTop > 60) return;
    loadingOlder.current = true;
    try {
      const offset = Math.max(0, windowStart.current - PAGE);
      const page = data(await sessions.page(sessionId, offset, windowStart.current - offset, false));
      windowStart.current = offset;
      heightBefore.current = el.scrollHeight;
      setMessages((now) => [...page.messages, ...now]);
      setHasOlder(page.has_older);
    } catch (e) { setError(e); } finally { loadingOlder.current = false; }
  };

  // The stop shortcut (Escape unless the user chose other keys) stops the answer from anywhere in
  // the session, not only from the composer (a dialog keeps its own Escape).
  useEffect(() => {
    if (!answering) return undefined;
    const onKey = (e) => {
      if (!isShortcut('stop', e) || e.defaultPrevented || (e.target.closest && e.target.closest('.dialog'))) return;
      e.preventDefault();
      stopTurn(sessionId).catch(setError);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [answering, sessionId]);

  const inUse = models ? chosenModels.get(sessionId) || models.def || models.assigned[0] || null : null;
  // A turn on a local model says so while the model's server starts.
  const inUseNow = useRef(inUse);
  inUseNow.current = inUse;
  useEffect(() => {
    let stop = null;
    try {
      stop = listen(EVENTS.localRuntimeStatus, (status) => noteLocalRuntime(runOf(sessionId), status, inUseNow.current));
    } catch { /* no bridge (tests of the page's logic) */ }
    return () => { if (typeof stop === 'function') stop(); };
  }, [sessionId]);
  const last = messages.length - 1;
  const lastAnswer = messages.reduce((at, m, i) => (m.role === 'assistant' && !m.pending ? i : at), -1);
  const actionsOf = (m, i) => {
    if (m.pending || answering) return {};
    const a = {truncate: () => setConfirm({kind: 'truncate', index: i})};
    const endsTurn = i === last || (i === last - 1 && isStopMarker(messages[last]));
    if (m.role === 'user' && i >= last - 2) a.edit = (text) => editAndSend(i, text);
    if ((m.error || isStopMarker(m)) && endsTurn) a.retry = () => again(i);
    else if (m.role === 'assistant' && i === lastAnswer && endsTurn) a.regenerate = () => again(i);
    return a;
  };
  const noModel = models && agentname && !models.assigned.length;
  const truncating = confirm && confirm.kind === 'truncate' ? messages[confirm.index] : null;
  const [deviceOpen, setDeviceOpen] = useState(false);
  const deviceWanted = useDeviceWanted(agentname, sessionId);
  useEffect(() => { if (deviceWanted) setDeviceOpen(true); }, [deviceWanted]);
  const workspaceId = (listed && listed.workspace_id) || summary.workspace_id || null;
  const workspace = workspaceId ? workspaceList.value.find((w) => w.workspace_id === workspaceId) : null;
  const rename = () => run(async () => {
    data(await sessions.rename(sessionId, label.trim()));
    labelEdited.current = false;
    sessionList.apply({kind: 'renamed', session_id: sessionId, label: label.trim()});
  });

  return (
    <div class="session-row">
    <div class="session" data-session-id={sessionId}>
      <header class="session-head">
        <input id="chat-title" aria-label={t('chat.title')} value={label}
          onInput={(e) => { labelEdited.current = true; setLabel(e.currentTarget.value); }}
          onKeyDown={(e) => { if (e.key === 'Enter' && !e.isComposing && !busy && label.trim()) { e.preventDefault(); rename(); } }} />
        <button type="button" id="chat-rename" disabled={busy || !label.trim()} onClick={rename}>{t('ws.rename')}</button>
        {agentname ? <CallControls chatSession={sessionId} agentname={agentname} answering={answering} answer={spoken}
          run={answering ? runOf(sessionId) : null} onTurn={(text) => startTurn({text})} /> : null}
        {/* The actions used less often wait behind one button, so that the title and the messages
            keep their room in a small window. */}
        <details class="session-more" ref={more} onKeyDown={(e) => { if (e.key === 'Escape') closeMore(); }}>
          <summary id="chat-more" title={t('chat.more')} aria-label={t('chat.more')}>&#8943;</summary>
          <div class="session-more-menu">
            <button type="button" id="chat-archive" disabled={busy}
              onClick={() => run(async () => {
                closeMore();
                data(await sessions.archive(sessionId, !archived));
                sessionList.apply({kind: 'archived', session_id: sessionId, archived: !archived});
              })}>
              {archived ? t('chat.unarchive') : t('chat.archive')}
            </button>
            <label class="visually-hidden" for="chat-move">{t('chat.move')}</label>
            <select id="chat-move" value="" disabled={busy} onChange={(e) => {
              const scope = e.currentTarget.value;
              if (scope) run(async () => {
                closeMore();
                data(await chat.move(sessionId, scope));
                sessionList.apply({kind: 'moved', session_id: sessionId, workspace_id: scope});
              });
            }}>
              <option value="">{t('chat.move')}</option>
              {workspaceList.value.map((w) => <option key={w.workspace_id} value={w.workspace_id}>{w.name}</option>)}
            </select>
            {agentname ? (
              <button type="button" id="chat-device" aria-pressed={deviceOpen ? 'true' : 'false'} title={t('device.open_hint')}
                onClick={() => { closeMore(); setDeviceOpen(!deviceOpen); }}>{t('device.open')}</button>
            ) : null}
            <button type="button" id="chat-print" disabled={busy || !messages.length}
              onClick={() => run(async () => {
                closeMore();
                await desktop.print(chatPrintHtml(label || t('chat.title'), messages, {you: t('chat.you'), agent: agentName(agentname)}));
              })}>{t('chat.print')}</button>
            <button type="button" class="danger" id="chat-delete" onClick={() => { closeMore(); setConfirm({kind: 'delete'}); }}>{t('ws.delete')}</button>
          </div>
        </details>
        {/* The archived state sits on the header's lower edge: it takes no room, so nothing moves. */}
        {archived ? <span class="archived-note small" role="status">{t('chat.archived_note')}</span> : null}
      </header>
      <SessionFiles sessionId={sessionId} agentname={agentname} workspaceId={(listed && listed.workspace_id) || summary.workspace_id || null}
        turns={turnsDone} />
      <DutyOutcomeLine sessionId={sessionId} agentname={agentname} turns={turnsDone} />
      <div class="session-error"><ErrorLine error={error} /></div>
      <div class="messages" ref={list} onScroll={onScroll}>
        {loaded && messages.length === 0 && !answering && !problem ? (
          <div class="empty-chat">
            <p>{noModel ? t('turn.no_model', {name: agentName(agentname)}) : t('chat.empty', {name: agentName(agentname)})}</p>
            {noModel ? (
              <button type="button" class="primary" id="empty-choose-model" onClick={() => openAgentModels(agentname)}>
                {t('turn.choose_model')}
              </button>
            ) : null}
          </div>
        ) : null}
        <ol class="message-list">
          {messages.map((m, i) => <Message key={m.id || `${windowStart.current + i}-${m.ts}`} message={m} sessionId={sessionId}
            agentname={agentname} providerId={inUse && inUse.provider_id} pricing={pricing.current} actions={actionsOf(m, i)}
            onCards={(field, list) => setMessages((now) => now.map((x) => (x.id && x.id === m.id ? {...x, [field]: list} : x)))} />)}
        </ol>
        {answering ? <StreamSlot key={streamKey} sessionId={sessionId} agentname={agentname} pricing={pricing} list={list} onSaved={onSaved}
          onAsking={setAsking} /> : null}
        {problem && !answering ? (
          <TurnProblem text={problem.text} agentname={agentname} providerId={inUse && inUse.provider_id}
            onRetry={() => { const text = draft.trim(); if (text) { setDraft(''); startTurn({text}); } }} />
        ) : null}
      </div>
      {agentname ? (
        <Composer sessionId={sessionId} text={draft} setText={setDraft} answering={answering} asking={asking} models={models}
          taken={takenNames(messages)}
          onStop={() => { stopTurn(sessionId).catch(setError); }}
          onSend={(text, files) => { setDraft(''); startTurn({text, files}); }} />
      ) : null}
      {confirm && confirm.kind === 'delete' ? (
        <ConfirmDialog text={t('chat.delete_confirm')} confirmLabel={t('ws.delete')} onCancel={() => setConfirm(null)}
          onConfirm={async () => {
            await sessions.remove(sessionId);
            setConfirm(null);
            sessionList.apply({kind: 'deleted', session_id: sessionId});
            view.value = 'agents';
          }} />
      ) : null}
      {truncating ? (
        <ConfirmDialog confirmLabel={t('chat.truncate')} onCancel={() => setConfirm(null)}
          text={messages.length - 1 - confirm.index === 0 ? t('chat.truncate_confirm_one')
            : t('chat.truncate_confirm_n', {n: messages.length - 1 - confirm.index})}
          onConfirm={async () => { await cutFrom(confirm.index); setConfirm(null); await loadNewest(); }} />
      ) : null}
    </div>
    {deviceOpen && agentname ? (
      <DevicePanel agentname={agentname} sessionId={sessionId} workspaceRoot={workspace ? workspace.last_known_path : ''}
        onClose={() => setDeviceOpen(false)} />
    ) : null}
    </div>
  );
}
