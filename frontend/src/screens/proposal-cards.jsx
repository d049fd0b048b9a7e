// The cards an agent's card tools put on its answer: what each proposes, the user's decision, and
// what the command the decision ran answered. Every text from the model or a forge is shown as
// plain text; only a release's address becomes a link, opened in the user's browser. A decision
// runs its command first and then keeps the outcome with the chat (update_message_<field>), so the
// card comes back as it was left when the chat is opened again.
import {useState} from 'preact/hooks';
import {forges, gitIdentities, sessions, workflows} from '../api.js';
import {ErrorLine, Field, useAction} from '../components.jsx';
import {t} from '../i18n.js';
import {testOutcome} from '../git-identities.js';
import {addRequest, introspectRequest} from '../forge-tokens.js';
import {keygenRequest, messageCards, releaseHost, releaseRequest, scaffoldRequest, storedTokenOutcome, testTarget, tokenForm,
  wantsToken, withCard} from '../proposal-cards.js';

const message = (e) => (e && e.message ? e.message : String(e));
const KIND_NAMES = {github: 'forges.kind_github', gitlab: 'forges.kind_gitlab', codeberg: 'forges.kind_codeberg',
  gitea: 'forges.kind_gitea', forgejo: 'forges.kind_forgejo'};
const kindName = (forge) => (KIND_NAMES[forge] ? t(KIND_NAMES[forge]) : forge);

// The session store answers with its envelope; a refusal there is an error like any other.
function stored(answer) {
  if (answer && typeof answer === 'object' && 'ok' in answer && 'meta' in answer && !answer.ok) {
    throw new Error(answer.error && answer.error.message ? answer.error.message : 'the session store refused');
  }
  return answer;
}

// The cards of one stored answer. `onStored(field, list)` takes the field's new list once the
// store holds it.
export function ProposalCards({message: m, sessionId, agentname, onStored}) {
  const cards = messageCards(m);
  if (!cards.length || !m.id) return null;
  // The card shows what the decision did even when the store could not keep it (the card then
  // says so), so that a release or a key is never made twice from a card that looks undecided.
  const keep = async (field, callId, change) => {
    const list = withCard(m[field], callId, change);
    try {
      stored(await sessions.updateCard(sessionId, agentname, m.id, field, list));
    } finally {
      onStored(field, list);
    }
  };
  return (
    <div class="proposal-cards">
      {cards.map(({field, card}) => {
        const Card = CARDS[field];
        return <Card key={field + card.call_id} card={card} agentname={agentname}
          keep={(change) => keep(field, card.call_id, change)} />;
      })}
    </div>
  );
}

// The frame every card shares: its title, what it proposes, its state, and the decision's buttons
// while it waits. `decide()` runs the decision and gives the change to keep (or throws).
function CardFrame({kind, card, title, children, actions, keep, after}) {
  const [error, setError] = useState(null);
  const [kept, setKept] = useState(null);
  const [busy, run] = useAction(setError);
  const act = (decide) => run(async () => {
    setKept(null);
    let change;
    try { change = await decide(); } catch (e) { change = {status: 'failed', error: message(e)}; }
    if (!change) return;
    try { await keep(change); } catch (e) { setKept(message(e)); }
  });
  const waiting = card.status === 'proposed' || card.status === 'failed';
  return (
    <section class="proposal-card" data-card={kind} data-status={card.status} data-call-id={card.call_id} aria-busy={busy ? 'true' : 'false'}>
      <h4>{title}</h4>
      {card.reason ? <p class="muted small">{t('cards.reason', {reason: card.reason})}</p> : null}
      {children}
      {card.status === 'declined' ? <p class="muted card-state">{t('cards.declined')}</p> : null}
      {card.status === 'failed' && card.error ? (
        <div class="card-error error" role="alert"><span>{t('cards.failed')}</span> <span class="card-error-text">{card.error}</span></div>
      ) : null}
      {after ? after({busy, act}) : null}
      {waiting ? (
        <div class="row card-actions">
          {card.status === 'proposed' ? <span class="muted small">{t('cards.waiting')}</span> : null}
          {actions.map(({label, cls, decide}) => (
            <button key={label} type="button" class={cls} disabled={busy} onClick={() => act(decide)}>{label}</button>
          ))}
          {waiting ? (
            <button type="button" class="card-decline" disabled={busy} onClick={() => act(async () => ({status: 'declined'}))}>
              {t('cards.decline')}
            </button>
          ) : null}
        </div>
      ) : null}
      {kept ? <p class="error small">{t('cards.not_kept', {message: kept})}</p> : null}
      <ErrorLine error={error} />
    </section>
  );
}

