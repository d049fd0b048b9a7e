// The models each provider offers, as the provider cards and the model pickers list them: the
// provider's own list (a provider of the user's own lists the models added to it), then the
// catalogue's rows of that provider (the user's own models among them), each model once. Both
// come from the back end on every load, so a model added by hand shows as soon as it is added,
// after a restart as well, and goes when it is removed.
import {signal} from '@preact/signals';
import {catalog, providers} from './api.js';

const defaultApi = {configs: () => providers.configs(), catalogue: () => catalog.get()};

// {rows, models}: the provider listing's rows, and per provider id its model ids. The catalogue
// is optional: without it the providers' own lists stand alone.
export async function loadProviderModels(api = defaultApi) {
  const rows = await api.configs();
  const models = {};
  const add = (id, model) => {
    const list = models[id] || (models[id] = []);
    if (typeof model === 'string' && !list.includes(model)) list.push(model);
  };
  for (const r of rows) {
    models[r.provider.provider_id] ??= [];
    for (const m of r.provider.models || []) add(r.provider.provider_id, m);
  }
  try {
    const c = await api.catalogue();
    for (const m of (c && c.models) || []) add(m.provider_id, m.model_id);
  } catch { /* no catalogue in this build or none readable: the providers' own lists stand */ }
  return {rows, models};
}

// The provider the user connected last in this run of the page (a key saved, a provider of their
// own added): the model pickers offer it first, so the step after connecting one starts on it.
export const justConnected = signal(null);

const isOwn = (row) => !!row && !!row.provider && String(row.provider.provider_id).startsWith('custom/');

// The listing's rows with the user's own providers first, each group in its given order.
export function ownFirst(rows) {
  const list = Array.isArray(rows) ? rows : [];
  return [...list.filter(isOwn), ...list.filter((r) => !isOwn(r))];
}

// The provider a model picker starts on: the one just connected when it is listed, else the first
// of the user's own, else the first with a key, else the first listed; null for no rows.
export function preferredProvider(rows, connected) {
  const list = Array.isArray(rows) ? rows.filter((r) => r && r.provider) : [];
  const pick = (connected && list.find((r) => r.provider.provider_id === connected))
    || list.find(isOwn) || list.find((r) => r.has_api_key) || list[0];
  return pick ? pick.provider.provider_id : null;
}
