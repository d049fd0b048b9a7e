// Numbers of the model screens: token counts typed by the user, prices and context windows of the
// catalogue, and what one answer cost.

// A token count typed into a form: null when the field is empty, undefined when it is not a whole
// number of at most 2^53 - 1 (so the form can say so), the number otherwise.
export function parseTokenCount(text) {
  const s = String(text ?? '').trim().replace(/[_\s]/g, '');
  if (s === '') return null;
  if (!/^\d+$/.test(s)) return undefined;
  const n = Number(s);
  return Number.isSafeInteger(n) ? n : undefined;
}

// "128K", "1M", "1.05M", "8,192"-like short forms of a context window; "—" when unknown.
export function formatTokens(n) {
  if (n === null || n === undefined || !Number.isFinite(n)) return '—';
  if (n >= 1e6) return trim(n / 1e6) + 'M';
  if (n >= 1e3) return trim(n / 1e3) + 'K';
  return String(n);
}

function trim(x) {
  return (Math.round(x * 100) / 100).toString();
}

// A price in US dollars per one million tokens: "—" when unknown, "free" for 0.
export function formatPrice(value, free = 'free') {
  if (value === null || value === undefined || !Number.isFinite(value)) return '—';
  if (value === 0) return free;
  return '$' + (value >= 1 ? value.toFixed(2) : value.toPrecision(2).replace(/0+$/, '').replace(/\.$/, ''));
}

// What one answer cost in US dollars from its usage ({prompt, completion} or the stored
// {prompt_tokens, completion_tokens}) and the model's pricing; null when a needed price is unknown.
export function answerCost(usage, pricing) {
  if (!usage || !pricing) return null;
  const prompt = usage.prompt ?? usage.prompt_tokens ?? 0;
  const completion = usage.completion ?? usage.completion_tokens ?? 0;
  const inPrice = pricing.input_per_1m_tokens;
  const outPrice = pricing.output_per_1m_tokens;
  if ((prompt > 0 && !Number.isFinite(inPrice)) || (completion > 0 && !Number.isFinite(outPrice))) return null;
  return (prompt * (inPrice || 0) + completion * (outPrice || 0)) / 1e6;
}

export function formatCost(dollars) {
  if (dollars === null || dollars === undefined) return null;
  if (dollars === 0) return '$0';
  if (dollars < 0.0001) return '<$0.0001';
  return '$' + (dollars < 1 ? dollars.toFixed(4) : dollars.toFixed(2));
}

// The catalogue rows a screen lists: filtered by a search text over provider, model id, label and
// company, and ordered by provider, then label.
export function filterCatalog(models, search) {
  const q = String(search || '').trim().toLowerCase();
  const rows = (models || []).filter((m) => !q ||
    [m.provider_id, m.model_id, m.label, m.company].some((v) => typeof v === 'string' && v.toLowerCase().includes(q)));
  return rows.sort((a, b) => a.provider_id.localeCompare(b.provider_id) || (a.label || a.model_id).localeCompare(b.label || b.model_id));
}
