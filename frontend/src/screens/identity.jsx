// Identity on the agent's page and in the settings: the core documents and lore notes edited as
// Markdown with a preview and saved with a reason; the relationships (the user's bond with the
// agent and the agent's bonds with others); the contact book with visibility per agent.
import {useEffect, useMemo, useState} from 'preact/hooks';
import {identity} from '../api.js';
import {ErrorLine, Field, useAction} from '../components.jsx';
import {KINDS, NETWORKS, blankEntry, entryNumberOf, storedVisibility, visibilityRow, withKind} from '../contacts-book.js';
import {t} from '../i18n.js';
import {markdown, markdownReady} from '../lazy-markdown.js';
import {agentList} from '../state.js';

const CORE = ['identity', 'personality', 'boundaries'];

function MarkdownPreview({text}) {
  const [ready, setReady] = useState(false);
  useEffect(() => { markdownReady().then(() => setReady(true), () => {}); }, []);
  const html = useMemo(() => markdown(text || ''), [text, ready]);
  return <div class="message-body markdown-preview" aria-live="polite" dangerouslySetInnerHTML={{__html: html}} />;
}

// One target's documents: a tab per core document and per lore note, a new lore note by name.
export function IdentityDocuments({targetKind, targetId, idPrefix}) {
  const [lore, setLore] = useState([]);
  const [slug, setSlug] = useState('identity');
  const [text, setText] = useState('');
  const [reason, setReason] = useState('');
  const [newLore, setNewLore] = useState('');
  const [preview, setPreview] = useState(false);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  useEffect(() => {
    if (targetKind !== 'agent') return;
    identity.bootstrap(targetId).then((b) => setLore(
      (b.sources.identity || []).map((s) => s.file_slug).filter((s) => s.startsWith('lore/'))), () => setLore([]));
  }, [targetKind, targetId]);
  useEffect(() => {
    setSaved(false); setError(null);
    identity.readDocument(targetKind, targetId, slug).then((d) => setText(d.md_text), (e) => { setText(''); setError(e); });
  }, [targetKind, targetId, slug]);
  const field = error && error.value && error.value.details ? error.value.details.field : null;
  const save = (e) => {
    e.preventDefault();
    run(async () => {
      await identity.saveDocument(targetKind, targetId, slug, text, reason);
      setSaved(true); setReason('');
      if (slug.startsWith('lore/') && !lore.includes(slug)) setLore([...lore, slug].sort());
    });
  };
  const tabs = [...CORE, ...lore];
  const p = idPrefix;
  return (
    <section aria-labelledby={`${p}-title`}>
      <h2 id={`${p}-title`}>{t('identity.documents')}</h2>
      <div role="tablist" class="tabs">
        {tabs.map((s) => (
          <button type="button" role="tab" key={s} aria-selected={s === slug ? 'true' : 'false'}
            onClick={() => setSlug(s)}>{CORE.includes(s) ? t(`identity.${s}`) : s.slice(5)}</button>
        ))}
      </div>
      <div class="inline-form">
        <Field id={`${p}-new-lore`} label={t('identity.new_lore')} hint={t('identity.lore_hint')}>
          <input id={`${p}-new-lore`} value={newLore} onInput={(e) => setNewLore(e.currentTarget.value.trim())} />
        </Field>
        <button type="button" disabled={!/^[A-Za-z0-9_-]+$/.test(newLore)}
          onClick={() => { setSlug('lore/' + newLore); setNewLore(''); }}>{t('identity.add_lore')}</button>
      </div>
      <form onSubmit={save} aria-label={t('identity.documents')}>
        <label class="switch">
          <input type="checkbox" checked={preview} onChange={() => setPreview(!preview)} /> {t('identity.preview')}
        </label>
        {preview ? <MarkdownPreview text={text} /> : (
          <Field id={`${p}-text`} label={CORE.includes(slug) ? t(`identity.${slug}`) : slug.slice(5)}>
            <textarea id={`${p}-text`} rows="12" value={text}
              onInput={(e) => { setSaved(false); setText(e.currentTarget.value); }} />
          </Field>
        )}
        <Field id={`${p}-reason`} label={t('identity.reason')} hint={t('identity.reason_hint')}>
          <input id={`${p}-reason`} value={reason} required aria-invalid={field === 'reason' ? 'true' : 'false'}
            onInput={(e) => setReason(e.currentTarget.value)} />
        </Field>
        <button type="submit" class="primary" id={`${p}-save`} disabled={busy}>{t('identity.save')}</button>
        <ErrorLine error={error} />
        {saved ? <p class="ok" role="status">{t('agents.saved')}</p> : null}
      </form>
    </section>
  );
}

