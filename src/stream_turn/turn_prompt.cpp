#include "stream_turn/turn_prompt.h"

namespace quillmere::stream_turn {

std::string turn_system_prompt(const std::filesystem::path&, const std::string&) {
  return std::string(kFallbackSystemPrompt);
}

}  // namespace quillmere::stream_turn
