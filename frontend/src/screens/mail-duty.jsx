// Mail duty's screens. In Settings → Mail, for the account chosen: who answers its mail and when
// (the routing's rules, the fallback, how the user is asked, the reply hours — as a form and in
// words; a refused save shows the back end's reason), the signatures kept for it (the user's own
// and each agent's, plain text or HTML, a logo picked in the file dialog) and its duty log, live.
// On an agent's Access tab: its standing mail mandates per account and what the routing gives it.
// In a chat: the verdict a duty session recorded on its mail.
import {useEffect, useRef, useState} from 'preact/hooks';
import {dialogs, editorFiles, images, listen} from '../api.js';
import {ErrorLine, Field, useAction} from '../components.jsx';
import {EVENTS} from '../events.js';
import {language, t} from '../i18n.js';
import {accountLabel, mail} from '../mail.js';
import {
  FALLBACK_MODES, LEVELS, LOGO_POSITIONS, LOG_LIMIT, MATCH_KINDS, TAB_MODES, USER_SIGNATORY, agentsOnDuty, duty,
  entryOf, logoPath, moveRule, outcomeWords, perHourTyped, routingOf, routingWords, sendersText, signatoriesOf, signatureArgs,
  signatureFields, signaturePreview, verdictLine, withAgentWide, withEntry, withLiveEntry, withRouting, wordsForAgent,
} from '../mail-duty.js';
import {agentList} from '../state.js';

const nameOf = (id) => {
  const a = agentList.value.find((x) => x.agentname === id);
  return (a && a.display_name) || id;
};

const stopAll = (stops) => stops.forEach((s) => {
  if (typeof s === 'function') s();
  else if (s && typeof s.then === 'function') s.then((f) => typeof f === 'function' && f(), () => {});
});

function Words({lines, id}) {
  return (
    <ul class="duty-words" id={id}>
      {lines.map(([key, values], i) => <li key={i}>{t(key, values)}</li>)}
    </ul>
  );
}

function AgentSelect({id, value, onChange, label}) {
  return (
    <select id={id} value={value} aria-label={label} onChange={(e) => onChange(e.currentTarget.value)}>
      <option value="">{t('duty.choose_agent')}</option>
      {agentList.value.map((a) => <option key={a.agentname} value={a.agentname}>{a.display_name || a.agentname}</option>)}
      {value && !agentList.value.some((a) => a.agentname === value) ? <option value={value}>{value}</option> : null}
    </select>
  );
}

// ---- Routing --------------------------------------------------------------------------------

