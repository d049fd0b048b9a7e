/*
 * Works out whether ivra can chat by walking from its assignment to the provider, the enabled flag
 * and the stored key. The first check that does not hold ends the walk and words the reason. What
 * was found up to then stays in the returned status.
 */
#include "providers/runtime_status.h"

#include <fmt/format.h>

#include "providers/api_keys.h"
#include "providers/assignments.h"
#include "providers/lookup.h"

namespace quillmere::providers {

Result<IvraRuntimeStatus> resolve_ivra_runtime_status(const layout::DataDir& data) {
  auto current = load_agent_model_assignment(data, "ivra");
  if (!current) return fail(current.error());
  IvraRuntimeStatus st;
  if (!*current) {
    st.reason = "No model assignment found for ivra.";
    return st;
  }
  st.assignment = **current;
  auto provider = get_provider_config(data, st.assignment->provider_id);
  if (!provider) {
    st.reason = fmt::format("Assigned provider '{}' is not registered.", st.assignment->provider_id);
    return st;
  }
  // Filled in before the remaining checks, so a status for a disabled or keyless provider still
  // carries its record.
  st.provider = *provider;
  if (!provider->enabled) {
    st.reason = fmt::format("Assigned provider '{}' is disabled.", provider->provider_id);
    return st;
  }
  // The key store is asked last, so a disabled provider returns without a key look-up.
  if (!provider_has_api_key(provider->provider_id)) {
    st.reason = fmt::format("Provider '{}' has no API key in secure storage.", provider->provider_id);
    return st;
  }
  st.ready = true;
  st.has_api_key = true;
  st.reason = "IVRA runtime route is ready.";
  return st;
}

std::optional<ProviderStatusSummary> local_provider_status(bool has_local_models) {
  if (!has_local_models) return std::nullopt;
  return ProviderStatusSummary{local_provider_record(), true};
}

}  // namespace quillmere::providers
