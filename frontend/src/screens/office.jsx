// The office editors on the page: Settings → Office (are the editors installed, install the
// connector, its state, the open documents), the composer's office pills (one per open
// document, inserting a reference), and the line an office tool card adds (which document was
// read or changed, open it, copy its path).
import {useEffect, useState} from 'preact/hooks';
import {listen} from '../api.js';
import {ErrorLine, useAction} from '../components.jsx';
import {EVENTS} from '../events.js';
import {t} from '../i18n.js';
import {docName, docReference, focusErrorKey, office, officeCallFacts, pillDocs, stateKey} from '../office.js';

// The office session as the bridge last reported it: asked once, then kept by its event.
function useOfficeSession() {
  const [snapshot, setSnapshot] = useState(null);
  useEffect(() => {
    let live = true;
    office.snapshot().then((s) => { if (live) setSnapshot(s); }).catch(() => {});
    const stop = listen(EVENTS.officeSessionChanged, (e) => { if (live) setSnapshot(e && e.payload !== undefined ? e.payload : e); });
    return () => { live = false; Promise.resolve(stop).then((f) => typeof f === 'function' && f()); };
  }, []);
  return snapshot;
}

export function OfficeSection() {
  const [status, setStatus] = useState(null);
  const [report, setReport] = useState(null);
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const snapshot = useOfficeSession();
  const load = () => run(async () => setStatus(await office.status()));
  useEffect(() => { load(); }, []);
  const provision = () => run(async () => { setReport(await office.provision()); setStatus(await office.status()); });
  const launch = () => run(async () => { await office.launch(); });
  const docs = pillDocs(snapshot);
  const installed = status && status.state !== 'not-detected';
  return (
    <section aria-labelledby="settings-office" class="office-settings" id="office-section">
      <h2 id="settings-office">{t('office.title')}</h2>
      <p class="muted">{t('office.intro')}</p>
      {status ? (
        <div class="office-status" data-state={status.state}>
          <p id="office-state"><strong>{t(stateKey(status.state))}</strong></p>
          <p class="small muted" id="office-detail">{status.detail}</p>
          {!installed ? <p class="small">{t('office.install_hint')}</p> : null}
          {status.installed_version ? (
            <p class="small muted">{t('office.versions', {installed: status.installed_version, bundled: status.bundled_version || '—'})}</p>
          ) : null}
          {status.onlyoffice_running ? <p class="small muted">{t('office.running')}</p> : null}
        </div>
      ) : null}
      {report ? (
        <p class="small" id="office-report" data-state={report.state}>{t(stateKey(report.state))} {report.detail}</p>
      ) : null}
      <ErrorLine error={error} />
      <div class="actions">
        <button type="button" id="office-check" disabled={busy} onClick={load}>{t('office.check')}</button>
        <button type="button" id="office-provision" class="primary" disabled={busy || !installed} onClick={provision}>{t('office.provision')}</button>
        <button type="button" id="office-launch" disabled={busy || !installed} onClick={launch}>{t('office.launch')}</button>
      </div>
      <h3>{t('office.open_docs')}</h3>
      {docs.length ? (
        <ul class="office-docs">
          {docs.map((d) => (
            <li key={d.doc_id}>{docName(d)} <span class="muted small">{d.editor_type}</span>
              {!d.path && d.guessed_path ? <span class="muted small"> {t('office.guessed')}</span> : null}</li>
          ))}
        </ul>
      ) : <p class="muted small" id="office-no-docs">{t('office.no_docs')}</p>}
    </section>
  );
}

// Above the composer: one pill per open document; choosing one inserts its reference.
export function OfficePills({onInsert}) {
  const snapshot = useOfficeSession();
  useEffect(() => {
    // The editors' own "send to chat" arrives as a ready pill text.
    const stop = listen(EVENTS.composerInsertRef, (e) => {
      const payload = e && e.payload !== undefined ? e.payload : e;
      if (payload && typeof payload.fileTag === 'string') onInsert(payload.fileTag);
    });
    return () => { Promise.resolve(stop).then((f) => typeof f === 'function' && f()); };
  }, [onInsert]);
  const docs = pillDocs(snapshot);
  if (!docs.length) return null;
  return (
    <div class="office-pills" role="group" aria-label={t('office.pills_label')}>
      {docs.map((d) => (
        <button type="button" class="office-pill small" key={d.doc_id} data-doc={d.doc_id}
          title={t('office.insert_ref', {name: docName(d)})} onClick={() => onInsert(docReference(d))}>
          @{docName(d)}
        </button>
      ))}
    </div>
  );
}

// Below an office tool's card title: what it did to which document, with the ways to it.
export function OfficeCardLine({name, args, content}) {
  const snapshot = useOfficeSession();
  const [note, setNote] = useState(null);
  const facts = officeCallFacts(name, args, content, pillDocs(snapshot));
  if (!facts) return null;
  const label = facts.title || t('office.unnamed');
  const key = {read: 'office.card_read', changed: 'office.card_changed', opened: 'office.card_opened'}[facts.kind];
  // Failures are said in the interface language, keyed by their kind; the raw text is the title.
  const failed = (key, e) => setNote({text: t(key), detail: e && e.message ? e.message : String(e)});
  const open = () => office.focus(facts.docId || undefined).then(() => setNote(null), (e) => failed(focusErrorKey(e), e));
  const copy = () => navigator.clipboard.writeText(facts.path).then(() => setNote({text: t('office.copied')}),
    (e) => failed('office.copy_failed', e));
  return (
    <p class="office-card small">
      <span class="office-card-what">{t(key, {name: label})}</span>{' '}
      {facts.docId || facts.kind === 'opened' ? <button type="button" class="link small office-open" onClick={open}>{t('office.open_it')}</button> : null}{' '}
      {facts.path ? <button type="button" class="link small office-copy" onClick={copy}>{t('office.copy_path')}</button> : null}
      {note ? <span class="muted office-note" title={note.detail || undefined}> {note.text}</span> : null}
    </p>
  );
}