function RoutingForm({accountId, onDuty}) {
  const [config, setConfig] = useState(null);
  const [form, setForm] = useState(null);
  const [error, setError] = useState(null);
  const [saved, setSaved] = useState(false);
  const [busy, run] = useAction(setError);
  useEffect(() => {
    setForm(null); setSaved(false); setError(null);
    duty.routing().then((c) => { setConfig(c); setForm(routingOf(c, accountId)); }, setError);
  }, [accountId]);
  if (!form) return <ErrorLine error={error} />;
  const edit = (next) => { setSaved(false); setForm(next); };
  const rule = (i, patch) => edit({...form, rules: form.rules.map((r, j) => (j === i ? {...r, ...patch} : r))});
  const save = (e) => {
    e.preventDefault();
    run(async () => {
      const stored = await duty.saveRouting(withRouting(config, accountId, form));
      setConfig(stored); setForm(routingOf(stored, accountId)); setSaved(true);
    });
  };
  return (
    <form class="duty-routing" id="duty-routing" onSubmit={save} aria-labelledby="duty-routing-title">
      <h4 id="duty-routing-title">{t('duty.routing')}</h4>
      <fieldset>
        <legend>{t('duty.rules')}</legend>
        {form.rules.length ? null : <p class="muted small">{t('duty.no_rules')}</p>}
        <ol class="duty-rules">
          {form.rules.map((r, i) => (
            <li key={i} class="row duty-rule" data-rule={i}>
              <select class="rule-kind" aria-label={t('duty.rule_kind')} value={r.kind}
                onChange={(e) => rule(i, {kind: e.currentTarget.value})}>
                {MATCH_KINDS.map((k) => <option key={k} value={k}>{t(`duty.kind_${k}`)}</option>)}
              </select>
              {r.kind === 'known_contact' ? null : (
                <input class="rule-value" aria-label={t('duty.rule_value')} value={r.value}
                  placeholder={r.kind === 'domain' ? 'example.org' : 'name@example.org'}
                  onInput={(e) => rule(i, {value: e.currentTarget.value})} />
              )}
              <span>{t('duty.rule_agent')}</span>
              <AgentSelect value={r.agent} label={t('duty.rule_agent')} onChange={(v) => rule(i, {agent: v})} />
              <button type="button" class="rule-up" disabled={i === 0} aria-label={t('duty.move_up')} title={t('duty.move_up')}
                onClick={() => edit({...form, rules: moveRule(form.rules, i, -1)})}>↑</button>
              <button type="button" class="rule-down" disabled={i === form.rules.length - 1} aria-label={t('duty.move_down')}
                title={t('duty.move_down')} onClick={() => edit({...form, rules: moveRule(form.rules, i, 1)})}>↓</button>
              <button type="button" class="rule-remove" onClick={() => edit({...form, rules: form.rules.filter((_, j) => j !== i)})}>
                {t('duty.remove_rule')}</button>
            </li>
          ))}
        </ol>
        <button type="button" id="duty-add-rule"
          onClick={() => edit({...form, rules: [...form.rules, {kind: 'exact', value: '', agent: ''}]})}>{t('duty.add_rule')}</button>
      </fieldset>
      <fieldset>
        <legend>{t('duty.fallback')}</legend>
        <div class="row">
          <select id="duty-fallback-mode" aria-label={t('duty.fallback')} value={form.fallback.mode}
            onChange={(e) => edit({...form, fallback: {...form.fallback, mode: e.currentTarget.value}})}>
            {FALLBACK_MODES.map((m) => <option key={m} value={m}>{t(`duty.mode_${m}`)}</option>)}
          </select>
          {form.fallback.mode === 'designated' ? (
            <AgentSelect id="duty-fallback-agent" value={form.fallback.agent} label={t('duty.fallback_agent')}
              onChange={(v) => edit({...form, fallback: {...form.fallback, agent: v}})} />
          ) : null}
        </div>
      </fieldset>
      <fieldset>
        <legend>{t('duty.escalation')}</legend>
        <label class="switch">
          <input type="checkbox" id="duty-escalate-chat" checked={form.escalation.chat}
            onChange={(e) => edit({...form, escalation: {...form.escalation, chat: e.currentTarget.checked}})} />
          {t('duty.escalate_chat')}
        </label>
        <label class="switch">
          <input type="checkbox" id="duty-escalate-mail" checked={form.escalation.mail}
            onChange={(e) => edit({...form, escalation: {...form.escalation, mail: e.currentTarget.checked}})} />
          {t('duty.escalate_mail')}
        </label>
        {form.escalation.mail || form.escalation.mail_address ? (
          <Field id="duty-escalate-address" label={t('duty.escalate_address')} hint={t('duty.escalate_address_hint')}>
            <input id="duty-escalate-address" type="email" value={form.escalation.mail_address}
              onInput={(e) => edit({...form, escalation: {...form.escalation, mail_address: e.currentTarget.value}})} />
          </Field>
        ) : null}
      </fieldset>
      <fieldset>
        <legend>{t('duty.hours')}</legend>
        <label class="switch">
          <input type="checkbox" id="duty-hours-on" checked={form.hours.enabled}
            onChange={(e) => edit({...form, hours: {...form.hours, enabled: e.currentTarget.checked}})} />
          {t('duty.hours_on')}
        </label>
        {form.hours.enabled ? (
          <div class="row">
            <label for="duty-hours-start">{t('duty.hours_start')}</label>
            <input id="duty-hours-start" class="duty-time" value={form.hours.start} placeholder="08:00"
              onInput={(e) => edit({...form, hours: {...form.hours, start: e.currentTarget.value}})} />
            <label for="duty-hours-end">{t('duty.hours_end')}</label>
            <input id="duty-hours-end" class="duty-time" value={form.hours.end} placeholder="20:00"
              onInput={(e) => edit({...form, hours: {...form.hours, end: e.currentTarget.value}})} />
          </div>
        ) : null}
      </fieldset>
      <h5>{t('duty.in_words')}</h5>
      <Words id="duty-routing-words" lines={routingWords(form, nameOf, onDuty)} />
      <div class="save-row">
        <button type="submit" class="primary" id="duty-save" disabled={busy}>{t('duty.save')}</button>
        <span class="ok" role="status" id="duty-saved">{saved ? t('duty.saved') : ''}</span>
      </div>
      <ErrorLine error={error} />
    </form>
  );
}

