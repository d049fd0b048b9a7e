// One chat session: its newest page of messages first, older pages loaded while scrolling up
// (never the whole session), messages as sanitised Markdown with highlighted code, thinking
// folded, tool calls as cards, usage and cost per answer; the composer with its streamed answer
// and stop; rename, archive, move to a workspace, truncate from a message, delete.
import {useEffect, useLayoutEffect, useMemo, useRef, useState} from 'preact/hooks';
import {chat, sessions} from '../api.js';
import {composerKey, forgetRun, runOf, transcriptCards} from '../chat.js';
import {ConfirmDialog, ErrorLine, useAction} from '../components.jsx';
import {t} from '../i18n.js';
import {markdown, markdownReady} from '../lazy-markdown.js';
import {answerCost, formatCost} from '../models.js';
import {pricingOf} from '../pricing.js';
import {StreamPainter} from '../stream-paint.js';
import {sendTurn, stopTurn} from '../turn.js';
import {view, workspaceList} from '../state.js';

const PAGE = 50;
let clickedAt = null;

// Called by what opens a session on a click; the session view measures from there ("qm:session-open").
export function markSessionClick() {
  clickedAt = performance.now();
}


function usageText(usage, pricing) {
  const text = t('chat.usage', {prompt: usage.prompt_tokens ?? usage.prompt ?? 0,
    completion: usage.completion_tokens ?? usage.completion ?? 0});
  const cost = formatCost(answerCost(usage, pricing));
  return cost ? `${text} · ${cost}` : text;
}

function Message({message, pricing, onTruncate}) {
  const html = useMemo(() => markdown(message.content || ''), [message.content]);
  const usage = message.usage;
  const steps = Array.isArray(message.transcript) ? message.transcript : [];
  const reasoning = steps.map((s) => s.reasoning).filter(Boolean).join('\n\n');
  const calls = transcriptCards(steps);
  return (
    <li class={'message role-' + message.role + (message.error ? ' failed' : '')} data-message-id={message.id}>
      <div class="message-head">
        <span class="muted small">{message.role}</span>
        <button type="button" class="link small" onClick={() => onTruncate(message)}>{t('chat.truncate')}</button>
      </div>
      {reasoning ? (
        <details class="thinking">
          <summary>{t('chat.thinking')}</summary>
          <div class="thinking-text">{reasoning}</div>
        </details>
      ) : null}
      {calls.length ? (
        <div class="tool-cards">
          {calls.map((c, i) => (
            <details class={'tool-card' + (c.result && c.result.error ? ' failed' : '')} key={i}>
              <summary>{t('chat.tool')} {c.name}{c.result && c.result.error ? ' · ' + t('chat.tool_failed') : ''}</summary>
              <pre>{typeof c.arguments === 'string' ? c.arguments : JSON.stringify(c.arguments, null, 2)}</pre>
              {c.result ? <pre class="tool-result">{c.result.content}</pre> : null}
            </details>
          ))}
        </div>
      ) : null}
      <div class="message-body" dangerouslySetInnerHTML={{__html: html}} />
      {usage ? <p class="muted small usage">{usageText(usage, pricing)}</p> : null}
    </li>
  );
}

