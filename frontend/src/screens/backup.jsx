// Settings → Backup: make a backup to a chosen file (with its progress and a cancel), the recent
// backups, what a chosen archive holds, and a restore after a confirmation that says what it
// replaces (with its progress). A finished restore ends the session: the lock screen follows.
import {useEffect, useState} from 'preact/hooks';
import {backup, dialogs, listen} from '../api.js';
import {manifestSummary, progressLine, progressShare, sizeText, suggestedName} from '../backup-view.js';
import {ConfirmDialog, ErrorLine} from '../components.jsx';
import {formatWhen} from '../dates.js';
import {EVENTS} from '../events.js';
import {t} from '../i18n.js';
import {lockPrefill, screen, user} from '../state.js';

const ZIP = [{name: 'ZIP', extensions: ['zip']}];

function Progress({id, label, figures}) {
  const line = progressLine(figures);
  return (
    <div class="backup-progress" role="status">
      <progress id={id} aria-label={label} max="1" value={progressShare(figures)} />
      {line ? <small class="muted">{t(line[0], line[1])}</small> : null}
    </div>
  );
}

// What an inspected archive holds, and the way to restore it.
function Summary({path, summary, onRestore, busy}) {
  return (
    <div class="backup-summary" aria-labelledby="backup-holds">
      <h3 id="backup-holds">{t('backup.holds')}</h3>
      <p class="muted backup-path">{path}</p>
      <dl>
        <dt>{t('backup.owner')}</dt>
        <dd class="backup-owner">
          {summary.picture ? <img src={summary.picture} alt="" width="32" height="32" /> : null}
          {summary.owner || t('backup.owner_unknown')}
        </dd>
        {summary.username ? <><dt>{t('backup.username')}</dt><dd>{summary.username}</dd></> : null}
        <dt>{t('backup.created')}</dt><dd>{formatWhen(summary.created)}</dd>
        {summary.version ? <><dt>{t('backup.version')}</dt><dd>{summary.version}</dd></> : null}
        <dt>{t('backup.files')}</dt><dd>{t('backup.files_line', {files: summary.files, size: sizeText(summary.bytes)})}</dd>
        {summary.workspaces.length ? <><dt>{t('backup.workspaces')}</dt><dd>{summary.workspaces.join(', ')}</dd></> : null}
      </dl>
      <button type="button" class="danger" id="backup-restore" disabled={busy} onClick={onRestore}>{t('backup.restore')}</button>
    </div>
  );
}

export function BackupSection() {
  const [recent, setRecent] = useState([]);
  const [making, setMaking] = useState(null);   // the export's latest figures while it runs
  const [saved, setSaved] = useState(null);
  const [inspected, setInspected] = useState(null);  // {path, summary}
  const [confirming, setConfirming] = useState(false);
  const [restoring, setRestoring] = useState(null);
  const [error, setError] = useState(null);
  const refresh = () => backup.recent().then((list) => setRecent(Array.isArray(list) ? list : []), setError);
  useEffect(() => {
    refresh();
    const stops = [listen(EVENTS.backupProgress, (p) => setMaking((m) => (m ? p : m))),
      listen(EVENTS.restoreProgress, (p) => setRestoring((r) => (r ? p : r)))];
    return () => stops.forEach((s) => Promise.resolve(s).then((f) => typeof f === 'function' && f()));
  }, []);
  const busy = !!making || !!restoring;

  const make = async () => {
    setError(null); setSaved(null);
    try {
      const path = await dialogs.pickSavePath(t('backup.save_title'), suggestedName(), ZIP);
      if (!path) return;
      setMaking({phase: 'hash', done: 0, total: 0, bytes_done: 0, bytes_total: 0});
      const result = await backup.create(path);
      setSaved(result);
    } catch (e) { setError(e); } finally { setMaking(null); refresh(); }
  };

  const inspect = async (known) => {
    setError(null);
    try {
      const path = known || await dialogs.pickFile(t('backup.open_title'), ZIP);
      if (!path) return;
      setInspected({path, summary: manifestSummary(await backup.inspect(path))});
    } catch (e) { setError(e); setInspected(null); }
  };

  const restore = async () => {
    setConfirming(false);
    setError(null);
    setRestoring({phase: 'restore', done: 0, total: 0});
    try {
      await backup.restore(inspected.path);
      // The replaced instance's session is over: its password may not be the backup's.
      lockPrefill.value = null;
      user.value = null;
      screen.value = 'lock';
    } catch (e) { setError(e); } finally { setRestoring(null); }
  };

  return (
    <section aria-labelledby="settings-backup">
      <h2 id="settings-backup">{t('backup.title')}</h2>
      <p class="muted">{t('backup.hint')}</p>
      <div class="actions">
        <button type="button" class="primary" id="backup-make" disabled={busy} onClick={make}>{t('backup.make')}</button>
        <button type="button" id="backup-inspect" disabled={busy} onClick={() => inspect(null)}>{t('backup.inspect')}</button>
      </div>
      {making ? (
        <>
          <Progress id="backup-bar" label={t('backup.progress')} figures={making} />
          <button type="button" id="backup-cancel" onClick={() => backup.cancel().catch(setError)}>{t('backup.cancel')}</button>
        </>
      ) : null}
      {saved ? (
        <p role="status" class="ok" id="backup-saved">
          {t('backup.saved', {path: saved.archive_path, files: saved.entry_count, size: sizeText(saved.total_bytes)})}
        </p>
      ) : null}
      <h3 id="backup-recent-title">{t('backup.recent')}</h3>
      {recent.length ? (
        <ul class="backup-recent" aria-labelledby="backup-recent-title">
          {recent.map((r) => (
            <li key={r.path}>
              <span class="backup-path">{r.path}</span>
              <small class="muted">{t('backup.recent_line', {when: formatWhen(r.created_at), files: r.entry_count, size: sizeText(r.total_bytes)})}</small>
              <button type="button" class="backup-inspect-one" disabled={busy} onClick={() => inspect(r.path)}>{t('backup.inspect_one')}</button>
            </li>
          ))}
        </ul>
      ) : <p class="muted">{t('backup.recent_none')}</p>}
      {inspected && inspected.summary ? (
        <Summary path={inspected.path} summary={inspected.summary} busy={busy} onRestore={() => setConfirming(true)} />
      ) : null}
      {restoring ? <Progress id="restore-bar" label={t('backup.restore_progress')} figures={restoring} /> : null}
      {confirming ? (
        <ConfirmDialog confirmLabel={t('backup.replace')} onCancel={() => setConfirming(false)} onConfirm={restore}
          text={t('backup.confirm', {owner: inspected.summary.owner || t('backup.owner_unknown'),
            when: formatWhen(inspected.summary.created), files: inspected.summary.files})} />
      ) : null}
      <ErrorLine error={error} />
    </section>
  );
}
