/*
 * Answers requests about the model catalogue, the user's inventory, parameter overrides and the
 * compute choice by combining what several stores hold. Each command runs its body inside
 * run_guarded and keeps no state here between calls. Catalogue answers end in catalog_to_summary,
 * whether the rows were loaded or just synchronised. Inventory changes happen in a callback given
 * to update_user_models, which returns true only when it altered the list. The outcome leaves the
 * callback through captured locals, so those are read after the update has returned.
 */
#include "model_catalog/catalog_commands.h"

#include <system_error>

#include <fmt/format.h>

#include "crypto/secret_commands.h"
#include "fsio/file_io.h"
#include "layout/record_file.h"
#include "model_catalog/catalog_store.h"
#include "model_catalog/catalog_sync.h"
#include "model_catalog/compute_ops.h"
#include "model_catalog/custom_rows.h"
#include "model_catalog/local_rows.h"
#include "model_catalog/local_services.h"
#include "model_catalog/lookups.h"
#include "utils/data_dir.h"
#include "utils/log.h"
#include "utils/path_parts.h"
#include "utils/path_probe.h"
#include "utils/task_guard.h"
#include "utils/text.h"

namespace quillmere::model_catalog {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "quillmere_engine::model_catalog";

// The provider document that add_model_from_catalog writes (keys in name order).
struct ProviderDocument {
  std::string base_url;
  // Left empty by add_model_from_catalog: the new document lists a model but picks none as the
  // default.
  std::optional<std::string> default_model;
  bool enabled = true;
  std::string label;
  // Starts with the single model being added, not with the provider's whole range.
  std::vector<std::string> models;
  std::string provider_id;
};

}  // namespace
}  // namespace quillmere::model_catalog

namespace quillmere::codec {
// A specialization has to stand in the template's own namespace, so the unnamed namespace is
// closed above and reopened below. It must also come before save_record is used with this type.
template <>
struct RecordTraits<model_catalog::ProviderDocument> {
  using M = model_catalog::ProviderDocument;
  static constexpr std::string_view name = "ProviderDocument";
  static constexpr auto fields = std::tuple{
      field("base_url", &M::base_url), field("default_model", &M::default_model).optional(),
      field("enabled", &M::enabled),   field("label", &M::label),
      field("models", &M::models),     field("provider_id", &M::provider_id),
  };
};
}  // namespace quillmere::codec

