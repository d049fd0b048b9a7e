// A model's answer to the compaction prompts: the summary and handoff parsers and the content
// gate over it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compaction/handoff_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  auto parsed = quillmere::compaction::parse_summary_and_handoff(answer);
  (void)quillmere::compaction::parse_bare_handoff(answer);
  const std::vector<quillmere::ivra_chat::ChatMessage> messages = {
      {.role = "user", .content = std::string(answer.substr(0, answer.size() / 2)), .ts = "1"}};
  (void)quillmere::compaction::summary_is_degenerate(parsed ? parsed->summary : quillmere::compaction::salvage_summary(answer),
                                                     messages);
  return 0;
}
