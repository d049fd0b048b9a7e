// Settings → Git: the git identities (who agents and terminals commit as, with an icon, and which
// repository keeps which author), the machine's SSH setups offered as identities, SSH keys
// (generate, copy the public key, test a host with the verdict in words) and the Host blocks of
// ~/.ssh/config. Every text from the back end is shown as text, never as markup.
import {useEffect, useState} from 'preact/hooks';
import {gitIdentities, listen} from '../api.js';
import {ConfirmDialog, ErrorLine, Field, useAction} from '../components.jsx';
import {EVENTS} from '../events.js';
import {ICON_PRESETS, draftFromSetup, formProblem, identityForm, identityRecord, offeredSetups, presetOf,
  testOutcome} from '../git-identities.js';
import {t} from '../i18n.js';

function IdentityEditor({initial, onDone, onCancel}) {
  const [form, setForm] = useState(identityForm(initial));
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const edit = (key) => (e) => setForm({...form, [key]: e.currentTarget.type === 'checkbox' ? e.currentTarget.checked : e.currentTarget.value});
  const save = (e) => {
    e.preventDefault();
    const problem = formProblem(form);
    if (problem) return setError(t(problem));
    return run(async () => { await gitIdentities.save(identityRecord(form)); onDone(); });
  };
  const field = (key, label, type = 'text') => (
    <Field id={'git-f-' + key} label={t(label)}>
      <input id={'git-f-' + key} type={type} value={form[key]} onInput={edit(key)} spellcheck={false} />
    </Field>
  );
  return (
    <form class="git-identity-form" onSubmit={save} aria-label={t('git.new')}>
      {field('label', 'git.label')}
      {field('name', 'git.name')}
      {field('email', 'git.email', 'email')}
      {field('username', 'git.username')}
      {field('host', 'git.host')}
      {field('ssh_alias', 'git.alias')}
      {field('ssh_key_path', 'git.key_path')}
      <Field id="git-f-role" label={t('git.role')}>
        <select id="git-f-role" value={form.role} onChange={edit('role')}>
          <option value="forge">{t('git.role_forge')}</option>
          <option value="server">{t('git.role_server')}</option>
        </select>
      </Field>
      {field('note', 'git.note')}
      <label class="row">
        <input type="checkbox" checked={form.active} disabled={form.role === 'server'} onChange={edit('active')} />
        {' '}{t('git.make_active')}
      </label>
      <div class="row">
        <button type="submit" class="primary" disabled={busy}>{t('git.save')}</button>
        <button type="button" onClick={onCancel}>{t('git.cancel')}</button>
      </div>
      <ErrorLine error={error} />
    </form>
  );
}

function IdentityRow({identity, onChanged, onEdit, setError}) {
  const [busy, run] = useAction(setError);
  const [confirming, setConfirming] = useState(false);
  const preset = presetOf(identity);
  const server = identity.role === 'server';
  const complete = identity.name.trim() && identity.email.trim();
  return (
    <li class="git-identity" data-identity={identity.id}>
      <span class={'git-icon' + (preset ? ' preset-' + preset : '')} aria-hidden="true">{(identity.label || '?').slice(0, 1)}</span>
      <strong>{identity.label}</strong>{' '}
      {identity.active ? <span class="badge" data-active="true">{t('git.active')}</span> : null}{' '}
      <span class="muted small">{[identity.name, identity.email].filter(Boolean).join(' · ')}</span>{' '}
      {identity.host ? <span class="muted small">{identity.host}</span> : null}{' '}
      {identity.detected ? <span class="muted small">{t('git.detected')}</span> : null}{' '}
      {server ? <span class="muted small">{t('git.server')}</span> : !complete ? <span class="muted small">{t('git.incomplete')}</span> : null}
      <div class="row">
        <button type="button" disabled={busy || identity.active || server || !complete}
          onClick={() => run(async () => { await gitIdentities.activate(identity.id); await onChanged(); })}>{t('git.activate')}</button>
        <button type="button" onClick={() => onEdit(identity)}>{t('git.edit')}</button>
        <label class="visually-hidden" for={'git-icon-' + identity.id}>{t('git.icon')}</label>
        <select id={'git-icon-' + identity.id} value={preset || ''} disabled={busy}
          onChange={(e) => { const slug = e.currentTarget.value;
            if (slug) run(async () => { await gitIdentities.setIcon(identity.id, 'preset:' + slug); await onChanged(); }); }}>
          <option value="">{t('git.icon')}: {t('git.icon_none')}</option>
          {ICON_PRESETS.map((slug) => <option key={slug} value={slug}>{slug}</option>)}
        </select>
        <button type="button" disabled={busy} onClick={() => setConfirming(true)}>{t('git.remove')}</button>
      </div>
      {confirming ? (
        <ConfirmDialog text={t('git.remove_confirm', {label: identity.label})} confirmLabel={t('git.remove')}
          onCancel={() => setConfirming(false)}
          onConfirm={() => { setConfirming(false); return run(async () => { await gitIdentities.remove(identity.id); await onChanged(); }); }} />
      ) : null}
    </li>
  );
}