// ---- Signatures -----------------------------------------------------------------------------

// The stored logo as a data URL, read from its file under the data directory; null without one.
function useLogoUrl(ref) {
  const [url, setUrl] = useState(null);
  useEffect(() => {
    setUrl(null);
    if (!ref) return;
    let live = true;
    images.dataDir().then((dir) => {
      const path = logoPath(dir, ref);
      return path ? editorFiles.readBase64(path).then((b64) => live && setUrl('data:image/png;base64,' + b64)) : null;
    }).catch(() => {});
    return () => { live = false; };
  }, [ref]);
  return url;
}

function SignaturePreview({html, logo}) {
  const box = useRef(null);
  const url = useLogoUrl(logo);
  useEffect(() => {
    if (!box.current) return;
    box.current.replaceChildren(signaturePreview(document, html, logo, url));
  }, [html, logo, url]);
  return <div class="signature-preview" ref={box} aria-label={t('sig.preview')} />;
}

function SignatureEditor({accountId, signatory, entry, onDone, onCancel}) {
  const [fields, setFields] = useState(() => signatureFields(entry));
  const [logoNote, setLogoNote] = useState(null);
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const who = signatory === USER_SIGNATORY ? t('sig.user') : nameOf(signatory);
  const pickLogo = () => run(async () => {
    const path = await dialogs.pickFile(t('sig.logo_dialog'), [{name: t('sig.logo_images'), extensions: ['png', 'jpg', 'jpeg']}]);
    const chosen = Array.isArray(path) ? path[0] : path;
    if (!chosen) return;
    const uploaded = await duty.uploadLogo(await editorFiles.readBase64(chosen));
    setFields({...fields, logo: uploaded.hash});
    setLogoNote(t('sig.logo_ready', {bytes: uploaded.bytes}));
  });
  const save = (e) => {
    e.preventDefault();
    run(async () => {
      await duty.saveSignature({accountId, signatory, ...signatureArgs({...fields, agentsMayUse: signatory === USER_SIGNATORY && fields.agentsMayUse})});
      onDone();
    });
  };
  const args = signatureArgs(fields);
  const id = 'sig-edit-' + signatory.replace(/[^a-z0-9_-]/gi, '_');
  return (
    <form class="signature-editor" id={id} onSubmit={save}>
      <div class="row">
        <span>{t('sig.format')}</span>
        {['plain', 'html'].map((f) => (
          <label key={f} class="switch">
            <input type="radio" name={id + '-format'} value={f} checked={fields.format === f}
              onChange={() => setFields({...fields, format: f})} />
            {t(`sig.${f}`)}
          </label>
        ))}
      </div>
      <Field id={id + '-text'} label={t('sig.text', {who})}>
        <textarea id={id + '-text'} class="signature-text" rows="4" value={fields.text}
          onInput={(e) => setFields({...fields, text: e.currentTarget.value})} />
      </Field>
      <div class="row">
        <span>{t('sig.logo')}</span>
        <button type="button" class="sig-pick-logo" disabled={busy} onClick={pickLogo}>{t('sig.pick_logo')}</button>
        {fields.logo ? (
          <>
            <select class="sig-logo-place" aria-label={t('sig.logo_place')} value={fields.position}
              onChange={(e) => setFields({...fields, position: e.currentTarget.value})}>
              {LOGO_POSITIONS.map((p) => <option key={p} value={p}>{t(`sig.logo_${p}`)}</option>)}
            </select>
            <button type="button" class="sig-no-logo" onClick={() => { setFields({...fields, logo: null}); setLogoNote(null); }}>
              {t('sig.remove_logo')}</button>
          </>
        ) : null}
      </div>
      {logoNote ? <p class="muted small sig-logo-note" role="status">{logoNote}</p> : null}
      {signatory === USER_SIGNATORY ? (
        <label class="switch">
          <input type="checkbox" class="sig-agents-may-use" checked={fields.agentsMayUse}
            onChange={(e) => setFields({...fields, agentsMayUse: e.currentTarget.checked})} />
          {t('sig.agents_may_use')}
        </label>
      ) : null}
      <p class="muted small">{t('sig.preview')}</p>
      <SignaturePreview html={args.html} logo={fields.logo} />
      <div class="row">
        <button type="submit" class="primary sig-save" disabled={busy}>{t('sig.save')}</button>
        <button type="button" onClick={onCancel}>{t('sig.cancel')}</button>
      </div>
      <ErrorLine error={error} />
    </form>
  );
}

