// The user model inventory, system/catalog/user_models.json: the user's models, per-model limit
// overrides, the CPU or GPU choice with the benchmark verdict, and the prompt-mass record.
//
// Readers get the empty inventory for a missing, unreadable or invalid file and never fail.
// Writers are safe against each other and against a damaged file:
// - each load-change-save cycle (update_user_models) holds the file's writer lock, so cycles
//   from commands, the chat engine and the benchmark run one after the other and none is lost;
// - a file that exists but cannot be read or parsed is never replaced: the save is refused with
//   an error naming the file, and the file stays as it is for the user to mend or remove;
// - the file is replaced atomically, so a reader never meets half a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/record.h"
#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::model_catalog {

namespace fs = std::filesystem;

enum class ComputeChoice { kAuto, kPreferCpu, kPreferGpu, kCpu, kGpu };

// "auto", "prefer-cpu", "prefer-gpu", "cpu", "gpu".
std::string_view as_str(ComputeChoice choice);
// The choice of exactly one of those texts (case counts, nothing trimmed).
std::optional<ComputeChoice> compute_choice_from_text(std::string_view text);

struct ComputeModelChoice {
  std::string model_id;
  ComputeChoice choice = ComputeChoice::kAuto;
  std::string updated_at;
};

struct AutoBenchVerdict {
  double cpu_tps = 0;
  std::optional<double> gpu_tps;
  std::string picked;  // "cpu" or "cuda"
  std::string measured_at;
};

struct ComputePreference {
  std::optional<ComputeChoice> global;
  std::vector<ComputeModelChoice> per_model;
  std::optional<AutoBenchVerdict> auto_bench;
};

struct InjectionMassRecord {
  std::uint64_t tokens = 0;
  std::string measured_at;
  std::optional<std::map<std::string, std::uint64_t>> sections;
};

struct UserModel {
  std::string id;
  std::string provider_id;
  std::string model_id;
  std::string category;
  std::string source;  // "manual", "catalog" or "local"
  std::string added_at;
  std::vector<std::string> assigned_to;
};

struct ModelParamsOverride {
  std::string provider_id;
  std::string model_id;
  std::optional<std::uint64_t> context_window;
  std::optional<std::uint64_t> max_output_tokens;
  std::string updated_at;
};

struct UserModelInventory {
  std::vector<UserModel> models;
  std::vector<ModelParamsOverride> overrides;
  ComputePreference compute;
  std::optional<InjectionMassRecord> injection_mass;
};

fs::path user_models_path(const layout::DataDir& data_dir);

// The stored inventory; the empty one when the file is missing, empty, unreadable or invalid.
UserModelInventory load_user_models(const layout::DataDir& data_dir);
// The stored inventory, or why the existing file cannot be read (a missing or blank file is the
// empty inventory).
Result<UserModelInventory> read_user_models(const layout::DataDir& data_dir);

// Writes the inventory (two-space indent, no final newline). Errors: "Create catalog dir: {}",
// "Write user models: {}", and the refusal to replace an unreadable file.
Status save_user_models(const layout::DataDir& data_dir, const UserModelInventory& inventory);

// One whole load-change-save cycle under the file's writer lock. `change` edits the stored
// inventory and answers whether to save it; nothing is written when it answers false.
Status update_user_models(const layout::DataDir& data_dir, const std::function<bool(UserModelInventory&)>& change);

// The first override of the pair (exact texts), or none.
std::optional<ModelParamsOverride> find_model_override(const layout::DataDir& data_dir, std::string_view provider_id,
                                                       std::string_view model_id);
// Replaces the first override of the pair whole, in place, or appends it.
Status upsert_model_override(const layout::DataDir& data_dir, ModelParamsOverride entry);
// Removes every override of the pair; false (nothing written) when there was none.
Result<bool> remove_model_override(const layout::DataDir& data_dir, std::string_view provider_id, std::string_view model_id);

}  // namespace quillmere::model_catalog

namespace quillmere::codec {

template <>
struct Codec<model_catalog::ComputeChoice> {
  static Status read(TextReader& r, model_catalog::ComputeChoice& out);
  static Status from_value(const Value& v, model_catalog::ComputeChoice& out, const ValueSource&);
  template <class W>
  static void write(W& w, model_catalog::ComputeChoice c) {
    w.string(model_catalog::as_str(c));
  }
};

template <>
struct RecordTraits<model_catalog::ComputeModelChoice> {
  using M = model_catalog::ComputeModelChoice;
  static constexpr std::string_view name = "ComputeModelChoice";
  static constexpr auto fields = std::tuple{
      field("model_id", &M::model_id),
      field("choice", &M::choice),
      field("updated_at", &M::updated_at),
  };
};

template <>
struct RecordTraits<model_catalog::AutoBenchVerdict> {
  using M = model_catalog::AutoBenchVerdict;
  static constexpr std::string_view name = "AutoBenchVerdict";
  static constexpr auto fields = std::tuple{
      field("cpu_tps", &M::cpu_tps),
      field("gpu_tps", &M::gpu_tps).optional().array_required(),
      field("picked", &M::picked),
      field("measured_at", &M::measured_at),
  };
};

template <>
struct RecordTraits<model_catalog::ComputePreference> {
  using M = model_catalog::ComputePreference;
  static constexpr std::string_view name = "ComputePreference";
  static constexpr auto fields = std::tuple{
      field("global", &M::global).optional(),
      field("per_model", &M::per_model).defaulted(),
      field("auto_bench", &M::auto_bench).optional(),
  };
};

template <>
struct RecordTraits<model_catalog::InjectionMassRecord> {
  using M = model_catalog::InjectionMassRecord;
  static constexpr std::string_view name = "InjectionMassRecord";
  static constexpr auto fields = std::tuple{
      field("tokens", &M::tokens),
      field("measured_at", &M::measured_at),
      field("sections", &M::sections).optional(),
  };
};

template <>
struct RecordTraits<model_catalog::UserModel> {
  using M = model_catalog::UserModel;
  static constexpr std::string_view name = "UserModel";
  static constexpr auto fields = std::tuple{
      field("id", &M::id),
      field("provider_id", &M::provider_id),
      field("model_id", &M::model_id),
      field("category", &M::category),
      field("source", &M::source),
      field("added_at", &M::added_at),
      field("assigned_to", &M::assigned_to).defaulted(),
  };
};

template <>
struct RecordTraits<model_catalog::ModelParamsOverride> {
  using M = model_catalog::ModelParamsOverride;
  static constexpr std::string_view name = "ModelParamsOverride";
  static constexpr auto fields = std::tuple{
      field("provider_id", &M::provider_id),
      field("model_id", &M::model_id),
      field("context_window", &M::context_window).optional().array_required(),
      field("max_output_tokens", &M::max_output_tokens).optional().array_required(),
      field("updated_at", &M::updated_at),
  };
};

template <>
struct RecordTraits<model_catalog::UserModelInventory> {
  using M = model_catalog::UserModelInventory;
  static constexpr std::string_view name = "UserModelInventory";
  static constexpr auto fields = std::tuple{
      field("models", &M::models),
      field("overrides", &M::overrides).defaulted(),
      field("compute", &M::compute).defaulted(),
      field("injection_mass", &M::injection_mass).optional(),
  };
};

}  // namespace quillmere::codec
