// An agent's behavioural rules and the models that look at its attachments (on the agent's page),
// and the job descriptions of a workspace's members (on the workspace's page).
import {useEffect, useState} from 'preact/hooks';
import {jobDescriptions, mindControl} from '../api.js';
import {ErrorLine, Field, useAction} from '../components.jsx';
import {agentName} from '../data.js';
import {t} from '../i18n.js';
import {presetChoices, profileForm, profileOfForm} from '../mind-control.js';
import {VISION_CAPABILITIES, visionModel, withVisionModel} from '../vision-models.js';
import {loadProviderModels} from '../provider-models.js';

// The presets in the interface's language; a preset of another name is shown as it is stored.
const PRESET_LABELS = {
  '': () => t('rules.preset_none'), Concise: () => t('rules.preset_concise'), Verbose: () => t('rules.preset_verbose'),
  Formal: () => t('rules.preset_formal'), Casual: () => t('rules.preset_casual'),
};
const presetLabel = (p) => (Object.hasOwn(PRESET_LABELS, p) ? PRESET_LABELS[p]() : p);

export function AgentRulesSection({agentname}) {
  const [form, setForm] = useState(null);
  const [stored, setStored] = useState(null);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  useEffect(() => {
    setForm(null); setSaved(false); setError(null);
    mindControl.load(agentname).then((p) => { setStored(p && p.preset); setForm(profileForm(p)); }, setError);
  }, [agentname]);
  if (!form) return <section id="agent-rules"><ErrorLine error={error} /></section>;
  const edit = (key) => (e) => { setSaved(false); setForm({...form, [key]: e.currentTarget.value}); };
  const save = (e) => {
    e.preventDefault();
    run(async () => { await mindControl.save(agentname, profileOfForm(form)); setSaved(true); });
  };
  return (
    <section id="agent-rules" aria-labelledby="agent-rules-title">
      <h2 id="agent-rules-title">{t('rules.title')}</h2>
      <p class="muted small">{t('rules.hint')}</p>
      <form onSubmit={save} aria-labelledby="agent-rules-title">
        <Field id="rules-preset" label={t('rules.preset')}>
          <select id="rules-preset" value={form.preset} onChange={edit('preset')}>
            {presetChoices(stored).map((p) => <option key={p} value={p}>{presetLabel(p)}</option>)}
          </select>
        </Field>
        <Field id="rules-traits" label={t('rules.traits')} hint={t('rules.traits_hint')}>
          <input id="rules-traits" value={form.traits} aria-describedby="rules-traits-hint" onInput={edit('traits')} />
        </Field>
        <Field id="rules-custom" label={t('rules.custom')}>
          <textarea id="rules-custom" rows="4" value={form.rules} onInput={edit('rules')} />
        </Field>
        <button type="submit" id="rules-save" class="primary" disabled={busy}>{t('rules.save')}</button>
        <ErrorLine error={error} />
        {saved ? <p class="ok" role="status">{t('rules.saved')}</p> : null}
      </form>
    </section>
  );
}

