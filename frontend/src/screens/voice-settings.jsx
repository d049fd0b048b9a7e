// Settings → Voice: the speech engines on this computer (installed or not, install with its
// progress and cancel, removal), the ElevenLabs key and voices (list, preview, clone from an
// agent's own reference samples, design), the default voice with the test line "Say something",
// and the microphone consent of calls with the reset of the permissions the web engine remembers.
import {useEffect, useRef, useState} from 'preact/hooks';
import {ConfirmDialog, ErrorLine, Field, useAction} from '../components.jsx';
import {language, t} from '../i18n.js';
import {providers} from '../api.js';
import {micConsent} from '../voice-call.js';
import {agentList} from '../state.js';
import {rawText} from '../plain-errors.js';
import {PlainError} from './plain-error.jsx';
import {ModelFailure} from './models.jsx';
import {
  cancelInstall, cancelling, followModels, formatBytes, installModel, inventory, refreshInventory, rowAction, rowState,
  uninstallModel,
} from '../local-models.js';
import {
  DESIGN_AGES, DESIGN_GENDERS, REMOTE_PROVIDER, api as voiceApi, bundle, bundleAction, bundleFailureKind, choiceKey,
  cloneAgentVoice, designRequest, designVoice, engineChoices, followBundle, installBundle, keyedVoiceProviders, previewVoice,
  providerVoices, refreshBundle,
  sayRequest, saySomething, settingsOf, speechRows, storedChoice, voiceOptions,
} from '../voice-settings.js';

// Plays `src` once it is set; its state is on the element (data-play: playing, ended or failed)
// and a failure is said in words.
function Player({id, src}) {
  const ref = useRef(null);
  const [state, setState] = useState('idle');
  const [why, setWhy] = useState(null);
  useEffect(() => {
    const el = ref.current;
    if (!el || !src) return;
    setWhy(null);
    setState('loading');
    const played = el.play();
    if (played && typeof played.catch === 'function') {
      played.catch((e) => { setState('failed'); setWhy(rawText(e)); });
    }
  }, [src]);
  if (!src) return null;
  return (
    <div class="vs-player">
      <audio ref={ref} id={id} src={src} controls data-play={state} onPlaying={() => setState('playing')}
        onEnded={() => setState('ended')}
        onError={() => { setState('failed'); setWhy(ref.current && ref.current.error ? ref.current.error.message || String(ref.current.error.code) : '?'); }} />
      {state === 'failed' ? <p class="error small" role="alert">{t('vs.play_failed', {why: why || '?'})}</p> : null}
    </div>
  );
}

const BUNDLE_KEYS = {
  unpublished: 'vs.err_unpublished', cancelled: 'vs.err_cancelled', no_space: 'vs.err_no_space', busy: 'vs.err_busy',
  remove_busy: 'vs.err_remove_busy', digest: 'vs.err_digest', network: 'vs.err_network',
};

function BundleFailure({error}) {
  if (!error) return null;
  const raw = rawText(error);
  const kind = bundleFailureKind(raw);
  if (kind === 'other') return <div class="plain-error error" role="alert" id="vs-bundle-error">{raw}</div>;
  return (
    <div class="plain-error error" role="alert" id="vs-bundle-error" data-kind={kind}>
      <span class="plain-error-words">{t(BUNDLE_KEYS[kind])}</span>
      <details class="plain-error-details"><summary>{t('turn.details')}</summary><pre>{raw}</pre></details>
    </div>
  );
}

