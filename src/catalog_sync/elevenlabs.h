// The ElevenLabs model list: GET /v1/models, first without a key and, only when that fails, once
// more with the user's key in "xi-api-key". Beside it, the five Scribe speech-to-text rows that
// the list does not carry; a full run adds them after a successful fetch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog_sync/fetch_http.h"
#include "catalog_sync/sync_run.h"
#include "codec/record.h"

namespace quillmere::catalog_sync::elevenlabs {

inline constexpr std::string_view kDefaultApiHost = "https://api.elevenlabs.io";

struct ElevenLanguage {
  std::string language_id;
  std::string name;
};

struct ElevenModel {
  std::string model_id;
  std::optional<std::string> name, description;
  bool can_do_text_to_speech = false, can_do_voice_conversion = false, can_use_style = false,
       can_use_speaker_boost = false, can_be_finetuned = false;
  std::vector<ElevenLanguage> languages;
  std::optional<std::uint32_t> max_characters_request_subscribed_user, maximum_text_length_per_request;
};

std::string eleven_category(const ElevenModel& model);
CatalogModel convert_eleven_model(ElevenModel model);
CatalogModel scribe_row(std::string model_id, std::string label, std::string description, bool realtime);
std::vector<CatalogModel> curated_scribe_rows();

// Errors: "ElevenLabs fetch: {e}" (the keyed request failed, or the public one failed and no key
// is configured), "ElevenLabs parse: {e}".
FetchResult fetch_models(const FetchContext& context, const FetchEndpoint& endpoint);

}  // namespace quillmere::catalog_sync::elevenlabs

namespace quillmere::codec {

template <>
struct RecordTraits<catalog_sync::elevenlabs::ElevenLanguage> {
  using M = catalog_sync::elevenlabs::ElevenLanguage;
  static constexpr std::string_view name = "ElevenLanguage";
  static constexpr auto fields = std::tuple{field("language_id", &M::language_id), field("name", &M::name)};
};

template <>
struct RecordTraits<catalog_sync::elevenlabs::ElevenModel> {
  using M = catalog_sync::elevenlabs::ElevenModel;
  static constexpr std::string_view name = "ElevenModel";
  static constexpr auto fields = std::tuple{
      field("model_id", &M::model_id),
      field("name", &M::name).optional(),
      field("description", &M::description).optional(),
      field("can_do_text_to_speech", &M::can_do_text_to_speech).defaulted(),
      field("can_do_voice_conversion", &M::can_do_voice_conversion).defaulted(),
      field("can_use_style", &M::can_use_style).defaulted(),
      field("can_use_speaker_boost", &M::can_use_speaker_boost).defaulted(),
      field("can_be_finetuned", &M::can_be_finetuned).defaulted(),
      field("languages", &M::languages).defaulted(),
      field("max_characters_request_subscribed_user", &M::max_characters_request_subscribed_user).optional(),
      field("maximum_text_length_per_request", &M::maximum_text_length_per_request).optional(),
  };
};

}  // namespace quillmere::codec
