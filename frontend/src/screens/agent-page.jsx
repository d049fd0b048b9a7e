// One agent's page: persona texts, picture, plugin switches with the vision plugin's models,
// behavioural rules, reference pictures and voice samples, deletion with its consequences stated
// first.
import {useEffect, useState} from 'preact/hooks';
import {agents} from '../api.js';
import {ConfirmDialog, ErrorLine, Field, useAction} from '../components.jsx';
import {t} from '../i18n.js';
import {view} from '../state.js';
import {newChat, refreshAgents} from '../data.js';
import {shortcutHint} from '../shortcuts.js';
import {AgentAccessSection} from './access.jsx';
import {AgentMailDutySection} from './mail-duty.jsx';
import {AgentMediaSection} from './agent-media.jsx';
import {AgentMemorySection} from './memory.jsx';
import {AgentImagesSection} from './images.jsx';
import {AgentTaskAccessSection} from './task-access.jsx';
import {AgentModelsSection} from './providers.jsx';
import {AgentRelationships, IdentityDocuments} from './identity.jsx';
import {COMPANION_PLUGINS, describedPlugins, switchRows, withSwitch} from '../tools.js';
import {DESKTOP_ACCESS, DESKTOP_PLUGIN, desktopSwitches, withDesktopSwitch} from '../desktop-switches.js';
import {WEB_PLUGIN, webSwitches, withWebSwitch} from '../web-search.js';
import {toolSwitches, withToolSwitch} from '../tool-switches.js';
import {VISION_PLUGIN} from '../vision-models.js';
import {AgentRulesSection, VisionModels} from './profiles.jsx';
import {AGENT_TABS, agentTab, nextTab, toolWords} from '../agent-sections.js';

