/*
 * Turns a complete provider answer into a ToolUseResponse, with one parser per dialect and a
 * citation walk that all three share. A parser fails only when the container it starts from is
 * missing; after that, absent fields take defaults and tool calls without a name are skipped. Text
 * and calls come from the first choice or candidate, whereas citations are gathered from the whole
 * answer. Usage comes from the caller and is stored unchanged.
 */
#include "chat_engine/tool_response.h"

#include "chat_engine/json_lookup.h"

#include <set>

#include "chat_engine/content_split.h"
#include "codec/nlohmann_bridge.h"
#include "codec/outside_json.h"
#include "utils/text.h"

namespace quillmere::chat_engine {

namespace {

using Json = nlohmann::json;
using json_lookup::member;
using json_lookup::text;

// The result points into `v`, so it must not outlive the answer; a missing, non-array or empty
// list gives null.
const Json* first_of_array(const Json& v, const char* key) {
  const Json* a = member(v, key);
  if (!a || !a->is_array() || a->empty()) return nullptr;
  return &(*a)[0];
}
std::string trimmed(std::string_view s) { return std::string(utils::trim_whitespace(s)); }
std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += '\n';
    out += pieces[i];
  }
  return out;
}

}  // namespace

namespace {

// The URL and title of one cited entry: its own "url"/"uri" and "title", or those of a nested
// "url_citation" or "web" object.
void take_entry(const Json& e, std::vector<ivra_chat::Citation>& out, std::set<std::string>& seen) {
  if (e.is_string()) {
    const std::string url = e.get<std::string>();
    // `insert` reports whether the URL is new, so the first mention wins along with its title: a
    // bare string met first leaves the title empty even if a titled entry with the same URL
    // follows.
    if (url.starts_with("http") && seen.insert(url).second) out.push_back({"", url});
    return;
  }
  if (!e.is_object()) return;
  // A nested object replaces the entry completely: the outer "url" and "title" are then not looked
  // at, even when the nested one yields no citation.
  for (const char* nested : {"url_citation", "web"})
    if (const Json* n = member(e, nested); n && n->is_object()) return take_entry(*n, out, seen);
  auto url = text(e, "url");
  if (!url) url = text(e, "uri");
  if (!url || !url->starts_with("http") || !seen.insert(*url).second) return;
  out.push_back({text(e, "title").value_or(""), *url});
}

// Walks the answer depth first, taking typed search results and the entries of the known list keys
// on the way. nlohmann::json keeps object keys sorted by default, so the order of the citations
// follows key order inside an object, not the order in the provider's text.
void walk_citations(const Json& v, std::vector<ivra_chat::Citation>& out, std::set<std::string>& seen) {
  if (v.is_array()) {
    for (const auto& e : v) walk_citations(e, out, seen);
    return;
  }
  if (!v.is_object()) return;
  const std::string type = text(v, "type").value_or("");
  if (type == "web_search_result" || type == "web_search_result_location") take_entry(v, out, seen);
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& key = it.key();
    if ((key == "citations" || key == "annotations" || key == "search_results" || key == "groundingChunks" ||
         key == "grounding_chunks") &&
        it->is_array()) {
      for (const auto& e : *it) take_entry(e, out, seen);
    }
    // The lists just read are walked again, since their entries may hold further lists; `seen`
    // keeps this second visit from adding a URL twice.
    walk_citations(*it, out, seen);
  }
}

}  // namespace

std::vector<ivra_chat::Citation> extract_citations(const Json& answer) {
  std::vector<ivra_chat::Citation> out;
  std::set<std::string> seen;
  walk_citations(answer, out, seen);
  return out;
}

