// Settings → Backup: how a running export or restore is shown (its share done and its line), what
// an inspected archive is said to hold, and the sizes. Plain functions, tested without a window.

// The share of the work done, 0 to 1, from a "backup-progress" or "restore-progress" payload: an
// export counts its bytes over both passes, a restore its steps; work with nothing to do is done.
export function progressShare(figures) {
  if (!figures || typeof figures !== 'object') return 0;
  if (figures.phase === 'done') return 1;
  const [done, total] = figures.phase === 'restore' ? [figures.done, figures.total] : [figures.bytes_done, figures.bytes_total];
  if (!Number.isFinite(done) || !Number.isFinite(total) || total <= 0) return 0;
  return Math.min(1, Math.max(0, done / total));
}

// The text key and values of the line under the bar.
export function progressLine(figures) {
  if (!figures || typeof figures !== 'object') return null;
  const values = {done: figures.done ?? 0, total: figures.total ?? 0};
  switch (figures.phase) {
    case 'hash': return ['backup.phase_hash', values];
    case 'write': return ['backup.phase_write', values];
    case 'done': return ['backup.phase_done', values];
    case 'restore':
      // The first half of the steps checks the entries, the second makes the copies durable.
      return [values.done * 2 <= values.total ? 'backup.phase_check' : 'backup.phase_place',
        {done: values.done, total: values.total}];
    default: return null;
  }
}

// What an archive holds, from its manifest: who made it (the display name, else the first name,
// else the user name), the user name, when, the program version, the number of files and their
// bytes, and the workspaces it remembers.
export function manifestSummary(manifest) {
  if (!manifest || typeof manifest !== 'object') return null;
  const id = manifest.identity && typeof manifest.identity === 'object' ? manifest.identity : null;
  const entries = Array.isArray(manifest.entries) ? manifest.entries : [];
  const markers = Array.isArray(manifest.workspace_markers) ? manifest.workspace_markers : [];
  const text = (v) => (typeof v === 'string' && v.trim() ? v : null);
  return {
    owner: id ? text(id.display_name) || text(id.first_name) || text(id.username) : null,
    username: id ? text(id.username) : null,
    picture: id && typeof id.pfp === 'string' && id.pfp.startsWith('data:image/png;base64,') ? id.pfp : null,
    created: text(manifest.created_at),
    version: text(manifest.app_version),
    files: entries.length,
    bytes: entries.reduce((sum, e) => sum + (Number.isFinite(e?.size) ? e.size : 0), 0),
    workspaces: markers.map((m) => text(m?.entry?.name) || text(m?.entry?.last_known_path)).filter(Boolean),
  };
}

// A byte count for people: "0 B", "512 B", "1.5 KB", "3.2 MB", "1.1 GB" (powers of 1024).
export function sizeText(bytes) {
  if (!Number.isFinite(bytes) || bytes < 0) return '—';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let n = bytes, i = 0;
  while (n >= 1024 && i < units.length - 1) { n /= 1024; i += 1; }
  return i === 0 ? `${n} B` : `${n.toFixed(1)} ${units[i]}`;
}

// The file name a new backup is offered under: quillmere-backup-YYYY-MM-DD.zip for the given day.
export function suggestedName(date = new Date()) {
  const pad = (n) => String(n).padStart(2, '0');
  return `quillmere-backup-${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}.zip`;
}