function Signatures({accountId}) {
  const [map, setMap] = useState(null);
  const [editing, setEditing] = useState(null);
  const [saved, setSaved] = useState(null);
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const load = () => duty.signatures().then(setMap, setError);
  useEffect(() => { setEditing(null); setSaved(null); load(); }, [accountId]);
  if (!map) return <ErrorLine error={error} />;
  const rows = signatoriesOf(map, accountId, agentList.value.map((a) => a.agentname));
  return (
    <section class="duty-signatures" aria-labelledby="duty-sig-title">
      <h4 id="duty-sig-title">{t('sig.title')}</h4>
      <p class="muted small">{t('sig.hint')}</p>
      <ul class="signature-list">
        {rows.map(({id, entry}) => (
          <li key={id} data-signatory={id} class="signature-row">
            <strong>{id === USER_SIGNATORY ? t('sig.user') : nameOf(id)}</strong>
            {editing === id ? (
              <SignatureEditor accountId={accountId} signatory={id} entry={entry} onCancel={() => setEditing(null)}
                onDone={async () => { setEditing(null); setSaved(id); await load(); }} />
            ) : (
              <>
                {entry ? <SignaturePreview html={entry.html} logo={entry.logo} /> : <span class="muted small">{t('sig.none')}</span>}
                {entry && id === USER_SIGNATORY && entry.agents_may_use ? <p class="muted small">{t('sig.signs_agents')}</p> : null}
                <div class="row">
                  <button type="button" class="sig-edit" onClick={() => { setSaved(null); setEditing(id); }}>
                    {entry ? t('sig.edit') : t('sig.add')}</button>
                  {entry ? (
                    <button type="button" class="sig-remove" disabled={busy}
                      onClick={() => run(async () => { await duty.removeSignature(accountId, id); setSaved(null); await load(); })}>
                      {t('sig.remove')}</button>
                  ) : null}
                  {saved === id ? <span class="ok" role="status">{t('sig.saved')}</span> : null}
                </div>
              </>
            )}
          </li>
        ))}
      </ul>
      <ErrorLine error={error} />
    </section>
  );
}

// ---- Duty log -------------------------------------------------------------------------------

function DutyLog({accountId}) {
  const [entries, setEntries] = useState(null);
  const [error, setError] = useState(null);
  const load = () => duty.log(accountId, LOG_LIMIT).then((list) => setEntries(Array.isArray(list) ? list : []), setError);
  useEffect(() => {
    setEntries(null); setError(null);
    load();
    const stops = [listen(EVENTS.dutyEvent, (event) => setEntries((list) => withLiveEntry(list || [], event, accountId)))];
    return () => stopAll(stops);
  }, [accountId]);
  const when = (ts) => (Number.isFinite(ts) ? new Date(ts * 1000).toLocaleString(language.value) : '');
  return (
    <section class="duty-log" aria-labelledby="duty-log-title">
      <div class="row">
        <h4 id="duty-log-title">{t('duty.log')}</h4>
        <button type="button" id="duty-log-refresh" onClick={() => { setError(null); load(); }}>{t('duty.log_refresh')}</button>
      </div>
      {entries && !entries.length ? <p class="muted small" id="duty-log-empty">{t('duty.log_empty')}</p> : null}
      <ol class="duty-log-entries" id="duty-log-entries">
        {(entries || []).map((e, i) => {
          const [key, values] = outcomeWords(e, nameOf);
          return (
            <li key={`${e.ts}-${i}`} class={'duty-entry ' + (e.kind === 'escalated' ? 'escalated' : 'routed')}>
              <span class="muted small">{when(e.ts)}</span>{' '}
              <span class="duty-entry-mail">{t('duty.log_from', {from: String(e.from ?? ''), subject: e.subject ? String(e.subject) : t('duty.no_subject')})}</span>
              <br /><span class="duty-entry-outcome">{t(key, values)}</span>
            </li>
          );
        })}
      </ol>
      <ErrorLine error={error} />
    </section>
  );
}

