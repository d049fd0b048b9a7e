/*
 * Carries out the UI's key and provider commands on top of the key store, the registry and the
 * look-ups. The four key commands first pass the id through checked_id, then act on the store or
 * the installed probe. Saving a configuration or a region changes the registry inside an
 * update_provider_registry callback. The listing merges the provider sources by id, and their
 * order decides both the row positions and which source supplies a row.
 */
#include "agents/agent_folders.h"
#include "providers/provider_commands.h"

#include <algorithm>
#include <set>

#include "providers/api_keys.h"
#include "providers/custom_store.h"
#include "providers/key_probe.h"
#include "providers/lookup.h"
#include "providers/registry.h"
#include "providers/runtime_status.h"
#include "utils/data_dir.h"
#include "utils/log.h"
#include "utils/text.h"

namespace quillmere::providers {

namespace {

constexpr std::string_view kLogTarget = "quillmere_engine::providers";

// Normalizes before validating, so the rule is applied to the same spelling that is later stored,
// probed and returned to the caller.
Result<std::string> checked_id(std::string_view raw) {
  std::string id = normalize_provider_id(raw);
  if (!is_valid_provider_id(id)) return fail(std::string(kInvalidProviderId));
  return id;
}

// Best effort: it returns nothing, since the key is already stored when it runs. Without a data
// directory it does nothing at all.
void apply_region_override(const std::string& id, const std::string& region) {
  auto data = layout::DataDir::find();
  if (!data) return;
  // A registry that does not load is left alone, silently.
  if (!load_provider_registry(*data)) return;
  // The callback edits the registry that the update hands it, not the one loaded above, which
  // served only as a check.
  auto st = update_provider_registry(*data, [&](ProviderRegistry& registry) -> Status {
    for (auto& p : registry.providers) {
      if (p.provider_id == id) {
        p.region = region;
        return {};
      }
    }
    // The fallback for an id that is no preset uses the id as its own label and has no base URL.
    // For "mistral" the preset replaces it, so the new entry keeps the label "Mistral", its URL
    // and its two models.
    ProviderConfig entry{id, id, std::nullopt, {}, std::nullopt, true, std::nullopt};
    for (auto& preset : provider_presets())
      if (preset.provider_id == id) {
        entry = std::move(preset);
        break;
      }
    // Set after the preset is moved in, because that assignment overwrites the whole entry, region
    // included.
    entry.region = region;
    registry.providers.push_back(std::move(entry));
    return {};
  });
  if (!st) utils::log_warn(kLogTarget, "Failed to persist region override for {}: {}", id, st.error());
}

}  // namespace

Result<ProviderKeyStatus> set_provider_api_key(const SetProviderApiKeyInput& input) {
  auto id = checked_id(input.provider_id);
  if (!id) return fail(id.error());
  const std::string_view key = utils::trim_whitespace(input.api_key);
  // A key of blanks only trims to nothing and is refused before the store is touched.
  if (key.empty()) return fail("api_key cannot be empty.");
  // The key goes first: if storing it fails, no region is written either.
  if (auto st = set_provider_api_key_in_store(*id, key); !st) return fail(st.error());
  if (input.region) {
    const std::string region = utils::ascii_lowercase(utils::trim_whitespace(*input.region));
    // " China " becomes "china" and is saved; another value, such as "europe", is ignored and the
    // command still succeeds.
    if (region == "china" || region == "international") apply_region_override(*id, region);
  }
  return ProviderKeyStatus{*id, true};
}

Result<ProviderKeyStatus> remove_provider_api_key(const ProviderKeyInput& input) {
  auto id = checked_id(input.provider_id);
  if (!id) return fail(id.error());
  if (auto st = delete_provider_api_key_if_stored(*id); !st) return fail(st.error());
  return ProviderKeyStatus{*id, false};
}

Result<ProviderKeyStatus> test_provider_api_key(const ProviderKeyInput& input) {
  auto id = checked_id(input.provider_id);
  if (!id) return fail(id.error());
  auto data = layout::DataDir::locate(agents::kDataDirMissingLong);
  if (!data) return fail(data.error());
  auto accepted = probe_provider_key(*data, *id);
  // A failed probe is an error of the command, whereas an answer of false is a normal result with
  // has_api_key false.
  if (!accepted) return fail(accepted.error());
  return ProviderKeyStatus{*id, *accepted};
}

Result<std::optional<std::string>> get_masked_provider_key_command(const ProviderKeyInput& input) {
  auto id = checked_id(input.provider_id);
  if (!id) return fail(id.error());
  return get_masked_provider_key(*id);
}

Result<ProviderConfig> save_provider_config(const SaveProviderConfigInput& input) {
  auto data = layout::DataDir::locate(agents::kDataDirMissingLong);
  if (!data) return fail(data.error());
  auto record = normalize_provider_config(input);
  if (!record) return fail(record.error());
  // The record was normalized beforehand, so bad input never reaches the update. A matching entry
  // is replaced as a whole at its place; a new id goes to the end.
  auto st = update_provider_registry(*data, [&](ProviderRegistry& registry) -> Status {
    for (auto& p : registry.providers) {
      if (p.provider_id == record->provider_id) {
        p = *record;
        return {};
      }
    }
    registry.providers.push_back(*record);
    return {};
  });
  if (!st) return fail(st.error());
  return std::move(*record);
}

// Only a missing data directory or a registry that does not load fails the listing; a failing
// catalogue just adds no rows.
Result<std::vector<ProviderStatusSummary>> list_provider_configs() {
  auto data = layout::DataDir::locate(agents::kDataDirMissingLong);
  if (!data) return fail(data.error());
  auto registry = load_provider_registry(*data);
  if (!registry) return fail(registry.error());
  std::vector<ProviderStatusSummary> out;
  std::set<std::string, std::less<>> listed;
  // Adds a row and marks its id as listed. Both the id and the key check are taken before p is
  // moved into the row.
  auto append = [&](ProviderConfig p) {
    listed.insert(p.provider_id);
    const bool has = provider_has_api_key(p.provider_id);
    out.push_back({std::move(p), has});
  };
  for (auto& p : provider_presets()) append(std::move(p));
  for (const auto& p : registry->providers) {
    if (!listed.contains(p.provider_id)) {
      append(p);
      continue;
    }
    // The registry entry overwrites the row where it stands, so a saved "mistral" stays third, in
    // the preset's place, but shows the saved values.
    for (auto& row : out)
      if (row.provider.provider_id == p.provider_id) {
        row.provider = p;
        row.has_api_key = provider_has_api_key(p.provider_id);
        break;
      }
  }
  if (auto catalog = catalog_providers(*data)) {
    // Ids already listed keep their row, so a catalogue entry never overrides a preset or a
    // registry entry.
    for (const auto& [id, entry] : *catalog)
      if (!listed.contains(id)) append(ProviderConfig{id, entry.label, entry.base_url, {}, std::nullopt, true, std::nullopt});
  }
  // A custom provider lists the models the user added to it, in the order they were added.
  const auto custom_models = load_custom_models(*data).models;
  for (const auto& c : load_custom_providers(*data).providers) {
    if (listed.contains(c.provider_id)) continue;
    std::vector<std::string> models;
    for (const auto& row : custom_models) {
      const auto provider = row.find("provider_id");
      const auto model = row.find("model_id");
      // Rows are raw JSON, so both keys must exist and be strings before they are read; other rows
      // are skipped. The search in models keeps a model id that was added twice from being listed
      // twice.
      if (provider != row.end() && model != row.end() && provider->is_string() && model->is_string() &&
          *provider == c.provider_id && std::ranges::find(models, model->get<std::string>()) == models.end())
        models.push_back(model->get<std::string>());
    }
    append(ProviderConfig{c.provider_id, c.label, c.base_url, std::move(models), std::nullopt, true, std::nullopt});
  }
  // A registry or catalogue entry called "local" suppresses this row. The status function may also
  // return nothing, and then no row is added.
  if (!listed.contains("local")) {
    if (auto row = local_provider_status(has_local_catalog_models(*data))) out.push_back(std::move(*row));
  }
  return out;
}

std::vector<ProviderConfig> list_provider_presets() { return provider_presets(); }

}  // namespace quillmere::providers
