// What MCP replies become for the rest of the program (tool results, tool lists) and the one
// error type of the MCP host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere::mcp_host {

// The largest line read from a server and the largest block of a tool result.
inline constexpr std::size_t kMaxPayload = 33'554'432;

struct TextBlock {
  std::string text;
};
struct ImageBlock {
  std::string data;  // Base64
  std::string mime_type;
};
using ContentBlock = std::variant<TextBlock, ImageBlock>;

// Bytes of the text, or of the image's Base64 data.
std::size_t payload_len(const ContentBlock& block);

struct ToolResult {
  std::vector<ContentBlock> content;
  bool is_error = false;
};

struct ToolDigest {
  std::string name;
  std::optional<std::string> description;
  std::optional<nlohmann::json> input_schema;
};

// {"content": [{"type": "text", "text": ...} | {"type": "image", "data": ..., "mimeType": ...}],
//  "isError": bool}
nlohmann::json to_json(const ToolResult& result);
// {"name", "description", "inputSchema"}, an absent value as null.
nlohmann::json to_json(const ToolDigest& digest);

struct McpError {
  enum class Kind { Spawn, Protocol, Timeout, ContentTooLarge, Closed, Died, Other };
  Kind kind = Kind::Other;
  // Spawn, Protocol, Other: the text; Timeout: the call's label; Died: the standard-error tail.
  std::string text;
  std::uint64_t number = 0;  // Timeout: whole seconds; ContentTooLarge: the block's size

  static McpError spawn(std::string why) { return {Kind::Spawn, std::move(why), 0}; }
  static McpError protocol(std::string why) { return {Kind::Protocol, std::move(why), 0}; }
  static McpError timeout(std::string label, std::uint64_t seconds) { return {Kind::Timeout, std::move(label), seconds}; }
  static McpError too_large(std::uint64_t size) { return {Kind::ContentTooLarge, {}, size}; }
  static McpError closed() { return {Kind::Closed, {}, 0}; }
  static McpError died(std::string tail) { return {Kind::Died, std::move(tail), 0}; }
  static McpError other(std::string text) { return {Kind::Other, std::move(text), 0}; }

  // The text shown to users: "MCP call 'tools/list' timed out after 120s", ...
  std::string message() const;
};

template <class T>
using McpResult = std::expected<T, McpError>;

// A `tools/call` result; a block over kMaxPayload fails the whole result.
McpResult<ToolResult> parse_tool_result(const nlohmann::json& result);
// The "tools" of a `tools/list` result (missing: none).
std::vector<ToolDigest> parse_tool_list(const nlohmann::json& result);

}  // namespace quillmere::mcp_host