function RepoIdentity({identities}) {
  const [folder, setFolder] = useState('');
  const [id, setId] = useState('');
  const [done, setDone] = useState(null);
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const usable = identities.filter((i) => i.role !== 'server' && i.name.trim() && i.email.trim());
  return (
    <form class="git-repo" onSubmit={(e) => {
      e.preventDefault();
      setDone(null);
      run(async () => { const applied = await gitIdentities.applyToRepo(folder.trim(), id); setDone({folder: folder.trim(), label: applied.label}); });
    }}>
      <h3>{t('git.folders')}</h3>
      <p class="muted small">{t('git.folders_intro')}</p>
      <Field id="git-repo-path" label={t('git.repo_path')}>
        <input id="git-repo-path" value={folder} spellcheck={false} onInput={(e) => setFolder(e.currentTarget.value)} />
      </Field>
      <label class="visually-hidden" for="git-repo-identity">{t('git.identities')}</label>
      <select id="git-repo-identity" value={id} onChange={(e) => setId(e.currentTarget.value)}>
        <option value="" />
        {usable.map((i) => <option key={i.id} value={i.id}>{i.label}</option>)}
      </select>{' '}
      <button type="submit" disabled={busy || !folder.trim() || !id}>{t('git.apply')}</button>
      {done ? <p class="ok" role="status">{t('git.applied', done)}</p> : null}
      <ErrorLine error={error} />
    </form>
  );
}

function MachineSetups({onUse, version}) {
  const [setups, setSetups] = useState([]);
  const [error, setError] = useState(null);
  useEffect(() => { gitIdentities.machineSetups().then((s) => { setSetups(s); setError(null); }, () => setSetups([])); }, [version]);
  const offered = offeredSetups(setups);
  return (
    <div class="git-machine">
      <h3>{t('git.machine')}</h3>
      <p class="muted small">{t('git.machine_intro')}</p>
      {offered.length ? (
        <ul>
          {offered.map((s) => (
            <li key={s.alias} data-setup={s.alias}>
              <strong>{s.alias}</strong>{' '}
              <span class="muted small">{[s.host_name, s.identity_file, s.pub_comment].filter(Boolean).join(' · ')}</span>{' '}
              <button type="button" onClick={() => onUse(draftFromSetup(s))}>{t('git.use_setup')}</button>
            </li>
          ))}
        </ul>
      ) : <p class="muted">{t('git.machine_none')}</p>}
      <ErrorLine error={error} />
    </div>
  );
}

function SshKeys() {
  const [label, setLabel] = useState('');
  const [alias, setAlias] = useState('');
  const [host, setHost] = useState('');
  const [passphrase, setPassphrase] = useState('');
  const [made, setMade] = useState(null);
  const [copied, setCopied] = useState(false);
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const generate = (e) => {
    e.preventDefault();
    setMade(null); setCopied(false);
    const req = {label: label.trim()};
    if (alias.trim() && host.trim()) { req.alias = alias.trim(); req.host = host.trim(); }
    if (passphrase) req.passphrase = passphrase;
    run(async () => { setMade(await gitIdentities.keygen(req)); setPassphrase(''); });
  };
  const copy = async () => {
    try { await navigator.clipboard.writeText(made.public_key); setCopied(true); } catch (err) { setError(err); }
  };
  return (
    <form class="git-keys" onSubmit={generate}>
      <h3>{t('git.keys')}</h3>
      <Field id="git-key-label" label={t('git.key_label')}>
        <input id="git-key-label" value={label} spellcheck={false} onInput={(e) => setLabel(e.currentTarget.value)} />
      </Field>
      <Field id="git-key-alias" label={t('git.key_alias')}>
        <input id="git-key-alias" value={alias} spellcheck={false} onInput={(e) => setAlias(e.currentTarget.value)} />
      </Field>
      <Field id="git-key-host" label={t('git.key_host')}>
        <input id="git-key-host" value={host} spellcheck={false} onInput={(e) => setHost(e.currentTarget.value)} />
      </Field>
      <Field id="git-key-pass" label={t('git.passphrase')} hint={t('git.passphrase_hint')}>
        <input id="git-key-pass" type="password" autocomplete="new-password" value={passphrase}
          onInput={(e) => setPassphrase(e.currentTarget.value)} />
      </Field>
      <button type="submit" class="primary" disabled={busy || !label.trim()}>{t('git.generate')}</button>
      <ErrorLine error={error} />
      {made ? (
        <div class="git-made" role="status">
          <p>{t('git.key_made', {file: made.filename})}{made.config_appended ? ' ' + t('git.block_added') : ''}</p>
          <Field id="git-public-key" label={t('git.public_key')}>
            <textarea id="git-public-key" rows="3" readOnly value={made.public_key} />
          </Field>
          <button type="button" onClick={copy}>{t('git.copy')}</button>{copied ? <span class="ok"> {t('git.copied')}</span> : null}
          <p class="muted small">{t('git.paste_hint')}</p>
        </div>
      ) : null}
    </form>
  );
}