function BondEditor({label, id, load, save, onRemove}) {
  const [text, setText] = useState('');
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  useEffect(() => { setSaved(false); load().then((r) => setText(r.md_text), setError); }, [id]);
  return (
    <form onSubmit={(e) => { e.preventDefault(); run(async () => { await save(text); setSaved(true); }); }}>
      <Field id={id} label={label}>
        <textarea id={id} rows="5" value={text} onInput={(e) => { setSaved(false); setText(e.currentTarget.value); }} />
      </Field>
      <button type="submit" class="primary" disabled={busy}>{t('identity.save_bond')}</button>
      {onRemove ? <button type="button" class="danger" disabled={busy} onClick={() => run(onRemove)}>{t('identity.remove_bond')}</button> : null}
      <ErrorLine error={error} />
      {saved ? <p class="ok" role="status">{t('agents.saved')}</p> : null}
    </form>
  );
}

// The user's bond with the agent, and the agent's own bonds, one editor each.
export function AgentRelationships({agentname}) {
  const [bonds, setBonds] = useState([]);
  const [target, setTarget] = useState('');
  const [error, setError] = useState(null);
  const reload = () => identity.agentBonds(agentname).then((r) => setBonds(r.bonds), setError);
  useEffect(() => { reload(); }, [agentname]);
  // The user bond and the agent bonds are single-folder names; a nested agent has none.
  if (agentname.includes('/')) return null;
  const targetOk = /^[A-Za-z0-9_-]+$/.test(target);
  return (
    <section aria-labelledby="agent-bonds-title">
      <h2 id="agent-bonds-title">{t('identity.relationships')}</h2>
      <BondEditor id="agent-user-bond" label={t('identity.user_bond')}
        load={() => identity.readUserBond(agentname)} save={(text) => identity.saveUserBond(agentname, text)} />
      {bonds.map((b) => (
        <BondEditor key={b.target} id={`agent-bond-${b.target}`} label={t('identity.bond_with', {name: b.display_name || b.target})}
          load={() => identity.readAgentBond(agentname, b.target)}
          save={(text) => identity.saveAgentBond(agentname, b.target, text)}
          onRemove={async () => { await identity.deleteAgentBond(agentname, b.target); await reload(); }} />
      ))}
      <div class="inline-form">
        <Field id="agent-bond-new" label={t('identity.new_bond')}>
          <select id="agent-bond-new" value={target} onChange={(e) => setTarget(e.currentTarget.value)}>
            <option value="">—</option>
            {agentList.value.filter((a) => a.agentname !== agentname && !bonds.some((b) => b.target === a.agentname))
              .map((a) => <option key={a.agentname} value={a.agentname}>{a.display_name || a.agentname}</option>)}
          </select>
        </Field>
        <button type="button" disabled={!targetOk} onClick={async () => {
          try { await identity.saveAgentBond(agentname, target, ''); setTarget(''); await reload(); } catch (e) { setError(e); }
        }}>{t('identity.add_bond')}</button>
      </div>
      <ErrorLine error={error} />
    </section>
  );
}

