/*
 * Fetches the provider's model list and turns each entry into a catalogue row. fetch_models gets
 * the key, requests the list and passes each entry to convert_deepseek_model, which derives from
 * the id what the list does not give. The first error ends the fetch without rows.
 */
#include "catalog_sync/deepseek.h"

#include <fmt/format.h>

#include "catalog_sync/model_text.h"
#include "utils/text.h"

namespace quillmere::catalog_sync::deepseek {

// Ids must match exactly. An unlisted id gets nothing, and its row is then left without limits and
// pricing instead of carrying guessed ones.
std::optional<DeepSeekMeta> deepseek_meta(std::string_view id) {
  if (id == "deepseek-v4-pro") return DeepSeekMeta{1000000, 393216, 0.55, 2.19};
  if (id == "deepseek-flash" || id == "deepseek-v4-flash") return DeepSeekMeta{1000000, 393216, 0.27, 1.1};
  return std::nullopt;
}

bool deepseek_is_multimodal(std::string_view id) {
  // No non-ASCII character lowers to a letter of these two words, so ASCII lowering decides alike.
  const std::string lower = utils::ascii_lowercase(id);
  return lower.find("flash") != std::string::npos || lower.find("vision") != std::string::npos;
}

CatalogModel convert_deepseek_model(DeepSeekModel model) {
  // For "deepseek-flash" this is true: the row becomes "multimodal", takes text and image, and
  // gains "vision". "deepseek-v4-pro" contains neither word and stays "chat" with text alone.
  const bool multimodal = deepseek_is_multimodal(model.id);
  CatalogModel row;
  row.provider_id = "deepseek";
  row.company = "DeepSeek";
  row.label = label_from_id(model.id);
  row.category = multimodal ? "multimodal" : "chat";
  row.input_modalities = multimodal ? std::vector<std::string>{"text", "image"} : std::vector<std::string>{"text"};
  row.output_modalities = {"text"};
  if (auto meta = deepseek_meta(model.id)) {
    row.context_window = meta->context_window;
    row.max_output_tokens = meta->max_output_tokens;
    row.pricing = model_catalog::CatalogModelPricing{};
    row.pricing->input_per_1m_tokens = meta->input_per_1m;
    row.pricing->output_per_1m_tokens = meta->output_per_1m;
  }
  row.capabilities = {"chat", "reasoning", "streaming"};
  if (multimodal) row.capabilities.emplace_back("vision");
  row.status = model_catalog::default_active();
  row.released_at = ts_from_unix(model.created);
  // The id is moved out last, because the label and the table lookup above still read it.
  row.model_id = std::move(model.id);
  return row;
}

FetchResult fetch_models(const FetchContext& context, const FetchEndpoint& endpoint) {
  auto key = provider_key("deepseek");
  if (!key) return fail("DeepSeek API key not configured");
  auto answer = get_record<IdListResponse>(context, endpoint, "/v1/models", bearer_header(*key), *key, "DeepSeek");
  if (!answer) return fail(std::move(answer.error()));
  FetchedModels out;
  for (auto& m : answer->data) out.rows.push_back(convert_deepseek_model(std::move(m)));
  return out;
}

}  // namespace quillmere::catalog_sync::deepseek