function BundleRow() {
  const [error, setError] = useState(null);
  const [confirming, setConfirming] = useState(false);
  const [busy, run] = useAction(setError);
  const record = bundle.value;
  const {action, percent} = bundleAction();
  if (!record) return null;
  const name = t('vs.bundle', {version: record.version});
  let line;
  if (action === 'installing') line = percent === null ? t('vs.unpacking') : t('vs.installing', {percent});
  else if (action === 'installed') line = t('vs.installed');
  else if (action === 'unpublished') line = t('vs.bundle_unpublished');
  else line = t('vs.not_installed');
  return (
    <li class="vs-engine app-row" id="vs-bundle" data-action={action}>
      <div>
        <strong>{name}</strong> <span class="muted small">{t('vs.speak')}</span>
        <p class="small" role="status" data-state>{line}</p>
        {action === 'installing' && percent !== null ? <progress max="100" value={percent} aria-label={name} data-progress={percent} /> : null}
        {action === 'resume' ? <p class="small muted">{t('vs.bundle_partial', {size: formatBytes(record.partial_bytes) || '0 B'})}</p> : null}
        {['install', 'resume'].includes(action) && formatBytes(record.size_bytes) ? <p class="small muted">{formatBytes(record.size_bytes)}</p> : null}
      </div>
      <div class="actions">
        {['install', 'resume', 'unpublished'].includes(action) ? (
          <button type="button" class="vs-install" disabled={busy} onClick={() => run(async () => { setError(null); await installBundle(); })}>
            {t(action === 'resume' ? 'vs.resume' : 'vs.install')}
          </button>
        ) : null}
        {action === 'installing' ? (
          <button type="button" class="vs-cancel" onClick={() => voiceApi.bundleCancel().catch(setError)}>{t('vs.cancel')}</button>
        ) : null}
        {action === 'installed' ? <button type="button" class="vs-remove danger" onClick={() => setConfirming(true)}>{t('vs.remove')}</button> : null}
      </div>
      <BundleFailure error={error} />
      {confirming ? (
        <ConfirmDialog text={t('vs.remove_confirm', {name})} confirmLabel={t('vs.remove')} onCancel={() => setConfirming(false)}
          onConfirm={async () => {
            setConfirming(false);
            try { await voiceApi.bundleRemove(); } catch (e) { setError(e); }
            await refreshBundle().catch(() => {});
          }} />
      ) : null}
    </li>
  );
}

function ModelRow({row}) {
  const [error, setError] = useState(null);
  const [confirming, setConfirming] = useState(false);
  const [busy, run] = useAction(setError);
  const action = rowAction(row);
  const {progress} = rowState(row);
  const name = row.display_name || row.id;
  const stopping = cancelling.value.has(row.id);
  let line;
  if (action === 'installing') line = t('vs.installing', {percent: progress ?? 0});
  else if (action === 'installed') line = t('vs.installed');
  else if (action === 'unavailable') line = t('vs.unavailable');
  else line = t('vs.not_installed');
  return (
    <li class="vs-engine app-row" data-model={row.id} data-action={action}>
      <div>
        <strong>{name}</strong> <span class="muted small">{t(row.model_type === 'asr' ? 'vs.listen' : 'vs.speak')}</span>
        <p class="small" role="status">{line}</p>
        {action === 'installing' ? <progress max="100" value={progress ?? 0} aria-label={name} data-progress={progress ?? 0} /> : null}
        {row.engine_lane === 'moss-fork' ? <p class="small muted">{t('vs.needs_bundle')}</p> : null}
        {['install', 'resume'].includes(action) && formatBytes(row.size_bytes) ? <p class="small muted">{formatBytes(row.size_bytes)}</p> : null}
      </div>
      <div class="actions">
        {['install', 'resume'].includes(action) ? (
          <button type="button" class="vs-install" disabled={busy} onClick={() => run(async () => { await installModel(row.id); })}>
            {t(action === 'resume' ? 'vs.resume' : 'vs.install')}
          </button>
        ) : null}
        {action === 'installing' ? (
          <button type="button" class="vs-cancel" disabled={stopping} onClick={() => cancelInstall(row.id).catch(setError)}>{t('vs.cancel')}</button>
        ) : null}
        {action === 'installed' ? <button type="button" class="vs-remove danger" onClick={() => setConfirming(true)}>{t('vs.remove')}</button> : null}
      </div>
      <ModelFailure error={error} />
      {confirming ? (
        <ConfirmDialog text={t('vs.remove_confirm', {name})} confirmLabel={t('vs.remove')} onCancel={() => setConfirming(false)}
          onConfirm={async () => {
            setConfirming(false);
            try { await uninstallModel(row.id); } catch (e) { setError(e); }
          }} />
      ) : null}
    </li>
  );
}

