// The models that analyse an agent's attached media, kept in its vision binding's capability
// assignments: "image-vision" for images, "video-vision" for videos. A chat whose model cannot
// take the attachment itself hands it to that model and reads its description.

export const VISION_PLUGIN = 'vision';
export const VISION_CAPABILITIES = ['image-vision', 'video-vision'];

function visionBinding(bindings) {
  const list = bindings && Array.isArray(bindings.bindings) ? bindings.bindings : [];
  return list.find((b) => b && b.plugin_id === VISION_PLUGIN) || null;
}

// {provider_id, model_id} of the first assignment of the capability, or null.
export function visionModel(bindings, capability) {
  const binding = visionBinding(bindings);
  const caps = binding && Array.isArray(binding.capabilities) ? binding.capabilities : [];
  const found = caps.find((c) => c && c.id === capability);
  return found ? {provider_id: found.provider_id, model_id: found.model_id} : null;
}

// The bindings with the capability served by (provider, model), or unassigned when `model` is
// blank. The first assignment of the capability is replaced in place (its other keys kept), later
// ones of the same capability are dropped since only the first is ever used; other capabilities
// and bindings are untouched. Without a vision binding one is added, switched on.
export function withVisionModel(bindings, capability, providerId, modelId) {
  const list = bindings && Array.isArray(bindings.bindings) ? bindings.bindings : [];
  const model = String(modelId ?? '').trim();
  const assignment = model ? {id: capability, provider_id: providerId, model_id: model} : null;
  const change = (caps) => {
    const out = [];
    let placed = false;
    for (const c of caps) {
      if (!c || c.id !== capability) { out.push(c); continue; }
      if (!placed && assignment) out.push({...c, ...assignment});
      placed = true;
    }
    if (!placed && assignment) out.push({voice: null, language: null, materialized_voice: null, ...assignment});
    return out;
  };
  if (!visionBinding(bindings)) {
    if (!assignment) return {...bindings, bindings: list};
    return {...bindings, bindings: [...list, {plugin_id: VISION_PLUGIN, enabled: true, capabilities: change([])}]};
  }
  return {...bindings, bindings: list.map((b) => (b && b.plugin_id === VISION_PLUGIN
    ? {...b, capabilities: change(Array.isArray(b.capabilities) ? b.capabilities : [])} : b))};
}
