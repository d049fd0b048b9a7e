// The guard's readers of outside bytes: every tool result passes the pattern scan and the
// fencing, and a model's tokenizer file comes from the model store. A wrapped text is a block,
// its fence never occurs inside it, and a second containment pass changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "injection_guard/patterns.h"
#include "injection_guard/transport.h"
#include "injection_guard/wordpiece.h"

using namespace quillmere::injection_guard;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)patterns::scan(text);
  const Fence fence = fence_for(text);
  if (text.find(fence.open) != std::string::npos) std::abort();
  if (!is_data_block(wrap_tool_result("tool result", text))) std::abort();
  // The containment works on JSON strings, which are valid UTF-8.
  std::vector<nlohmann::json> messages = {{{"role", "tool"}, {"content", text}}};
  try {
    (void)nlohmann::json(text).dump();
    if (contain_tool_messages(messages) != 1) std::abort();
    if (contain_tool_messages(messages) != 0) std::abort();
  } catch (const nlohmann::json::exception&) {
  }
  if (auto t = WordPieceTokenizer::parse(text)) (void)t->encode(text);
  return 0;
}
