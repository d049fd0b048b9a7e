#include "catalog_sync/deepseek.h"

#include <fmt/format.h>

#include "codec/codec.h"
#include "providers/api_keys.h"
#include "utils/text.h"

namespace quillmere::catalog_sync::deepseek {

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

std::string deepseek_label(std::string_view id) {
  if (auto slash = id.rfind('/'); slash != std::string_view::npos) id.remove_prefix(slash + 1);
  std::string out;
  bool at_word_start = true;
  for (char ch : id) {
    const bool space = ch == '-' || ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
    if (space) {
      at_word_start = true;
      continue;
    }
    if (at_word_start && !out.empty()) out += ' ';
    out += at_word_start && ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
    at_word_start = false;
  }
  return out;
}

CatalogModel convert_deepseek_model(DeepSeekModel model) {
  const bool multimodal = deepseek_is_multimodal(model.id);
  CatalogModel row;
  row.provider_id = "deepseek";
  row.company = "DeepSeek";
  row.label = deepseek_label(model.id);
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
  row.model_id = std::move(model.id);
  return row;
}

FetchResult fetch_models(const FetchContext& context, const FetchEndpoint& endpoint) {
  auto key = providers::get_provider_api_key_from_store("deepseek");
  if (!key) return fail("DeepSeek API key not configured");
  auto body = get_list_body(context, endpoint, "/v1/models", {{"Authorization", fmt::format("Bearer {}", *key)}}, *key);
  if (!body) return fail(fmt::format("DeepSeek fetch: {}", body.error()));
  auto answer = codec::decode_text<DeepSeekModelsResponse>(*body);
  if (!answer) return fail(fmt::format("DeepSeek parse: {}", answer.error()));
  FetchedModels out;
  for (auto& m : answer->data) out.rows.push_back(convert_deepseek_model(std::move(m)));
  return out;
}

}  // namespace quillmere::catalog_sync::deepseek