function HostTest() {
  const [host, setHost] = useState('');
  const [outcome, setOutcome] = useState(null);
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  return (
    <form class="git-test" onSubmit={(e) => {
      e.preventDefault();
      setOutcome(null);
      run(async () => setOutcome(testOutcome(await gitIdentities.testHost(host.trim()))));
    }}>
      <h3>{t('git.test')}</h3>
      <Field id="git-test-host" label={t('git.test_host')}>
        <input id="git-test-host" value={host} spellcheck={false} onInput={(e) => setHost(e.currentTarget.value)} />
      </Field>
      <button type="submit" disabled={busy || !host.trim()}>{busy ? t('git.testing') : t('git.test_run')}</button>
      <ErrorLine error={error} />
      {outcome ? (
        <div class="git-verdict" role="status" data-verdict-ok={outcome.ok ? 'true' : 'false'}>
          <p class={outcome.ok ? 'ok' : 'error'}>{t(outcome.key)}</p>
          {outcome.hostKey ? <p class="muted small">{t('git.host_key', {key: outcome.hostKey})}</p> : null}
          {outcome.raw ? <details><summary>{t('git.raw')}</summary><pre>{outcome.raw}</pre></details> : null}
        </div>
      ) : null}
    </form>
  );
}

function HostBlocks() {
  const [alias, setAlias] = useState('');
  const [shown, setShown] = useState(null);
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  return (
    <form class="git-blocks" onSubmit={(e) => { e.preventDefault(); run(async () => setShown(await gitIdentities.showBlock(alias.trim()))); }}>
      <h3>{t('git.blocks')}</h3>
      <Field id="git-block-alias" label={t('git.block_alias')}>
        <input id="git-block-alias" value={alias} spellcheck={false} onInput={(e) => setAlias(e.currentTarget.value)} />
      </Field>
      <button type="submit" disabled={busy || !alias.trim()}>{t('git.show_block')}</button>
      <ErrorLine error={error} />
      {shown ? (shown.found ? <pre class="git-block">{shown.block}</pre> : <p class="muted">{t('git.block_missing')}</p>) : null}
    </form>
  );
}

export function GitSection() {
  const [identities, setIdentities] = useState([]);
  const [editing, setEditing] = useState(null);
  const [version, setVersion] = useState(0);
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const load = async () => { setIdentities(await gitIdentities.list()); setVersion((v) => v + 1); };
  useEffect(() => {
    load().catch(setError);
    let stop = null;
    try { stop = listen(EVENTS.gitIdentityChanged, () => { load().catch(setError); }); } catch { /* no bridge */ }
    return () => { if (stop) stop(); };
  }, []);
  return (
    <section aria-labelledby="settings-git" class="git-settings">
      <h2 id="settings-git">{t('git.title')}</h2>
      <p class="muted">{t('git.intro')}</p>
      <h3>{t('git.identities')}</h3>
      {identities.length ? (
        <ul class="git-identities">
          {identities.map((i) => <IdentityRow key={i.id} identity={i} onChanged={load} onEdit={setEditing} setError={setError} />)}
        </ul>
      ) : <p class="muted">{t('git.none')}</p>}
      <div class="row">
        <button type="button" onClick={() => setEditing({})}>{t('git.new')}</button>
        <button type="button" disabled={busy} onClick={() => run(async () => { setIdentities(await gitIdentities.rescan()); setVersion((v) => v + 1); })}>
          {t('git.rescan')}
        </button>
      </div>
      <ErrorLine error={error} />
      {editing ? (
        <IdentityEditor key={editing.id || 'new'} initial={editing}
          onDone={() => { setEditing(null); load().catch(setError); }} onCancel={() => setEditing(null)} />
      ) : null}
      <RepoIdentity identities={identities} />
      <MachineSetups version={version} onUse={setEditing} />
      <SshKeys />
      <HostTest />
      <HostBlocks />
    </section>
  );
}
