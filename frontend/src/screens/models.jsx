// The Models page: the models that run on this machine. The local model server's state (not
// installed, being installed with its percent, ready, and whether it runs on the CPU or a graphics
// card), the installed models with their context size, their speed test and their removal (with
// what it removes), and the suggested models with their size, how they fit this machine and their
// install with a progress bar, a cancel and a resume after a restart. Errors are said in words,
// their raw text under "Details".
import {useEffect, useState} from 'preact/hooks';
import {ConfirmDialog, ErrorLine, useAction} from '../components.jsx';
import {language, t} from '../i18n.js';
import {rawText} from '../plain-errors.js';
import {
  FAILURE_KEYS, VERDICT_KEYS, benchModel, benches, cancelInstall, cancelling, contextFigures, ensureRuntime, failureKind, failureValues, followModels, formatBytes,
  installModel, inventory, logTail, pageRows, refreshInventory, refreshRuntime, refreshVerdicts, rowAction, rowState,
  runtimeState, tokensPerSecond, uninstallModel, verdictWords, verdicts, api,
} from '../local-models.js';

// A failure of the store or the runtime: its sentence, the server's last log lines when it gives
// them, and the raw text folded under "Details".
// `keys` replaces the sentence of a kind where the place says it better (the speed test's).
export function ModelFailure({error, id, keys = {}}) {
  if (error === null || error === undefined || error === '') return null;
  const raw = rawText(error);
  const kind = failureKind(raw);
  const tail = kind === 'server_exited' ? logTail(raw) : [];
  if (kind === 'other') return <div class="plain-error error" role="alert" id={id}>{raw}</div>;
  return (
    <div class="plain-error error" role="alert" id={id} data-kind={kind}>
      <span class="plain-error-words">{t(keys[kind] || FAILURE_KEYS[kind], failureValues(raw))}</span>
      {tail.length ? <pre class="lm-log" aria-label={t('lm.log_lines')}>{tail.join('\n')}</pre> : null}
      <details class="plain-error-details">
        <summary>{t('turn.details')}</summary>
        <pre>{raw}</pre>
      </details>
    </div>
  );
}

function RuntimeCard() {
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const state = runtimeState();
  const variant = state.variant ? t(state.variant === 'cuda' ? 'lm.variant_cuda' : 'lm.variant_cpu') : null;
  let line;
  if (state.state === 'provisioning') {
    line = state.step === 'downloading' && state.percent !== null
      ? t('lm.runtime_downloading', {percent: state.percent}) : t('lm.runtime_provisioning');
  } else if (state.state === 'ready') {
    line = t('lm.runtime_ready', {variant: variant || '?'});
  } else {
    line = t('lm.runtime_absent');
  }
  return (
    <section class="lm-runtime app-row" aria-labelledby="lm-runtime-title" id="lm-runtime" data-state={state.state}>
      <h3 id="lm-runtime-title">{t('lm.runtime_title')}</h3>
      <p id="lm-runtime-state" role="status">{line}</p>
      {state.state === 'provisioning' && state.percent !== null
        ? <progress max="100" value={state.percent} aria-label={t('lm.runtime_title')} /> : null}
      {variant && state.state !== 'ready' ? <p class="small muted" id="lm-runtime-variant">{t('lm.runtime_variant', {variant})}</p> : null}
      {state.state === 'ready' && state.version ? <p class="small muted">{t('lm.runtime_version', {version: state.version})}</p> : null}
      {state.state === 'absent' ? (
        <div class="app-actions">
          <button type="button" id="lm-runtime-install" disabled={busy} onClick={() => run(() => ensureRuntime())}>
            {busy ? t('lm.runtime_installing') : t('lm.runtime_install')}
          </button>
        </div>
      ) : null}
      <ModelFailure error={error} id="lm-runtime-error" />
    </section>
  );
}

