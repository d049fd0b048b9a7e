/*
 * Builds catalogue rows from a list that carries little beyond ids. fetch_models requests the list
 * and hands each entry to convert_zai_model, which derives the category from the id and then the
 * modalities from the category. Limits come from a separate test on the id. A missing key or a
 * failed request ends the fetch with an error; there is no partial answer.
 */
#include "catalog_sync/z_ai.h"

#include <array>

#include "catalog_sync/model_text.h"

namespace quillmere::catalog_sync::z_ai {

std::string zai_category(std::string_view id) {
  struct Rule {
    std::vector<std::string_view> patterns;
    std::string_view category;
  };
  // Rules are tried from top to bottom and the first pattern found anywhere in the lower-cased id
  // wins, so a new pattern that overlaps an older one must be placed with care. Being static, the
  // table and its vectors are built once.
  static const std::array<Rule, 7> kRules = {{
      {{"glm-5v", "glm-5.3", "glm-4.6v", "glm-4.5v", "glm-4v"}, "multimodal"},
      {{"glm-image"}, "text-to-image"},
      {{"cogview"}, "text-to-image"},
      {{"cogvideox"}, "text-to-video"},
      {{"vidu"}, "text-to-video"},
      {{"glm-asr"}, "speech-to-text"},
      {{"glm-ocr"}, "vision"},
  }};
  const std::string lower = lower_id(id);
  for (const auto& rule : kRules)
    for (auto pattern : rule.patterns)
      if (contains(lower, pattern)) return std::string(rule.category);
  // An id that matches no rule, such as "glm-4.5", is plain chat.
  return "chat";
}

std::pair<std::vector<std::string>, std::vector<std::string>> zai_modalities(std::string_view category) {
  if (category == "multimodal") return {{"text", "image"}, {"text"}};
  if (category == "text-to-image") return {{"text"}, {"image"}};
  if (category == "text-to-video") return {{"text"}, {"video"}};
  if (category == "speech-to-text") return {{"audio"}, {"text"}};
  if (category == "vision") return {{"image"}, {"text"}};
  // Chat and any unknown category are text in, text out.
  return {{"text"}, {"text"}};
}

// Unlike the category rules, this matches only at the start of the id, in any letter case. Other
// ids leave the limit unset.
std::optional<std::uint64_t> zai_curated_context_window(std::string_view id) {
  if (lower_id(id).starts_with("glm-5.3")) return 1000000;
  return std::nullopt;
}

std::optional<std::uint64_t> zai_curated_max_output(std::string_view id) {
  if (lower_id(id).starts_with("glm-5.3")) return 131072;
  return std::nullopt;
}

CatalogModel convert_zai_model(IdListedModel model) {
  CatalogModel row;
  row.provider_id = "z-ai";
  row.company = "ZhipuAI";
  row.label = label_from_id(model.id);
  row.category = zai_category(model.id);
  // Needs row.category, so it must follow the line that sets it.
  std::tie(row.input_modalities, row.output_modalities) = zai_modalities(row.category);
  row.context_window = zai_curated_context_window(model.id);
  row.max_output_tokens = zai_curated_max_output(model.id);
  row.capabilities = {"chat", "streaming"};
  if (row.category == "multimodal") row.capabilities.emplace_back("vision");
  row.status = model_catalog::default_active();
  row.released_at = ts_from_unix(model.created);
  // The id is moved only after every helper above has read it.
  row.model_id = std::move(model.id);
  return row;
}

FetchResult fetch_models(const FetchContext& context, const FetchEndpoint& endpoint) {
  auto key = provider_key("z-ai");
  if (!key) return fail("Z.AI API key not configured");
  auto answer = get_record<IdListResponse>(context, endpoint, "/api/paas/v4/models", bearer_header(*key), *key, "Z.AI");
  if (!answer) return fail(std::move(answer.error()));
  FetchedModels out;
  for (auto& m : answer->data) out.rows.push_back(convert_zai_model(std::move(m)));
  return out;
}

}  // namespace quillmere::catalog_sync::z_ai
