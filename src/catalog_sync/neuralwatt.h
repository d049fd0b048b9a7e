// The NeuralWatt model list: GET /v1/models without a key; the list carries capability flags,
// reasoning settings and token limits, and the id gives category, company and label. With a key
// stored, the account's energy totals (GET /v1/usage/energy) are written to the log and nowhere
// else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog_sync/fetch_http.h"
#include "catalog_sync/sync_run.h"
#include "codec/record.h"

namespace quillmere::catalog_sync::neuralwatt {

// The host for both requests, the model list and the energy totals.
inline constexpr std::string_view kDefaultApiHost = "https://api.neuralwatt.com";

// Optional so that an absent flag can be decoded; convert_nw_model treats absent and false alike.
struct NwCapabilities {
  std::optional<bool> tools, vision, reasoning, json_mode;
};
// Each limit, when present, wins over the curated table, and max_context_length also wins over the
// model's own max_model_len.
struct NwLimits {
  std::optional<std::uint64_t> max_context_length, max_output_tokens;
};
// Passed on to the row's reasoning_metadata unchanged. This is separate from the `reasoning` flag
// of NwCapabilities, which only adds the capability word: either may be present without the other.
struct NwReasoning {
  std::vector<std::string> supported_efforts;
  std::optional<std::string> default_effort;
  bool default_enabled = false;
  std::vector<std::string> accepted_efforts;
  bool mandatory = false;
};
// The groups are optional one by one, so an entry with limits but no capabilities still gets its
// limits.
struct NwMetadata {
  std::optional<NwCapabilities> capabilities;
  std::optional<NwReasoning> reasoning;
  std::optional<NwLimits> limits;
};
// Only the id is required. An entry that has nothing else still becomes a row, with the curated
// limits if its id matches a table.
struct NwModel {
  std::string id;
  // Turned into the row's released_at by ts_from_unix.
  std::optional<std::uint64_t> created;
  // Decoded but not used for the row, whose company comes from the id.
  std::optional<std::string> owned_by;
  std::optional<NwMetadata> metadata;
  // The second choice for the context window, after the metadata's max_context_length and before
  // the curated table.
  std::optional<std::uint64_t> max_model_len;
};
struct NwModelsResponse {
  std::vector<NwModel> data;
};

// Kept as text and printed as received; neither end is parsed as a date.
struct NwEnergyPeriod {
  std::string start, end;
};
// Both energy figures are taken from the answer; neither is computed from the other.
struct NwEnergyTotals {
  std::uint64_t requests = 0;
  double energy_kwh = 0, energy_joules = 0;
};
struct NwEnergyResponse {
  NwEnergyPeriod period;
  NwEnergyTotals totals;
};

// Looks only at the id, never at the capability flags: "code-generation" or "chat".
std::string classify_nw(std::string_view model_id);
std::string nw_company(std::string_view model_id);
// This and the next match by prefix without regard to case, and give nothing for an unknown id,
// which leaves the row's limit empty.
std::optional<std::uint64_t> nw_curated_context_window(std::string_view model_id);
std::optional<std::uint64_t> nw_curated_max_output(std::string_view model_id);
// Nothing for an entry with an empty id.
std::optional<CatalogModel> convert_nw_model(NwModel model);
// The info line the energy totals are logged as.
std::string energy_line(const NwEnergyResponse& energy);

// Errors: "NeuralWatt fetch: {e}", "NeuralWatt parse: {e}". The energy report never changes the
// result.
FetchResult fetch_models(const FetchContext& context, const FetchEndpoint& endpoint);

}  // namespace quillmere::catalog_sync::neuralwatt