function VerdictLine({row, rows}) {
  const words = verdictWords(verdicts.value[row.id], row, rows);
  if (!words) return null;
  return (
    <p class={'small lm-verdict lm-' + words.kind} data-verdict={words.kind}>
      <strong>{t(VERDICT_KEYS[words.kind])}</strong> {t(words.key, words.values)}
      {words.note ? <> {t(words.note)}</> : null}
    </p>
  );
}

function Progress({row}) {
  const {progress} = rowState(row);
  const stopping = cancelling.value.has(row.id);
  return (
    <div class="app-progress small" role="status" data-progress={progress}>
      <progress max="100" value={progress} aria-label={t('lm.downloading', {percent: progress})} />
      <span>{stopping ? t('lm.cancelling') : t('lm.downloading', {percent: progress})}</span>
    </div>
  );
}

// A token count written in full, grouped as the interface language groups digits.
function tokens(n) {
  return new Intl.NumberFormat(language.value).format(n);
}

function sizeText(row) {
  const size = formatBytes(row.size_bytes);
  return size ? t('lm.size', {size}) : t('lm.size_unknown');
}

function SuggestedRow({row, rows}) {
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const action = rowAction(row);
  const failure = row.error && failureKind(row.error) !== 'cancelled' ? row.error : null;
  const partial = formatBytes(row.partial_bytes);
  return (
    <li class="app-row lm-row" data-model={row.id} data-action={action}>
      <div class="app-head">
        <h3>{row.display_name || row.id}</h3>
        <span class="small muted">{sizeText(row)}</span>
        {row.verified === false && action !== 'unavailable'
          ? <span class="badge small lm-unverified" title={t('lm.unverified_hint')}>{t('lm.unverified')}</span> : null}
      </div>
      <p class="small muted">{[row.license, (row.capabilities || []).join(', ')].filter(Boolean).join(' · ')}</p>
      <VerdictLine row={row} rows={rows} />
      {action === 'installing' ? <Progress row={row} /> : null}
      {action === 'resume' ? <p class="small" data-resume>{t('lm.resumable', {size: partial})}</p> : null}
      {action === 'unavailable' ? <p class="small muted">{t('lm.unavailable')}</p> : null}
      {row.error && !failure ? <p class="small muted" data-outcome="cancelled">{t('lm.cancelled')}</p> : null}
      <div class="app-actions">
        {action === 'install' || action === 'resume' ? (
          <button type="button" class="lm-install" disabled={busy} onClick={() => run(() => installModel(row.id))}>
            {action === 'resume' ? t('lm.resume') : t('lm.install')}
          </button>
        ) : null}
        {action === 'installing' ? (
          <button type="button" class="lm-cancel" disabled={cancelling.value.has(row.id)}
            onClick={() => run(() => cancelInstall(row.id))}>{t('common.cancel')}</button>
        ) : null}
      </div>
      <ModelFailure error={error || failure} />
    </li>
  );
}

const BENCH_KEYS = {missing_command: 'lm.bench_missing'};

function BenchResult({id}) {
  const outcome = benches.value[id];
  if (!outcome) return null;
  if (outcome.running) return <p class="small" role="status" data-bench="running">{t('lm.bench_running')}</p>;
  if (!outcome.ok) return <div data-bench="failed"><ModelFailure error={outcome.error} keys={BENCH_KEYS} /></div>;
  const r = outcome.report || {};
  const gen = tokensPerSecond(r.predicted_tps);
  const read = tokensPerSecond(r.prompt_tps);
  return (
    <p class="small" role="status" data-bench="done">
      {gen !== null ? t('lm.bench_generate', {tps: gen}) : t('lm.bench_no_figure')}
      {read !== null ? <> · {t('lm.bench_prompt', {tps: read})}</> : null}
      {Number.isFinite(r.load_ms) ? <> · {t('lm.bench_load', {ms: r.load_ms})}</> : null}
    </p>
  );
}

