// How tool results and tool lists are read, and the host's error texts.
#include <gtest/gtest.h>

#include "mcp_host/tool_result.h"

namespace quillmere::mcp_host {
namespace {

using json = nlohmann::json;

// Feeds JSON built by hand to the readers of tool results and tool lists and compares what comes
// out, mostly after turning it back into JSON with to_json. Missing or malformed members are
// tolerated and blocks of unknown kinds survive as text, but a block over kMaxPayload fails the
// whole result. The last test fixes the wording of the errors.
TEST(ParseToolResult, ReadsEachBlockKindAndTheErrorFlag) {
  const json result = {{"content",
                        {{{"type", "text"}, {"text", "hello"}},
                         {{"type", "text"}},
                         {{"type", "image"}, {"data", "iVBOR"}},
                         {{"type", "image"}, {"data", "R0lG"}, {"mimeType", "image/gif"}},
                         {{"type", "resource"}, {"uri", "x"}},
                         {{"uri", "untyped"}}}},
                       {"isError", true}};
  auto parsed = parse_tool_result(result);
  ASSERT_TRUE(parsed) << parsed.error().message();
  // Six blocks go in and six come out in the same order. A text block without text becomes an
  // empty one, an image without a type is taken as PNG, and the last two keep their whole JSON as
  // text.
  EXPECT_EQ(to_json(*parsed), json::parse(R"({"content":[
      {"type":"text","text":"hello"},
      {"type":"text","text":""},
      {"type":"image","data":"iVBOR","mimeType":"image/png"},
      {"type":"image","data":"R0lG","mimeType":"image/gif"},
      {"type":"text","text":"{\"type\":\"resource\",\"uri\":\"x\"}"},
      {"type":"text","text":"{\"uri\":\"untyped\"}"}],
    "isError":true})"));
}

TEST(ParseToolResult, MissingOrMalformedMembersGiveAnEmptySuccessfulResult) {
  // The string "yes" is not a boolean, so it does not set the error flag. The last case is a JSON
  // null in place of an object.
  for (const json& result : {json::object(), json{{"content", "not a list"}, {"isError", "yes"}}, json()}) {
    auto parsed = parse_tool_result(result);
    ASSERT_TRUE(parsed) << result.dump();
    EXPECT_TRUE(parsed->content.empty()) << result.dump();
    EXPECT_FALSE(parsed->is_error) << result.dump();
  }
}

TEST(ParseToolResult, ABlockOverTheLimitFailsTheResult) {
  // One character over the limit: 33554432 + 1 = 33554433. The encoded string is what gets
  // measured, not the image it decodes to.
  const json result = {{"content", {{{"type", "image"}, {"data", std::string(kMaxPayload + 1, 'A')}}}}};
  auto parsed = parse_tool_result(result);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(), "MCP content block too large (33554433 bytes > 33554432)");
  // Exactly the limit is still taken.
  EXPECT_TRUE(parse_tool_result({{"content", {{{"type", "text"}, {"text", std::string(kMaxPayload, 'a')}}}}}));
}

TEST(ParseToolList, KeepsAllThreeKeysWithAbsentValuesAsNull) {
  // Three entries go in and two come out. An object without a name stays with an empty one, while
  // an entry that is not an object is dropped.
  const json result = {{"tools",
                        {{{"name", "echo"}, {"description", "Echoes"}, {"inputSchema", {{"type", "object"}}}},
                         {{"description", "nameless"}},
                         "not a tool"}}};
  json listed = json::array();
  for (const ToolDigest& d : parse_tool_list(result)) listed.push_back(to_json(d));
  EXPECT_EQ(listed, json::parse(R"([
      {"name":"echo","description":"Echoes","inputSchema":{"type":"object"}},
      {"name":"","description":"nameless","inputSchema":null}])"));
  // A missing list reads as no tools and not as an error.
  EXPECT_TRUE(parse_tool_list(json::object()).empty());
}

TEST(McpErrorText, EachKindReadsAsUsersSeeIt) {
  // The detail given to died() is appended as it stands, so it has to bring its own dash; with an
  // empty one the sentence simply ends. The time-out is given in whole seconds, and other() adds
  // no prefix.
  const std::pair<McpError, std::string> cases[] = {
      {McpError::spawn("x: not found"), "MCP server failed to start: x: not found"},
      {McpError::protocol("bad"), "MCP protocol error: bad"},
      {McpError::timeout("tools/list", 120), "MCP call 'tools/list' timed out after 120s"},
      {McpError::closed(), "MCP session is closed"},
      {McpError::died(""), "MCP server died unexpectedly"},
      {McpError::died(" \u2014 stderr: boom"), "MCP server died unexpectedly \u2014 stderr: boom"},
      {McpError::other("as is"), "as is"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

}  // namespace
}  // namespace quillmere::mcp_host