function Engines() {
  const rows = speechRows(inventory.value);
  const all = [...rows.speak, ...rows.listen];
  return (
    <div class="vs-block" id="vs-engines">
      <h3>{t('vs.engines')}</h3>
      <p class="muted small">{t('vs.engines_hint')}</p>
      <ul class="vs-engine-list">
        <BundleRow />
        {all.map((row) => <ModelRow row={row} key={row.id} />)}
      </ul>
      {inventory.value && !all.length ? <p class="muted">{t('vs.none_offered')}</p> : null}
    </div>
  );
}

function RemoteKey({hasKey, onChanged}) {
  const [key, setKey] = useState('');
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  return (
    <form class="vs-key" onSubmit={(e) => {
      e.preventDefault();
      run(async () => { await providers.setKey(REMOTE_PROVIDER, key.trim()); setKey(''); await onChanged(); });
    }}>
      <p id="vs-key-state" role="status" data-has={hasKey ? 'yes' : 'no'}>{t(hasKey ? 'vs.key_stored' : 'vs.key_none')}</p>
      <Field id="vs-key-input" label={t('vs.key')}>
        <input id="vs-key-input" type="password" autocomplete="off" value={key} onInput={(e) => setKey(e.currentTarget.value)} />
      </Field>
      <div class="actions">
        <button type="submit" id="vs-key-save" disabled={busy || !key.trim()}>{t('vs.key_save')}</button>
        {hasKey ? (
          <button type="button" id="vs-key-remove" disabled={busy}
            onClick={() => run(async () => { await providers.removeKey(REMOTE_PROVIDER); await onChanged(); })}>{t('vs.key_remove')}</button>
        ) : null}
      </div>
      <PlainError error={error} name="ElevenLabs" />
    </form>
  );
}

function RemoteVoices({voices, error, loading, onRefresh}) {
  const [playing, setPlaying] = useState(null);  // {id, src}
  const [previewError, setPreviewError] = useState(null);
  const [busy, run] = useAction(setPreviewError);
  const play = (v) => run(async () => {
    setPlaying(null);
    const src = await previewVoice(v.voice_id, t('vs.preview_text'), language.value);
    setPlaying({id: v.voice_id, src});
  });
  return (
    <div class="vs-voices">
      <button type="button" id="vs-voices-refresh" disabled={loading} onClick={onRefresh}>{t('vs.voices_refresh')}</button>
      <PlainError error={error} name="ElevenLabs" id="vs-voices-error" />
      {voices ? (
        voices.length ? (
          <ul id="vs-voice-list" aria-label={t('vs.voices_count', {n: voices.length})}>
            {voices.map((v) => (
              <li key={v.voice_id} data-voice={v.voice_id}>
                <span class="vs-voice-name">{v.name || v.voice_id}</span>
                {v.category ? <span class="muted small"> · {v.category}</span> : null}
                <button type="button" class="vs-preview" disabled={busy} aria-label={t('vs.play', {name: v.name || v.voice_id})}
                  onClick={() => play(v)}>▶</button>
                {playing && playing.id === v.voice_id ? <Player id="vs-preview-audio" src={playing.src} /> : null}
              </li>
            ))}
          </ul>
        ) : <p class="muted" id="vs-voice-list-empty">{t('vs.voices_none')}</p>
      ) : null}
      <PlainError error={previewError} name="ElevenLabs" id="vs-preview-error" />
    </div>
  );
}

