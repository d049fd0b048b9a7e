/*
 * Converts between separate reasoning and answer texts and the shapes in which chat services carry
 * them. mistral_rebuild_content and split_mistral_content work in opposite directions on chunk
 * arrays, while the other two functions pull reasoning out of tagged text and out of a JSON
 * object.
 */
#include "chat_engine/content_split.h"

#include "chat_engine/json_lookup.h"

namespace quillmere::chat_engine {

namespace {

using Json = nlohmann::json;

// The member when it is text.
const Json* text_member(const Json& v, const char* key) {
  const Json* m = json_lookup::member(v, key);
  return m && m->is_string() ? m : nullptr;
}

}  // namespace

// Empty text counts as absent. Without reasoning the result is a plain string, or null if there is
// no content either; with reasoning it is an array whose thinking chunk comes first.
Json mistral_rebuild_content(const std::optional<std::string>& reasoning, const std::optional<std::string>& content) {
  const bool has_reasoning = reasoning && !reasoning->empty();
  const bool has_content = content && !content->empty();
  if (!has_reasoning) return has_content ? Json(*content) : Json(nullptr);
  Json chunks = Json::array();
  chunks.push_back({{"type", "thinking"}, {"thinking", Json::array({{{"type", "text"}, {"text", *reasoning}}})}});
  if (has_content) chunks.push_back({{"type", "text"}, {"text", *content}});
  return chunks;
}

// Pieces of each kind are joined in order with no separator. Chunks of other kinds are skipped,
// and content that is neither text nor an array gives two empty strings.
std::pair<std::string, std::string> split_mistral_content(const Json& content) {
  std::string reasoning, answer;
  if (content.is_string()) return {reasoning, content.get<std::string>()};
  if (!content.is_array()) return {reasoning, answer};
  for (const auto& chunk : content) {
    const Json* type = text_member(chunk, "type");
    const std::string kind = type ? type->get<std::string>() : "";
    if (kind == "thinking") {
      auto it = chunk.find("thinking");
      if (it == chunk.end() || !it->is_array()) continue;
      for (const auto& inner : *it)
        if (const Json* t = text_member(inner, "text")) reasoning += t->get<std::string>();
    } else if (kind == "text") {
      if (const Json* t = text_member(chunk, "text")) answer += t->get<std::string>();
    }
  }
  return {reasoning, answer};
}

// The tag must open the text: "<think>a</think>b" gives "a" and "b". With leading characters or no
// closing tag, the whole text is returned unchanged as the answer.
std::pair<std::optional<std::string>, std::string> split_think_tagged_content(std::string_view text) {
  constexpr std::string_view open = "<think>", close = "</think>";
  if (!text.starts_with(open)) return {std::nullopt, std::string(text)};
  const auto end = text.find(close);
  if (end == std::string_view::npos) return {std::nullopt, std::string(text)};
  return {std::string(text.substr(open.size(), end - open.size())), std::string(text.substr(end + close.size()))};
}

// reasoning_content wins whenever it is text, even empty text; a null there falls through to
// reasoning.
std::optional<std::string> extract_reasoning_delta(const Json& object) {
  if (const Json* r = text_member(object, "reasoning_content")) return r->get<std::string>();
  if (const Json* r = text_member(object, "reasoning")) return r->get<std::string>();
  return std::nullopt;
}

}  // namespace quillmere::chat_engine
