// Settings → Forges, the parts that need no window: which forges need an instance's host, the
// token to store from what the forge said about it, a row's words (scopes, expiry, default), and
// the vault's tokens offered for the move. The token itself is only ever in the form's field; the
// back end answers with masked hints.

export const FORGES = ['github', 'gitlab', 'codeberg', 'gitea', 'forgejo'];
// The self-hosted forges: their tokens are filed under the instance's own host.
export const SELF_HOSTED = ['gitea', 'forgejo'];

const text = (v) => (typeof v === 'string' ? v : '');
const texts = (v) => (Array.isArray(v) ? v.filter((s) => typeof s === 'string') : []);

export function emptyForm() {
  return {forge: 'github', name: '', token: '', account: '', host: ''};
}

// What the form lacks before anything is sent, as a text key (null: nothing).
export function formProblem(form) {
  if (!text(form.name).trim()) return 'forges.need_name';
  if (/[:\n]/.test(text(form.name))) return 'forges.bad_name';
  if (!text(form.token).trim()) return 'forges.need_token';
  if (SELF_HOSTED.includes(form.forge) && !text(form.host).trim()) return 'forges.need_host';
  return null;
}

// The token's check request: the instance for a self-hosted one (or a GitLab of its own).
export function introspectRequest(form) {
  const host = text(form.host).trim();
  return host ? {forge: form.forge, token: form.token, host} : {forge: form.forge, token: form.token};
}

// The stored token's request, with what the forge said about it (its account when the user named
// none, its scopes, access and expiry).
export function addRequest(form, seen) {
  const ok = seen && seen.introspected === true;
  const req = {
    forge: form.forge, name: text(form.name).trim(), token: form.token,
    account: text(form.account).trim() || (ok ? text(seen.account) : ''),
    scopes: ok ? texts(seen.scopes) : [], access: ok ? text(seen.access) : '',
  };
  if (ok && text(seen.expires_at)) req.expires_at = seen.expires_at;
  const host = text(form.host).trim();
  if (host) req.host = host;
  return req;
}

// A row as the list shows it.
export function rowView(row) {
  const r = row && typeof row === 'object' ? row : {};
  return {
    name: text(r.name), account: text(r.account), host: text(r.host), hint: text(r.masked_hint),
    access: text(r.access), scopes: texts(r.scopes), expires: text(r.expires_at), isDefault: r.is_default === true,
  };
}

// The forges that hold tokens, each with its rows, in the list's order.
export function forgeGroups(lists) {
  return FORGES.map((forge) => ({forge, rows: ((lists && lists[forge] && lists[forge].pats) || []).map(rowView)}))
    .filter((g) => g.rows.length);
}

// The vault's tokens still waiting for the user's agreement: none once the move ran.
export function vaultOffer(status) {
  if (!status || status.done === true || !Array.isArray(status.pending)) return [];
  return status.pending.filter((p) => p && typeof p.forge === 'string').map((p) => ({forge: p.forge, name: text(p.name)}));
}