function CloneVoice({onCloned}) {
  const agents = agentList.value || [];
  const [agent, setAgent] = useState('');
  const [name, setName] = useState('');
  const [note, setNote] = useState(null);
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const chosen = agent || (agents[0] && agents[0].agentname) || '';
  const label = (a) => (a && (a.display_name || a.agentname)) || chosen;
  const shown = label(agents.find((a) => a.agentname === chosen));
  return (
    <form class="vs-clone" id="vs-clone" onSubmit={(e) => {
      e.preventDefault();
      setNote(null);
      run(async () => {
        try {
          await cloneAgentVoice(chosen, name.trim() || shown);
        } catch (err) {
          if (err && err.kind === 'no_samples') { setNote({error: true, text: t('vs.no_samples', {agent: shown})}); return; }
          throw err;
        }
        setNote({error: false, text: t('vs.clone_done', {agent: shown})});
        await onCloned();
      });
    }}>
      <h4>{t('vs.clone')}</h4>
      <p class="muted small">{t('vs.clone_hint')}</p>
      <Field id="vs-clone-agent" label={t('vs.clone_agent')}>
        <select id="vs-clone-agent" value={chosen} onChange={(e) => setAgent(e.currentTarget.value)}>
          {agents.map((a) => <option value={a.agentname} key={a.agentname}>{a.display_name || a.agentname}</option>)}
        </select>
      </Field>
      <Field id="vs-clone-name" label={t('vs.clone_name')}>
        <input id="vs-clone-name" value={name} placeholder={shown} onInput={(e) => setName(e.currentTarget.value)} />
      </Field>
      <button type="submit" id="vs-clone-go" disabled={busy || !chosen}>{t('vs.clone_go')}</button>
      {note ? <p id="vs-clone-note" class={note.error ? 'error' : 'ok'} role="status">{note.text}</p> : null}
      <PlainError error={error} name="ElevenLabs" id="vs-clone-error" />
    </form>
  );
}

const GENDER_KEYS = {female: 'vs.gender_female', male: 'vs.gender_male'};
const AGE_KEYS = {young: 'vs.age_young', middle_aged: 'vs.age_middle_aged', old: 'vs.age_old'};

function DesignVoice({onDesigned}) {
  const [gender, setGender] = useState(DESIGN_GENDERS[0]);
  const [age, setAge] = useState(DESIGN_AGES[0]);
  const [accent, setAccent] = useState('');
  const [text, setText] = useState('');
  const [note, setNote] = useState(null);
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  return (
    <form class="vs-design" id="vs-design" onSubmit={(e) => {
      e.preventDefault();
      setNote(null);
      const wanted = designRequest(gender, age, accent, text);
      if (wanted.missing) { setNote({error: true, text: t(wanted.missing)}); return; }
      run(async () => {
        await designVoice(wanted.args);
        setNote({error: false, text: t('vs.design_done')});
        await onDesigned();
      });
    }}>
      <h4>{t('vs.design')}</h4>
      <Field id="vs-design-gender" label={t('vs.design_gender')}>
        <select id="vs-design-gender" value={gender} onChange={(e) => setGender(e.currentTarget.value)}>
          {DESIGN_GENDERS.map((g) => <option value={g} key={g}>{t(GENDER_KEYS[g])}</option>)}
        </select>
      </Field>
      <Field id="vs-design-age" label={t('vs.design_age')}>
        <select id="vs-design-age" value={age} onChange={(e) => setAge(e.currentTarget.value)}>
          {DESIGN_AGES.map((a) => <option value={a} key={a}>{t(AGE_KEYS[a])}</option>)}
        </select>
      </Field>
      <Field id="vs-design-accent" label={t('vs.design_accent')}>
        <input id="vs-design-accent" value={accent} onInput={(e) => setAccent(e.currentTarget.value)} />
      </Field>
      <Field id="vs-design-text" label={t('vs.design_text')}>
        <textarea id="vs-design-text" rows="2" value={text} onInput={(e) => setText(e.currentTarget.value)} />
      </Field>
      <button type="submit" id="vs-design-go" disabled={busy}>{t('vs.design_go')}</button>
      {note ? <p id="vs-design-note" class={note.error ? 'error' : 'ok'} role="status">{note.text}</p> : null}
      <PlainError error={error} name="ElevenLabs" id="vs-design-error" />
    </form>
  );
}

