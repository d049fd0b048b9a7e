// The Mistral model list: GET /v1/models with the user's key, every listed model one row of
// provider "mistral", in the answer's order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog_sync/fetch_http.h"
#include "catalog_sync/sync_run.h"
#include "codec/record.h"

namespace quillmere::catalog_sync::mistral {

// Scheme and host only; fetch_models passes the path separately.
inline constexpr std::string_view kDefaultApiHost = "https://api.mistral.ai";

// Several flags may be set at once. mistral_category reduces them to one category, while
// convert_mistral_model lists a word for each flag that is set.
struct MistralCapabilities {
  bool completion_chat = false, function_calling = false, reasoning = false, completion_fim = false, vision = false,
       ocr = false, audio = false, audio_transcription = false, audio_speech = false, classification = false,
       moderation = false, fine_tuning = false, unified_resources = false;
};

// Only the id must be present. A missing name is replaced by the id as label, and a missing or
// empty description leaves the row without one.
struct MistralModel {
  std::string id;
  std::optional<std::string> name, description, owned_by;
  // Copied to the row's context_window as it is; when absent there is no curated value to fall
  // back on.
  std::optional<std::uint64_t> max_context_length;
  MistralCapabilities capabilities;
};

struct MistralModelsResponse {
  std::vector<MistralModel> data;
};

// One category by fixed precedence, "chat" when no deciding flag is set.
std::string mistral_category(const MistralCapabilities& caps);
std::optional<std::uint64_t> mistral_curated_max_output(std::string_view model_id);
// Takes the model by value and moves its texts into the row. Each model yields a row; none is
// dropped.
CatalogModel convert_mistral_model(MistralModel model);

// Errors: "Mistral API key not configured", "Mistral fetch: {e}", "Mistral parse: {e}".
FetchResult fetch_models(const FetchContext& context, const FetchEndpoint& endpoint);

}  // namespace quillmere::catalog_sync::mistral

namespace quillmere::codec {

// Each flag is defaulted, so a key the answer leaves out reads as false and does not fail the
// parse.
template <>
struct RecordTraits<catalog_sync::mistral::MistralCapabilities> {
  using M = catalog_sync::mistral::MistralCapabilities;
  static constexpr std::string_view name = "MistralCapabilities";
  static constexpr auto fields = std::tuple{
      field("completion_chat", &M::completion_chat).defaulted(),
      field("function_calling", &M::function_calling).defaulted(),
      field("reasoning", &M::reasoning).defaulted(),
      field("completion_fim", &M::completion_fim).defaulted(),
      field("vision", &M::vision).defaulted(),
      field("ocr", &M::ocr).defaulted(),
      field("audio", &M::audio).defaulted(),
      field("audio_transcription", &M::audio_transcription).defaulted(),
      field("audio_speech", &M::audio_speech).defaulted(),
      field("classification", &M::classification).defaulted(),
      field("moderation", &M::moderation).defaulted(),
      field("fine_tuning", &M::fine_tuning).defaulted(),
      field("unified_resources", &M::unified_resources).defaulted(),
  };
};

// An entry of just {"id": "x"} is therefore accepted: with all flags false it becomes a "chat" row
// labelled "x", text in and text out, whose only capability is "streaming".
template <>
struct RecordTraits<catalog_sync::mistral::MistralModel> {
  using M = catalog_sync::mistral::MistralModel;
  static constexpr std::string_view name = "MistralModel";
  static constexpr auto fields = std::tuple{
      field("id", &M::id),
      field("name", &M::name).optional(),
      field("description", &M::description).optional(),
      field("owned_by", &M::owned_by).optional(),
      field("max_context_length", &M::max_context_length).optional(),
      field("capabilities", &M::capabilities).defaulted(),
  };
};

// "data" is required: an answer without it is a parse error, while an empty list is a success with
// no rows.
template <>
struct RecordTraits<catalog_sync::mistral::MistralModelsResponse> {
  using M = catalog_sync::mistral::MistralModelsResponse;
  static constexpr std::string_view name = "MistralModelsResponse";
  static constexpr auto fields = std::tuple{field("data", &M::data)};
};

}  // namespace quillmere::codec
