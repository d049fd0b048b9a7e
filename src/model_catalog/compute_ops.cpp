/*
 * Reads and changes the compute choices, the benchmark verdict and the prompt-mass record, all
 * kept in the one user model inventory. A change is a lambda handed to update_user_models, which
 * loads the inventory, runs the lambda once and saves because it answers true. The choice setters
 * hand the resulting status to their caller, while the saves that return nothing turn a failure
 * into a log line.
 */
#include "model_catalog/compute_ops.h"

#include "model_catalog/catalog_store.h"
#include "utils/log.h"

namespace quillmere::model_catalog {

namespace {
constexpr std::string_view kLogTarget = "quillmere_engine::model_catalog";
}

// A file that cannot be read looks the same here as one with no preference stored.
ComputePreference load_compute_preference(const layout::DataDir& data_dir) { return load_user_models(data_dir).compute; }

Status set_global_compute_choice(const layout::DataDir& data_dir, ComputeChoice choice) {
  return update_user_models(data_dir, [&](UserModelInventory& inv) {
    // After this setter `global` is either empty or one of the four choices other than auto, so
    // readers take its absence as "auto".
    if (choice == ComputeChoice::kAuto)
      inv.compute.global.reset();
    else
      inv.compute.global = choice;
    return true;
  });
}

Status set_model_compute_choice(const layout::DataDir& data_dir, std::string_view model_id, ComputeChoice choice) {
  return update_user_models(data_dir, [&](UserModelInventory& inv) {
    // Erasing before appending leaves at most one entry for the model and moves a changed one to
    // the end. The match is on the model id alone, with no provider.
    std::erase_if(inv.compute.per_model, [&](const ComputeModelChoice& c) { return c.model_id == model_id; });
    if (choice != ComputeChoice::kAuto) inv.compute.per_model.push_back({std::string(model_id), choice, now_iso()});
    return true;
  });
}

void save_auto_bench_verdict(const layout::DataDir& data_dir, AutoBenchVerdict verdict) {
  auto st = update_user_models(data_dir, [&](UserModelInventory& inv) {
    // Moving out of the captured verdict is fine because update_user_models runs the change only
    // once.
    inv.compute.auto_bench = std::move(verdict);
    return true;
  });
  if (!st) utils::log_warn(kLogTarget, "[625F] auto-bench verdict persist failed (advisory, ignored): {}", st.error());
}

void save_injection_mass(const layout::DataDir& data_dir, std::uint64_t tokens) {
  auto st = update_user_models(data_dir, [&](UserModelInventory& inv) {
    InjectionMassRecord record{tokens, now_iso(), std::nullopt};
    // The sections must be taken out before the next statement replaces the old record. With 900
    // tokens and sections {a: 500} stored, saving 1200 gives 1200, a new time and still {a: 500}.
    if (inv.injection_mass && inv.injection_mass->sections) record.sections = std::move(inv.injection_mass->sections);
    inv.injection_mass = std::move(record);
    return true;
  });
  if (!st) utils::log_warn(kLogTarget, "[634-B] injection-mass persist failed (advisory, ignored): {}", st.error());
}

void save_injection_sections(const layout::DataDir& data_dir, std::map<std::string, std::uint64_t> sections) {
  // Summed before the map is moved away, and used only when no record exists: {a: 300, b: 200}
  // then starts one with 500 tokens. An existing record keeps its own tokens and time.
  std::uint64_t sum = 0;
  for (const auto& [name, tokens] : sections) sum += tokens;
  auto st = update_user_models(data_dir, [&](UserModelInventory& inv) {
    if (inv.injection_mass)
      inv.injection_mass->sections = std::move(sections);
    else
      inv.injection_mass = InjectionMassRecord{sum, now_iso(), std::move(sections)};
    return true;
  });
  if (!st) utils::log_warn(kLogTarget, "[637-A] injection-sections persist failed (advisory, ignored): {}", st.error());
}

std::optional<InjectionMassRecord> load_injection_mass(const layout::DataDir& data_dir) {
  return load_user_models(data_dir).injection_mass;
}

}  // namespace quillmere::model_catalog
