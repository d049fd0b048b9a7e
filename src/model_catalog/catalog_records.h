// The catalogue document: providers, categories and model rows with their prices, capability
// claims, reasoning controls and speech constraints, declared once on the shared codec.
//
// Reading is strict as to values and lenient as to form: unknown keys are skipped (and gone after
// the next write), a key given twice or a missing required key rejects the whole document, and
// every record is also read from a JSON array of its values in key order. A rejected document
// yields no catalogue at all, never a partial one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/record.h"
#include "utils/result.h"

namespace quillmere::model_catalog {

struct CatalogVoice {
  std::string voice_id;
  std::string name;
};

// Prices in US dollars, each per the unit in its name; absent means "not known", 0 is a price.
struct CatalogModelPricing {
  std::optional<double> input_per_1m_tokens;
  std::optional<double> output_per_1m_tokens;
  std::optional<double> cache_input_per_1m_tokens;
  std::optional<double> per_image;
  std::optional<double> per_minute;
  std::optional<double> per_1m_chars;
  std::optional<double> per_1k_chars;
  std::optional<double> per_1k_searches;
  std::optional<double> per_second;
};

struct CatalogCapabilityEntry {
  std::string capability;
  std::string source;  // "api", "docs" or "override"
  bool verified = false;
  std::optional<bool> value;
};

struct ReasoningMetadata {
  std::vector<std::string> supported_efforts;
  std::optional<std::string> default_effort;
  bool default_enabled = false;
  std::vector<std::string> accepted_efforts;
  bool mandatory = false;
};

struct TtsConstraints {
  std::optional<bool> supports_speed;
  std::optional<bool> supports_temperature;
  std::optional<bool> supports_top_p;
  std::optional<bool> supports_prompt;
  std::optional<bool> supports_language;
  std::optional<bool> supports_voice_cloning;
  std::vector<CatalogVoice> voices;
};

// The default of a row's `status`.
std::string default_active();

// One model as one provider offers it; identified by (provider_id, model_id), byte for byte.
struct CatalogModel {
  std::string model_id;
  std::string provider_id;
  std::optional<std::string> company;
  std::string label;
  std::optional<std::string> description;
  std::string category;
  std::vector<std::string> input_modalities;
  std::vector<std::string> output_modalities;
  std::optional<std::uint64_t> context_window;
  std::optional<std::uint64_t> max_output_tokens;
  std::optional<CatalogModelPricing> pricing;
  std::vector<std::string> capabilities;
  std::string status;  // "active" for every row the system builds; read as that when missing
  std::optional<std::string> released_at;
  std::optional<TtsConstraints> tts_constraints;
  std::optional<std::string> privacy;
  std::optional<std::string> default_reasoning_effort;
  std::vector<CatalogCapabilityEntry> capability_entries;
  std::optional<ReasoningMetadata> reasoning_metadata;
  std::optional<std::string> icon;
};

struct CatalogProvider {
  std::string label;
  std::string website;
  std::string type;  // "api" or "local"
  std::string base_url;
  std::string key_scope;
};

struct CatalogCategory {
  std::string label;
  std::string description;
  std::string icon;
};

struct ModelCatalog {
  std::string catalog_version;
  std::string updated_at;
  std::map<std::string, CatalogProvider> providers;
  std::map<std::string, CatalogCategory> categories;
  std::vector<CatalogModel> models;
};

// A whole document text as a catalogue, or the reader's error (naming the key and the place).
Result<ModelCatalog> parse_catalog(std::string_view text);
// Compact JSON (the cache) and two-space indented JSON (the resource copy).
std::string write_catalog_compact(const ModelCatalog& catalog);
std::string write_catalog_pretty(const ModelCatalog& catalog);

// Whether a row supports voice cloning: its speech constraints say so, true.
bool supports_voice_cloning(const CatalogModel& row);

}  // namespace quillmere::model_catalog