function WorkflowCard({card, agentname, keep}) {
  const root = `${card.container_path}/${card.project_filename}`;
  const outcome = card.outcome || null;
  return (
    <CardFrame kind="workflow_proposal" card={card} keep={keep} title={t('cards.workflow_title', {name: card.display_name || card.project_filename})}
      actions={[{label: t('cards.workflow_approve'), cls: 'primary card-approve', decide: async () => {
        const summary = await workflows.scaffold(scaffoldRequest(card, agentname));
        return {status: 'done', outcome: {project_root: summary.project_root, repo_path: summary.repo_path,
          workflow_path: summary.workflow_path, workspace_id: summary.workspace_id ?? null, existed: summary.existed || []}};
      }}]}>
      <p>{t('cards.workflow_intro')}</p>
      <pre class="card-tree">{[`${root}/`, `  ${card.repo_filename}/`, `  ${card.workflow_filename}/`,
        `    ARCHIVE/ WORKFLOW/ IDEAS/ SPECS/ DOCUMENTATION/ TEMP/ SCRIPTS/`,
        `    ${card.project_filename}.md`, '    IDEAS/IDEAS.md'].join('\n')}</pre>
      {card.mode === 'dedicated' ? <p class="muted small">{t('cards.workflow_dedicated')}</p> : null}
      {outcome ? (
        <div class="card-outcome ok" role="status">
          <p>{t('cards.workflow_done', {path: outcome.project_root})}</p>
          {outcome.existed && outcome.existed.length ? <p class="muted small">{t('cards.workflow_existed', {list: outcome.existed.join(', ')})}</p> : null}
        </div>
      ) : null}
    </CardFrame>
  );
}