function DefaultVoice({choices, remoteVoices, stored, onSaved}) {
  const storedPick = storedChoice(stored, choices);
  const [pick, setPick] = useState(null);  // choice key, null: the stored one
  const [voice, setVoice] = useState(null);
  const [text, setText] = useState(null);
  const [saved, setSaved] = useState(false);
  const [src, setSrc] = useState(null);
  const [note, setNote] = useState(null);
  const [error, setError] = useState(null);
  const [sayError, setSayError] = useState(null);
  const [busy, run] = useAction(setError);
  const [speaking, runSay] = useAction(setSayError);
  const key = pick ?? choiceKey(storedPick);
  const choice = choices.find((c) => choiceKey(c) === key) || null;
  // Another remote provider's voices, read when it is chosen.
  const [listed, setListed] = useState({});
  const other = choice && choice.provider_id !== 'local' && choice.provider_id !== REMOTE_PROVIDER ? choice.provider_id : null;
  useEffect(() => {
    if (!other || listed[other]) return;
    providerVoices(other).then((list) => setListed((l) => ({...l, [other]: list}))).catch(setError);
  }, [other]);
  const options = voiceOptions(choice, other ? listed[other] : remoteVoices);
  const chosenVoice = voice ?? (storedPick && choiceKey(storedPick) === key ? stored.voice || '' : '');
  const line = text ?? t('vs.say_default_text');
  if (!choices.length) {
    return (
      <div class="vs-block" id="vs-default">
        <h3>{t('vs.default')}</h3>
        <p class="muted" id="vs-no-engine">{t('vs.no_engine')}</p>
      </div>
    );
  }
  return (
    <div class="vs-block" id="vs-default">
      <h3>{t('vs.default')}</h3>
      <p class="muted small">{t('vs.default_hint')}</p>
      {stored && stored.provider_id && !storedPick ? (
        <p class="muted small" id="vs-stored-gone">{t('vs.stored_gone', {name: stored.model_id || stored.provider_id})}</p>
      ) : null}
      <Field id="vs-engine" label={t('vs.engine')}>
        <select id="vs-engine" value={key} onChange={(e) => { setPick(e.currentTarget.value); setVoice(''); setSaved(false); }}>
          <option value="">{t('vs.engine_none')}</option>
          {choices.map((c) => <option value={choiceKey(c)} key={choiceKey(c)}>{c.label}</option>)}
        </select>
      </Field>
      {choice ? (
        <Field id="vs-voice" label={t('vs.voice')}>
          <select id="vs-voice" value={chosenVoice} onChange={(e) => { setVoice(e.currentTarget.value); setSaved(false); }}>
            {choice.provider_id === 'local' ? <option value="">{t('vs.voice_default')}</option> : <option value="">—</option>}
            {options.map((o) => <option value={o.id} key={o.id}>{o.name}</option>)}
          </select>
        </Field>
      ) : null}
      <button type="button" id="vs-save-default" disabled={busy} onClick={() => run(async () => {
        await voiceApi.saveSettings(settingsOf(choice, chosenVoice));
        setSaved(true);
        await onSaved();
      })}>{t('vs.save_default')}</button>
      {saved ? <p class="ok" role="status" id="vs-default-saved">{t('vs.saved_default')}</p> : null}
      <ErrorLine error={error} />

      <h4>{t('vs.say')}</h4>
      <Field id="vs-say-text" label={t('vs.say_text')}>
        <input id="vs-say-text" value={line} onInput={(e) => setText(e.currentTarget.value)} />
      </Field>
      <button type="button" id="vs-say" disabled={speaking || !choice} onClick={() => {
        setNote(null);
        setSrc(null);
        const args = sayRequest(choice, chosenVoice, line);
        if (!args) { setNote(t('vs.say_needs_voice')); return; }
        runSay(async () => { setSrc(await saySomething(args)); });
      }}>{t('vs.say')}</button>
      {speaking ? <p class="muted small" role="status">{t('vs.speaking')}</p> : null}
      {note ? <p class="error small" role="alert" id="vs-say-note">{note}</p> : null}
      <Player id="vs-say-audio" src={src} />
      <PlainError error={sayError} name={choice && choice.provider_id !== 'local' ? choice.label : undefined} id="vs-say-error" />
    </div>
  );
}

