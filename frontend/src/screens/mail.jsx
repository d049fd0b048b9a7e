// Settings → Mail: whether the mail client is installed (and how to install it), the program's
// add-on in its profile (install it, its state, what to do when the client keeps it disabled), and
// for each account the client reported, which agent may do what with it, in words; then the
// mail duty of the accounts (mail-duty.jsx).
import {useEffect, useState} from 'preact/hooks';
import {agents, listen} from '../api.js';
import {ErrorLine} from '../components.jsx';
import {EVENTS} from '../events.js';
import {t} from '../i18n.js';
import {TIERS, accountLabel, clientLine, grantedTier, mail, provisionLine, withGrant} from '../mail.js';
import {agentList} from '../state.js';
import {MailDutySection} from './mail-duty.jsx';

function Grants({accounts}) {
  const [bindings, setBindings] = useState({});
  const [error, setError] = useState(null);
  const names = agentList.value.map((a) => a.agentname);
  useEffect(() => {
    Promise.all(names.map((n) => agents.bindings(n).then((b) => [n, b]))).then(
      (pairs) => setBindings(Object.fromEntries(pairs)), setError);
  }, [names.join('\n')]);
  const choose = async (agentname, accountId, tier) => {
    setError(null);
    try {
      const next = withGrant(bindings[agentname], accountId, tier);
      const saved = await agents.saveBindings(agentname, next);
      setBindings({...bindings, [agentname]: saved && Array.isArray(saved.bindings) ? saved : next});
    } catch (e) { setError(e); }
  };
  if (!accounts.length) return <p class="muted" id="mail-no-accounts">{t('mail.no_accounts')}</p>;
  return (
    <div id="mail-grants">
      <ErrorLine error={error} />
      {accounts.map((acc) => (
        <div class="mail-account" key={acc.id} data-account={acc.id}>
          <h3>{accountLabel(acc)}</h3>
          <ul class="mail-grants">
            {agentList.value.map((a) => {
              const tier = grantedTier(bindings[a.agentname], acc.id);
              return (
                <li key={a.agentname} data-agent={a.agentname}>
                  <label>
                    <span>{a.display_name || a.agentname}</span>
                    <select value={tier} aria-label={t('mail.grant_for', {agent: a.display_name || a.agentname})}
                      onChange={(e) => choose(a.agentname, acc.id, e.currentTarget.value)}>
                      <option value="">{t('mail.tier_none')}</option>
                      {TIERS.map((x) => <option key={x} value={x}>{t(`mail.tier_${x}`)}</option>)}
                    </select>
                  </label>
                  <span class="muted small mail-grant-words">{t(tier ? `mail.words_${tier}` : 'mail.words_none')}</span>
                </li>
              );
            })}
          </ul>
        </div>
      ))}
    </div>
  );
}

export function MailSection() {
  const [detect, setDetect] = useState(null);
  const [status, setStatus] = useState(null);
  const [accounts, setAccounts] = useState([]);
  const [outcome, setOutcome] = useState(null);
  const [stale, setStale] = useState(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);

  const refresh = () => {
    mail.detect().then(setDetect, setError);
    mail.status().then(setStatus, setError);
    mail.accounts().then((a) => setAccounts(Array.isArray(a) ? a.filter((x) => x && typeof x.id === 'string') : []), setError);
  };
  useEffect(() => {
    refresh();
    const stops = [
      listen(EVENTS.mailBridgeState, (s) => { setStatus(s); refresh(); }),
      listen(EVENTS.mailProvisioned, (o) => setOutcome(o)),
      listen(EVENTS.mailAddOnStale, (p) => setStale(p && p.registered_version)),
    ];
    return () => stops.forEach((s) => { if (typeof s === 'function') s(); });
  }, []);

  const provision = async () => {
    setError(null); setBusy(true);
    try { setOutcome(await mail.provision()); refresh(); } catch (e) { setError(e); } finally { setBusy(false); }
  };
  const launch = async () => {
    setError(null);
    try { await mail.launch(); } catch (e) { setError(e); }
  };
  const line = clientLine(detect, status, outcome);
  const done = provisionLine(outcome);
  return (
    <section aria-labelledby="settings-mail">
      <h2 id="settings-mail">{t('mail.title')}</h2>
      <p class="muted">{t('mail.hint')}</p>
      {line ? <p id="mail-state" role="status">{t(line[0], line[1])}</p> : null}
      {detect && !detect.installed ? <p class="muted" id="mail-install-how">{t('mail.install_how')}</p> : null}
      {outcome === 'disabled_by_client' ? <p id="mail-enable-how">{t('mail.enable_how')}</p> : null}
      {stale ? <p id="mail-stale">{t('mail.stale', {version: stale})}</p> : null}
      {detect && detect.installed ? (
        <div class="row">
          <button type="button" id="mail-provision" disabled={busy} onClick={provision}>{t('mail.provision')}</button>
          <button type="button" id="mail-launch" onClick={launch}>{t('mail.launch')}</button>
        </div>
      ) : null}
      {done && outcome !== 'disabled_by_client' ? <p id="mail-provisioned" class="muted">{t(done[0], done[1])}</p> : null}
      <ErrorLine error={error} />
      <h3>{t('mail.accounts')}</h3>
      <Grants accounts={accounts} />
      <MailDutySection accounts={accounts} />
    </section>
  );
}
