// One chat session: its newest page of messages first, older pages loaded while scrolling up
// (never the whole session), messages as sanitised Markdown with highlighted code, thinking and
// tool calls folded, usage per answer; rename, archive, truncate from a message, delete.
import {useEffect, useLayoutEffect, useMemo, useRef, useState} from 'preact/hooks';
import {sessions} from '../api.js';
import {ConfirmDialog, ErrorLine, useAction} from '../components.jsx';
import {t} from '../i18n.js';
import {createMarkdown} from '../markdown.js';
import {view} from '../state.js';

const PAGE = 50;
let render = null;

function markdown(text) {
  if (!render) render = createMarkdown(window);
  return render(text);
}

function Message({message, onTruncate}) {
  const html = useMemo(() => markdown(message.content || ''), [message.content]);
  const usage = message.usage;
  const steps = Array.isArray(message.transcript) ? message.transcript : [];
  return (
    <li class={'message role-' + message.role} data-message-id={message.id}>
      <div class="message-head">
        <span class="muted small">{message.role}</span>
        <button type="button" class="link small" onClick={() => onTruncate(message)}>{t('chat.truncate')}</button>
      </div>
      {steps.length ? (
        <details class="transcript">
          <summary>{t('chat.steps', {n: steps.length})}</summary>
          <ul>
            {steps.map((s, i) => <li key={i}><code>{s.kind || s.type || 'step'}</code> {s.name || ''}</li>)}
          </ul>
        </details>
      ) : null}
      <div class="message-body" dangerouslySetInnerHTML={{__html: html}} />
      {usage ? (
        <p class="muted small usage">
          {t('chat.usage', {prompt: usage.prompt_tokens ?? 0, completion: usage.completion_tokens ?? 0})}
        </p>
      ) : null}
    </li>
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

  const loadNewest = async () => {
    try {
      const page = data(await sessions.page(sessionId, 0, PAGE, true));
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
    <div class="session">
      <header class="session-head">
        <input aria-label={t('chat.title')} value={label} onInput={(e) => setLabel(e.currentTarget.value)} />
        <button type="button" disabled={busy || !label.trim()}
          onClick={() => run(async () => data(await sessions.rename(sessionId, label.trim())))}>{t('ws.rename')}</button>
        <button type="button" disabled={busy}
          onClick={() => run(async () => { data(await sessions.archive(sessionId, !archived)); setArchived(!archived); })}>
          {archived ? t('chat.unarchive') : t('chat.archive')}
        </button>
        <button type="button" class="danger" onClick={() => setConfirm({kind: 'delete'})}>{t('ws.delete')}</button>
      </header>
      <ErrorLine error={error} />
      <ol class="messages" ref={list} onScroll={onScroll} aria-live="polite">
        {messages.map((m, i) => <Message key={m.id || `${windowStart.current + i}-${m.ts}`} message={m} onTruncate={(message) => setConfirm({kind: 'truncate', message})} />)}
      </ol>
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
