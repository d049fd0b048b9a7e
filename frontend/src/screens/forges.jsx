// Settings → Forges: the personal access tokens of the code forges (added after the forge is
// asked what the token may do, its scopes and expiry shown, set as its host's default, removed),
// and the tokens an older version kept in the vault, moved into git's credential file only when
// the user agrees. Tokens are never shown: the list has masked hints. Texts from the back end are
// shown as text, never as markup.
import {useEffect, useState} from 'preact/hooks';
import {forges} from '../api.js';
import {ConfirmDialog, ErrorLine, Field, useAction} from '../components.jsx';
import {FORGES, SELF_HOSTED, addRequest, emptyForm, forgeGroups, formProblem, introspectRequest, vaultOffer}
  from '../forge-tokens.js';
import {t} from '../i18n.js';

const KIND_NAMES = {github: 'forges.kind_github', gitlab: 'forges.kind_gitlab', codeberg: 'forges.kind_codeberg',
  gitea: 'forges.kind_gitea', forgejo: 'forges.kind_forgejo'};
const kindName = (forge) => (KIND_NAMES[forge] ? t(KIND_NAMES[forge]) : forge);

function AddToken({onAdded}) {
  const [form, setForm] = useState(emptyForm());
  const [error, setError] = useState(null);
  const [seen, setSeen] = useState(null);
  const [busy, run] = useAction(setError);
  const edit = (key) => (e) => setForm({...form, [key]: e.currentTarget.value});
  const submit = (e) => {
    e.preventDefault();
    const problem = formProblem(form);
    if (problem) return setError(t(problem));
    return run(async () => {
      const answer = await forges.introspect(introspectRequest(form));
      setSeen(answer);
      await forges.add(addRequest(form, answer));
      setForm(emptyForm());
      await onAdded();
    });
  };
  const selfHosted = SELF_HOSTED.includes(form.forge);
  return (
    <form class="forge-add" onSubmit={submit} aria-label={t('forges.add')}>
      <h3>{t('forges.add')}</h3>
      <Field id="forge-f-forge" label={t('forges.forge')}>
        <select id="forge-f-forge" value={form.forge} onChange={edit('forge')}>
          {FORGES.map((f) => <option key={f} value={f}>{kindName(f)}</option>)}
        </select>
      </Field>
      <Field id="forge-f-name" label={t('forges.name')}>
        <input id="forge-f-name" value={form.name} onInput={edit('name')} spellcheck={false} />
      </Field>
      <Field id="forge-f-token" label={t('forges.token')}>
        <input id="forge-f-token" type="password" autocomplete="off" value={form.token} onInput={edit('token')} />
      </Field>
      <Field id="forge-f-account" label={t('forges.account')} hint={t('forges.account_hint')}>
        <input id="forge-f-account" value={form.account} onInput={edit('account')} spellcheck={false} />
      </Field>
      <Field id="forge-f-host" label={t(selfHosted ? 'forges.host_needed' : 'forges.host')}>
        <input id="forge-f-host" value={form.host} onInput={edit('host')} spellcheck={false} placeholder="git.example.org" />
      </Field>
      <div class="row"><button type="submit" class="primary" disabled={busy}>{t('forges.add_button')}</button></div>
      {seen && seen.introspected === false ? <p class="muted small" role="status">{t('forges.not_checked')}</p> : null}
      <ErrorLine error={error} />
    </form>
  );
}