function SshCard({card, keep}) {
  const [passphrase, setPassphrase] = useState('');
  const [copied, setCopied] = useState(false);
  const outcome = card.outcome || null;
  const test = card.test ? testOutcome(card.test) : null;
  const id = `ssh-pass-${card.call_id}`;
  return (
    <CardFrame kind="ssh_setup" card={card} keep={keep} title={t('cards.ssh_title', {label: card.label})}
      actions={[{label: t('cards.ssh_generate'), cls: 'primary card-approve', decide: async () => {
        const made = await gitIdentities.keygen(keygenRequest(card, passphrase));
        setPassphrase('');
        return {status: 'done', error: undefined, outcome: {filename: made.filename, public_key: made.public_key,
          config_appended: !!made.config_appended}};
      }}]}
      after={({busy, act}) => (outcome && testTarget(card) ? (
        <div class="row">
          <button type="button" class="card-test" disabled={busy} onClick={() => act(async () => {
            // A test that cannot run says so as its verdict; the key stays made.
            try {
              const answer = await gitIdentities.testHost(testTarget(card));
              return {test: {verdict: answer.verdict, detail: answer.detail, host_key: answer.host_key ?? null}};
            } catch (e) {
              return {test: {verdict: 'error', detail: `Raw ssh output:\n${message(e)}`, host_key: null}};
            }
          })}>{busy ? t('git.testing') : t('cards.ssh_test')}</button>
        </div>
      ) : null)}>
      <p>{t('cards.ssh_intro', {file: card.filename})}</p>
      {card.alias && card.host ? <p class="muted small">{t('cards.ssh_block', {alias: card.alias, host: card.host})}</p> : null}
      {!outcome && card.status !== 'declined' ? (
        <Field id={id} label={t('git.passphrase')} hint={t('git.passphrase_hint')}>
          <input id={id} class="card-passphrase" type="password" autocomplete="new-password" value={passphrase}
            onInput={(e) => setPassphrase(e.currentTarget.value)} />
        </Field>
      ) : null}
      {outcome ? (
        <div class="card-outcome" role="status">
          <p class="ok">{t('git.key_made', {file: outcome.filename})}{outcome.config_appended ? ' ' + t('git.block_added') : ''}</p>
          <Field id={`ssh-pub-${card.call_id}`} label={t('git.public_key')}>
            <textarea id={`ssh-pub-${card.call_id}`} class="card-public-key" rows="3" readOnly value={outcome.public_key} />
          </Field>
          <button type="button" onClick={async () => {
            try { await navigator.clipboard.writeText(outcome.public_key); setCopied(true); } catch { /* the field can be copied by hand */ }
          }}>{t('git.copy')}</button>{copied ? <span class="ok"> {t('git.copied')}</span> : null}
          <p class="muted small">{t('git.paste_hint')}</p>
        </div>
      ) : null}
      {test ? (
        <div class="card-verdict" role="status" data-verdict={card.test.verdict}>
          <p class={test.ok ? 'ok' : 'error'}>{t(test.key)}</p>
          {test.hostKey ? <p class="muted small card-host-key">{t('git.host_key', {key: test.hostKey})}</p> : null}
          {test.raw ? <details><summary>{t('git.raw')}</summary><pre>{test.raw}</pre></details> : null}
        </div>
      ) : null}
    </CardFrame>
  );
}

function IdentityCard({card, keep}) {
  const outcome = card.outcome || null;
  return (
    <CardFrame kind="git_identity" card={card} keep={keep} title={t('cards.identity_title', {label: card.label || card.identity_id})}
      actions={[
        {label: t('cards.identity_once'), cls: 'card-once', decide: async () => {
          await gitIdentities.activate(card.identity_id);
          return {status: 'done', error: undefined, outcome: {choice: 'once'}};
        }},
        {label: t('cards.identity_project'), cls: 'primary card-project', decide: async () => {
          const applied = await gitIdentities.applyToRepo(card.folder, card.identity_id);
          return {status: 'done', error: undefined, outcome: {choice: 'project', name: applied.name, email: applied.email}};
        }},
      ]}>
      <p>{t('cards.identity_intro', {folder: card.folder, name: card.name, email: card.email})}</p>
      {card.remote ? <p class="muted small">{t('cards.identity_remote', {remote: card.remote})}</p> : null}
      {card.status === 'proposed' ? <p class="muted small">{t('cards.identity_once_hint')}</p> : null}
      {outcome ? (
        <p class="card-outcome ok" role="status">{outcome.choice === 'once' ? t('cards.identity_done_once', {label: card.label})
          : t('cards.identity_done_project', {name: outcome.name, email: outcome.email})}</p>
      ) : null}
    </CardFrame>
  );
}

// Stores a token typed on a card as Settings → Forges does: checked at its forge, then kept in
// git's credential file. Gives what the card keeps of it (never the token).
async function storeToken(form) {
  const seen = await forges.introspect(introspectRequest(form));
  const added = await forges.add(addRequest(form, seen));
  return storedTokenOutcome(seen, added);
}