Result<ToolUseResponse> parse_openai_tool_response(const Json& answer, std::optional<ivra_chat::TokenUsage> usage) {
  const Json* choice = first_of_array(answer, "choices");
  if (!choice) return fail("Provider response missing choices.");
  const Json* message = member(*choice, "message");
  if (!message) return fail("Choice missing message.");
  ToolUseResponse r;
  r.finish_reason = text(*choice, "finish_reason").value_or("stop");
  const Json* content_ptr = member(*message, "content");
  // Missing content is treated as null, not as a failure, because a message may carry tool calls
  // alone.
  const Json content = content_ptr ? *content_ptr : Json(nullptr);
  auto [thinking, answer_text] = split_mistral_content(content);
  // Reasoning comes from the first source that gives some: the split of the content, then think
  // tags in plain string content, then the message's own reasoning field. Only the tag split also
  // replaces `answer_text`, so that tagged reasoning does not stay in the visible answer.
  std::optional<std::string> reasoning;
  if (!thinking.empty()) reasoning = thinking;
  if (!reasoning && content.is_string()) {
    auto [tagged, rest] = split_think_tagged_content(content.get<std::string>());
    if (tagged) {
      reasoning = tagged;
      answer_text = rest;
    }
  }
  if (!reasoning) {
    auto field = extract_reasoning_delta(*message);
    if (field && !field->empty()) reasoning = field;
  }
  if (reasoning) {
    // Reasoning of nothing but whitespace leaves the field unset, though it has already kept the
    // later sources from being tried.
    std::string t = trimmed(*reasoning);
    if (!t.empty()) r.reasoning_content = std::move(t);
  }
  r.content = trimmed(answer_text);
  if (const Json* calls = member(*message, "tool_calls"); calls && calls->is_array()) {
    for (const auto& c : *calls) {
      auto id = text(c, "id");
      const Json* fn = member(c, "function");
      if (!id || !fn) continue;
      auto name = text(*fn, "name");
      auto args = text(*fn, "arguments");
      if (!name || !args) continue;
      // The call starts with an empty object as its arguments and keeps it when the text does not
      // parse, so a cut-off call still reaches the caller, marked by the parser's message.
      ivra_chat::LlmToolCall call{*id, *name, codec::Value::object(), std::nullopt};
      if (auto parsed = codec::parse_outside_json(*args))
        call.arguments = codec::from_json(*parsed);
      else
        call.args_truncated = parsed.error();
      r.tool_calls.push_back(std::move(call));
    }
  }
  // Either sign is enough: calls that come with the reason "stop" count, and so does the reason
  // "tool_calls" when every listed call was skipped above.
  r.needs_tool_response = r.finish_reason == "tool_calls" || !r.tool_calls.empty();
  r.citations = extract_citations(answer);
  r.usage = usage;
  return r;
}

Result<ToolUseResponse> parse_anthropic_tool_response(const Json& answer, std::optional<ivra_chat::TokenUsage> usage) {
  const Json* blocks = member(answer, "content");
  if (!blocks || !blocks->is_array()) return fail("Provider response missing content array.");
  ToolUseResponse r;
  r.finish_reason = text(answer, "stop_reason").value_or("end_turn");
  // Text and thinking are gathered apart and joined by newlines, so text blocks before and after a
  // tool call become lines of one content.
  std::vector<std::string> texts, thinking;
  for (const auto& b : *blocks) {
    const std::string type = text(b, "type").value_or("");
    if (type == "text") {
      if (auto t = text(b, "text")) texts.push_back(*t);
    } else if (type == "thinking") {
      if (auto t = text(b, "thinking")) thinking.push_back(*t);
    } else if (type == "tool_use") {
      std::string name = text(b, "name").value_or("");
      if (name.empty()) continue;
      const Json* input = member(b, "input");
      // A missing id is kept as an empty string and a missing input becomes an empty object; only
      // a missing name drops the call. The input is already parsed JSON, so there is no parser
      // message to record.
      r.tool_calls.push_back({text(b, "id").value_or(""), std::move(name), codec::from_json(input ? *input : Json::object()),
                             std::nullopt});
    }
  }
  r.needs_tool_response = r.finish_reason == "tool_use" || !r.tool_calls.empty();
  if (!thinking.empty()) r.reasoning_content = joined(thinking);
  r.content = trimmed(joined(texts));
  r.citations = extract_citations(answer);
  r.usage = usage;
  return r;
}

Result<ToolUseResponse> parse_gemini_tool_response(const Json& answer, std::optional<ivra_chat::TokenUsage> usage) {
  const Json* candidate = first_of_array(answer, "candidates");
  if (!candidate) return fail("Gemini response missing candidates.");
  ToolUseResponse r;
  r.finish_reason = text(*candidate, "finishReason").value_or("STOP");
  std::vector<std::string> texts;
  const Json* content = member(*candidate, "content");
  // A candidate without content or parts is still a valid answer, with empty text and no calls.
  const Json* parts = content ? member(*content, "parts") : nullptr;
  if (parts && parts->is_array()) {
    // Ids are made from this counter, which moves only for calls that are kept: names "", "a", "b"
    // give "gemini-tc-0" to a and "gemini-tc-1" to b. It restarts with each answer, so the ids are
    // unique only within one.
    int counter = 0;
    for (const auto& p : *parts) {
      if (auto t = text(p, "text")) texts.push_back(*t);
      if (const Json* fc = member(p, "functionCall")) {
        std::string name = text(*fc, "name").value_or("");
        if (name.empty()) continue;
        const Json* args = member(*fc, "args");
        r.tool_calls.push_back(
            {"gemini-tc-" + std::to_string(counter++), std::move(name), codec::from_json(args ? *args : Json::object()),
             std::nullopt});
      }
    }
  }
  // Unlike in the other two parsers, the finish reason has no say here; only the calls found
  // decide.
  r.needs_tool_response = !r.tool_calls.empty();
  r.content = trimmed(joined(texts));
  r.citations = extract_citations(answer);
  r.usage = usage;
  return r;
}

}  // namespace quillmere::chat_engine
