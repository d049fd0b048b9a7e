// The agent's media on its page: its reference pictures by folder, its voice samples in the
// clean and style slots with whether a voice can be cloned, and the creation wizard's picture
// pool by asset type. Each is added from a file through the native picker and removed one by one.
import {useEffect, useState} from 'preact/hooks';
import {media} from '../api.js';
import {ErrorLine, Field, useAction} from '../components.jsx';
import {t} from '../i18n.js';
import {POOL_TYPES, REFERENCE_FOLDERS, VOICE_SLOTS, fileNameOf, mediaEntries, voiceStatusLine} from '../agent-media.js';

// One stored picture, shown from its data URL once read.
function Thumb({path}) {
  const [url, setUrl] = useState(null);
  useEffect(() => {
    let live = true;
    setUrl(null);
    media.imageDataUrl(path).then((u) => { if (live) setUrl(u); }, () => {});
    return () => { live = false; };
  }, [path]);
  return url ? <img src={url} alt="" /> : <span class="media-thumb-empty" aria-hidden="true" />;
}

function PictureList({entries, busy, onRemove, listId}) {
  if (!entries) return null;
  if (!entries.length) return <p class="muted small" id={listId + '-empty'}>{t('media.empty')}</p>;
  return (
    <ul class="media-pictures" id={listId}>
      {entries.map((e) => (
        <li key={e.path} data-name={e.name}>
          <Thumb path={e.path} />
          <span class="media-name">{e.name}</span>
          <button type="button" class="media-remove" disabled={busy} aria-label={t('media.remove', {name: e.name})}
            title={t('media.remove', {name: e.name})} onClick={() => onRemove(e)}>×</button>
        </li>
      ))}
    </ul>
  );
}

function FolderSelect({id, label, value, options, onChange}) {
  return (
    <Field id={id} label={label}>
      <select id={id} value={value} onChange={(e) => onChange(e.currentTarget.value)}>
        {options.map((o) => <option value={o} key={o}>{o}</option>)}
      </select>
    </Field>
  );
}

function ReferencePictures({agentname}) {
  const [folder, setFolder] = useState(REFERENCE_FOLDERS[0]);
  const [entries, setEntries] = useState(null);
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const load = () => media.references(agentname, folder).then((p) => setEntries(mediaEntries(p)), setError);
  useEffect(() => { setEntries(null); setError(null); load(); }, [agentname, folder]);
  const add = () => run(async () => {
    const picked = await media.pickImage();
    if (!picked) return;
    await media.saveReference(agentname, folder, fileNameOf(picked), picked);
    await load();
  });
  const remove = (e) => run(async () => { await media.removeReference(agentname, folder, e.name); await load(); });
  return (
    <div class="media-block" id="agent-references">
      <h3>{t('media.references')}</h3>
      <p class="muted small">{t('media.references_hint')}</p>
      <div class="row">
        <FolderSelect id="agent-references-folder" label={t('media.folder')} value={folder} options={REFERENCE_FOLDERS}
          onChange={setFolder} />
        <button type="button" id="agent-references-add" disabled={busy} onClick={add}>{t('media.add_picture')}</button>
      </div>
      <PictureList entries={entries} busy={busy} onRemove={remove} listId="agent-references-list" />
      <ErrorLine error={error} />
    </div>
  );
}

function VoiceSamples({agentname}) {
  const [slots, setSlots] = useState({});
  const [status, setStatus] = useState(null);
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const load = async () => {
    try {
      const next = {};
      for (const slot of VOICE_SLOTS) next[slot] = mediaEntries(await media.voiceSamples(agentname, slot));
      setSlots(next);
      setStatus(await media.voiceStatus(agentname));
    } catch (e) { setError(e); }
  };
  useEffect(() => { setSlots({}); setStatus(null); setError(null); load(); }, [agentname]);
  const add = (slot) => run(async () => {
    const picked = await media.pickAudio();
    if (!picked) return;
    await media.saveVoiceSample(agentname, slot, fileNameOf(picked), picked);
    await load();
  });
  const remove = (slot, e) => run(async () => { await media.removeVoiceSample(agentname, slot, e.name); await load(); });
  const line = status ? voiceStatusLine(status) : null;
  return (
    <div class="media-block" id="agent-voice">
      <h3>{t('media.voice')}</h3>
      <p class="muted small">{t('media.voice_hint')}</p>
      {line ? (
        <p id="agent-voice-status" role="status" data-has={status.has_reference ? 'yes' : 'no'}>{t(line.key, line.values)}</p>
      ) : null}
      {VOICE_SLOTS.map((slot) => (
        <div class="media-slot" key={slot} data-slot={slot}>
          <div class="row">
            <h4>{slot === 'clean' ? t('media.slot_clean') : t('media.slot_style')}</h4>
            <button type="button" class="media-add" id={'agent-voice-add-' + slot} disabled={busy}
              onClick={() => add(slot)}>{t('media.add_sample')}</button>
          </div>
          {slots[slot] && slots[slot].length ? (
            <ul class="media-samples" id={'agent-voice-' + slot}>
              {slots[slot].map((e) => (
                <li key={e.path} data-name={e.name}>
                  <span class="media-name">{e.name}</span>
                  <button type="button" class="media-remove" disabled={busy} aria-label={t('media.remove', {name: e.name})}
                    title={t('media.remove', {name: e.name})} onClick={() => remove(slot, e)}>×</button>
                </li>
              ))}
            </ul>
          ) : slots[slot] ? <p class="muted small">{t('media.empty')}</p> : null}
        </div>
      ))}
      <ErrorLine error={error} />
    </div>
  );
}

function WizardPool({agentname}) {
  const [type, setType] = useState(POOL_TYPES[0]);
  const [entries, setEntries] = useState(null);
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const load = () => media.pool(agentname, type).then((p) => setEntries(mediaEntries(p)), setError);
  useEffect(() => { setEntries(null); setError(null); load(); }, [agentname, type]);
  const add = () => run(async () => {
    const picked = await media.pickImage();
    if (!picked) return;
    await media.saveToPool(agentname, type, fileNameOf(picked), picked);
    await load();
  });
  const remove = (e) => run(async () => { await media.removeFromPool(agentname, type, e.name); await load(); });
  const clear = () => run(async () => { await media.clearPool(agentname, type); await load(); });
  return (
    <div class="media-block" id="agent-pool">
      <h3>{t('media.pool')}</h3>
      <p class="muted small">{t('media.pool_hint')}</p>
      <div class="row">
        <FolderSelect id="agent-pool-type" label={t('media.asset_type')} value={type} options={POOL_TYPES} onChange={setType} />
        <button type="button" id="agent-pool-add" disabled={busy} onClick={add}>{t('media.add_picture')}</button>
        {entries && entries.length ? (
          <button type="button" id="agent-pool-clear" class="danger" disabled={busy} onClick={clear}>{t('media.clear_pool')}</button>
        ) : null}
      </div>
      <PictureList entries={entries} busy={busy} onRemove={remove} listId="agent-pool-list" />
      <ErrorLine error={error} />
    </div>
  );
}

export function AgentMediaSection({agentname}) {
  return (
    <section aria-labelledby="agent-media-title" id="agent-media">
      <h2 id="agent-media-title">{t('media.title')}</h2>
      <ReferencePictures agentname={agentname} />
      <VoiceSamples agentname={agentname} />
      <WizardPool agentname={agentname} />
    </section>
  );
}
