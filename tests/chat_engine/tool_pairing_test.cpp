// The tool-pairing repair of a provider message list and the Anthropic form of attached images.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chat_engine/tool_pairing.h"

namespace quillmere::chat_engine {
namespace {

using Json = nlohmann::json;

// The repair has to run to a fixed point, because one removal can orphan another entry. In the
// cascade case call "b" has no result, so the assistant message goes. The result for "a" then has
// no call left and goes too, which makes 2 removals.
TEST(ToolPairing, RepairsUntilConsistent) {
  struct Case {
    const char* name;
    const char* messages;
    // Null means the list must come back unchanged.
    const char* expected;
    // Counts removed messages and removed blocks alike. The message with two orphan blocks gives 2
    // although the message itself stays, reduced to its role and an empty content array.
    std::size_t count;
  };
  const Case cases[] = {
      {"consistent list unchanged",
       R"([{"role":"user","content":"hi"},
           {"role":"assistant","content":null,"tool_calls":[{"id":"a","type":"function","function":{"name":"f","arguments":"{}"}}]},
           {"role":"tool","tool_call_id":"a","content":"r"},
           {"role":"user","content":[{"type":"tool_result","tool_use_id":"a","content":"r"}]}])",
       nullptr, 0},
      {"half-answered calls cascade: the assistant goes, then its answered result",
       R"([{"role":"user","content":"hi"},
           {"role":"assistant","tool_calls":[{"id":"a"},{"id":"b"}]},
           {"role":"tool","tool_call_id":"a","content":"r"}])",
       R"([{"role":"user","content":"hi"}])", 2},
      {"an orphan result goes, empty and missing ids stay",
       R"([{"role":"tool","tool_call_id":"x","content":"r"},
           {"role":"tool","tool_call_id":"","content":"e"},
           {"role":"tool","content":"m"}])",
       R"([{"role":"tool","tool_call_id":"","content":"e"},{"role":"tool","content":"m"}])", 1},
      {"orphan block stripped beside text; empty tool_use_id kept",
       R"([{"role":"user","id":"u1","content":[{"type":"text","text":"t"},{"type":"tool_result","tool_use_id":"zz"},
                                                {"type":"tool_result","tool_use_id":""}]}])",
       R"([{"role":"user","id":"u1","content":[{"type":"text","text":"t"},{"type":"tool_result","tool_use_id":""}]}])", 1},
      {"only orphan blocks: an empty user message without other keys",
       R"([{"role":"user","id":"u1","content":[{"type":"tool_result","tool_use_id":"p"},{"type":"tool_result","tool_use_id":"q"}]}])",
       R"([{"role":"user","content":[]}])", 2},
      {"calls without a string id never remove; string content untouched; no role contributes nothing",
       R"([{"role":"assistant","tool_calls":[{"function":{"name":"f"}},{"id":7}]},{"role":"user","content":"tool_result"},{"content":"x"}])",
       nullptr, 0},
  };
  for (const auto& c : cases) {
    Json messages = Json::parse(c.messages);
    // The copy has to be taken before the call, since the repair changes the list in place.
    const Json expected = c.expected ? Json::parse(c.expected) : messages;
    EXPECT_EQ(validate_tool_pairing(messages), c.count) << c.name;
    EXPECT_EQ(messages, expected) << c.name;
  }
}

// An image is converted when its URL is a data URL with a media type, the base64 marker and
// non-empty data. The near misses each lack one of these and must pass through as they are,
// without an error.
TEST(ProviderFormattedBlocks, AnthropicImagesFromDataUrls) {
  const Json blocks = Json::parse(R"([
    {"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}},
    {"type":"image_url","image_url":{"url":"data:image/png,AAAA"}},
    {"type":"image_url","image_url":{"url":"data:;base64,AAAA"}},
    {"type":"image_url","image_url":{"url":"data:image/png;base64,"}},
    {"type":"image_url","image_url":{"url":"https://example.org/a.png"}},
    {"type":"image_url","image_url":{"url":7}},
    {"type":"video_url","video_url":{"url":"data:video/mp4;base64,BBBB"}},
    {"type":"text","text":"t"}])");
  // Starting from a copy of the input demands that the seven blocks after the first stay untouched
  // and in place.
  Json expected = blocks;
  expected[0] = Json::parse(R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAAA"}})");
  EXPECT_EQ(provider_formatted_blocks(blocks, "anthropic"), expected);
  // The provider name is matched exactly: "Anthropic" with a capital gets the unconverted blocks.
  for (const char* other : {"google", "openai", "Anthropic", "custom/x"})
    EXPECT_EQ(provider_formatted_blocks(blocks, other), blocks) << other;
}

}  // namespace
}  // namespace quillmere::chat_engine