function TokenRow({forge, row: r, onChanged, setError}) {
  const [busy, run] = useAction(setError);
  const [confirming, setConfirming] = useState(false);
  return (
    <li class="forge-token" data-forge={forge} data-name={r.name}>
      <strong>{r.name}</strong>{' '}
      {r.isDefault ? <span class="badge" data-default="true">{t('forges.default')}</span> : null}{' '}
      <code>{r.hint}</code>{' '}
      <span class="muted small">{[r.account, r.host].filter(Boolean).join(' · ')}</span>
      <div class="muted small">
        {!r.access ? <span>{t('forges.unchecked')}</span>
          : !r.scopes.length ? <span>{t('forges.scopes_unknown')}</span>
          : <span>{(r.access === 'write' ? t('forges.access_write') : t('forges.access_read'))}</span>}
        {r.scopes.length ? <span>{' · '}{t('forges.scopes')}: {r.scopes.join(', ')}</span> : null}
        <span>{' · '}{r.expires ? t('forges.expires', {when: r.expires}) : t('forges.no_expiry')}</span>
      </div>
      <div class="row">
        <button type="button" disabled={busy || r.isDefault}
          onClick={() => run(async () => { await forges.star(forge, r.name); await onChanged(); })}>{t('forges.make_default')}</button>
        <button type="button" disabled={busy} onClick={() => setConfirming(true)}>{t('forges.remove')}</button>
      </div>
      {confirming ? (
        <ConfirmDialog text={t('forges.remove_confirm', {name: r.name})} confirmLabel={t('forges.remove')}
          onCancel={() => setConfirming(false)}
          onConfirm={() => { setConfirming(false); return run(async () => { await forges.remove(forge, r.name); await onChanged(); }); }} />
      ) : null}
    </li>
  );
}

function VaultMove({onMoved}) {
  const [status, setStatus] = useState(null);
  const [error, setError] = useState(null);
  const [moved, setMoved] = useState(null);
  const [confirming, setConfirming] = useState(false);
  const [busy, run] = useAction(setError);
  useEffect(() => { forges.vaultStatus().then(setStatus, () => setStatus(null)); }, []);
  const offer = vaultOffer(status);
  if (!offer.length && !moved) return null;
  return (
    <div class="forge-vault" role="group" aria-label={t('forges.vault_title')}>
      <h3>{t('forges.vault_title')}</h3>
      {moved ? <p role="status">{t('forges.vault_moved', {count: moved.migrated})}</p> : (
        <>
          <p class="muted">{t('forges.vault_intro')}</p>
          <ul>{offer.map((p) => <li key={p.forge + '|' + p.name}>{kindName(p.forge)}: {p.name}</li>)}</ul>
          <button type="button" disabled={busy} onClick={() => setConfirming(true)}>{t('forges.vault_move')}</button>
        </>
      )}
      {confirming ? (
        <ConfirmDialog text={t('forges.vault_confirm')} confirmLabel={t('forges.vault_move')}
          onCancel={() => setConfirming(false)}
          onConfirm={() => { setConfirming(false); return run(async () => { setMoved(await forges.vaultMove()); await onMoved(); }); }} />
      ) : null}
      <ErrorLine error={error} />
    </div>
  );
}

export function ForgesSection() {
  const [lists, setLists] = useState({});
  const [error, setError] = useState(null);
  const load = async () => {
    const entries = await Promise.all(FORGES.map(async (f) => [f, await forges.list(f)]));
    setLists(Object.fromEntries(entries));
  };
  useEffect(() => { load().catch(setError); }, []);
  const groups = forgeGroups(lists);
  return (
    <section aria-labelledby="settings-forges" class="forge-settings">
      <h2 id="settings-forges">{t('forges.title')}</h2>
      <p class="muted">{t('forges.intro')}</p>
      {groups.length ? groups.map((g) => (
        <div key={g.forge} class="forge-group">
          <h3>{kindName(g.forge)}</h3>
          <ul class="forge-tokens">
            {g.rows.map((row) => <TokenRow key={row.host + '|' + row.account} forge={g.forge} row={row} onChanged={load}
              setError={setError} />)}
          </ul>
        </div>
      )) : <p class="muted">{t('forges.none')}</p>}
      <ErrorLine error={error} />
      <AddToken onAdded={load} />
      <VaultMove onMoved={load} />
    </section>
  );
}
