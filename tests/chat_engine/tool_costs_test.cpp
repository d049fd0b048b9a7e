/*
 * Checks the token estimate made from a tool definition's compact JSON and the log form that
 * stands in for a tool call's arguments.
 */
#include "chat_engine/tool_costs.h"

#include <gtest/gtest.h>

#include "codec/codec.h"

namespace quillmere::chat_engine {
namespace {

TEST(ToolDefinition, TokenEstimateSizesTheCompactText) {
  // {"name":"ls","description":"list","parameters":null} is 52 bytes: (52 + 3) / 4 = 13.
  const ivra_chat::ToolDefinition ls{.name = "ls", .description = "list", .parameters = nullptr};
  ASSERT_EQ(codec::write_compact(ls).size(), 52u);
  EXPECT_EQ(estimate_tool_tokens({ls}), 13u);
  // Each definition is rounded on its own and then summed. One JSON array of both would be 107
  // bytes and give 27.
  EXPECT_EQ(estimate_tool_tokens({ls, ls}), 26u);
  EXPECT_EQ(estimate_tool_tokens({}), 0u);
}

TEST(LlmToolCall, ArgumentsAreLoggedByLengthAndDigestOnly) {
  const std::string secret = R"({"password":"hunter2","path":"/home/ada"})";
  const std::string logged = tool_arguments_digest(secret);
  // SHA-256 of the text, first 16 hex digits: the same arguments always read alike.
  EXPECT_TRUE(logged.starts_with("len=41 sha256=")) << logged;
  // "len=41 sha256=" is 14 characters.
  EXPECT_EQ(logged.size(), 14u + 16u);
  EXPECT_EQ(logged.find("hunter2"), std::string::npos);
  EXPECT_EQ(tool_arguments_digest(secret), logged);
  // Both texts are 41 bytes long, so the digest alone must tell them apart.
  EXPECT_NE(tool_arguments_digest(R"({"password":"hunter3","path":"/home/ada"})"), logged);
  EXPECT_EQ(tool_arguments_digest(""), "len=0 sha256=e3b0c44298fc1c14");
}

}  // namespace
}  // namespace quillmere::chat_engine
