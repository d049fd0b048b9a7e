/*
 * Turns ElevenLabs' model list into catalogue rows and builds a small hand-written set of
 * speech-to-text rows beside it. The fetch tries the public list first and asks again with the
 * stored key only when that request fails or answers with status 400 or higher. Either body goes
 * through the same decoding and row conversion, where a model's category is settled first because
 * modalities, capabilities and speech constraints follow from it. Nothing is kept between calls,
 * and errors travel back in the result.
 */
#include "catalog_sync/elevenlabs.h"

#include <fmt/format.h>

#include "catalog_sync/model_text.h"
#include "utils/log.h"

namespace quillmere::catalog_sync::elevenlabs {

namespace {

constexpr std::string_view kLogTarget = "quillmere_engine::model_catalog_sync::elevenlabs";

// Decoding is all or nothing: an unreadable body yields an error and no rows, while a readable
// empty list is a success with zero rows.
FetchResult convert_body(std::string_view body) {
  auto models = codec::decode_text<std::vector<ElevenModel>>(body);
  if (!models) return fail(fmt::format("ElevenLabs parse: {}", models.error()));
  FetchedModels out;
  for (auto& m : *models) out.rows.push_back(convert_eleven_model(std::move(m)));
  return out;
}

}  // namespace

// The declared abilities are tested before the id, so a model that can do both text-to-speech and
// voice conversion counts as "text-to-speech". Only without either flag do id fragments decide,
// first match winning: "scribe_v3" becomes "speech-to-text", and an id with no known fragment ends
// as "audio-other".
std::string eleven_category(const ElevenModel& m) {
  if (m.can_do_text_to_speech) return "text-to-speech";
  if (m.can_do_voice_conversion) return "speech-to-speech";
  const std::string id = lower_id(m.model_id);
  if (contains(id, "scribe")) return "speech-to-text";
  if (contains(id, "music")) return "music-generation";
  if (contains(id, "sound") || contains(id, "sfx")) return "sound-effects";
  if (contains(id, "ttv")) return "voice-design";
  return "audio-other";
}

CatalogModel convert_eleven_model(ElevenModel m) {
  CatalogModel row;
  row.provider_id = "elevenlabs";
  row.company = "ElevenLabs";
  row.label = m.name ? *m.name : m.model_id;
  // An absent or empty description leaves the row's field unset; a longer one is cut to 200
  // characters.
  if (m.description && !m.description->empty()) row.description = first_chars(*m.description, 200);
  row.category = eleven_category(m);
  if (row.category == "speech-to-text") {
    row.input_modalities = {"audio"};
    row.output_modalities = {"text"};
  } else {
    row.input_modalities = {"text"};
    row.output_modalities = {"audio"};
  }
  // The subscriber limit wins when both limits are present; with neither, the field stays unset.
  if (m.max_characters_request_subscribed_user) {
    row.max_output_tokens = *m.max_characters_request_subscribed_user;
  } else if (m.maximum_text_length_per_request) {
    row.max_output_tokens = *m.maximum_text_length_per_request;
  }
  if (row.category == "text-to-speech") {
    row.capabilities = {"tts"};
    model_catalog::TtsConstraints tts;
    tts.supports_speed = tts.supports_temperature = tts.supports_top_p = tts.supports_prompt =
        tts.supports_voice_cloning = false;
    tts.supports_language = !m.languages.empty();
    row.tts_constraints = std::move(tts);
  }
  row.status = model_catalog::default_active();
  // Moved last because the label fallback and the category both read m.model_id above.
  row.model_id = std::move(m.model_id);
  return row;
}

CatalogModel scribe_row(std::string model_id, std::string label, std::string description, bool realtime) {
  CatalogModel row;
  row.model_id = std::move(model_id);
  row.provider_id = "elevenlabs";
  row.company = "ElevenLabs";
  row.label = std::move(label);
  row.description = std::move(description);
  row.category = "speech-to-text";
  row.input_modalities = {"audio"};
  row.output_modalities = {"text"};
  // This word is what enrich_model later maps to a "realtime" capability entry for this provider.
  if (realtime) row.capabilities = {"realtime"};
  row.status = model_catalog::default_active();
  return row;
}

std::vector<CatalogModel> curated_scribe_rows() {
  return {
      scribe_row("scribe_v3", "Scribe v3",
                 "ElevenLabs' most accurate batch transcription. 90+ languages, diarization to 32 speakers, keyterms "
                 "and audio-event tagging.",
                 false),
      scribe_row("scribe_v2", "Scribe v2", "ElevenLabs' prior-generation batch transcription. Same API as Scribe v3.",
                 false),
      scribe_row("scribe_v2_medical", "Scribe v2 Medical",
                 "Clinical fine-tune of Scribe v2 for medical dictation. Batch API.", false),
      scribe_row("scribe_v3_live", "Scribe v3 Live",
                 "Realtime transcription with turn prediction: the end of a speech turn is detected from conversation "
                 "context. Multilingual, realtime diarization.",
                 true),
      scribe_row("scribe_v2_realtime", "Scribe v2 Realtime",
                 "Realtime transcription with VAD or manual commit. Prior-generation realtime model.", true),
  };
}

FetchResult fetch_models(const FetchContext& context, const FetchEndpoint& endpoint) {
  auto key = provider_key("elevenlabs");
  auto open = get_list(context, endpoint, "/v1/models", {}, "");
  std::string public_error;
  // A body that arrives but cannot be parsed is answered as a parse error here; it does not lead
  // to the keyed request.
  if (open && open->status < 400) return convert_body(open->body);
  if (!open) {
    public_error = open.error();
  } else {
    public_error = fmt::format("HTTP {}", open->status);
  }
  // A 401 is the one failure that passes without a warning, since it only means that the list
  // wants a key.
  if (!open || open->status != 401)
    utils::log_warn(kLogTarget, "ElevenLabs public fetch error: {} \u2014 falling back to authenticated fetch",
                    public_error);
  if (!key) {
    // Without a key nothing more can be asked: the failure is answered, so the provider's earlier
    // rows stay instead of being replaced by an empty list.
    utils::log_info(kLogTarget, "ElevenLabs sync: no API key configured and public fetch failed");
    return fail(fmt::format("ElevenLabs fetch: {} (no API key configured)", public_error));
  }
  // From here on the keyed request alone decides the outcome, and public_error no longer appears
  // in the answer.
  auto body = get_list_body(context, endpoint, "/v1/models", {{"xi-api-key", *key}}, *key);
  if (!body) return fail(fmt::format("ElevenLabs fetch: {}", body.error()));
  return convert_body(*body);
}

}  // namespace quillmere::catalog_sync::elevenlabs
