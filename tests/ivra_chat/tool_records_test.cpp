/*
 * Checks tool definitions read from JSON and tool calls built from the argument text of a model. A
 * definition is decoded strictly and fails on a missing or mistyped field. A call is built in any
 * of the cases here, and records a parse failure inside itself.
 */
#include "ivra_chat/tool_records.h"

#include <gtest/gtest.h>

#include "support/record_cases.h"

namespace quillmere::ivra_chat {
namespace {

// parameters may be null but must be present. Its content is held as a value, so {"b":1,"a":2}
// comes back with sorted keys, and an unknown key such as strict is dropped.
TEST(ToolDefinition, Cases) {
  testing::expect_value_cases<ToolDefinition>({
      {R"({"name":"ls","description":"list","parameters":{"type":"object"},"strict":true})",
       R"({"name":"ls","description":"list","parameters":{"type":"object"}})"},
      {R"({"name":"ls","description":"list","parameters":null})", R"({"name":"ls","description":"list","parameters":null})"},
      {R"(["ls","list",{"b":1,"a":2}])", R"({"name":"ls","description":"list","parameters":{"a":2,"b":1}})"},
      {R"({"name":"ls","parameters":{}})", "error: missing field `description`"},
      {R"({"name":"ls","description":"d"})", "error: missing field `parameters`"},
      {R"(["ls","list"])", "error: invalid length 2, expected struct ToolDefinition with 3 elements"},
      {R"(["ls","list",{},1])", "error: invalid length 4, expected fewer elements in array"},
      {R"({"name":null,"description":"d","parameters":{}})", "error: invalid type: null, expected a string"},
      {"\"ls\"", "error: invalid type: string \"ls\", expected struct ToolDefinition"},
  });
}

TEST(LlmToolCall, ArgumentTextThatDoesNotParseGivesAnEmptyObjectAndTheError) {
  const LlmToolCall ok = tool_call_from_argument_text("c1", "ls", R"({"path":"."})");
  EXPECT_EQ(codec::write_ui_value(ok), R"({"args_truncated":null,"arguments":{"path":"."},"id":"c1","name":"ls"})");
  // The text ends inside a string, as when output is cut off midway.
  const LlmToolCall cut = tool_call_from_argument_text("c2", "ls", R"({"path":".)");
  EXPECT_EQ(cut.arguments, codec::Value::object());
  ASSERT_TRUE(cut.args_truncated.has_value());
  EXPECT_FALSE(cut.args_truncated->empty());
  const codec::Value v = codec::to_value(cut);
  // The fourth key is args_truncated, which is also written for a good call, as null.
  EXPECT_EQ(v.as_object().size(), 4u);
  EXPECT_TRUE(v.find("args_truncated")->is_string());
}

}  // namespace
}  // namespace quillmere::ivra_chat