namespace quillmere::model_catalog {

namespace {

// The error_code overload makes a missing or unreadable path answer false instead of throwing. A
// link to a folder counts as a folder.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Drops only the separators, so the time part "T08:05:09Z" becomes "080509"; other characters
// would pass through.
std::string stamp_digits(std::string iso) {
  std::erase_if(iso, [](char c) { return c == '-' || c == ':' || c == 'T' || c == 'Z'; });
  return iso;
}

}  // namespace

// remove_user_model takes ids of this layout apart again, so the order of the parts and the colons
// must stay in step with it. The stamp counts whole seconds, so it alone does not make two ids
// differ.
std::string new_user_model_id(std::string_view provider_id, std::string_view model_id) {
  return fmt::format("{}:{}:{}", provider_id, model_id, stamp_digits(now_iso()));
}

// Takes the catalogue by value and empties it into the summary. `sync_sources` and `removed` are
// left for sync_model_catalog to fill.
CatalogSummary catalog_to_summary(ModelCatalog catalog) {
  CatalogSummary s;
  // Counted first, because the rows are moved out below.
  s.model_count = catalog.models.size();
  s.catalog_version = std::move(catalog.catalog_version);
  s.updated_at = std::move(catalog.updated_at);
  s.providers = std::move(catalog.providers);
  s.categories = std::move(catalog.categories);
  s.models = std::move(catalog.models);
  return s;
}

// Builds the answer on a loaded copy: the stored catalogue first, then the custom rows merged in,
// then the installed local models appended.
Result<CatalogSummary> get_model_catalog(const fs::path& resource_dir) {
  return utils::run_guarded([&]() -> Result<CatalogSummary> {
    auto data = layout::DataDir::locate();
    if (!data) return std::unexpected(data.error());
    auto catalog = load_catalog(*data, resource_dir);
    if (!catalog) return std::unexpected(catalog.error());
    // The user's own models as the custom list has them now, not as the last run merged them.
    std::vector<CatalogModel> custom = custom_catalog_rows(*data);
    // Has to precede the merge, which takes the rows by move; afterwards there would be nothing
    // left here to refresh.
    catalog_sync()->refresh_capabilities(custom);
    merge_custom_rows(*catalog, std::move(custom));
    std::vector<CatalogModel> rows = local_catalog_rows(*data);
    // The "local" provider is added only when there is at least one local row. insert_or_assign
    // replaces an entry the loaded catalogue may already have under that key.
    if (!rows.empty()) {
      catalog->providers.insert_or_assign("local", local_provider_entry());
      for (CatalogModel& row : rows) catalog->models.push_back(std::move(row));
    }
    return catalog_to_summary(std::move(*catalog));
  });
}

// Forces a run, then gathers into one summary the new catalogue, the stored state of the sources
// and the models that were removed.
Result<CatalogSummary> sync_model_catalog(const fs::path& resource_dir, const SyncCall& call) {
  return utils::run_guarded([&]() -> Result<CatalogSummary> {
    auto data = layout::DataDir::locate();
    if (!data) return std::unexpected(data.error());
    std::vector<RemovedModels> removed;
    // `call` is const, so a copy carries the changed callback. The copy keeps the caller's other
    // settings, but a `removed` callback set by the caller is replaced and the removals go into
    // the answer instead.
    SyncCall reporting = call;
    // Captures a local by reference, so the callback must not be used after this body has ended.
    reporting.removed = [&](std::vector<RemovedModels> r) { removed = std::move(r); };
    auto catalog = catalog_sync()->sync_catalog(*data, resource_dir, /*force=*/true, reporting);
    if (!catalog) return std::unexpected(catalog.error());
    auto summary = catalog_to_summary(std::move(*catalog));
    // Loaded after the run, so that the summary does not show the state from before it.
    summary.sync_sources = load_sync_state(*data).sources;
    summary.removed = std::move(removed);
    return summary;
  });
}

// Passes `call` on unchanged and answers only success or an error; the changed rows have to be
// fetched separately.
Status sync_provider_models(const fs::path& resource_dir, const std::string& provider_id, const SyncCall& call) {
  return utils::run_guarded([&]() -> Status {
    auto data = layout::DataDir::locate();
    if (!data) return std::unexpected(data.error());
    return catalog_sync()->sync_provider_models(*data, resource_dir, provider_id, call);
  });
}

// Works in two steps: drop local entries whose folder is gone, then mark or add one entry for each
// local row. With entries local:a (no folder) and p:x, and a local row b, the answer holds p:x and
// a new local:b. Entries of other providers pass through untouched.
UserModelInventory merge_local_user_models(UserModelInventory inventory, const layout::DataDir& data_dir) {
  std::erase_if(inventory.models, [&](const UserModel& m) {
    // The provider test comes first, so the disk is looked at only for local entries. A folder
    // that cannot be examined counts as gone.
    return m.provider_id == "local" && !is_folder(data_dir / "models" / "user" / m.model_id);
  });
  for (const CatalogModel& row : local_catalog_rows(data_dir)) {
    bool known = false;
    for (UserModel& m : inventory.models) {
      if (m.provider_id == "local" && m.model_id == row.model_id) {
        known = true;
        // Overrides the stored source in the answer, so a local model once added by hand shows
        // "local" rather than "manual".
        m.source = "local";
      }
    }
    // The id is built without a time, so the same model gets the same id on each call. The time
    // added stays empty, since this entry does not come from the stored inventory.
    if (!known) inventory.models.push_back({"local-" + row.model_id, "local", row.model_id, row.category, "local", "", {}});
  }
  return inventory;
}

Result<UserModelInventory> get_user_models() {
  return utils::run_guarded([&]() -> Result<UserModelInventory> {
    auto data = layout::DataDir::locate();
    if (!data) return std::unexpected(data.error());
    return merge_local_user_models(load_user_models(*data), *data);
  });
}

// The entry is built before the update, so the caller gets back exactly the id and time that went
// into the list.
Result<UserModel> add_user_model(const AddUserModelInput& input) {
  return utils::run_guarded([&]() -> Result<UserModel> {
    auto data = layout::DataDir::locate();
    if (!data) return std::unexpected(data.error());
    UserModel added{new_user_model_id(input.provider_id, input.model_id), input.provider_id, input.model_id,
                    input.category, "manual", now_iso(), {}};
    // Compared by provider and model, not by id: the id contains the current time and would not
    // reveal a second copy.
    bool duplicate = false;
    auto st = update_user_models(*data, [&](UserModelInventory& inv) {
      for (const UserModel& m : inv.models)
        if (m.provider_id == input.provider_id && m.model_id == input.model_id) duplicate = true;
      if (duplicate) return false;
      inv.models.push_back(added);
      return true;
    });
    // Tested before the status, so a duplicate gets its own message whatever the declined update
    // returned.
    if (duplicate) return fail(fmt::format("Model {}:{} already in your inventory.", input.provider_id, input.model_id));
    if (!st) return std::unexpected(st.error());
    return added;
  });
}

// Looks for the exact id first. Only if nothing matches does it fall back to the provider and
// model named inside the id, which still finds an entry whose stamp has changed.
Status remove_user_model(const RemoveUserModelInput& input) {
  return utils::run_guarded([&]() -> Status {
    auto data = layout::DataDir::locate();
    if (!data) return std::unexpected(data.error());
    bool removed = false;
    auto st = update_user_models(*data, [&](UserModelInventory& inv) {
      removed = std::erase_if(inv.models, [&](const UserModel& m) { return m.id == input.id; }) > 0;
      if (!removed) {
        // An id of the form "<provider>:<model>:<stamp>" still names its provider and model.
        const auto first = input.id.find(':');
        // For "p:m:080509" the colons are at 1 and 3, so the key grows from "p:" to "p:m". "p:m"
        // without a stamp gives the same key. An id without a colon, such as "abc", gives "abc:",
        // which fits only an entry with an empty model id.
        std::string key = input.id.substr(0, first) + ":";
        if (first != std::string::npos) {
          const auto second = input.id.find(':', first + 1);
          key += input.id.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        }
        // Removes each entry with that provider and model, not just the first.
        removed = std::erase_if(inv.models, [&](const UserModel& m) { return m.provider_id + ":" + m.model_id == key; }) > 0;
      }
      return removed;
    });
    // The status comes first because `removed` may already be true when the update itself failed.
    if (!st) return st;
    if (!removed) return fail(fmt::format("Model with id '{}' not found.", input.id));
    return {};
  });
}

// Three steps in order: inventory entry, provider document, API key. A failure in a later step
// does not undo the earlier ones, but the call can be repeated, since a model already listed is
// accepted.
Result<AddModelFromCatalogResult> add_model_from_catalog(const fs::path& resource_dir,
                                                         const AddModelFromCatalogInput& input) {
  return utils::run_guarded([&]() -> Result<AddModelFromCatalogResult> {
    auto data = layout::DataDir::locate();
    if (!data) return std::unexpected(data.error());
    AddModelFromCatalogResult result;
    bool found = false;
    auto st = update_user_models(*data, [&](UserModelInventory& inv) {
      for (const UserModel& m : inv.models) {
        // Unlike add_user_model, an existing entry is no error: it is returned as stored, with its
        // old id, category and source, and the later steps still run.
        if (m.provider_id == input.provider_id && m.model_id == input.model_id) {
          result.model = m;
          found = true;
          return false;
        }
      }
      result.model = {new_user_model_id(input.provider_id, input.model_id), input.provider_id, input.model_id,
                      input.category, input.provider_id == "local" ? "local" : "catalog", now_iso(), {}};
      inv.models.push_back(result.model);
      return true;
    });
    // When the model was found the callback declined the update, so its status is disregarded and
    // only a failed insertion ends the call.
    if (!found && !st) return std::unexpected(st.error());

    // The provider document is named by the provider id alone: an id that is no plain file name
    // ("custom/<slug>", "..") never becomes a path, and gets no document.
    const fs::path providers_dir = *data / "system" / "providers";
    const bool plain = utils::is_plain_file_name(input.provider_id);
    if (!plain) {
      utils::log_warn(kLogTarget, "[catalog] provider id '{}' is no plain file name; no provider document written",
                      input.provider_id);
    } else if (const fs::path document = providers_dir / input.provider_id; !utils::exists_not_following_links(document)) {
      // Reached only when nothing exists under that name yet, so a provider document already there
      // keeps its contents and the catalogue is not loaded for it.
      auto catalog = load_catalog(*data, resource_dir);
      if (!catalog) return std::unexpected(catalog.error());
      auto provider = catalog->providers.find(input.provider_id);
      // A provider the catalogue does not know gets no document, and the call goes on without an
      // error.
      if (provider != catalog->providers.end()) {
        std::error_code ec;
        ec = fsio::create_private_dirs(providers_dir);
        if (ec) return fail(fmt::format("Create provider dir: {}", ec.message()));
        ProviderDocument doc{provider->second.base_url, std::nullopt, true, provider->second.label,
                             {input.model_id}, input.provider_id};
        if (auto w = layout::save_record(layout::RecordFile{.path = document}, doc); !w)
          return fail(fmt::format("Write provider config: {}", w.error()));
        result.provider_created = true;
      }
    }

    // Independent of the step above: the key is stored even if no document was written.
    if (input.api_key) {
      const std::string_view key = utils::trim_whitespace(*input.api_key);
      // A key of nothing but blanks counts as not given, so it cannot overwrite a stored one.
      if (!key.empty()) {
        if (auto s = crypto::set_secret_sync("provider:" + input.provider_id, key); !s)
          return std::unexpected(s.error());
        result.key_stored = true;
      }
    }
    return result;
  });
}

// Returns the catalogue's limits and the user's override side by side, without merging them, so
// the caller can show both.
Result<ModelParamsInfo> get_model_overrides(const fs::path& resource_dir, const std::string& provider_id,
                                            const std::string& model_id) {
  return utils::run_guarded([&]() -> Result<ModelParamsInfo> {
    auto data = layout::DataDir::locate();
    if (!data) return std::unexpected(data.error());
    auto catalog = load_catalog_shared(*data, resource_dir);
    if (!catalog) return std::unexpected(catalog.error());
    ModelParamsInfo info{provider_id, model_id, std::nullopt, std::nullopt, std::nullopt};
    // The double dereference goes through the Result and then the shared handle. A model without a
    // row is no error: its catalogue limits stay empty and the override is still looked up.
    if (const CatalogModel* row = find_catalog_row(**catalog, provider_id, model_id)) {
      info.catalog_context_window = row->context_window;
      info.catalog_max_output_tokens = row->max_output_tokens;
    }
    info.override_entry = find_model_override(*data, provider_id, model_id);
    return info;
  });
}

Status set_model_override(const SetModelOverrideInput& input) {
  return utils::run_guarded([&]() -> Status {
    auto data = layout::DataDir::locate();
    if (!data) return std::unexpected(data.error());
    if (!input.context_window && !input.max_output_tokens)
      return fail(
          "Override rejected: set at least one of context_window / max_output_tokens (or use reset_model_override).");
    // An empty optional never equals 0, so an override that sets only max_output_tokens passes
    // this test.
    if (input.context_window == 0u) return fail("Override rejected: context_window must be > 0.");
    return upsert_model_override(
        *data, {input.provider_id, input.model_id, input.context_window, input.max_output_tokens, now_iso()});
  });
}

Result<bool> reset_model_override(const ResetModelOverrideInput& input) {
  return utils::run_guarded([&]() -> Result<bool> {
    auto data = layout::DataDir::locate();
    if (!data) return std::unexpected(data.error());
    return remove_model_override(*data, input.provider_id, input.model_id);
  });
}

// Joins the stored choices with a fresh probe of the GPU, so the hardware part reflects the
// machine at the time of the call.
Result<ComputePreferenceInfo> get_compute_preference() {
  return utils::run_guarded([&]() -> Result<ComputePreferenceInfo> {
    auto data = layout::DataDir::locate();
    if (!data) return std::unexpected(data.error());
    ComputePreference pref = load_compute_preference(*data);
    const GpuInfo gpu = probe();
    ComputePreferenceInfo info;
    // No stored global choice is reported as "auto", so the page always receives a text.
    info.global = pref.global ? std::string(as_str(*pref.global)) : "auto";
    for (const ComputeModelChoice& c : pref.per_model)
      info.per_model.push_back({c.model_id, std::string(as_str(c.choice)), c.updated_at});
    info.gpu = GpuInfoWire::from(gpu);
    // Resolved from the probe alone, whatever choice or benchmark verdict is stored.
    info.auto_variant = resolve_variant(gpu);
    if (pref.auto_bench) {
      const AutoBenchVerdict& v = *pref.auto_bench;
      info.auto_bench = AutoBenchInfo{v.cpu_tps, v.gpu_tps, v.picked, v.measured_at};
    }
    return info;
  });
}

Status set_compute_choice(const SetComputeChoiceInput& input) {
  return utils::run_guarded([&]() -> Status {
    auto data = layout::DataDir::locate();
    if (!data) return std::unexpected(data.error());
    // Parsed before either write, so an unknown text changes nothing.
    auto choice = compute_choice_from_text(input.choice);
    if (!choice) return fail(fmt::format("unknown compute choice '{}'", input.choice));
    // The presence of a model id decides the scope: with one, only that model's choice is set;
    // without one, the global choice.
    if (input.model_id) return set_model_compute_choice(*data, *input.model_id, *choice);
    return set_global_compute_choice(*data, *choice);
  });
}

}  // namespace quillmere::model_catalog
