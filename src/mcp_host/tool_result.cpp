/*
 * Converts between the JSON of MCP replies and the host's own types, and words the host's errors.
 * The parsers are lenient about shape: a missing or mistyped member becomes a default or is left
 * out, and a tool result is refused only when a block is too large. to_json() goes the other way
 * and writes the same member names the parsers read.
 */
#include "mcp_host/tool_result.h"

#include <fmt/format.h>

namespace quillmere::mcp_host {

using json = nlohmann::json;

namespace {

// A member as text: missing or not a string gives the fallback.
std::string text_member(const json& item, const char* key, std::string fallback) {
  // On a JSON value that is not an object, find() gives end(), so such an item would also get the
  // fallback.
  auto it = item.find(key);
  if (it == item.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

}  // namespace

// Counts stored bytes, not characters or decoded image bytes: 3 image bytes are 4 in Base64 and
// count as 4. Anything but a TextBlock is taken to be an ImageBlock, so a third alternative in the
// variant would make std::get throw here.
std::size_t payload_len(const ContentBlock& block) {
  if (const auto* t = std::get_if<TextBlock>(&block)) return t->text.size();
  return std::get<ImageBlock>(block).data.size();
}

json to_json(const ToolResult& result) {
  json content = json::array();
  for (const ContentBlock& block : result.content) {
    if (const auto* t = std::get_if<TextBlock>(&block)) {
      content.push_back({{"type", "text"}, {"text", t->text}});
    } else {
      const auto& image = std::get<ImageBlock>(block);
      content.push_back({{"type", "image"}, {"data", image.data}, {"mimeType", image.mime_type}});
    }
  }
  return {{"content", std::move(content)}, {"isError", result.is_error}};
}

json to_json(const ToolDigest& digest) {
  // An absent description or schema is written as null, so the three keys are there whatever the
  // digest holds.
  return {{"name", digest.name},
          {"description", digest.description ? json(*digest.description) : json()},
          {"inputSchema", digest.input_schema ? *digest.input_schema : json()}};
}

// Uses `text` and `number` according to the kind: a Timeout with "tools/list" and 120 gives "MCP
// call 'tools/list' timed out after 120s".
std::string McpError::message() const {
  switch (kind) {
    case Kind::Spawn: return fmt::format("MCP server failed to start: {}", text);
    case Kind::Protocol: return fmt::format("MCP protocol error: {}", text);
    case Kind::Timeout: return fmt::format("MCP call '{}' timed out after {}s", text, number);
    case Kind::ContentTooLarge: return fmt::format("MCP content block too large ({} bytes > {})", number, kMaxPayload);
    case Kind::Closed: return "MCP session is closed";
    // No space before the placeholder, because a non-empty tail from the session begins with its
    // own separator.
    case Kind::Died: return fmt::format("MCP server died unexpectedly{}", text);
    case Kind::Other: break;
  }
  return text;
}

// Takes the blocks in order and keeps that order. A reply without a "content" array is not an
// error and gives an empty list; "isError" is still read from it.
McpResult<ToolResult> parse_tool_result(const json& result) {
  ToolResult out;
  const json* content = nullptr;
  if (result.is_object()) {
    auto it = result.find("content");
    if (it != result.end() && it->is_array()) content = &*it;
  }
  if (content) {
    for (const json& item : *content) {
      // An item that is not an object gets an empty type and so lands in the last branch, where it
      // is kept as its JSON text.
      const std::string type = item.is_object() ? text_member(item, "type", "") : "";
      ContentBlock block;
      if (type == "text") {
        block = TextBlock{text_member(item, "text", "")};
      } else if (type == "image") {
        block = ImageBlock{text_member(item, "data", ""), text_member(item, "mimeType", "image/png")};
      } else {
        // A block kind this host does not render still reaches the model, as its JSON.
        block = TextBlock{item.dump(-1, ' ', false, json::error_handler_t::replace)};
      }
      // Exactly kMaxPayload bytes pass, one more fails. The check runs on the finished block, so
      // an unknown kind is measured by its JSON text, and blocks already parsed are dropped with
      // the result.
      if (const std::size_t n = payload_len(block); n > kMaxPayload) return std::unexpected(McpError::too_large(n));
      out.content.push_back(std::move(block));
    }
  }
  if (result.is_object()) {
    auto it = result.find("isError");
    // Only a real boolean counts: the string "true" leaves is_error false.
    if (it != result.end() && it->is_boolean()) out.is_error = it->get<bool>();
  }
  return out;
}

// Has no error to return: a result of the wrong shape gives an empty list, and entries that are
// not objects are passed over.
std::vector<ToolDigest> parse_tool_list(const json& result) {
  std::vector<ToolDigest> out;
  if (!result.is_object()) return out;
  auto tools = result.find("tools");
  if (tools == result.end() || !tools->is_array()) return out;
  for (const json& tool : *tools) {
    if (!tool.is_object()) continue;
    // A tool without a string name is kept with an empty one, so callers can meet empty names.
    ToolDigest digest{text_member(tool, "name", ""), std::nullopt, std::nullopt};
    if (auto d = tool.find("description"); d != tool.end() && d->is_string()) digest.description = d->get<std::string>();
    // The schema is copied whatever its type. An explicit null is therefore stored as a value,
    // though to_json() writes it just like an absent one.
    if (auto s = tool.find("inputSchema"); s != tool.end()) digest.input_schema = *s;
    out.push_back(std::move(digest));
  }
  return out;
}

}  // namespace quillmere::mcp_host
