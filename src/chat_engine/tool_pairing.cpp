/*
 * Repairs a provider message list in place so that tool calls and tool results refer to each
 * other, and separately recasts inline images for dialects that need it. Each repair pass first
 * collects the announced and the answered ids, then filters whole messages and last the blocks of
 * user messages against those two sets. A dropped message may have held the partner of another
 * one, so passes repeat until one removes nothing. The image conversion shares no state with the
 * repair and returns a new array.
 */
#include "chat_engine/tool_pairing.h"

#include <set>
#include <string>

#include "chat_engine/dialect_table.h"
#include "chat_engine/json_lookup.h"
#include "utils/log.h"
#include "utils/text.h"

namespace quillmere::chat_engine {

namespace {

using Json = nlohmann::json;
using json_lookup::member;
using json_lookup::text;

constexpr std::string_view kLogTarget = "quillmere_engine::ivra_chat";

std::string role_of(const Json& m) { return text(m, "role").value_or(""); }

bool is_block_list(const Json& m) {
  const Json* content = member(m, "content");
  return content && content->is_array();
}

}  // namespace

std::size_t validate_tool_pairing(Json& messages) {
  if (!messages.is_array()) return 0;
  std::size_t total = 0;
  // Every pass except the last removes something, so the loop ends. Example: an assistant message
  // announces calls a and b, but only a has a result. Pass one drops the assistant message, pass
  // two drops the result for a, which is now an orphan, and pass three finds nothing and returns
  // 2.
  for (;;) {
    std::set<std::string> announced, answered;
    for (const Json& m : messages) {
      const std::string role = role_of(m);
      if (role == "assistant") {
        if (const Json* calls = member(m, "tool_calls"); calls && calls->is_array())
          for (const Json& c : *calls)
            if (auto id = text(c, "id")) announced.insert(*id);
      } else if (role == "tool") {
        if (auto id = text(m, "tool_call_id")) answered.insert(*id);
      } else if (role == "user" && is_block_list(m)) {
        for (const Json& b : m["content"])
          if (text(b, "type") == "tool_result")
            if (auto id = text(b, "tool_use_id")) answered.insert(*id);
      }
    }

    const std::size_t before = messages.size();
    Json kept = Json::array();
    for (Json& m : messages) {
      const std::string role = role_of(m);
      if (role == "tool") {
        const std::string id = text(m, "tool_call_id").value_or("");
        if (!id.empty() && !announced.contains(id)) {
          utils::log_warn(kLogTarget, "[SPEC_468] pairing validator: dropped an orphan tool result ({})",
                          utils::escape_control_characters(id));
          continue;
        }
      } else if (role == "assistant") {
        bool unanswered = false;
        if (const Json* calls = member(m, "tool_calls"); calls && calls->is_array())
          for (const Json& c : *calls)
            if (auto id = text(c, "id"); id && !answered.contains(*id)) unanswered = true;
        if (unanswered) {
          utils::log_warn(kLogTarget, "[SPEC_468] pairing validator: dropped an assistant message with unanswered tool_calls");
          continue;
        }
      }
      // Moving leaves emptied elements behind in `messages`, which is fine only because the whole
      // array is replaced right after the loop and its size was taken before.
      kept.push_back(std::move(m));
    }
    messages = std::move(kept);

    // `announced` still describes the list as it was before this pass dropped messages, so a block
    // whose announcing message has just gone is stripped in the next pass.
    std::size_t stripped = 0;
    for (Json& m : messages) {
      if (role_of(m) != "user" || !is_block_list(m)) continue;
      Json remaining = Json::array();
      std::size_t here = 0;
      for (const Json& b : m["content"]) {
        const std::string id = text(b, "tool_use_id").value_or("");
        if (text(b, "type") == "tool_result" && !id.empty() && !announced.contains(id)) {
          utils::log_warn(kLogTarget, "[SPEC_468] pairing validator: stripped an orphan tool_result block ({})",
                          utils::escape_control_characters(id));
          ++here;
          continue;
        }
        remaining.push_back(b);
      }
      stripped += here;
      // A content list that was empty from the start also comes here, but with `here` at 0 it adds
      // nothing to the count and cannot keep the loop running. The rebuilt message has only a role
      // and content; its other keys are not carried over.
      if (remaining.empty()) {
        m = Json{{"role", "user"}, {"content", Json::array()}};
      } else if (here > 0) {
        m["content"] = std::move(remaining);
      }
    }

    const std::size_t removed = before - messages.size();
    if (removed == 0 && stripped == 0) return total;
    total += removed + stripped;
  }
}

Json provider_formatted_blocks(const Json& blocks, std::string_view provider_id) {
  if (!blocks.is_array()) return Json::array();
  if (!dialect_named_by(provider_id).inlines_data_url_images) return blocks;
  Json out = Json::array();
  for (const Json& block : blocks) {
    const Json* image = member(block, "image_url");
    std::optional<std::string> url = image ? text(*image, "url") : std::nullopt;
    if (!url || !url->starts_with("data:")) {
      out.push_back(block);
      continue;
    }
    const std::string rest = url->substr(5);
    const auto sep = rest.find(";base64,");
    // The marker is 8 characters long. In "image/png;base64,AAAA" `sep` is 9 and the data starts
    // at 17. A URL with no media type (`sep` 0) or with nothing after the marker is passed on as
    // it came.
    if (sep == std::string::npos || sep == 0 || sep + 8 >= rest.size()) {
      out.push_back(block);
      continue;
    }
    out.push_back({{"type", "image"},
                   {"source", {{"type", "base64"}, {"media_type", rest.substr(0, sep)}, {"data", rest.substr(sep + 8)}}}});
  }
  return out;
}

}  // namespace quillmere::chat_engine