function InstalledRow({row}) {
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const [asking, setAsking] = useState(false);
  const [info, setInfo] = useState(null);
  const action = rowAction(row);
  const chatLike = row.model_type === 'chat' || row.model_type === 'vision';
  useEffect(() => {
    // The fitted context of a model that has not run yet; a build without the command keeps the
    // figures of the list.
    if (action === 'installed' && chatLike) api.ctxInfo(row.id).then(setInfo, () => setInfo(null));
  }, [row.id, action]);
  const ctx = contextFigures(row, info);
  const size = formatBytes(row.size_bytes);
  return (
    <li class="app-row lm-row" data-model={row.id} data-action={action}>
      <div class="app-head">
        <h3>{row.display_name || row.id}</h3>
        {size ? <span class="small muted">{t('lm.size_disk', {size})}</span> : null}
        {row.verified === false ? <span class="badge small lm-unverified" title={t('lm.unverified_hint')}>{t('lm.unverified')}</span> : null}
      </div>
      {action === 'installing' ? <Progress row={row} /> : null}
      {action === 'installed' && chatLike ? (
        <p class="small lm-context" data-served={ctx.served ?? ''}>
          {ctx.served ? t('lm.ctx_served', {n: tokens(ctx.served)})
            : ctx.fitted ? t('lm.ctx_fitted', {n: tokens(ctx.fitted)}) : t('lm.ctx_unknown')}
          {ctx.native ? <> · {t('lm.ctx_native', {n: tokens(ctx.native)})}</> : null}
        </p>
      ) : null}
      <div class="app-actions">
        {action === 'installed' && chatLike ? (
          <button type="button" class="lm-bench" disabled={!!(benches.value[row.id] && benches.value[row.id].running)}
            onClick={() => benchModel(row.id)}>{t('lm.bench')}</button>
        ) : null}
        {action === 'installing' ? (
          <button type="button" class="lm-cancel" disabled={cancelling.value.has(row.id)}
            onClick={() => run(() => cancelInstall(row.id))}>{t('common.cancel')}</button>
        ) : null}
        {action === 'installed' ? (
          <button type="button" class="lm-uninstall danger" disabled={busy} onClick={() => setAsking(true)}>{t('lm.uninstall')}</button>
        ) : null}
      </div>
      <BenchResult id={row.id} />
      <ModelFailure error={error} />
      {asking ? (
        <ConfirmDialog text={t('lm.uninstall_confirm', {name: row.display_name || row.id, size: size || t('lm.size_unknown')})}
          confirmLabel={t('lm.uninstall')} onCancel={() => setAsking(false)}
          onConfirm={async () => { setAsking(false); await run(() => uninstallModel(row.id)); }} />
      ) : null}
    </li>
  );
}

export function ModelsView() {
  const [error, setError] = useState(null);
  useEffect(() => {
    const stop = followModels();
    refreshInventory().catch(setError);
    refreshVerdicts().catch(() => {});  // without verdicts the rows say nothing of the fit
    refreshRuntime().catch(setError);
    return stop;
  }, []);
  const rows = inventory.value;
  const {mine, offered} = pageRows(rows);
  return (
    <div class="page lm-page" id="models-page">
      <header class="page-head">
        <h1>{t('lm.title')}</h1>
      </header>
      <p class="muted small">{t('lm.intro')}</p>
      <ErrorLine error={error} />
      <RuntimeCard />
      <section aria-labelledby="lm-mine-title">
        <h3 id="lm-mine-title">{t('lm.mine')}</h3>
        {rows && !mine.length ? <p class="muted" id="lm-none">{t('lm.none')}</p> : null}
        <ul class="app-list" id="lm-installed">
          {mine.map((r) => <InstalledRow key={r.id} row={r} />)}
        </ul>
      </section>
      <section aria-labelledby="lm-offered-title">
        <h3 id="lm-offered-title">{t('lm.suggested')}</h3>
        {rows === null ? <p class="muted" role="status">{t('app.loading')}</p> : null}
        <ul class="app-list" id="lm-suggested">
          {offered.map((r) => <SuggestedRow key={r.id} row={r} rows={rows} />)}
        </ul>
      </section>
    </div>
  );
}
