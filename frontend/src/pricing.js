// The prices of the model an agent answers with, from the catalogue: the agent's default model,
// else its first assignment. Null when the catalogue or the model's row is not there.
import {catalog, providers} from './api.js';

let catalogue = null;

async function catalogueRows() {
  if (!catalogue) catalogue = catalog.get().then((c) => (c && Array.isArray(c.models) ? c.models : []), () => []);
  return catalogue;
}

export function forgetCatalogue() {
  catalogue = null;
}

export function findPricing(rows, providerId, model) {
  const row = rows.find((m) => m.provider_id === providerId && m.model_id === model);
  return row && row.pricing ? row.pricing : null;
}

export async function pricingOf(agentname) {
  if (!agentname) return null;
  let choice = await providers.defaultModel(agentname);
  if (!choice) {
    const list = await providers.assignments(agentname);
    choice = list && list[0];
  }
  if (!choice) return null;
  return findPricing(await catalogueRows(), choice.provider_id, choice.model);
}
