// The request and answer records of the catalogue's UI commands.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codec/record.h"
#include "model_catalog/catalog_records.h"
#include "model_catalog/catalog_store.h"
#include "model_catalog/catalog_sync.h"
#include "model_catalog/inventory.h"
#include "model_catalog/local_services.h"

namespace quillmere::model_catalog {

// Nothing here ties model_count to the length of models; the code that fills the record sets both.
struct CatalogSummary {
  std::string catalog_version;
  std::string updated_at;
  std::map<std::string, CatalogProvider> providers;
  std::map<std::string, CatalogCategory> categories;
  std::uint64_t model_count = 0;
  std::vector<CatalogModel> models;
  // Only in the answer of a full synchronisation: each provider's outcome, as the sync state
  // records it ("ok", "partial: ...", or why it failed).
  std::optional<std::map<std::string, SyncSourceStatus>> sync_sources;
  // Only there too: the models the run took out of the catalogue, per provider, and why.
  std::optional<std::vector<RemovedModels>> removed;
};

// Names the model by the pair of ids, since the same model id can occur under several providers.
// The record itself checks nothing: empty strings are possible values.
struct AddUserModelInput {
  std::string provider_id;
  std::string model_id;
  std::string category;
};

// Removal goes by a single id, not by the provider and model pair that AddUserModelInput carries.
struct RemoveUserModelInput {
  std::string id;
};

// Has the three fields of AddUserModelInput and possibly a key. api_key is held here as plain
// text, so the record must not be logged whole. An absent key and an empty one are different
// values.
struct AddModelFromCatalogInput {
  std::string provider_id;
  std::string model_id;
  std::string category;
  std::optional<std::string> api_key;
};

// Both flags start false, so the code that fills the answer sets them only for a step it really
// took.
struct AddModelFromCatalogResult {
  UserModel model;
  bool provider_created = false;
  bool key_stored = false;
};

// A key that carries nothing and may only hold null.
struct NullOnly {};

// The two limits are independent, and an absent one is distinct from 0. `present` never holds a
// value after decoding, because the codec of NullOnly fails on whatever value it is given.
struct SetModelOverrideInput {
  std::string provider_id;
  std::string model_id;
  std::optional<std::uint64_t> context_window;
  std::optional<std::uint64_t> max_output_tokens;
  std::optional<NullOnly> present;
};

struct ResetModelOverrideInput {
  std::string provider_id;
  std::string model_id;
};

// A missing model_id is a state of its own, distinct from an empty string, so test the optional
// and not the text.
struct SetComputeChoiceInput {
  std::optional<std::string> model_id;
  std::string choice;
};

// The catalogue's limits and the override stand side by side, unmerged, so a reader can tell which
// value comes from where. Each can be absent without the others.
struct ModelParamsInfo {
  std::string provider_id;
  std::string model_id;
  std::optional<std::uint64_t> catalog_context_window;
  std::optional<std::uint64_t> catalog_max_output_tokens;
  std::optional<ModelParamsOverride> override_entry;
};

// Rows travel as a list in ComputePreferenceInfo, so neither their order nor the uniqueness of
// model_id is enforced by the type.
struct ComputeModelChoiceRow {
  std::string model_id;
  std::string choice;
  std::string updated_at;
};

// gpu_tps is optional so that having no GPU figure is not mistaken for a speed of 0; cpu_tps has
// no such state and starts at 0.
struct AutoBenchInfo {
  double cpu_tps = 0;
  std::optional<double> gpu_tps;
  std::string picked;
  std::string measured_at;
};

// auto_variant is there even when auto_bench is not, so do not read the one as proof of the other.
struct ComputePreferenceInfo {
  std::string global;
  std::vector<ComputeModelChoiceRow> per_model;
  GpuInfoWire gpu;
  std::string auto_variant;
  std::optional<AutoBenchInfo> auto_bench;
};

}  // namespace quillmere::model_catalog

