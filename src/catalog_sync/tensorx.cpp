/*
 * Turns the two TensorX answers into catalogue rows. fetch_models reads the model list and the
 * information list, joins them by model name, and lets classify choose which converter builds each
 * row or whether the model is skipped. The model list decides which rows exist and in what order;
 * the information list only adds detail, so its failure does not stop the run. The two audio
 * converters share audio_row for their common fields.
 */
#include "catalog_sync/tensorx.h"

#include <limits>
#include <map>

#include "catalog_sync/model_text.h"

namespace quillmere::catalog_sync::tensorx {

namespace {

// Creates an empty pricing record because both audio converters then write their price through
// row.pricing->. Modalities are left for the caller to set.
CatalogModel audio_row(std::string_view id, std::string description, std::string category) {
  CatalogModel row;
  row.model_id = std::string(id);
  row.provider_id = "tensorx";
  row.company = "TensorX";
  row.label = label_from_id(id);
  row.description = std::move(description);
  row.category = std::move(category);
  row.status = model_catalog::default_active();
  row.pricing = model_catalog::CatalogModelPricing{};
  return row;
}

}  // namespace

// A recognised mode wins over the id. A missing or unknown mode falls through to the id, where
// only "embedding" is looked for, so any other model counts as chat.
std::optional<std::string> classify(const std::optional<std::string>& mode, std::string_view id) {
  const std::string_view m = mode ? std::string_view(*mode) : std::string_view();
  if (m == "embedding") return std::nullopt;
  if (m == "audio_speech") return "text-to-speech";
  if (m == "audio_transcription") return "speech-to-text";
  if (m == "chat") return "chat";
  if (contains(id, "embedding")) return std::nullopt;
  return "chat";
}

// A missing price stays missing and does not become zero; 0.000003 per token comes out as about 3
// per million.
std::optional<double> per_1m(std::optional<double> per_token) {
  if (!per_token) return std::nullopt;
  return *per_token * 1000000.0;
}

// info may be null, which yields a text-only row with the two basic capabilities.
CatalogModel convert_chat_model(std::string_view id, const TensorXModelInfo* info) {
  CatalogModel row;
  row.model_id = std::string(id);
  row.provider_id = "tensorx";
  row.company = "TensorX";
  row.label = label_from_id(id);
  row.category = "chat";
  const bool vision = info && info->supports_vision.value_or(false);
  row.input_modalities = vision ? std::vector<std::string>{"text", "image"} : std::vector<std::string>{"text"};
  row.output_modalities = {"text"};
  row.capabilities = {"chat", "streaming"};
  row.status = model_catalog::default_active();
  // Returning here leaves pricing untouched, whereas a row with information gets a pricing record
  // even when all three prices are absent.
  if (!info) return row;
  // The window is input plus output: 128000 in and 8192 out give 136192. A missing output limit
  // adds 0, but without an input limit the window stays unset even if an output limit is known.
  if (info->max_input_tokens) {
    const std::uint64_t in = *info->max_input_tokens;
    const std::uint64_t out = info->max_output_tokens.value_or(0);
    // A sum past the 64-bit range is held at the largest value rather than wrapping.
    row.context_window = out > std::numeric_limits<std::uint64_t>::max() - in ? std::numeric_limits<std::uint64_t>::max()
                                                                               : in + out;
  }
  row.max_output_tokens = info->max_output_tokens;
  row.pricing = model_catalog::CatalogModelPricing{};
  row.pricing->input_per_1m_tokens = per_1m(info->input_cost_per_token);
  row.pricing->output_per_1m_tokens = per_1m(info->output_cost_per_token);
  row.pricing->cache_input_per_1m_tokens = per_1m(info->cache_read_input_token_cost);
  if (info->supports_reasoning.value_or(false)) row.capabilities.emplace_back("reasoning");
  if (info->supports_function_calling.value_or(false)) row.capabilities.emplace_back("function_calling");
  if (vision) row.capabilities.emplace_back("vision");
  return row;
}

CatalogModel convert_tts_model(std::string_view id) {
  auto row = audio_row(id, "TensorX hosted TTS (Chatterbox): 28 predefined English voices, mp3/wav/opus.",
                       "text-to-speech");
  row.input_modalities = {"text"};
  row.output_modalities = {"audio"};
  row.pricing->per_1m_chars = 5.0;
  return row;
}

CatalogModel convert_stt_model(std::string_view id) {
  auto row = audio_row(id, "TensorX hosted batch transcription (faster-whisper large-v3): 99 languages, 25 MB cap.",
                       "speech-to-text");
  row.input_modalities = {"audio"};
  row.output_modalities = {"text"};
  row.pricing->per_second = 0.0000667;
  return row;
}

// Built by the same converters as fetched audio rows, so both carry identical descriptions and
// prices. fetch_models does not add these rows itself.
std::vector<CatalogModel> curated_audio_rows() {
  return {convert_tts_model("chatterbox-turbo"), convert_stt_model("Systran/faster-whisper-large-v3")};
}

FetchResult fetch_models(const FetchContext& context, const FetchEndpoint& endpoint) {
  auto key = provider_key("tensorx");
  if (!key) return fail("TensorX API key not configured");
  const std::chrono::milliseconds limit = kTensorXRequestLimit;
  auto list = get_record<TensorXModelsResponse>(context, endpoint, "/v1/models", bearer_header(*key), *key, "TensorX",
                                                limit);
  if (!list) return fail(std::move(list.error()));
  std::map<std::string, TensorXModelInfo, std::less<>> info;
  if (auto answer = get_record<TensorXInfoResponse>(context, endpoint, "/v1/model/info", bearer_header(*key), *key,
                                                    "TensorX", limit)) {
    // If a model name appears twice, the later entry replaces the earlier one.
    for (auto& r : answer->data) info.insert_or_assign(std::move(r.model_name), std::move(r.model_info));
  }
  FetchedModels out;
  for (const auto& m : list->data) {
    auto it = info.find(m.id);
    // Points into the map, which must not be changed while the pointer is in use. A listed model
    // without an entry gets null and is classified by its id alone.
    const TensorXModelInfo* entry = it == info.end() ? nullptr : &it->second;
    auto kind = classify(entry ? entry->mode : std::nullopt, m.id);
    if (!kind) continue;
    if (*kind == "text-to-speech") {
      out.rows.push_back(convert_tts_model(m.id));
    } else if (*kind == "speech-to-text") {
      out.rows.push_back(convert_stt_model(m.id));
    } else {
      out.rows.push_back(convert_chat_model(m.id, entry));
    }
  }
  return out;
}

}  // namespace quillmere::catalog_sync::tensorx