function PatCard({card, keep}) {
  const [token, setToken] = useState('');
  const outcome = card.outcome || null;
  const id = `pat-token-${card.call_id}`;
  return (
    <CardFrame kind="forge_pat" card={card} keep={keep} title={t('cards.pat_title', {name: card.name, forge: kindName(card.forge)})}
      actions={[{label: t('cards.pat_store'), cls: 'primary card-approve', decide: async () => {
        if (!token.trim()) throw new Error(t('forges.need_token'));
        const kept = await storeToken(tokenForm(card, token));
        setToken('');
        return {status: 'done', error: undefined, outcome: kept};
      }}]}>
      <p>{t('cards.pat_intro')}</p>
      {card.host ? <p class="muted small">{t('cards.pat_host', {host: card.host})}</p> : null}
      {card.scopes && card.scopes.length ? <p class="muted small">{t('cards.pat_scopes', {scopes: card.scopes.join(', ')})}</p> : null}
      {!outcome && card.status !== 'declined' ? (
        <Field id={id} label={t('forges.token')}>
          <input id={id} class="card-token" type="password" autocomplete="off" value={token} onInput={(e) => setToken(e.currentTarget.value)} />
        </Field>
      ) : null}
      {outcome ? (
        <p class="card-outcome ok" role="status">{t('cards.pat_done')}{outcome.introspected
          ? ' ' + t('cards.pat_account', {account: outcome.account, scopes: outcome.scopes.join(', ') || '—'}) : ''}</p>
      ) : null}
    </CardFrame>
  );
}

// A release page's address as a link: only an https address from the forge.
function ReleaseLink({url}) {
  const safe = typeof url === 'string' && /^https:\/\/[^\s]+$/.test(url);
  return safe ? <a class="card-release-link" href={url} data-external="1">{url}</a> : <span>{String(url ?? '')}</span>;
}

function ReleaseCard({card, keep}) {
  const [token, setToken] = useState('');
  const host = releaseHost(card);
  const outcome = card.outcome || null;
  const publish = async () => {
    const answer = await forges.release(releaseRequest(card));
    return {status: 'done', error: undefined, outcome: {release_url: answer.release_url}};
  };
  const id = `release-token-${card.call_id}`;
  return (
    <CardFrame kind="forge_release" card={card} keep={keep} title={t('cards.release_title', {tag: card.tag, owner: card.owner, repo: card.repo})}
      actions={[{label: t('cards.release_publish'), cls: 'primary card-approve', decide: publish}]}
      after={({busy, act}) => (card.status === 'failed' && wantsToken(card.error) ? (
        <form class="card-token-form" onSubmit={(e) => {
          e.preventDefault();
          act(async () => {
            if (!token.trim()) throw new Error(t('forges.need_token'));
            await storeToken({...tokenForm({...card, name: `release ${card.owner}/${card.repo}`}, token), host: card.host || ''});
            setToken('');
            return publish();
          });
        }}>
          <Field id={id} label={t('cards.release_token', {host})}>
            <input id={id} class="card-token" type="password" autocomplete="off" value={token} onInput={(e) => setToken(e.currentTarget.value)} />
          </Field>
          <button type="submit" class="card-retry" disabled={busy}>{t('cards.release_retry')}</button>
        </form>
      ) : null)}>
      <p>{t('cards.release_where', {forge: kindName(card.forge), host})}</p>
      {card.title ? <p>{t('cards.release_name', {title: card.title})}</p> : null}
      {card.target_commitish ? <p class="muted small">{t('cards.release_target', {target: card.target_commitish})}</p> : null}
      {card.artifacts && card.artifacts.length ? (
        <div class="card-files">
          <p class="small">{t('cards.release_files', {folder: card.folder || ''})}</p>
          <ul>{card.artifacts.map((a) => <li key={a} class="card-file">{a}</li>)}</ul>
        </div>
      ) : <p class="muted small">{t('cards.release_no_files')}</p>}
      {card.body ? (
        <details class="card-notes"><summary>{t('cards.release_notes')}</summary><pre class="card-notes-text">{card.body}</pre></details>
      ) : null}
      {outcome ? (
        <p class="card-outcome ok" role="status">{t('cards.release_done')} <ReleaseLink url={outcome.release_url} /></p>
      ) : null}
    </CardFrame>
  );
}

const CARDS = {workflow_proposal: WorkflowCard, ssh_setup: SshCard, git_identity: IdentityCard, proposal: PatCard,
  forge_release: ReleaseCard};
