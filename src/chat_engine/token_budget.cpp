/*
 * Turns a context window into the tokens left for chat history, clamped so that neither the cast
 * nor the subtraction can wrap.
 */
#include "chat_engine/token_budget.h"

#include <cmath>
#include <limits>

namespace quillmere::chat_engine {

std::uint64_t history_budget(std::uint64_t context_window, std::string_view system_prompt, std::string_view extra) {
  const double scaled = static_cast<double>(context_window) * 0.7;
  std::uint64_t usable = 0;
  if (std::isnan(scaled) || scaled <= 0) {
    usable = 0;
  } else if (scaled >= 18446744073709551615.0) {
    usable = std::numeric_limits<std::uint64_t>::max();
  } else {
    usable = static_cast<std::uint64_t>(scaled);
  }
  const std::uint64_t reserve = estimate_tokens(system_prompt) + estimate_tokens(extra) + 4096;
  // With empty texts, a window of 8192 gives 5734 - 4096 = 1638; a window of 5000 gives 3500,
  // below the reserve, so 0.
  return usable > reserve ? usable - reserve : 0;
}

}  // namespace quillmere::chat_engine
