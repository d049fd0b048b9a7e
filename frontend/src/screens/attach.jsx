// The composer's attachments: the Attach button (the file dialog), paste of a picture or of
// copied files, the pending files as removable chips with name and size, and the files a stored
// message holds, each opened in the desktop's application for it.
import {useState} from 'preact/hooks';
import {addPending, attachApi, formatSize, fromFileRecord, pasteHoldsFiles, payloadsOf, readClipboardAttachments,
  shownAttachments} from '../attachments.js';
import {t} from '../i18n.js';

// The pending files of each session, kept while the user looks at another one (as its draft is).
const pendingBySession = new Map();

// The files of a message the store never took, given back to the composer with its text.
export function restorePending(sessionId, payloads) {
  if (!payloads || !payloads.length || (pendingBySession.get(sessionId) || []).length) return;
  pendingBySession.set(sessionId, payloads.map((p) => ({...p})));
}

const errorText = (e) => (e && e.message ? e.message : String(e));

// The pending attachments of `sessionId`; `taken` names the files the session already stores.
export function usePendingAttachments(sessionId, taken, api = attachApi) {
  const [, setVersion] = useState(0);
  const [problems, setProblems] = useState([]);
  const [busy, setBusy] = useState(false);
  const items = pendingBySession.get(sessionId) || [];
  const store = (list) => {
    if (list.length) pendingBySession.set(sessionId, list); else pendingBySession.delete(sessionId);
    setVersion((v) => v + 1);
  };
  const add = (incoming, extra = []) => {
    const {list, problems: refused} = addPending(pendingBySession.get(sessionId) || [], incoming, taken);
    store(list);
    setProblems([...extra, ...refused]);
  };
  const run = async (read) => {
    setBusy(true);
    setProblems([]);
    try {
      await read();
    } catch (e) {
      setProblems([['attach.failed', {error: errorText(e)}]]);
    } finally {
      setBusy(false);
    }
  };
  return {
    items, problems, busy,
    pick: () => run(async () => add(((await api.pick()) || []).map((r) => fromFileRecord(r, 'file_dialog')))),
    // A paste of text types as ever; a paste of files or of a picture attaches them.
    onPaste: (e) => {
      const data = e.clipboardData;
      if (data && !pasteHoldsFiles(data.types, data.getData('text/plain'))) return;
      e.preventDefault();
      run(async () => {
        const {items: read, unread} = await readClipboardAttachments(api);
        const missing = unread.map((p) => ['attach.unreadable', {name: p}]);
        if (!read.length && !missing.length) missing.push(['attach.clipboard_empty', {}]);
        add(read, missing);
      });
    },
    remove: (filename) => { store(items.filter((a) => a.filename !== filename)); setProblems([]); },
    // The payloads to send, and the list emptied for the next message.
    take: () => { const payloads = payloadsOf(items); store([]); setProblems([]); return payloads; },
  };
}

export function AttachButton({pending, disabled}) {
  return (
    <button type="button" id="chat-attach" class="attach-button" title={t('attach.button_hint')} disabled={disabled || pending.busy}
      onClick={() => pending.pick()}>{t('attach.button')}</button>
  );
}

export function PendingChips({pending}) {
  if (!pending.items.length && !pending.problems.length && !pending.busy) return null;
  return (
    <div class="attach-pending">
      {pending.items.length ? (
        <ul class="attach-chips" aria-label={t('attach.pending')}>
          {pending.items.map((a) => (
            <li class="attach-chip" key={a.filename} data-filename={a.filename} data-file-type={a.file_type}>
              <span class="attach-name">{a.filename}</span> <span class="attach-size muted small">{formatSize(a.size)}</span>
              <button type="button" class="link small attach-remove" aria-label={t('attach.remove', {name: a.filename})}
                title={t('attach.remove', {name: a.filename})} onClick={() => pending.remove(a.filename)}>×</button>
            </li>
          ))}
        </ul>
      ) : null}
      {pending.busy ? <small class="muted attach-reading" role="status">{t('attach.reading')}</small> : null}
      {pending.problems.map(([key, fields], i) => <p class="error small attach-problem" role="alert" key={i}>{t(key, fields)}</p>)}
    </div>
  );
}

// The files of a message; a stored one opens in the desktop's application for its type.
export function MessageAttachments({message, agentname, sessionId, api = attachApi}) {
  const [problem, setProblem] = useState(null);
  const list = shownAttachments(message);
  if (!list.length) return null;
  const stored = !message.pending && sessionId && agentname;
  const open = async (name) => {
    setProblem(null);
    try {
      await api.open(agentname, sessionId, name);
    } catch (e) {
      setProblem(t('attach.open_failed', {name, error: errorText(e)}));
    }
  };
  return (
    <div class="message-attachments">
      <ul class="attach-chips" aria-label={t('attach.on_message')}>
        {list.map((a) => (
          <li class="attach-chip" key={a.filename} data-filename={a.filename} data-file-type={a.file_type}>
            {stored ? (
              <button type="button" class="link attach-open" title={t('attach.open', {name: a.filename})}
                onClick={() => open(a.filename)}>{a.filename}</button>
            ) : <span class="attach-name">{a.filename}</span>}
            {a.size !== null ? <span class="attach-size muted small"> {formatSize(a.size)}</span> : null}
          </li>
        ))}
      </ul>
      {problem ? <p class="error small" role="alert">{problem}</p> : null}
    </div>
  );
}
