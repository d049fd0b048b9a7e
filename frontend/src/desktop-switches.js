// The desktop assistant's per-agent switches, kept in the agent's desktop-assistant binding: one
// switch per tool (`tool_overrides.<tool>.enabled`, on unless set false), and two access switches
// in its `config` (`shell_enabled`: run_command may run at all; `access_everywhere`: the file
// tools reach the whole machine instead of the agent's folders), both off unless set true. The
// back end reads the first desktop-assistant binding, so only that one is changed here.
import {DESKTOP_ASKS} from './desktop-page-tools.js';

export const DESKTOP_PLUGIN = 'desktop-assistant';
export const DESKTOP_ACCESS = ['shell_enabled', 'access_everywhere'];

function firstIndex(list) {
  return list.findIndex((b) => b && b.plugin_id === DESKTOP_PLUGIN);
}

// The switches as the page shows them, from the bindings record and the plugin's description.
export function desktopSwitches(bindings, info) {
  const list = bindings && Array.isArray(bindings.bindings) ? bindings.bindings : [];
  const binding = list[firstIndex(list)] || {};
  const overrides = binding.tool_overrides && typeof binding.tool_overrides === 'object' ? binding.tool_overrides : {};
  const config = binding.config && typeof binding.config === 'object' ? binding.config : {};
  const tools = (info && Array.isArray(info.tools) ? info.tools : []).map((tool) => ({name: tool.name,
    description: tool.description, asks: !!tool.requires_approval || DESKTOP_ASKS.has(tool.name),
    enabled: !(overrides[tool.name] && overrides[tool.name].enabled === false)}));
  return {tools, access: Object.fromEntries(DESKTOP_ACCESS.map((key) => [key, config[key] === true]))};
}

// The bindings record with one switch changed: {tool, on} or {access, on}. Every other key of the
// binding and of the tool's override is kept; without a desktop-assistant binding one is added,
// switched off, so that the change is kept without offering the plugin's tools unasked.
export function withDesktopSwitch(bindings, change) {
  const list = bindings && Array.isArray(bindings.bindings) ? [...bindings.bindings] : [];
  let at = firstIndex(list);
  if (at < 0) { list.push({plugin_id: DESKTOP_PLUGIN, enabled: false}); at = list.length - 1; }
  const binding = {...list[at]};
  if (change.tool) {
    const overrides = {...(binding.tool_overrides && typeof binding.tool_overrides === 'object' ? binding.tool_overrides : {})};
    overrides[change.tool] = {...(overrides[change.tool] || {}), enabled: !!change.on};
    binding.tool_overrides = overrides;
  } else if (DESKTOP_ACCESS.includes(change.access)) {
    binding.config = {...(binding.config && typeof binding.config === 'object' ? binding.config : {}), [change.access]: !!change.on};
  } else {
    throw new Error(`Unknown desktop switch: ${JSON.stringify(change)}`);
  }
  list[at] = binding;
  return {...(bindings || {}), bindings: list};
}
