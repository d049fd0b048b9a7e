// The per-tool switches of a companion app's plugin on an agent's page, kept in the agent's first
// binding of that plugin (`tool_overrides.<tool>.enabled`, on unless set false; the key is the
// app's own tool name, as the plugin describes it). The back end reads the first binding of a
// plugin, so only that one is changed here.
function firstIndex(list, pluginId) {
  return list.findIndex((b) => b && b.plugin_id === pluginId);
}

// The switches as the page shows them: one per tool of the plugin's description, in its order.
export function toolSwitches(bindings, pluginId, info) {
  const list = bindings && Array.isArray(bindings.bindings) ? bindings.bindings : [];
  const binding = list[firstIndex(list, pluginId)] || {};
  const overrides = binding.tool_overrides && typeof binding.tool_overrides === 'object' ? binding.tool_overrides : {};
  return (info && Array.isArray(info.tools) ? info.tools : []).map((tool) => ({name: tool.name,
    description: tool.description, asks: !!tool.requires_approval, writes: tool.category !== 'read',
    enabled: !(overrides[tool.name] && overrides[tool.name].enabled === false)}));
}

// The bindings record with one tool switched. Every other key of the binding and of the tool's
// override is kept; without a binding of the plugin one is added, switched off, so that the change
// is kept without offering the plugin's tools unasked.
export function withToolSwitch(bindings, pluginId, tool, on) {
  if (typeof tool !== 'string' || !tool) throw new Error(`Unknown tool switch: ${JSON.stringify(tool)}`);
  const list = bindings && Array.isArray(bindings.bindings) ? [...bindings.bindings] : [];
  let at = firstIndex(list, pluginId);
  if (at < 0) { list.push({plugin_id: pluginId, enabled: false}); at = list.length - 1; }
  const binding = {...list[at]};
  const overrides = {...(binding.tool_overrides && typeof binding.tool_overrides === 'object' ? binding.tool_overrides : {})};
  overrides[tool] = {...(overrides[tool] || {}), enabled: !!on};
  binding.tool_overrides = overrides;
  list[at] = binding;
  return {...(bindings || {}), bindings: list};
}