function AgentPicture({agentname}) {
  const [url, setUrl] = useState(null);
  const [faces, setFaces] = useState([]);
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  const load = async () => {
    try {
      setUrl(await agents.pictureDataUrl(agentname));
      setFaces(await agents.faceImages(agentname));
    } catch (e) { setError(e); }
  };
  useEffect(() => { load(); }, [agentname]);
  return (
    <section aria-labelledby="agent-picture-title">
      <h2 id="agent-picture-title" class="visually-hidden">{t('agents.picture')}</h2>
      <div class="picture-row">
        {url ? <img class="avatar" src={url} alt="" /> : <div class="avatar empty" aria-hidden="true" />}
        <button type="button" disabled={busy} onClick={() => run(async () => {
          const picked = await agents.pickPicture(agentname);
          if (picked) await load();
        })}>{t('agents.picture')}</button>
      </div>
      {faces.length ? (
        <ul class="faces">
          {faces.map((f) => (
            <li key={f.name}>
              <button type="button" class={f.isCurrent ? 'face current' : 'face'} aria-label={f.name}
                aria-pressed={f.isCurrent ? 'true' : 'false'}
                onClick={() => run(async () => { await agents.assignPicture(agentname, f.dataUrl, f.name); await load(); })}>
                <img src={f.dataUrl} alt="" />
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      <ErrorLine error={error} />
    </section>
  );
}

// The desktop assistant's own switches under its plugin switch: the two access switches, then
// one switch per tool, those that ask the user before each call marked.
function DesktopSwitches({bindings, info, busy, onChange}) {
  const {tools, access} = desktopSwitches(bindings, info);
  const box = (id, checked, change, label) => (
    <label class="switch">
      <input type="checkbox" role="switch" id={id} checked={checked} disabled={busy} aria-checked={checked ? 'true' : 'false'}
        onChange={(e) => onChange({...change, on: e.currentTarget.checked})} />
      {label}
    </label>
  );
  return (
    <ul class="switches" id="desktop-switches" aria-label={t('desktop.tools')}>
      {DESKTOP_ACCESS.map((key) => (
        <li key={key}>{box('desktop-' + key, access[key], {access: key}, t('desktop.' + key))}</li>
      ))}
      {tools.map((tool) => (
        <li key={tool.name} data-tool={tool.name}>
          {box('desktop-tool-' + tool.name, tool.enabled, {tool: tool.name},
            <><span class="tool-words" title={tool.name}>{toolWords(tool)}</span>
              {tool.asks ? <span class="muted switch-id"> · {t('desktop.asks')}</span> : null}</>)}
        </li>
      ))}
    </ul>
  );
}

// The web-search plugin's two approval switches under its plugin switch: on, each search or page
// fetch of the agent waits for the user's Allow on its card.
function WebSearchSwitches({bindings, busy, onChange}) {
  const on = webSwitches(bindings);
  const box = (tool, checked, label) => (
    <li key={tool}>
      <label class="switch">
        <input type="checkbox" role="switch" id={'web-approve-' + tool} checked={checked} disabled={busy}
          aria-checked={checked ? 'true' : 'false'} onChange={(e) => onChange({approval: tool, on: e.currentTarget.checked})} />
        {label}
      </label>
    </li>
  );
  return (
    <ul class="switches" id="web-search-switches" aria-label={t('web.switches')}>
      {box('web_search', on.search, t('web.approve_search'))}
      {box('web_fetch', on.fetch, t('web.approve_fetch'))}
    </ul>
  );
}

// A companion app's tools under its plugin switch, one switch each, folded (the PDF tool has many):
// those that ask the user before each call and those that change documents are marked.
function CompanionToolSwitches({bindings, info, busy, onChange}) {
  const tools = toolSwitches(bindings, info.id, info);
  const on = tools.filter((tool) => tool.enabled).length;
  return (
    <details class="tool-switches" id={'companion-switches-' + info.id}>
      <summary>{t('companion.tools', {name: info.name, on, n: tools.length})}</summary>
      <ul class="switches" aria-label={t('companion.tools', {name: info.name, on, n: tools.length})}>
        {tools.map((tool) => (
          <li key={tool.name} data-tool={tool.name} title={tool.name}>
            <label class="switch">
              <input type="checkbox" role="switch" checked={tool.enabled} disabled={busy}
                aria-checked={tool.enabled ? 'true' : 'false'} onChange={(e) => onChange(tool.name, e.currentTarget.checked)} />
              <span class="tool-words">{toolWords(tool)}</span>
              {tool.asks ? <span class="muted switch-id"> · {t('companion.asks')}</span> : null}
              {tool.writes ? <span class="muted switch-id"> · {t('companion.writes')}</span> : null}
            </label>
          </li>
        ))}
      </ul>
    </details>
  );
}

// The agent's plugins as switches: its bindings and every plugin the program describes that it
// has not bound yet. A switch saves the bindings at once (the back end keeps the keys it does not
// know of each binding).
function PluginSwitches({agentname}) {
  const [bindings, setBindings] = useState(null);
  const [described, setDescribed] = useState([]);
  const [error, setError] = useState(null);
  const [busy, run] = useAction(setError);
  useEffect(() => {
    setBindings(null);
    agents.bindings(agentname).then(setBindings, setError);
    describedPlugins().then(setDescribed, setError);
  }, [agentname]);
  if (!bindings) return <ErrorLine error={error} />;
  const save = (next) => run(async () => {
    const saved = await agents.saveBindings(agentname, next);
    setBindings(saved && Array.isArray(saved.bindings) ? saved : next);
    return true;
  });
  const toggle = (row) => save(row.plugin_id === WEB_PLUGIN ? withWebSwitch(bindings, {on: !row.enabled})
    : withSwitch(bindings, row.plugin_id, !row.enabled));
  return (
    <section aria-labelledby="agent-plugins-title">
      <h2 id="agent-plugins-title">{t('agents.plugins')}</h2>
      <p class="muted small" id="agent-plugins-hint">{t('agents.plugins_hint')}</p>
      <ul class="switches" aria-describedby="agent-plugins-hint">
        {switchRows(bindings, described).map((row) => (
          <li key={row.plugin_id} data-plugin={row.plugin_id}>
            <label class="switch">
              <input type="checkbox" role="switch" checked={row.enabled} disabled={busy}
                aria-checked={row.enabled ? 'true' : 'false'} onChange={() => toggle(row)} />
              {row.name}
            </label>
            {/* What the plugin gives the agent, each tool said by its description; the desktop
                assistant and the companion apps list theirs as switches below. */}
            {row.tools > 0 && row.plugin_id !== DESKTOP_PLUGIN && !COMPANION_PLUGINS.includes(row.plugin_id) ? (
              <details class="plugin-tools">
                <summary class="muted small">{t('agents.plugin_tools', {n: row.tools})}</summary>
                <ul class="small">
                  {(described.find((p) => p.id === row.plugin_id)?.tools || []).map((tool) => (
                    <li key={tool.name} data-tool={tool.name} title={tool.name}>{toolWords(tool)}</li>
                  ))}
                </ul>
              </details>
            ) : null}
            {row.plugin_id === DESKTOP_PLUGIN && row.enabled ? (
              <DesktopSwitches bindings={bindings} info={described.find((p) => p.id === DESKTOP_PLUGIN)} busy={busy}
                onChange={(change) => save(withDesktopSwitch(bindings, change))} />
            ) : null}
            {row.plugin_id === WEB_PLUGIN && row.enabled ? (
              <WebSearchSwitches bindings={bindings} busy={busy} onChange={(change) => save(withWebSwitch(bindings, change))} />
            ) : null}
            {COMPANION_PLUGINS.includes(row.plugin_id) && row.enabled && described.some((p) => p.id === row.plugin_id) ? (
              <CompanionToolSwitches bindings={bindings} info={described.find((p) => p.id === row.plugin_id)} busy={busy}
                onChange={(tool, on) => save(withToolSwitch(bindings, row.plugin_id, tool, on))} />
            ) : null}
            {row.plugin_id === VISION_PLUGIN && row.enabled ? (
              <VisionModels bindings={bindings} busy={busy} onSave={save} />
            ) : null}
          </li>
        ))}
      </ul>
      <ErrorLine error={error} />
    </section>
  );
}

// One section of the agent's page, shown while its tab is the chosen one.
function Panel({name, tab, children}) {
  return (
    <div class="agent-tab-panel" role="tabpanel" id={'agent-panel-' + name} aria-labelledby={'agent-tab-' + name}
      hidden={tab !== name}>
      {children}
    </div>
  );
}

export function AgentDetail({agentname}) {
  const [config, setConfig] = useState(null);
  const [error, setError] = useState(null);
  const [saved, setSaved] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [busy, run] = useAction(setError);
  useEffect(() => {
    setConfig(null); setSaved(false);
    agents.config(agentname).then(setConfig, setError);
  }, [agentname]);
  if (!config) return <div class="page"><ErrorLine error={error} /></div>;
  const edit = (key) => (e) => { setSaved(false); setConfig({...config, [key]: e.currentTarget.value || null}); };
  const save = (e) => {
    e.preventDefault();
    run(async () => { await agents.saveConfig(agentname, config); setSaved(true); await refreshAgents(); });
  };
  const system = config.agent_kind === 'system';
  const tab = agentTab.value;
  return (
    <div class="page">
      <div class="row">
        <h1>{config.display_name || agentname}</h1>
        <button type="button" id="agent-new-chat" class="primary" disabled={busy} title={shortcutHint('new_chat')}
          onClick={() => run(() => newChat(agentname))}>{t('chat.new')}</button>
      </div>
      <div class="agent-tabs" role="tablist" aria-label={t('agent.tabs')} onKeyDown={(e) => {
        if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
        e.preventDefault();
        const next = nextTab(tab, e.key === 'ArrowRight' ? 1 : -1);
        agentTab.value = next;
        document.getElementById('agent-tab-' + next)?.focus();
      }}>
        {AGENT_TABS.map((name) => (
          <button type="button" role="tab" key={name} id={'agent-tab-' + name} aria-controls={'agent-panel-' + name}
            aria-selected={tab === name ? 'true' : 'false'} tabindex={tab === name ? 0 : -1}
            onClick={() => { agentTab.value = name; }}>{t('agent.tab.' + name)}</button>
        ))}
      </div>
      {/* Every section stays mounted (its loads and its unsaved input survive a change of tab);
          only the chosen one is shown. */}
      <Panel name="profile" tab={tab}>
        <AgentPicture agentname={agentname} />
        <form onSubmit={save} aria-label={t('agents.edit')}>
          <Field id="agent-display" label={t('first.display_name')}>
            <input id="agent-display" value={config.display_name || ''} onInput={edit('display_name')} />
          </Field>
          <Field id="agent-label" label={t('agents.label')}>
            <input id="agent-label" value={config.custom_label || ''} onInput={edit('custom_label')} />
          </Field>
          <Field id="agent-description" label={t('agents.description')}>
            <textarea id="agent-description" rows="3" value={config.profile_description || ''} onInput={edit('profile_description')} />
          </Field>
          {/* What the save did shows beside the button in a place kept for it, so nothing moves. */}
          <div class="save-row">
            <button type="submit" class="primary" disabled={busy}>{t('agents.save')}</button>
            <span class="ok" role="status" id="agent-saved">{saved ? t('agents.saved') : ''}</span>
          </div>
          <ErrorLine error={error} />
        </form>
        {system ? null : (
          <section class="danger-zone">
            <p class="muted">{t('agents.delete_consequences', {name: config.display_name || agentname})}</p>
            <button type="button" class="danger" id="agent-delete" onClick={() => setConfirming(true)}>{t('agents.delete')}</button>
          </section>
        )}
      </Panel>
      <Panel name="identity" tab={tab}>
        {system ? null : <IdentityDocuments targetKind="agent" targetId={agentname} idPrefix="agent-identity" />}
        <AgentRelationships agentname={agentname} />
      </Panel>
      <Panel name="models" tab={tab}><AgentModelsSection agentname={agentname} /></Panel>
      <Panel name="plugins" tab={tab}>
        <PluginSwitches agentname={agentname} />
        <AgentRulesSection agentname={agentname} />
      </Panel>
      <Panel name="memory" tab={tab}><AgentMemorySection agentname={agentname} /></Panel>
      <Panel name="media" tab={tab}>
        <AgentMediaSection agentname={agentname} />
        <AgentImagesSection agentname={agentname} />
      </Panel>
      <Panel name="access" tab={tab}>
        <AgentAccessSection agentname={agentname} />
        <AgentTaskAccessSection agentname={agentname} />
        <AgentMailDutySection agentname={agentname} />
      </Panel>
      {confirming ? (
        <ConfirmDialog text={t('agents.delete_consequences', {name: config.display_name || agentname})}
          confirmLabel={t('agents.delete')} onCancel={() => setConfirming(false)}
          onConfirm={async () => {
            await agents.remove(agentname);
            setConfirming(false);
            await refreshAgents();
            view.value = 'agents';
          }} />
      ) : null}
    </div>
  );
}