// Under the vision plugin's switch: per capability a provider and a model; a blank model leaves
// the capability without one (its attachments are then noted as not looked at). `onSave` saves
// the whole bindings record and answers true once it is saved.
export function VisionModels({bindings, busy, onSave}) {
  const [choices, setChoices] = useState(null);
  const [draft, setDraft] = useState({});
  const [error, setError] = useState(null);
  useEffect(() => { loadProviderModels().then(setChoices, setError); }, []);
  if (!choices) return <ErrorLine error={error} />;
  const firstProvider = (choices.rows.find((r) => r.has_api_key) || choices.rows[0])?.provider.provider_id || '';
  const current = (cap) => {
    if (draft[cap]) return draft[cap];
    const m = visionModel(bindings, cap);
    return m ? {provider: m.provider_id, model: m.model_id} : {provider: firstProvider, model: ''};
  };
  const set = (cap, change) => setDraft({...draft, [cap]: {...current(cap), ...change}});
  return (
    <div class="vision-models" id="vision-models">
      <p class="muted small">{t('vision.models')}: {t('vision.hint')}</p>
      {VISION_CAPABILITIES.map((cap) => {
        const value = current(cap);
        const label = t(cap === 'image-vision' ? 'vision.images' : 'vision.videos');
        const listId = `vision-${cap}-list`;
        return (
          <form key={cap} class="row" data-capability={cap} aria-label={label} onSubmit={(e) => {
            e.preventDefault();
            // What was typed stays in the field until the save went through.
            onSave(withVisionModel(bindings, cap, value.provider, value.model)).then((ok) => {
              if (ok) setDraft((d) => ({...d, [cap]: undefined}));
            });
          }}>
            <span>{label}</span>
            <select aria-label={`${label}: ${t('models.provider')}`} value={value.provider} disabled={busy}
              onChange={(e) => set(cap, {provider: e.currentTarget.value})}>
              {choices.rows.map((r) => (
                <option key={r.provider.provider_id} value={r.provider.provider_id}>
                  {(r.provider.label || r.provider.provider_id) + (r.has_api_key ? '' : ' (' + t('prov.no_key') + ')')}
                </option>
              ))}
            </select>
            <input class="vision-model" aria-label={`${label}: ${t('models.model')}`} list={listId} placeholder={t('models.model')}
              value={value.model} disabled={busy} onInput={(e) => set(cap, {model: e.currentTarget.value})} />
            <datalist id={listId}>
              {(choices.models[value.provider] || []).map((m) => <option key={m} value={m} />)}
            </datalist>
            <button type="submit" class="vision-save" disabled={busy}>{t('vision.save')}</button>
          </form>
        );
      })}
      <ErrorLine error={error} />
    </div>
  );
}

// The job descriptions of a workspace: the user's own and each member agent's, one at a time.
export function JobDescriptions({workspaceId, members, onSaved}) {
  const [who, setWho] = useState('user');
  const [form, setForm] = useState(null);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const choices = ['user', ...members.map((m) => m.agentname)];
  // A member removed meanwhile: back to the user's own description.
  useEffect(() => { if (!choices.includes(who)) setWho('user'); }, [members]);
  useEffect(() => {
    setForm(null); setSaved(false); setError(null);
    jobDescriptions.read(workspaceId, who).then(
      (d) => setForm({content: d && typeof d.content === 'string' ? d.content : '', label: d && typeof d.label === 'string' ? d.label : ''}),
      setError);
  }, [workspaceId, who]);
  const prefix = `jobs-${workspaceId}`;
  const save = (e) => {
    e.preventDefault();
    run(async () => { 
      await jobDescriptions.save(workspaceId, who, form.content, form.label);
      setSaved(true);
      if (onSaved) await onSaved();
    });
  };
  const edit = (key) => (e) => { setSaved(false); setForm({...form, [key]: e.currentTarget.value}); };
  return (
    <section class="job-descriptions" aria-labelledby={`${prefix}-title`}>
      <h3 id={`${prefix}-title`}>{t('jobs.title')}</h3>
      <p class="muted small">{t('jobs.hint')}</p>
      <Field id={`${prefix}-who`} label={t('jobs.member')}>
        <select id={`${prefix}-who`} class="jobs-who" value={who} disabled={busy} onChange={(e) => setWho(e.currentTarget.value)}>
          {choices.map((c) => <option key={c} value={c}>{c === 'user' ? t('jobs.you') : agentName(c)}</option>)}
        </select>
      </Field>
      {form ? (
        <form onSubmit={save} data-who={who} aria-labelledby={`${prefix}-title`}>
          <Field id={`${prefix}-label`} label={t('jobs.label')}>
            <input id={`${prefix}-label`} class="jobs-label" value={form.label} onInput={edit('label')} />
          </Field>
          <Field id={`${prefix}-content`} label={t('jobs.content')}>
            <textarea id={`${prefix}-content`} class="jobs-content" rows="6" value={form.content} onInput={edit('content')} />
          </Field>
          <button type="submit" class="primary jobs-save" disabled={busy}>{t('jobs.save')}</button>
          {saved ? <p class="ok" role="status">{t('jobs.saved')}</p> : null}
        </form>
      ) : null}
      <ErrorLine error={error} />
    </section>
  );
}