namespace quillmere::codec {

template <>
struct RecordTraits<model_catalog::CatalogVoice> {
  using M = model_catalog::CatalogVoice;
  static constexpr std::string_view name = "CatalogVoice";
  static constexpr auto fields = std::tuple{
      field("voice_id", &M::voice_id),
      field("name", &M::name),
  };
};

template <>
struct RecordTraits<model_catalog::CatalogModelPricing> {
  using M = model_catalog::CatalogModelPricing;
  static constexpr std::string_view name = "CatalogModelPricing";
  // Every price is optional, yet the array form holds all nine positions.
  static constexpr auto fields = std::tuple{
      field("input_per_1m_tokens", &M::input_per_1m_tokens).optional().omit_when_absent().array_required(),
      field("output_per_1m_tokens", &M::output_per_1m_tokens).optional().omit_when_absent().array_required(),
      field("cache_input_per_1m_tokens", &M::cache_input_per_1m_tokens).optional().omit_when_absent().array_required(),
      field("per_image", &M::per_image).optional().omit_when_absent().array_required(),
      field("per_minute", &M::per_minute).optional().omit_when_absent().array_required(),
      field("per_1m_chars", &M::per_1m_chars).optional().omit_when_absent().array_required(),
      field("per_1k_chars", &M::per_1k_chars).optional().omit_when_absent().array_required(),
      field("per_1k_searches", &M::per_1k_searches).optional().omit_when_absent().array_required(),
      field("per_second", &M::per_second).optional().omit_when_absent().array_required(),
  };
};

template <>
struct RecordTraits<model_catalog::CatalogCapabilityEntry> {
  using M = model_catalog::CatalogCapabilityEntry;
  static constexpr std::string_view name = "CatalogCapabilityEntry";
  static constexpr auto fields = std::tuple{
      field("capability", &M::capability),
      field("source", &M::source),
      field("verified", &M::verified),
      field("value", &M::value).optional().omit_when_absent(),
  };
};

template <>
struct RecordTraits<model_catalog::ReasoningMetadata> {
  using M = model_catalog::ReasoningMetadata;
  static constexpr std::string_view name = "ReasoningMetadata";
  static constexpr auto fields = std::tuple{
      field("supported_efforts", &M::supported_efforts).defaulted(),
      field("default_effort", &M::default_effort).optional().omit_when_absent(),
      field("default_enabled", &M::default_enabled).defaulted(),
      field("accepted_efforts", &M::accepted_efforts)
          .defaulted()
          .omit_if([](const std::vector<std::string>& v) { return v.empty(); }),
      field("mandatory", &M::mandatory).defaulted().omit_when_false(),
  };
};

template <>
struct RecordTraits<model_catalog::TtsConstraints> {
  using M = model_catalog::TtsConstraints;
  static constexpr std::string_view name = "TtsConstraints";
  static constexpr auto fields = std::tuple{
      field("supports_speed", &M::supports_speed).optional().omit_when_absent().array_required(),
      field("supports_temperature", &M::supports_temperature).optional().omit_when_absent().array_required(),
      field("supports_top_p", &M::supports_top_p).optional().omit_when_absent().array_required(),
      field("supports_prompt", &M::supports_prompt).optional().omit_when_absent().array_required(),
      field("supports_language", &M::supports_language).optional().omit_when_absent().array_required(),
      field("supports_voice_cloning", &M::supports_voice_cloning).optional().omit_when_absent().array_required(),
      field("voices", &M::voices)
          .defaulted()
          .omit_if([](const std::vector<model_catalog::CatalogVoice>& v) { return v.empty(); }),
  };
};

template <>
struct RecordTraits<model_catalog::CatalogModel> {
  using M = model_catalog::CatalogModel;
  static constexpr std::string_view name = "CatalogModel";
  // The array form holds at least the values up to `released_at`.
  static constexpr auto fields = std::tuple{
      field("model_id", &M::model_id),
      field("provider_id", &M::provider_id),
      field("company", &M::company).optional().array_required(),
      field("label", &M::label),
      field("description", &M::description).optional().array_required(),
      field("category", &M::category),
      field("input_modalities", &M::input_modalities).defaulted().array_required(),
      field("output_modalities", &M::output_modalities).defaulted().array_required(),
      field("context_window", &M::context_window).optional().omit_when_absent().array_required(),
      field("max_output_tokens", &M::max_output_tokens).optional().omit_when_absent().array_required(),
      field("pricing", &M::pricing).optional().omit_when_absent().array_required(),
      field("capabilities", &M::capabilities).defaulted().array_required(),
      field("status", &M::status).defaulted(model_catalog::default_active).array_required(),
      field("released_at", &M::released_at).optional().omit_when_absent().array_required(),
      field("tts_constraints", &M::tts_constraints).optional().omit_when_absent(),
      field("privacy", &M::privacy).optional().omit_when_absent(),
      field("default_reasoning_effort", &M::default_reasoning_effort).optional().omit_when_absent(),
      field("capability_entries", &M::capability_entries)
          .defaulted()
          .omit_if([](const std::vector<model_catalog::CatalogCapabilityEntry>& v) { return v.empty(); }),
      field("reasoning_metadata", &M::reasoning_metadata).optional().omit_when_absent(),
      field("icon", &M::icon).optional().omit_when_absent(),
  };
};

template <>
struct RecordTraits<model_catalog::CatalogProvider> {
  using M = model_catalog::CatalogProvider;
  static constexpr std::string_view name = "CatalogProvider";
  static constexpr auto fields = std::tuple{
      field("label", &M::label),   field("website", &M::website),     field("type", &M::type),
      field("base_url", &M::base_url), field("key_scope", &M::key_scope),
  };
};

template <>
struct RecordTraits<model_catalog::CatalogCategory> {
  using M = model_catalog::CatalogCategory;
  static constexpr std::string_view name = "CatalogCategory";
  static constexpr auto fields = std::tuple{
      field("label", &M::label),
      field("description", &M::description),
      field("icon", &M::icon),
  };
};

template <>
struct RecordTraits<model_catalog::ModelCatalog> {
  using M = model_catalog::ModelCatalog;
  static constexpr std::string_view name = "ModelCatalog";
  static constexpr auto fields = std::tuple{
      field("catalog_version", &M::catalog_version), field("updated_at", &M::updated_at),
      field("providers", &M::providers),             field("categories", &M::categories),
      field("models", &M::models),
  };
};

}  // namespace quillmere::codec