// ---- Settings → Mail: the duty of one account -----------------------------------------------

export function MailDutySection({accounts}) {
  const [chosen, setChosen] = useState('');
  const [onDuty, setOnDuty] = useState(null);
  const ids = accounts.map((a) => a.id);
  const accountId = ids.includes(chosen) ? chosen : ids[0] || '';
  useEffect(() => {
    if (!accountId) return;
    const names = agentList.value.map((a) => a.agentname);
    Promise.all([mail.sharing(), ...names.map((n) => duty.instructions(n).then((c) => [n, c], () => [n, null]))])
      .then(([sharing, ...pairs]) => setOnDuty(agentsOnDuty(sharing, Object.fromEntries(pairs), accountId)), () => setOnDuty(null));
  }, [accountId, agentList.value.length]);
  return (
    <section class="mail-duty" aria-labelledby="settings-mail-duty">
      <h3 id="settings-mail-duty">{t('duty.title')}</h3>
      <p class="muted">{t('duty.hint')}</p>
      {!accountId ? <p class="muted" id="duty-no-accounts">{t('duty.no_accounts')}</p> : (
        <>
          {accounts.length > 1 ? (
            <Field id="duty-account" label={t('duty.account')}>
              <select id="duty-account" value={accountId} onChange={(e) => setChosen(e.currentTarget.value)}>
                {accounts.map((a) => <option key={a.id} value={a.id}>{accountLabel(a)}</option>)}
              </select>
            </Field>
          ) : <p><strong id="duty-account-name">{accountLabel(accounts[0])}</strong></p>}
          <RoutingForm accountId={accountId} onDuty={onDuty} />
          <Signatures accountId={accountId} />
          <DutyLog accountId={accountId} />
        </>
      )}
    </section>
  );
}

// ---- An agent's mail mandates (its Access tab) ----------------------------------------------

