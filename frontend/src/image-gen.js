// The logic of the image section on an agent's page: the catalogue's image models of the engines
// the program drives, the request a filled form sends, the price of one image, and what a result
// record shows.

export const IMAGE_PROVIDERS = ['fal-ai', 'venice'];
export const ASPECT_RATIOS = ['3:4', '1:1', '4:3', '9:16', '16:9'];

// Catalogue rows that make images on fal or Venice, ordered by label.
export function imageModels(rows) {
  if (!Array.isArray(rows)) return [];
  return rows
    .filter((m) => m && IMAGE_PROVIDERS.includes(m.provider_id) &&
      ((Array.isArray(m.output_modalities) && m.output_modalities.includes('image')) ||
        m.category === 'text-to-image' || m.category === 'image-to-image'))
    .sort((a, b) => String(a.label || a.model_id).localeCompare(String(b.label || b.model_id)));
}

// Where a picture the page generates for an agent is saved: the agent's output folder that the
// media tools share (<data>/agents/<agent>/outputs/generated), named "image-<millis>.png". None
// without a data directory or for a name that is not one plain folder name.
export function imageSavePath(dataDir, agentname, millis) {
  const name = typeof agentname === 'string' ? agentname : '';
  if (!dataDir || !name || name === '.' || name === '..' || /[/\\\0]/.test(name)) return null;
  const root = String(dataDir).replace(/\/+$/, '');
  return `${root}/agents/${name}/outputs/generated/image-${Math.max(0, Math.floor(millis))}.png`;
}

// The command and its `args` for a form: a source makes it an edit; empty optional fields are left
// out, so the back end's defaults hold. A save path keeps the result in the agent's folder.
export function imageRequest({model, prompt, negativePrompt, aspectRatio, source, savePath}) {
  const args = {model_id: model.model_id, prompt: prompt.trim(), provider_id: model.provider_id};
  if (aspectRatio) args.aspect_ratio = aspectRatio;
  if (savePath) args.save_path = savePath;
  if (negativePrompt && negativePrompt.trim()) args.negative_prompt = negativePrompt.trim();
  const from = source ? source.trim() : '';
  if (from) {
    args.source_image_url = from;
    return {command: 'fal_transform_image', args};
  }
  return {command: 'fal_generate_image', args};
}

// The catalogue's price of one image in US dollars, or null when it names none.
export function imagePrice(model) {
  const p = model && model.pricing && model.pricing.per_image;
  return typeof p === 'number' && Number.isFinite(p) ? p : null;
}

// What a result record shows: the picture's address when it is one the page may load (https), the
// saved file (shown from the file itself when there is one), fal's request id and the failure text.
export function shownResult(record) {
  const r = record || {};
  const url = typeof r.image_url === 'string' && r.image_url.startsWith('https://') ? r.image_url : null;
  return {
    ok: r.success === true,
    imageUrl: url,
    savedPath: r.saved_path || null,
    requestId: r.request_id || null,
    error: r.success === true ? null : (r.error || 'Unknown error'),
  };
}