// The answer being streamed, painted by its own painter; the list around it stays as it is.
function StreamSlot({sessionId, pricing, list, onSaved}) {
  const host = useRef(null);
  useEffect(() => {
    const run = runOf(sessionId);
    if (!run || !host.current) return undefined;
    const painter = new StreamPainter(host.current, markdown, {
      thinking: t('chat.thinking'), tool: t('chat.tool'), failed: t('chat.tool_failed'), stopped: t('chat.stopped'),
      ask: t('chat.tool_ask'), allow: t('chat.tool_allow'), deny: t('chat.tool_deny'),
      usage: (r) => usageText(r.usage, pricing.current),
      error: (message) => message,
    }, {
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
      if (r.saved) onSaved(r);
    };
    if (run.saved) onSaved(run);
    return () => painter.remove();
  }, [sessionId, runOf(sessionId)]);
  return <div class="stream-slot" ref={host} aria-live="polite" />;
}

function Composer({sessionId, agentname, answering, onSent, onError}) {
  const [text, setText] = useState('');
  const send = () => {
    const message = text.trim();
    if (!message || answering) return;
    setText('');
    onSent(message);
    sendTurn({sessionId, agentname, text: message}).catch(onError);
  };
  const stop = () => { stopTurn(sessionId).catch(onError); };
  const onKeyDown = (e) => {
    const what = composerKey(e);
    if (what === 'send') { e.preventDefault(); send(); }
    if (what === 'stop' && answering) { e.preventDefault(); stop(); }
  };
  return (
    <form class="composer" onSubmit={(e) => { e.preventDefault(); send(); }}>
      <label class="visually-hidden" for="composer">{t('chat.composer')}</label>
      <textarea id="composer" rows="3" value={text} placeholder={t('chat.composer_hint')}
        onInput={(e) => setText(e.currentTarget.value)} onKeyDown={onKeyDown} />
      {answering ? (
        <button type="button" id="chat-stop" class="danger" onClick={stop}>{t('chat.stop')}</button>
      ) : (
        <button type="submit" id="chat-send" class="primary" disabled={!text.trim()}>{t('chat.send')}</button>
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
  const [messages, setMessages] = useState([]);
  const [hasOlder, setHasOlder] = useState(false);
  const [label, setLabel] = useState(summary.label || '');
  const [archived, setArchived] = useState(!!summary.archived);
  const windowStart = useRef(0);
  const [confirm, setConfirm] = useState(null);  // {kind: 'delete'} | {kind: 'truncate', message}
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const list = useRef(null);
  const keepBottom = useRef(true);
  const loadingOlder = useRef(false);
  const [answering, setAnswering] = useState(() => !!runOf(sessionId) && !runOf(sessionId).saved);
  const [streamKey, setStreamKey] = useState(0);
  const pricing = useRef(null);
  useEffect(() => {
    pricingOf(summary.agentname).then((p) => { pricing.current = p; }, () => {});
  }, [summary.agentname]);

  const loadNewest = async () => {
    try {
      const [answer] = await Promise.all([sessions.page(sessionId, 0, PAGE, true), markdownReady()]);
      const page = data(answer);
      windowStart.current = page.window_start ?? 0;
      keepBottom.current = true;
      setMessages(page.messages);
      setHasOlder(page.has_older);
      setError(null);
    } catch (e) { setError(e); }
  };
  useEffect(() => {
    setMessages([]);
    loadNewest();
  }, [sessionId]);
  // The time from the click that opened the session to its newest messages on screen.
  useEffect(() => {
    if (messages.length === 0 || clickedAt === null) return;
    const start = clickedAt;
    clickedAt = null;
    requestAnimationFrame(() => setTimeout(() => {
      try { performance.measure('qm:session-open', {start, end: performance.now()}); } catch { /* older engines */ }
    }, 0));
  }, [messages]);
  // The stored answer takes the streamed one's place once the newest page holds it.
  const onSaved = async (run) => {
    await loadNewest();
    if (run.saveError) setError(run.saveError);
    else if (run.error && !run.stopped && !run.text) setError(run.error.message || run.error.code);
    forgetRun(sessionId);
    setAnswering(false);
  };

  // The newest message stays in view; an older page keeps the reader where they were.
  const heightBefore = useRef(0);
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    if (keepBottom.current) el.scrollTop = el.scrollHeight;
    else el.scrollTop = el.scrollHeight - heightBefore.current;
    keepBottom.current = false;
  }, [messages]);

  const onScroll = async () => {
    const el = list.current;
    if (!el || !hasOlder || loadingOlder.current || el.scrollTop > 60) return;
    loadingOlder.current = true;
    try {
      const offset = Math.max(0, windowStart.current - PAGE);
      const page = data(await sessions.page(sessionId, offset, windowStart.current - offset, false));
      windowStart.current = offset;
      heightBefore.current = el.scrollHeight;
      setMessages([...page.messages, ...messages]);
      setHasOlder(page.has_older);
    } catch (e) { setError(e); } finally { loadingOlder.current = false; }
  };

  return (
    <div class="session" data-session-id={sessionId}>
      <header class="session-head">
        <input aria-label={t('chat.title')} value={label} onInput={(e) => setLabel(e.currentTarget.value)} />
        <button type="button" disabled={busy || !label.trim()}
          onClick={() => run(async () => data(await sessions.rename(sessionId, label.trim())))}>{t('ws.rename')}</button>
        <button type="button" disabled={busy}
          onClick={() => run(async () => { data(await sessions.archive(sessionId, !archived)); setArchived(!archived); })}>
          {archived ? t('chat.unarchive') : t('chat.archive')}
        </button>
        <label class="visually-hidden" for="chat-move">{t('chat.move')}</label>
        <select id="chat-move" value="" disabled={busy} onChange={(e) => {
          const scope = e.currentTarget.value;
          if (scope) run(async () => data(await chat.move(sessionId, scope)));
        }}>
          <option value="">{t('chat.move')}</option>
          {workspaceList.value.map((w) => <option key={w.workspace_id} value={w.workspace_id}>{w.name}</option>)}
        </select>
        <button type="button" class="danger" onClick={() => setConfirm({kind: 'delete'})}>{t('ws.delete')}</button>
      </header>
      <ErrorLine error={error} />
      <div class="messages" ref={list} onScroll={onScroll}>
        <ol class="message-list">
          {messages.map((m, i) => <Message key={m.id || `${windowStart.current + i}-${m.ts}`} message={m} pricing={pricing.current} onTruncate={(message) => setConfirm({kind: 'truncate', message})} />)}
        </ol>
        {answering ? <StreamSlot key={streamKey} sessionId={sessionId} pricing={pricing} list={list} onSaved={onSaved} /> : null}
      </div>
      {summary.agentname ? (
        <Composer sessionId={sessionId} agentname={summary.agentname} answering={answering} onError={setError}
          onSent={(text) => {
            // The sent message shows at once; the stored one takes its place with the answer.
            keepBottom.current = true;
            setMessages([...messages, {role: 'user', content: text, ts: String(Math.floor(Date.now() / 1000)), pending: true}]);
            setStreamKey(streamKey + 1);
            setAnswering(true);
          }} />
      ) : null}
      {confirm && confirm.kind === 'delete' ? (
        <ConfirmDialog text={t('chat.delete_confirm')} confirmLabel={t('ws.delete')} onCancel={() => setConfirm(null)}
          onConfirm={async () => { await sessions.remove(sessionId); setConfirm(null); view.value = 'agents'; }} />
      ) : null}
      {confirm && confirm.kind === 'truncate' ? (
        <ConfirmDialog text={t('chat.truncate_confirm')} confirmLabel={t('chat.truncate')} onCancel={() => setConfirm(null)}
          onConfirm={async () => { data(await sessions.truncate(sessionId, String(confirm.message.ts))); setConfirm(null); await loadNewest(); }} />
      ) : null}
    </div>
  );
}
