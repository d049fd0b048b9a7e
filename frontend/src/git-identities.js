// Settings → Git, the parts that need no window: the identity form and the record it saves, the
// drafts offered from the machine's SSH setups, the words of an SSH host test, and the preset
// icons. The store keeps the records; the page only edits and shows them.

// The icons a user can pick without uploading a picture.
export const ICON_PRESETS = ['briefcase', 'house', 'rocket', 'leaf', 'star', 'server'];

const text = (v) => (typeof v === 'string' ? v : '');
const optional = (v) => { const s = text(v).trim(); return s ? s : null; };

// The editable fields of an identity, from a stored record (or a new one).
export function identityForm(record) {
  const r = record && typeof record === 'object' ? record : {};
  return {
    id: text(r.id), label: text(r.label), name: text(r.name), email: text(r.email), username: text(r.username),
    host: text(r.host), ssh_alias: text(r.ssh_alias), ssh_key_path: text(r.ssh_key_path),
    role: r.role === 'server' ? 'server' : 'forge', note: text(r.note), active: r.active === true,
    // Kept as they were: the save replaces every field it is sent.
    icon: r.icon ?? null, pub_comment: r.pub_comment ?? null, detected: r.detected === true,
  };
}

// The record the save command takes. Empty optional texts are sent as absent; an identity that
// does not author (a server) is never sent as active.
export function identityRecord(form) {
  const f = identityForm(form);
  return {
    id: f.id, label: f.label.trim(), name: f.name, email: f.email, username: f.username,
    host: optional(f.host), ssh_alias: optional(f.ssh_alias), ssh_key_path: optional(f.ssh_key_path),
    pub_comment: f.pub_comment, icon: f.icon, role: f.role, note: optional(f.note),
    active: f.role === 'server' ? false : f.active, detected: f.detected,
  };
}

// What the form says is missing before a save, as a text key (null: nothing).
export function formProblem(form) {
  const f = identityForm(form);
  if (!f.label.trim()) return 'git.need_label';
  if (f.active && (!f.name.trim() || !f.email.trim())) return 'git.need_author';
  if (f.email.trim() && !f.email.includes('@')) return 'git.need_at';
  return null;
}

// A new identity drafted from one of the machine's SSH setups (not yet linked to an identity).
export function draftFromSetup(setup) {
  const s = setup && typeof setup === 'object' ? setup : {};
  return identityForm({
    label: text(s.alias), host: text(s.host_name) || text(s.alias), ssh_alias: text(s.alias),
    ssh_key_path: text(s.identity_file), pub_comment: s.pub_comment ?? null,
  });
}

// The setups the page offers: those no identity is linked to yet.
export function offeredSetups(setups) {
  return (Array.isArray(setups) ? setups : []).filter((s) => s && typeof s.alias === 'string' && !s.linked_to);
}

const VERDICTS = {connected: 'git.v_connected', key_rejected: 'git.v_key_rejected', refused: 'git.v_refused', error: 'git.v_error'};

// The words of a host test: the verdict's text key, the raw lines ssh printed (if any), and the host
// key the server presented, which the user compares with the one the forge publishes.
export function testOutcome(answer) {
  const a = answer && typeof answer === 'object' ? answer : {};
  const detail = text(a.detail);
  const at = detail.indexOf('Raw ssh output:\n');
  return {
    key: VERDICTS[a.verdict] || 'git.v_error',
    ok: a.verdict === 'connected',
    raw: at >= 0 ? detail.slice(at + 'Raw ssh output:\n'.length) : '',
    hostKey: typeof a.host_key === 'string' && a.host_key ? a.host_key : null,
  };
}

// The preset slug of an identity's icon, or null (an uploaded picture, or none).
export function presetOf(identity) {
  const icon = identity && typeof identity.icon === 'string' ? identity.icon : '';
  return icon.startsWith('preset:') ? icon.slice('preset:'.length) : null;
}
