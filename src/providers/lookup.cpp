/*
 * Holds one process-wide catalogue source behind a mutex and answers provider look-ups from it,
 * the registry, the custom store and built-in records. Installing and reading the source take the
 * same lock, while its callbacks run on a copy after the lock is released. The look-ups keep no
 * results of their own between calls; they ask the registry loader each time.
 */
#include "providers/lookup.h"

#include <mutex>

#include <fmt/format.h>

#include "providers/custom_store.h"
#include "providers/registry.h"
#include "utils/data_dir.h"

namespace quillmere::providers {

namespace {

std::mutex& source_mutex() {
  static std::mutex m;
  return m;
}
// Touch this only with source_mutex held, as set_catalog_source and current_source do.
CatalogSource& installed_source() {
  static CatalogSource s;
  return s;
}
// Returns a copy, so a callback that itself installs a source does not deadlock on the mutex.
CatalogSource current_source() {
  std::lock_guard lock(source_mutex());
  return installed_source();
}

// Fills the record by position: each preset is enabled and has no region.
ProviderConfig preset(std::string id, std::string label, std::string base_url, std::vector<std::string> models,
                      std::optional<std::string> default_model) {
  return ProviderConfig{std::move(id), std::move(label), std::move(base_url), std::move(models),
                        std::move(default_model), true, std::nullopt};
}

}  // namespace

void set_catalog_source(CatalogSource source) {
  std::lock_guard lock(source_mutex());
  installed_source() = std::move(source);
}

Result<std::vector<std::pair<std::string, CatalogProviderEntry>>> catalog_providers(const layout::DataDir& data) {
  auto source = current_source();
  // An empty std::function throws when called, so a source that was not installed becomes an
  // ordinary error here.
  if (!source.providers) return fail("The model catalogue is not available in this build.");
  return source.providers(data);
}

bool has_local_catalog_models(const layout::DataDir& data) {
  auto source = current_source();
  // A missing callback reads as "no local models" because the test stops before the call.
  return source.has_local_models && source.has_local_models(data);
}

std::vector<ProviderConfig> provider_presets() {
  return {
      preset("deepseek", "DeepSeek", "https://api.deepseek.com/v1", {"deepseek-v4-pro", "deepseek-v4-flash"},
             "deepseek-v4-flash"),
      preset("z-ai", "Z.ai", "https://api.z.ai/api/paas/v4", {}, std::nullopt),
      preset("mistral", "Mistral", "https://api.mistral.ai/v1", {"mistral-small-latest", "mistral-medium-latest"},
             "mistral-small-latest"),
      preset("venice", "Venice AI", "https://api.venice.ai/api/v1", {}, std::nullopt),
      preset("fal-ai", "fal.ai", "https://fal.run", {}, std::nullopt),
      preset("elevenlabs", "ElevenLabs", "https://api.elevenlabs.io/v1", {}, std::nullopt),
      preset("neuralwatt", "NeuralWatt", "https://api.neuralwatt.com/v1", {}, std::nullopt),
      preset("tensorx", "TensorX", "https://api.tensorx.ai/v1", {}, std::nullopt),
  };
}

ProviderConfig local_provider_record() {
  return ProviderConfig{"local", "Local", "http://127.0.0.1", {}, std::nullopt, true, std::nullopt};
}

Result<ProviderConfig> get_provider_config(const layout::DataDir& data, std::string_view provider_id) {
  auto registry = load_provider_registry(data);
  if (!registry) return fail(registry.error());
  // The first entry with the id wins, and its enabled flag is not looked at, so a disabled
  // provider is returned too.
  for (const auto& p : registry->providers)
    if (p.provider_id == provider_id) return p;
  // The catalogue gives only label and base URL, so the record has no models and no default model.
  if (auto catalog = catalog_providers(data)) {
    for (const auto& [id, entry] : *catalog)
      if (id == provider_id)
        return ProviderConfig{std::string(provider_id), entry.label, entry.base_url, {}, std::nullopt, true,
                              std::nullopt};
  }
  if (is_custom_provider_id(provider_id)) {
    if (auto custom = find_custom_provider(data, provider_id))
      return ProviderConfig{custom->provider_id, custom->label, custom->base_url, {}, std::nullopt, true,
                            std::nullopt};
  }
  // Comes last, so a registry entry with the id "local" takes precedence over the built-in record.
  if (provider_id == "local") return local_provider_record();
  return fail(fmt::format("Unknown provider_id: {}", provider_id));
}

std::optional<std::string> get_provider_region(std::string_view provider_id) {
  // Without a data directory or a loadable registry the search simply moves on to the presets.
  if (auto data = layout::DataDir::find()) {
    if (auto registry = load_provider_registry(*data)) {
      for (const auto& p : registry->providers)
        if (p.provider_id == provider_id) {
          if (p.region) return p.region;
          // Ends the search at the first entry even when it has no region; a later duplicate is
          // not consulted.
          break;
        }
    }
  }
  for (const auto& p : provider_presets())
    if (p.provider_id == provider_id) return p.region;
  return std::nullopt;
}

}  // namespace quillmere::providers