function ContactRow({entry, index, onChange, onRemove, failing}) {
  const vis = visibilityRow(entry.visibility);
  const set = (key) => (e) => onChange({...entry, [key]: e.currentTarget.value});
  const p = `contact-${index}`;
  return (
    <fieldset class="contact-row" aria-invalid={failing ? 'true' : 'false'}>
      <legend>{entry.display_name || entry.value || t('identity.contact_new')}</legend>
      <Field id={`${p}-kind`} label={t('identity.contact_kind')}>
        <select id={`${p}-kind`} value={entry.kind} onChange={(e) => onChange(withKind(entry, e.currentTarget.value))}>
          {KINDS.map((k) => <option key={k} value={k}>{t(`identity.kind_${k}`)}</option>)}
        </select>
      </Field>
      {NETWORKS[entry.kind].length ? (
        <Field id={`${p}-network`} label={t('identity.contact_network')}>
          <select id={`${p}-network`} value={entry.network || ''} onChange={set('network')}>
            {NETWORKS[entry.kind].map((n) => <option key={n} value={n}>{n}</option>)}
          </select>
        </Field>
      ) : null}
      <Field id={`${p}-value`} label={t('identity.contact_value')}>
        <input id={`${p}-value`} value={entry.value} onInput={set('value')} />
      </Field>
      <Field id={`${p}-name`} label={t('first.display_name')}>
        <input id={`${p}-name`} value={entry.display_name} onInput={set('display_name')} />
      </Field>
      <Field id={`${p}-scope`} label={t('identity.contact_scope')}>
        <select id={`${p}-scope`} value={entry.scope} onChange={set('scope')}>
          <option value="personal">{t('identity.scope_personal')}</option>
          <option value="professional">{t('identity.scope_professional')}</option>
        </select>
      </Field>
      <Field id={`${p}-owner`} label={t('identity.contact_owner')}>
        <select id={`${p}-owner`} value={entry.owner} onChange={set('owner')}>
          {['user', 'agent', 'external'].map((o) => <option key={o} value={o}>{t(`identity.owner_${o}`)}</option>)}
        </select>
      </Field>
      {entry.owner === 'agent' ? (
        <Field id={`${p}-owner-name`} label={t('identity.contact_owner_agent')}>
          <select id={`${p}-owner-name`} value={entry.owner_name} onChange={set('owner_name')}>
            <option value="">—</option>
            {agentList.value.map((a) => <option key={a.agentname} value={a.agentname}>{a.display_name || a.agentname}</option>)}
          </select>
        </Field>
      ) : null}
      <Field id={`${p}-vis`} label={t('identity.contact_visibility')}>
        <select id={`${p}-vis`} value={vis.mode}
          onChange={(e) => onChange({...entry, visibility: storedVisibility({mode: e.currentTarget.value, ids: vis.ids})})}>
          {['none', 'all_agents', 'agents', 'workspaces'].map((m) => <option key={m} value={m}>{t(`identity.vis_${m}`)}</option>)}
        </select>
      </Field>
      {vis.mode === 'agents' || vis.mode === 'workspaces' ? (
        <Field id={`${p}-vis-ids`} label={t('identity.vis_ids')}>
          <input id={`${p}-vis-ids`} value={vis.ids}
            onInput={(e) => onChange({...entry, visibility: storedVisibility({mode: vis.mode, ids: e.currentTarget.value})})} />
        </Field>
      ) : null}
      <Field id={`${p}-desc`} label={t('identity.contact_description')}>
        <input id={`${p}-desc`} value={entry.description} onInput={set('description')} />
      </Field>
      <button type="button" class="danger" onClick={onRemove}>{t('identity.contact_remove')}</button>
    </fieldset>
  );
}

// The whole book, saved at once (the back end keeps exactly the entries sent).
export function ContactsBook() {
  const [entries, setEntries] = useState(null);
  const [saved, setSaved] = useState(false);
  const [revokeAgent, setRevokeAgent] = useState('');
  const [revokeValue, setRevokeValue] = useState('');
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const load = () => identity.contacts().then(setEntries, (e) => { setEntries(null); setError(e); });
  useEffect(() => { load(); }, []);
  if (!entries) return <section aria-labelledby="contacts-title"><h2 id="contacts-title">{t('identity.contacts')}</h2><ErrorLine error={error} /></section>;
  const failing = error ? entryNumberOf(error.message) : null;
  const change = (i) => (next) => { setSaved(false); setEntries(entries.map((e, k) => (k === i ? next : e))); };
  return (
    <section aria-labelledby="contacts-title">
      <h2 id="contacts-title">{t('identity.contacts')}</h2>
      <form onSubmit={(e) => { e.preventDefault(); run(async () => { await identity.saveContacts(entries); setSaved(true); await load(); }); }}>
        {entries.map((entry, i) => (
          <ContactRow key={i} index={i} entry={entry} failing={failing === i + 1} onChange={change(i)}
            onRemove={() => { setSaved(false); setEntries(entries.filter((_, k) => k !== i)); }} />
        ))}
        <button type="button" onClick={() => setEntries([...entries, blankEntry()])}>{t('identity.contact_add')}</button>
        <button type="submit" class="primary" id="contacts-save" disabled={busy}>{t('identity.contacts_save')}</button>
        <ErrorLine error={error} />
        {saved ? <p class="ok" role="status">{t('agents.saved')}</p> : null}
      </form>
      <div class="inline-form">
        <Field id="contact-revoke-agent" label={t('identity.revoke_agent')}>
          <select id="contact-revoke-agent" value={revokeAgent} onChange={(e) => setRevokeAgent(e.currentTarget.value)}>
            <option value="">—</option>
            {agentList.value.map((a) => <option key={a.agentname} value={a.agentname}>{a.display_name || a.agentname}</option>)}
          </select>
        </Field>
        <Field id="contact-revoke-value" label={t('identity.revoke_value')}>
          <input id="contact-revoke-value" value={revokeValue} onInput={(e) => setRevokeValue(e.currentTarget.value)} />
        </Field>
        <button type="button" disabled={busy || !revokeAgent || !revokeValue.trim()} onClick={() => run(async () => {
          await identity.revokeContact(revokeAgent, revokeValue); setRevokeValue(''); await load();
        })}>{t('identity.revoke')}</button>
      </div>
    </section>
  );
}