function Remote({hasKey, reloadKey, voices, voicesError, loadingVoices, loadVoices}) {
  return (
    <div class="vs-block" id="vs-remote">
      <h3>{t('vs.remote')}</h3>
      <p class="muted small">{t('vs.remote_hint')}</p>
      <RemoteKey hasKey={hasKey} onChanged={reloadKey} />
      {hasKey ? (
        <>
          <RemoteVoices voices={voices} error={voicesError} loading={loadingVoices} onRefresh={loadVoices} />
          <CloneVoice onCloned={loadVoices} />
          <DesignVoice onDesigned={loadVoices} />
        </>
      ) : <p class="muted small">{t('vs.remote_needs_key')}</p>}
    </div>
  );
}

function Microphone() {
  const [note, setNote] = useState(null);
  const [error, setError] = useState(null);
  const act = async (work) => {
    setError(null);
    setNote(null);
    try { setNote(await work()); } catch (e) { setError(e); }
  };
  return (
    <div class="vs-block" id="vs-microphone">
      <h3>{t('vs.microphone')}</h3>
      <p class="muted">{t('voice.mic_hint')}</p>
      <div class="actions">
        <button type="button" id="voice-withdraw" onClick={() => act(async () => { await micConsent.withdraw(); return t('voice.withdrawn'); })}>
          {t('voice.withdraw')}
        </button>
        <button type="button" id="voice-reset" onClick={() => act(async () => {
          const answer = await micConsent.resetStore();
          const data = (answer && answer.data) || {};
          return data.purged ? t('voice.reset_done', {n: data.removed ?? 0}) : t('voice.reset_failed', {why: data.error || '?'});
        })}>{t('voice.reset')}</button>
      </div>
      {note ? <p id="voice-note" class="small" role="status">{note}</p> : null}
      <ErrorLine error={error} />
    </div>
  );
}

export function VoiceSection() {
  const [hasKey, setHasKey] = useState(false);
  const [keyed, setKeyed] = useState([]);
  const [stored, setStored] = useState(null);
  const [voices, setVoices] = useState(null);
  const [voicesError, setVoicesError] = useState(null);
  const [loadingVoices, setLoadingVoices] = useState(false);
  const [error, setError] = useState(null);
  const loadVoices = async () => {
    setLoadingVoices(true);
    setVoicesError(null);
    try { setVoices(await voiceApi.voices()); } catch (e) { setVoicesError(e); } finally { setLoadingVoices(false); }
  };
  const reloadKey = async () => {
    const masked = await providers.maskedKey(REMOTE_PROVIDER).catch(() => null);
    setKeyed(await keyedVoiceProviders(providers.maskedKey));
    setHasKey(!!masked);
    if (masked) await loadVoices(); else setVoices(null);
  };
  const reloadSettings = async () => { setStored(await voiceApi.settings().catch((e) => { setError(e); return null; })); };
  useEffect(() => {
    const stops = [followModels(), followBundle()];
    refreshInventory().catch(setError);
    refreshBundle().catch(setError);
    reloadKey();
    reloadSettings();
    return () => { for (const stop of stops) if (typeof stop === 'function') stop(); };
  }, []);
  const choices = engineChoices(inventory.value, bundle.value, hasKey, keyed);
  return (
    <section aria-labelledby="settings-voice" class="voice-settings">
      <h2 id="settings-voice">{t('voice.title')}</h2>
      <ErrorLine error={error} />
      <Engines />
      <Remote hasKey={hasKey} reloadKey={reloadKey} voices={voices} voicesError={voicesError} loadingVoices={loadingVoices}
        loadVoices={loadVoices} />
      <DefaultVoice choices={choices} remoteVoices={voices} stored={stored} onSaved={reloadSettings} />
      <Microphone />
    </section>
  );
}