namespace quillmere::codec {

// NullOnly needs its own codec because it has no fields to describe. Both ways of reading fail for
// every input, so a null or a missing key has to be settled by the optional around it before this
// codec is reached.
template <>
struct Codec<model_catalog::NullOnly> {
  static Status read(TextReader& r, model_catalog::NullOnly&) { return r.unexpected_value("unit"); }
  static Status from_value(const Value& v, model_catalog::NullOnly&, const ValueSource&) {
    // Names what was found and what was expected, so the sender learns the kind of value that was
    // refused.
    return fail(invalid_type(describe(v), "unit"));
  }
  template <class W>
  static void write(W& w, const model_catalog::NullOnly&) {
    // Only reached for an optional that code has filled; it then writes null and not an empty
    // object.
    w.null();
  }
};

// Has to stand before CatalogSummary's traits: `removed` is a list of these, and C++ requires an
// explicit specialisation to be declared before the first use that would instantiate it.
template <>
struct RecordTraits<model_catalog::RemovedModels> {
  using M = model_catalog::RemovedModels;
  static constexpr std::string_view name = "RemovedModels";
  // The quoted names are the keys the other side sees, and the member pointers are what the
  // compiler checks. Renaming a member leaves the format alone; changing a quoted name breaks
  // whoever reads or sends it.
  static constexpr auto fields = std::tuple{
      field("provider_id", &M::provider_id), field("label", &M::label),
      field("base_url", &M::base_url).optional(), field("reason", &M::reason),
      field("model_ids", &M::model_ids),
  };
};

template <>
struct RecordTraits<model_catalog::CatalogSummary> {
  using M = model_catalog::CatalogSummary;
  static constexpr std::string_view name = "CatalogSummary";
  // sync_sources and removed are marked omit_when_absent besides optional, so that answers other
  // than a full synchronisation's do not show them.
  static constexpr auto fields = std::tuple{
      field("catalog_version", &M::catalog_version), field("updated_at", &M::updated_at),
      field("providers", &M::providers),             field("categories", &M::categories),
      field("model_count", &M::model_count),         field("models", &M::models),
      field("sync_sources", &M::sync_sources).optional().omit_when_absent(),
      field("removed", &M::removed).optional().omit_when_absent(),
  };
};

template <>
struct RecordTraits<model_catalog::AddUserModelInput> {
  using M = model_catalog::AddUserModelInput;
  static constexpr std::string_view name = "AddUserModelInput";
  static constexpr auto fields = std::tuple{
      field("provider_id", &M::provider_id),
      field("model_id", &M::model_id),
      field("category", &M::category),
  };
};

template <>
struct RecordTraits<model_catalog::RemoveUserModelInput> {
  using M = model_catalog::RemoveUserModelInput;
  static constexpr std::string_view name = "RemoveUserModelInput";
  static constexpr auto fields = std::tuple{field("id", &M::id)};
};

template <>
struct RecordTraits<model_catalog::AddModelFromCatalogInput> {
  using M = model_catalog::AddModelFromCatalogInput;
  static constexpr std::string_view name = "AddModelFromCatalogInput";
  // api_key alone is marked optional, matching the one std::optional member of the struct.
  static constexpr auto fields = std::tuple{
      field("provider_id", &M::provider_id),
      field("model_id", &M::model_id),
      field("category", &M::category),
      field("api_key", &M::api_key).optional(),
  };
};

template <>
struct RecordTraits<model_catalog::AddModelFromCatalogResult> {
  using M = model_catalog::AddModelFromCatalogResult;
  static constexpr std::string_view name = "AddModelFromCatalogResult";
  static constexpr auto fields = std::tuple{
      field("model", &M::model),
      field("provider_created", &M::provider_created),
      field("key_stored", &M::key_stored),
  };
};

template <>
struct RecordTraits<model_catalog::SetModelOverrideInput> {
  using M = model_catalog::SetModelOverrideInput;
  static constexpr std::string_view name = "SetModelOverrideInput";
  // The key "_present" differs from its member `present`, so a search for one does not find the
  // other.
  static constexpr auto fields = std::tuple{
      field("provider_id", &M::provider_id),
      field("model_id", &M::model_id),
      field("context_window", &M::context_window).optional(),
      field("max_output_tokens", &M::max_output_tokens).optional(),
      field("_present", &M::present).optional(),
  };
};

template <>
struct RecordTraits<model_catalog::ResetModelOverrideInput> {
  using M = model_catalog::ResetModelOverrideInput;
  static constexpr std::string_view name = "ResetModelOverrideInput";
  static constexpr auto fields = std::tuple{
      field("provider_id", &M::provider_id),
      field("model_id", &M::model_id),
  };
};

template <>
struct RecordTraits<model_catalog::SetComputeChoiceInput> {
  using M = model_catalog::SetComputeChoiceInput;
  static constexpr std::string_view name = "SetComputeChoiceInput";
  // model_id carries array_required as well as optional, as last_synced_at does in SyncState; the
  // other optional fields in these records do not.
  static constexpr auto fields = std::tuple{
      field("model_id", &M::model_id).optional().array_required(),
      field("choice", &M::choice),
  };
};

template <>
struct RecordTraits<model_catalog::ModelParamsInfo> {
  using M = model_catalog::ModelParamsInfo;
  static constexpr std::string_view name = "ModelParamsInfo";
  static constexpr auto fields = std::tuple{
      field("provider_id", &M::provider_id),
      field("model_id", &M::model_id),
      field("catalog_context_window", &M::catalog_context_window).optional(),
      field("catalog_max_output_tokens", &M::catalog_max_output_tokens).optional(),
      field("override_entry", &M::override_entry).optional(),
  };
};

template <>
struct RecordTraits<model_catalog::ComputeModelChoiceRow> {
  using M = model_catalog::ComputeModelChoiceRow;
  static constexpr std::string_view name = "ComputeModelChoiceRow";
  static constexpr auto fields = std::tuple{
      field("model_id", &M::model_id),
      field("choice", &M::choice),
      field("updated_at", &M::updated_at),
  };
};

// Declared ahead of ComputePreferenceInfo's traits, which use it for auto_bench; the same order
// holds for ComputeModelChoiceRow and per_model.
template <>
struct RecordTraits<model_catalog::AutoBenchInfo> {
  using M = model_catalog::AutoBenchInfo;
  static constexpr std::string_view name = "AutoBenchInfo";
  static constexpr auto fields = std::tuple{
      field("cpu_tps", &M::cpu_tps),
      field("gpu_tps", &M::gpu_tps).optional(),
      field("picked", &M::picked),
      field("measured_at", &M::measured_at),
  };
};

template <>
struct RecordTraits<model_catalog::ComputePreferenceInfo> {
  using M = model_catalog::ComputePreferenceInfo;
  static constexpr std::string_view name = "ComputePreferenceInfo";
  // Only auto_bench is marked optional. A member added to the struct stays out of the format until
  // it is listed here, and nothing fails to compile as a reminder.
  static constexpr auto fields = std::tuple{
      field("global", &M::global),
      field("per_model", &M::per_model),
      field("gpu", &M::gpu),
      field("auto_variant", &M::auto_variant),
      field("auto_bench", &M::auto_bench).optional(),
  };
};

}  // namespace quillmere::codec
