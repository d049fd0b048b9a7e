/*
 * Fetches the Mistral list and turns each entry into a catalogue row. Without a key fetch_models
 * fails before any request is sent, and a failed request or parse fails the whole fetch. Category,
 * modalities and capability words come from the entry's flags.
 */
#include "catalog_sync/mistral.h"

#include <fmt/format.h>


namespace quillmere::catalog_sync::mistral {

// The first match wins, so the order is the rule: a model with both audio_speech and vision is
// "text-to-speech", not "multimodal".
std::string mistral_category(const MistralCapabilities& c) {
  if (c.audio_speech) return "text-to-speech";
  if (c.audio_transcription) return "speech-to-text";
  if (c.completion_fim) return "code-generation";
  if (c.vision || c.ocr) return "multimodal";
  return "chat";
}

// Whole ids only, case included; any other id gives nothing and the row has no output limit.
std::optional<std::uint64_t> mistral_curated_max_output(std::string_view id) {
  if (id == "mistral-large-4-0" || id == "mistral-large-4") return 262144;
  if (id == "mistral-small-4-0-26-03" || id == "mistral-small-2603") return 209715;
  return std::nullopt;
}

CatalogModel convert_mistral_model(MistralModel model) {
  const auto& c = model.capabilities;
  CatalogModel row;
  row.provider_id = "mistral";
  row.company = std::move(model.owned_by);
  // The id is copied, not moved, as the lookup and model_id below still need it.
  row.label = model.name ? std::move(*model.name) : model.id;
  if (model.description && !model.description->empty()) row.description = first_chars(*model.description, 200);
  row.category = mistral_category(c);
  row.input_modalities = {"text"};
  if (c.vision) row.input_modalities.push_back("image");
  if (c.audio || c.audio_transcription) row.input_modalities.push_back("audio");
  row.output_modalities = {"text"};
  if (c.audio_speech) row.output_modalities.push_back("audio");
  row.context_window = model.max_context_length;
  row.max_output_tokens = mistral_curated_max_output(model.id);
  const std::pair<bool, const char*> words[] = {
      {c.completion_chat, "chat"},       {c.function_calling, "function_calling"},
      {c.reasoning, "reasoning"},        {c.completion_fim, "code"},
      {c.vision, "vision"},              {c.ocr, "ocr"},
      {c.audio, "audio"},                {c.audio_transcription, "audio_transcription"},
      {c.audio_speech, "audio_speech"},  {c.classification, "classification"},
      {c.moderation, "moderation"},      {c.fine_tuning, "fine_tuning"},
      {c.unified_resources, "unified_resources"},
  };
  // The words keep the order of the table.
  for (const auto& [set, word] : words)
    if (set) row.capabilities.emplace_back(word);
  // Added to every row; no flag of the answer stands behind it.
  row.capabilities.emplace_back("streaming");
  row.status = model_catalog::default_active();
  row.model_id = std::move(model.id);
  return row;
}

FetchResult fetch_models(const FetchContext& context, const FetchEndpoint& endpoint) {
  auto key = provider_key("mistral");
  if (!key) return fail("Mistral API key not configured");
  auto answer =
      get_record<MistralModelsResponse>(context, endpoint, "/v1/models", bearer_header(*key), *key, "Mistral");
  if (!answer) return fail(std::move(answer.error()));
  FetchedModels out;
  for (auto& m : answer->data) out.rows.push_back(convert_mistral_model(std::move(m)));
  return out;
}

}  // namespace quillmere::catalog_sync::mistral