namespace quillmere::codec {

// A missing flag is accepted here and read as false during conversion.
template <>
struct RecordTraits<catalog_sync::neuralwatt::NwCapabilities> {
  using M = catalog_sync::neuralwatt::NwCapabilities;
  static constexpr std::string_view name = "NwCapabilities";
  static constexpr auto fields =
      std::tuple{field("tools", &M::tools).optional(), field("vision", &M::vision).optional(),
                 field("reasoning", &M::reasoning).optional(), field("json_mode", &M::json_mode).optional()};
};

template <>
struct RecordTraits<catalog_sync::neuralwatt::NwLimits> {
  using M = catalog_sync::neuralwatt::NwLimits;
  static constexpr std::string_view name = "NwLimits";
  static constexpr auto fields = std::tuple{field("max_context_length", &M::max_context_length).optional(),
                                            field("max_output_tokens", &M::max_output_tokens).optional()};
};

// The lists and both booleans are defaulted: a key left out gives an empty list or false. Only
// default_effort keeps the difference between absent and present.
template <>
struct RecordTraits<catalog_sync::neuralwatt::NwReasoning> {
  using M = catalog_sync::neuralwatt::NwReasoning;
  static constexpr std::string_view name = "NwReasoning";
  static constexpr auto fields = std::tuple{
      field("supported_efforts", &M::supported_efforts).defaulted(),
      field("default_effort", &M::default_effort).optional(),
      field("default_enabled", &M::default_enabled).defaulted(),
      field("accepted_efforts", &M::accepted_efforts).defaulted(),
      field("mandatory", &M::mandatory).defaulted(),
  };
};

template <>
struct RecordTraits<catalog_sync::neuralwatt::NwMetadata> {
  using M = catalog_sync::neuralwatt::NwMetadata;
  static constexpr std::string_view name = "NwMetadata";
  static constexpr auto fields =
      std::tuple{field("capabilities", &M::capabilities).optional(), field("reasoning", &M::reasoning).optional(),
                 field("limits", &M::limits).optional()};
};

// An entry without "id" fails the parse of the whole list, whereas an empty id passes here and is
// dropped by convert_nw_model.
template <>
struct RecordTraits<catalog_sync::neuralwatt::NwModel> {
  using M = catalog_sync::neuralwatt::NwModel;
  static constexpr std::string_view name = "NwModel";
  static constexpr auto fields = std::tuple{
      field("id", &M::id),
      field("created", &M::created).optional(),
      field("owned_by", &M::owned_by).optional(),
      field("metadata", &M::metadata).optional(),
      field("max_model_len", &M::max_model_len).optional(),
  };
};

// "data" has no default, so an answer without it is a parse error and not an empty list.
template <>
struct RecordTraits<catalog_sync::neuralwatt::NwModelsResponse> {
  using M = catalog_sync::neuralwatt::NwModelsResponse;
  static constexpr std::string_view name = "NwModelsResponse";
  static constexpr auto fields = std::tuple{field("data", &M::data)};
};

// Both ends are required, as are the totals below; an energy answer lacking one of them ends as a
// logged warning, with the model rows untouched.
template <>
struct RecordTraits<catalog_sync::neuralwatt::NwEnergyPeriod> {
  using M = catalog_sync::neuralwatt::NwEnergyPeriod;
  static constexpr std::string_view name = "NwEnergyPeriod";
  static constexpr auto fields = std::tuple{field("start", &M::start), field("end", &M::end)};
};

template <>
struct RecordTraits<catalog_sync::neuralwatt::NwEnergyTotals> {
  using M = catalog_sync::neuralwatt::NwEnergyTotals;
  static constexpr std::string_view name = "NwEnergyTotals";
  static constexpr auto fields = std::tuple{field("requests", &M::requests), field("energy_kwh", &M::energy_kwh),
                                            field("energy_joules", &M::energy_joules)};
};

// Both parts are required, so energy_line can print them without checking for absent values.
template <>
struct RecordTraits<catalog_sync::neuralwatt::NwEnergyResponse> {
  using M = catalog_sync::neuralwatt::NwEnergyResponse;
  static constexpr std::string_view name = "NwEnergyResponse";
  static constexpr auto fields = std::tuple{field("period", &M::period), field("totals", &M::totals)};
};

}  // namespace quillmere::codec