export function AgentMailDutySection({agentname}) {
  const [accounts, setAccounts] = useState(null);
  const [config, setConfig] = useState(null);
  const [routing, setRouting] = useState(null);
  const [shared, setShared] = useState(null);
  const [wide, setWide] = useState(null);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const take = (c) => {
    setConfig(c);
    setWide({senders: sendersText(c), perHour: c && c.new_chats_per_hour != null ? String(c.new_chats_per_hour) : '',
      tabMode: c && TAB_MODES.includes(c.proactive_tab_mode) ? c.proactive_tab_mode : ''});
  };
  useEffect(() => {
    setConfig(null); setSaved(false); setError(null);
    mail.accounts().then((a) => setAccounts(Array.isArray(a) ? a.filter((x) => x && typeof x.id === 'string') : []), () => setAccounts([]));
    duty.instructions(agentname).then(take, setError);
    duty.routing().then(setRouting, () => setRouting(null));
    mail.sharing().then((s) => setShared(s && s.by_account ? s.by_account : {}), () => setShared(null));
  }, [agentname]);
  const edit = (accountId, patch) => { setSaved(false); setConfig(withEntry(config, accountId, patch)); };
  const save = (e) => {
    e.preventDefault();
    if (!perHourTyped(wide.perHour)) { setSaved(false); setError(t('mduty.per_hour_bad')); return; }
    run(async () => {
      take(await duty.saveInstructions(agentname, withAgentWide(config, wide)));
      setSaved(true);
    });
  };
  const slug = (id) => String(id).replace(/[^a-z0-9_-]/gi, '_');
  return (
    <form class="agent-mail-duty" id="agent-mail-duty" onSubmit={save} aria-labelledby="agent-mail-duty-title">
      <h2 id="agent-mail-duty-title">{t('mduty.title')}</h2>
      <p class="muted">{t('mduty.hint')}</p>
      {accounts && !accounts.length ? <p class="muted" id="agent-mail-duty-none">{t('mduty.no_accounts')}</p> : null}
      {config && accounts ? accounts.map((acc) => {
        const entry = entryOf(config, acc.id);
        const label = accountLabel(acc);
        const notShared = shared && !(Array.isArray(shared[acc.id]) && shared[acc.id].includes(agentname));
        const mine = routing ? wordsForAgent(routingOf(routing, acc.id), agentname, nameOf) : [];
        return (
          <fieldset key={acc.id} class="agent-mailbox" data-account={acc.id}>
            <legend>{label}</legend>
            <Field id={'mduty-level-' + slug(acc.id)} label={t('mduty.level')}>
              <select id={'mduty-level-' + slug(acc.id)} class="mduty-level" value={entry.level}
                onChange={(e) => edit(acc.id, {level: e.currentTarget.value})}>
                {LEVELS.map((l) => <option key={l} value={l}>{t(`mduty.level_${l}`)}</option>)}
              </select>
            </Field>
            {notShared && entry.level !== 'off' ? <p class="muted small mduty-not-shared">{t('mduty.not_shared')}</p> : null}
            <Field id={'mduty-mandate-' + slug(acc.id)} label={t('mduty.mandate')} hint={t('mduty.mandate_hint')}>
              <textarea id={'mduty-mandate-' + slug(acc.id)} class="mduty-mandate" rows="3" value={entry.mandate}
                onInput={(e) => edit(acc.id, {mandate: e.currentTarget.value})} />
            </Field>
            <label class="switch">
              <input type="checkbox" class="mduty-prompt" checked={entry.prompt_block}
                onChange={(e) => edit(acc.id, {prompt_block: e.currentTarget.checked})} />
              {t('mduty.prompt_block')}
            </label>
            <p class="muted small">{mine.length ? t('mduty.routed') : t('mduty.routed_none')}</p>
            {mine.length ? <Words lines={mine} /> : null}
          </fieldset>
        );
      }) : null}
      {wide ? (
        <>
          <Field id="mduty-senders" label={t('mduty.senders')} hint={t('mduty.senders_hint')}>
            <textarea id="mduty-senders" rows="3" value={wide.senders}
              onInput={(e) => { setSaved(false); setWide({...wide, senders: e.currentTarget.value}); }} />
          </Field>
          <Field id="mduty-per-hour" label={t('mduty.per_hour')} hint={t('mduty.per_hour_hint')}>
            <input id="mduty-per-hour" inputMode="numeric" value={wide.perHour}
              onInput={(e) => { setSaved(false); setWide({...wide, perHour: e.currentTarget.value}); }} />
          </Field>
          <Field id="mduty-tab-mode" label={t('mduty.tab_mode')}>
            <select id="mduty-tab-mode" value={wide.tabMode}
              onChange={(e) => { setSaved(false); setWide({...wide, tabMode: e.currentTarget.value}); }}>
              <option value="">{t('mduty.tab_unset')}</option>
              {TAB_MODES.map((m) => <option key={m} value={m}>{t(`mduty.tab_${m}`)}</option>)}
            </select>
          </Field>
          <div class="save-row">
            <button type="submit" class="primary" id="mduty-save" disabled={busy}>{t('mduty.save')}</button>
            <span class="ok" role="status" id="mduty-saved">{saved ? t('mduty.saved') : ''}</span>
          </div>
        </>
      ) : null}
      <ErrorLine error={error} />
    </form>
  );
}

// ---- In a chat: the verdict a duty session recorded -----------------------------------------

export function DutyOutcomeLine({sessionId, agentname, turns}) {
  const [line, setLine] = useState(null);
  useEffect(() => {
    setLine(null);
    if (!sessionId || !agentname) return;
    let live = true;
    duty.outcome(sessionId, agentname).then((o) => live && setLine(verdictLine(o)), () => {});
    return () => { live = false; };
  }, [sessionId, agentname, turns]);
  return line ? <p class="duty-outcome muted small" id="duty-outcome" role="status">{t(line[0], {...line[1], verdict: line[2] ? t(line[2]) : line[1].verdict})}</p> : null;
}
