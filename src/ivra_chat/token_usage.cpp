/*
 * Prices a turn's token counts from per-million rates, giving no cost rather than a partial one.
 */
#include "ivra_chat/token_usage.h"

namespace quillmere::ivra_chat {

std::optional<EstimatedCost> estimate_cost(const std::optional<TokenUsage>& usage,
                                           const std::optional<TokenPrices>& prices) {
  // A price of 0 counts as known and gives a zero cost; only an absent one ends here.
  if (!usage || !prices || !prices->input_per_1m_tokens || !prices->output_per_1m_tokens) return std::nullopt;
  EstimatedCost cost;
  // 3,000 prompt tokens at 2.0 per million cost 0.006.
  cost.input_cost = static_cast<double>(usage->prompt_tokens) * *prices->input_per_1m_tokens / 1'000'000.0;
  cost.output_cost = static_cast<double>(usage->completion_tokens) * *prices->output_per_1m_tokens / 1'000'000.0;
  cost.total_cost = cost.input_cost + cost.output_cost;
  return cost;
}

}  // namespace quillmere::ivra_chat
