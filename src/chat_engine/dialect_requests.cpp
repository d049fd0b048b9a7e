/*
 * Turns the engine's OpenAI-style conversation into the HTTP request of one provider dialect, and
 * a provider's whole answer back into text, reasoning and usage. build_dialect_request looks up
 * the dialect's entry, lets its builder fill the url, headers and body, and then merges the
 * reasoning keys; the Anthropic builder may remove a key, so the merge must come last. The Gemini
 * and Anthropic builders first convert the message list, pairing tool results with earlier calls
 * by id. read_completion_answer goes through the same entry to a reader, then trims the text and
 * refuses an empty result.
 */
#include "chat_engine/dialect_requests.h"

#include "chat_engine/json_lookup.h"

#include <set>

#include <fmt/format.h>

#include "chat_engine/content_split.h"
#include "chat_engine/dialect_table.h"
#include "codec/nlohmann_bridge.h"
#include "codec/outside_json.h"
#include "codec/utf8.h"
#include "utils/text.h"

namespace quillmere::chat_engine {

namespace {

using Json = nlohmann::json;
using json_lookup::member;
using json_lookup::text;
using providers::Dialect;

std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}
// The fallback stands in only when the text does not parse. Text that parses to a number or a list
// comes back as that value, so callers that need an object check for one afterwards.
Json parsed_or(const std::string& t, Json fallback) {
  auto parsed = codec::parse_outside_json(t);
  return parsed ? std::move(*parsed) : std::move(fallback);
}

// Matches exactly {"type": "null"}. A schema with a second member, such as a description, does not
// count and is kept as an ordinary alternative.
bool is_null_schema(const Json& s) { return s.is_object() && s.size() == 1 && s.value("type", Json()) == "null"; }

}  // namespace

// Slashes go first so that ".../v1beta/openai/" is recognised too; it becomes ".../v1beta". The 7
// is the length of "/openai".
std::string gemini_endpoint_base(std::string_view base_url) {
  std::string s = without_trailing_slashes(std::string(base_url));
  if (s.ends_with("/openai")) s.resize(s.size() - 7);
  return s;
}

// The request URL already contains "/models/", so a name given as "models/abc" is cut to "abc" to
// keep the segment from appearing twice.
std::string gemini_model_path_name(std::string_view model) {
  if (model.starts_with("models/")) model.remove_prefix(7);
  return std::string(model);
}

// "data:image/png;base64,AAAA" gives mime type "image/png" and data "AAAA". Any other scheme, a
// missing comma, an empty mime type or empty data gives none, and the caller then adds no part.
std::optional<Json> gemini_inline_data_from_url(std::string_view url) {
  if (!url.starts_with("data:")) return std::nullopt;
  url.remove_prefix(5);
  const auto comma = url.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view header = url.substr(0, comma), data = url.substr(comma + 1);
  // With no semicolon, find returns npos and substr takes the whole header, so
  // "data:image/png,AAAA" still yields "image/png".
  const std::string_view mime = header.substr(0, header.find(';'));
  if (mime.empty() || data.empty()) return std::nullopt;
  return Json{{"inline_data", {{"mime_type", std::string(mime)}, {"data", std::string(data)}}}};
}

// A string becomes one text part, and a block list is converted block by block, skipping blocks
// that are of another type or lack a usable value. The result holds at least one part whatever the
// input, null included.
Json gemini_parts_from_content(const Json& content) {
  if (content.is_string()) return Json::array({{{"text", content}}});
  Json parts = Json::array();
  if (content.is_array()) {
    for (const auto& block : content) {
      const std::string type = text(block, "type").value_or("");
      if (type == "text") {
        if (auto t = text(block, "text")) parts.push_back({{"text", *t}});
      } else if (type == "image_url" || type == "video_url") {
        // The block's type is also the name of the member that holds its url, so one lookup serves
        // images and videos.
        const Json* holder = member(block, type.c_str());
        auto url = holder ? text(*holder, "url") : std::nullopt;
        if (url)
          if (auto part = gemini_inline_data_from_url(*url)) parts.push_back(std::move(*part));
      }
    }
  }
  if (parts.empty()) parts.push_back({{"text", ""}});
  return parts;
}

// Works in two passes, because a Gemini function response is matched by function name while a tool
// message carries only the call id. The first pass maps ids to names, the second writes the
// entries. If an id occurs twice, the later name is used for both.
Json build_gemini_contents(const Json& messages) {
  std::map<std::string, std::string> names;
  for (const auto& m : messages) {
    if (text(m, "role") != "assistant") continue;
    const Json* calls = member(m, "tool_calls");
    if (!calls || !calls->is_array()) continue;
    for (const auto& c : *calls) {
      const std::string id = text(c, "id").value_or("");
      const Json* fn = member(c, "function");
      const std::string name = fn ? text(*fn, "name").value_or("") : "";
      if (!id.empty() && !name.empty()) names[id] = name;
    }
  }
  Json contents = Json::array();
  bool last_was_tool = false;
  for (const auto& m : messages) {
    const std::string role = text(m, "role").value_or("user");
    // System text travels separately in the request. Skipping it leaves last_was_tool alone, so
    // tool results on either side of a system message still share one entry.
    if (role == "system") continue;
    if (role == "assistant") {
      Json parts = Json::array();
      if (auto t = text(m, "content"); t && !t->empty()) parts.push_back({{"text", *t}});
      if (const Json* calls = member(m, "tool_calls"); calls && calls->is_array()) {
        for (const auto& c : *calls) {
          const Json* fn = member(c, "function");
          const std::string name = fn ? text(*fn, "name").value_or("") : "";
          // The first pass skips nameless calls as well, so a result for such a call falls back to
          // the name "tool_result" below.
          if (name.empty()) continue;
          const std::string args = fn ? text(*fn, "arguments").value_or("{}") : "{}";
          Json parsed = parsed_or(args, Json::object());
          // Arguments that are broken JSON or parse to something other than an object, such as
          // "[1]", are sent as an empty object.
          parts.push_back({{"functionCall", {{"name", name}, {"args", parsed.is_object() ? parsed : Json::object()}}}});
        }
      }
      // An assistant turn with neither text nor usable calls still gets one empty text part, so
      // the entry's parts list is not empty.
      if (parts.empty()) parts.push_back({{"text", ""}});
      contents.push_back({{"role", "model"}, {"parts", std::move(parts)}});
      last_was_tool = false;
    } else if (role == "tool") {
      const std::string id = text(m, "tool_call_id").value_or("");
      auto found = names.find(id);
      const std::string name = found != names.end() ? found->second : "tool_result";
      const std::string body = text(m, "content").value_or("{}");
      // A body of plain text such as "sunny" does not parse and becomes {"result": "sunny"}. A
      // body of "[1,2]" does parse, and the check below wraps it as {"result": [1,2]}.
      Json response = parsed_or(body, Json{{"result", body}});
      // The service takes only an object as a function response.
      if (!response.is_object()) response = Json{{"result", response}};
      Json part = {{"functionResponse", {{"name", name}, {"response", std::move(response)}}}};
      // All responses to one model turn go in one user entry, one part per call.
      if (last_was_tool) {
        // last_was_tool is set only after a user entry with parts was pushed, so back() exists
        // here and is that entry.
        contents.back()["parts"].push_back(std::move(part));
      } else {
        contents.push_back({{"role", "user"}, {"parts", Json::array({std::move(part)})}});
      }
      last_was_tool = true;
    } else {
      const Json* content = member(m, "content");
      contents.push_back({{"role", "user"}, {"parts", gemini_parts_from_content(content ? *content : Json())}});
      last_was_tool = false;
    }
  }
  return contents;
}

// Rebuilds the schema recursively and leaves the input untouched. Null alternatives are taken out
// and recorded as "nullable" on the object that held them; scalars are returned as they are.
Json gemini_clean_schema(const Json& schema) {
  if (schema.is_array()) {
    Json out = Json::array();
    for (const auto& e : schema) out.push_back(gemini_clean_schema(e));
    return out;
  }
  if (!schema.is_object()) return schema;
  Json out = Json::object();
  bool nullable = false;
  for (auto it = schema.begin(); it != schema.end(); ++it) {
    const std::string& key = it.key();
    if ((key == "anyOf" || key == "oneOf") && it->is_array()) {
      Json kept = Json::array();
      for (const auto& alt : *it) {
        if (is_null_schema(alt)) {
          nullable = true;
        } else {
          kept.push_back(gemini_clean_schema(alt));
        }
      }
      // A sole remaining alternative is folded into the enclosing object: anyOf of string and null
      // becomes {"type": "string", "nullable": true}. nlohmann::json walks keys in sorted order,
      // so an outer "description" replaces one folded in from "anyOf", while one folded in from
      // "oneOf" replaces the outer one.
      if (kept.size() == 1 && kept[0].is_object()) {
        for (auto k = kept[0].begin(); k != kept[0].end(); ++k) out[k.key()] = *k;
      } else if (!kept.empty()) {
        out[key] = std::move(kept);
      }
    } else if (key == "type" && it->is_array()) {
      Json kept = Json::array();
      for (const auto& t : *it) {
        if (t == "null") {
          nullable = true;
        } else {
          kept.push_back(t);
        }
      }
      // ["string", "null"] becomes plain "string", while ["string", "integer", "null"] stays a
      // list of the two remaining types.
      out[key] = kept.size() == 1 ? kept[0] : kept;
    } else {
      out[key] = gemini_clean_schema(*it);
    }
  }
  // Set after the loop so that a "nullable" member copied from the schema itself cannot overwrite
  // it.
  if (nullable) out["nullable"] = true;
  return out;
}

// Walks the conversation once, keeping the call ids still waiting for a result and whether the
// last message written holds results. Both must be updated in every role's branch, since they
// decide a result's block type and whether it joins the previous message.
Json anthropic_messages(const Json& messages) {
  Json out = Json::array();
  std::set<std::string> open_calls;  // tool_use ids of the assistant message before
  bool last_was_results = false;
  for (const auto& m : messages) {
    const std::string role = text(m, "role").value_or("user");
    if (role == "system") continue;
    if (role == "assistant") {
      // Ids from older turns are forgotten here, because a result may answer only the assistant
      // message directly before its run.
      open_calls.clear();
      const Json* calls = member(m, "tool_calls");
      if (!calls || !calls->is_array() || calls->empty()) {
        const Json* content = member(m, "content");
        out.push_back({{"role", "assistant"}, {"content", content && !content->is_null() ? *content : Json("")}});
      } else {
        Json blocks = Json::array();
        // Content that is already a block list is copied in order and ahead of the tool calls. A
        // thinking block at its front therefore stays first, which build_anthropic_request checks
        // for.
        if (const Json* content = member(m, "content"); content && content->is_array()) {
          for (const auto& b : *content) blocks.push_back(b);
        } else if (auto t = text(m, "content"); t && !t->empty()) {
          blocks.push_back({{"type", "text"}, {"text", *t}});
        }
        for (const auto& c : *calls) {
          const Json* fn = member(c, "function");
          const std::string id = text(c, "id").value_or("");
          const std::string name = fn ? text(*fn, "name").value_or("") : "";
          if (name.empty()) continue;
          Json input = parsed_or(fn ? text(*fn, "arguments").value_or("{}") : "{}", Json::object());
          blocks.push_back({{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input.is_object() ? input : Json::object()}});
          open_calls.insert(id);
        }
        out.push_back({{"role", "assistant"}, {"content", std::move(blocks)}});
      }
      last_was_results = false;
    } else if (role == "tool") {
      const std::string id = text(m, "tool_call_id").value_or("");
      const std::string content = text(m, "content").value_or("");
      Json block;
      // Erasing tests the id and uses it up in one step. With calls a and b, the results a, b, a
      // give two tool_result blocks and then a text block for the repeated a.
      if (open_calls.erase(id) == 1) {
        block = {{"type", "tool_result"}, {"tool_use_id", id}, {"content", content}};
      } else {
        // A result that answers no call of the message before would be refused.
        block = {{"type", "text"}, {"text", fmt::format("Tool result ({}): {}", id, content)}};
      }
      if (last_was_results) {
        out.back()["content"].push_back(std::move(block));
      } else {
        out.push_back({{"role", "user"}, {"content", Json::array({std::move(block)})}});
      }
      last_was_results = true;
    } else {
      const Json* content = member(m, "content");
      out.push_back({{"role", role}, {"content", content ? *content : Json("")}});
      last_was_results = false;
      // An ordinary message ends the wait for results; a tool message coming after it is written
      // as text.
      open_calls.clear();
    }
  }
  return out;
}

// The conversation is already in this dialect's form, so messages are copied unchanged behind the
// system prompt. The reasoning keys are left for build_dialect_request to merge.
void build_openai_request(const std::string& base, const DialectRequestInput& in, Json& /*keys*/, ProviderRequest& r) {
  r.url = base + "/chat/completions";
  r.headers = {{"content-type", "application/json"}, {"authorization", "Bearer " + in.api_key}};
  Json messages = Json::array({{{"role", "system"}, {"content", in.system_prompt}}});
  for (const auto& m : in.messages) messages.push_back(m);
  Json& body = r.body;
  body = {{"model", in.model}, {"messages", std::move(messages)}, {"max_tokens", in.reasoning.max_tokens}};
  if (in.tools) {
    Json tools = Json::array();
    for (const auto& t : *in.tools)
      tools.push_back({{"type", "function"},
                       {"function", {{"name", t.name}, {"description", t.description}, {"parameters", codec::to_plain_json(t.parameters)}}}});
    body["tools"] = std::move(tools);
  }
}

// The keys arrive by mutable reference because this builder can withdraw "thinking" before the
// caller copies them into the body.
void build_anthropic_request(const std::string& base, const DialectRequestInput& in, Json& keys, ProviderRequest& r) {
  r.url = base + "/v1/messages";
  r.headers = {{"content-type", "application/json"}, {"x-api-key", in.api_key}, {"anthropic-version", "2023-06-01"}};
  Json messages = anthropic_messages(in.messages);
  // With thinking on, the service wants every tool-use turn to open with its (signed)
  // thinking block; a conversation without them goes with thinking off.
  if (keys.contains("thinking")) {
    // Looks at the converted messages, where tool calls have already become tool_use blocks. One
    // offending turn is enough to drop the key, and max_tokens keeps the value chosen for the
    // reasoning settings.
    for (const auto& m : messages) {
      const Json* content = member(m, "content");
      if (text(m, "role") != "assistant" || !content || !content->is_array()) continue;
      bool has_tool_use = false, opens_with_thinking = !content->empty() && text((*content)[0], "type") == "thinking";
      for (const auto& b : *content) has_tool_use |= text(b, "type") == "tool_use";
      if (has_tool_use && !opens_with_thinking) {
        keys.erase("thinking");
        break;
      }
    }
  }
  Json& body = r.body;
  body = {{"model", in.model}, {"max_tokens", in.reasoning.max_tokens}, {"system", in.system_prompt}, {"messages", std::move(messages)}};
  if (in.tools) {
    Json tools = Json::array();
    for (const auto& t : *in.tools)
      tools.push_back({{"name", t.name}, {"description", t.description}, {"input_schema", codec::to_plain_json(t.parameters)}});
    body["tools"] = std::move(tools);
  }
}

void build_gemini_request(const std::string& base, const DialectRequestInput& in, Json& /*keys*/, ProviderRequest& r) {
  // DialectEntry::make_streaming for Gemini searches for ":generateContent?" in this url, so the
  // method name and the query mark must stay together.
  r.url = gemini_endpoint_base(base) + "/models/" + gemini_model_path_name(in.model) + ":generateContent?key=" + in.api_key;
  r.headers = {{"content-type", "application/json"}};
  Json& body = r.body;
  // "generationConfig" is created here with the output limit; build_dialect_request later adds the
  // thinking keys beside it.
  body = {{"contents", build_gemini_contents(in.messages)}, {"generationConfig", {{"maxOutputTokens", in.reasoning.max_tokens}}}};
  if (!in.system_prompt.empty()) body["system_instruction"] = {{"parts", Json::array({{{"text", in.system_prompt}}})}};
  if (in.tools) {
    Json decls = Json::array();
    for (const auto& t : *in.tools)
      decls.push_back({{"name", t.name}, {"description", t.description}, {"parameters", gemini_clean_schema(codec::to_plain_json(t.parameters))}});
    body["tools"] = Json::array({{{"function_declarations", std::move(decls)}}});
  }
}

ProviderRequest build_dialect_request(Dialect dialect, const DialectRequestInput& in) {
  const DialectEntry& entry = dialect_entry(dialect);
  ProviderRequest r;
  r.dialect = dialect;
  r.api_key = in.api_key;
  const std::string base = without_trailing_slashes(
      in.base_url && !in.base_url->empty() ? *in.base_url : std::string(entry.default_base_url));
  // A working copy, since the input is const and the builder may erase from it. Anything but an
  // object counts as no keys.
  Json keys = in.reasoning.keys.is_object() ? in.reasoning.keys : Json::object();
  entry.build_request(base, in, keys, r);
  // Must follow build_request, which assigns the whole body and would wipe out keys merged
  // earlier. A reasoning key replaces a body member of the same name.
  Json& target = entry.reasoning_member.empty() ? r.body : r.body[std::string(entry.reasoning_member)];
  for (auto it = keys.begin(); it != keys.end(); ++it) target[it.key()] = *it;
  // Records the keys really sent, after any the builder dropped. The move has to wait until the
  // loop above is done with them.
  r.reasoning_keys = std::move(keys);
  return r;
}

// Reads the first candidate and joins its text parts with newlines. A missing level leaves the
// text empty, which read_completion_answer reports as a failure.
void read_gemini_answer(const Json& answer, std::string& answer_text, std::optional<std::string>& /*reasoning*/) {
  const Json* cands = member(answer, "candidates");
  const Json* first = cands && cands->is_array() && !cands->empty() ? &(*cands)[0] : nullptr;
  const Json* content = first ? member(*first, "content") : nullptr;
  const Json* parts = content ? member(*content, "parts") : nullptr;
  if (parts && parts->is_array()) {
    bool any = false;
    for (const auto& p : *parts)
      if (auto t = text(p, "text")) {
        // A flag rather than a test for empty text, so an empty first part is still followed by
        // its newline.
        if (any) answer_text += '\n';
        answer_text += *t;
        any = true;
      }
  }
}

// Collects text and thinking blocks separately, so their interleaving is lost but the order within
// each kind is kept. Blocks of other types are ignored.
void read_anthropic_answer(const Json& answer, std::string& answer_text, std::optional<std::string>& reasoning) {
  std::vector<std::string> texts, thinking;
  if (const Json* blocks = member(answer, "content"); blocks && blocks->is_array()) {
    for (const auto& b : *blocks) {
      const std::string type = text(b, "type").value_or("");
      if (type == "text") {
        if (auto t = text(b, "text")) texts.push_back(*t);
      } else if (type == "thinking") {
        if (auto t = text(b, "thinking")) {
          thinking.push_back(*t);
        } else if (auto t2 = text(b, "text")) {
          thinking.push_back(*t2);
        }
      }
    }
  }
  for (std::size_t i = 0; i < texts.size(); ++i) answer_text += (i ? "\n" : "") + texts[i];
  if (!thinking.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < thinking.size(); ++i) joined += (i ? "\n" : "") + thinking[i];
    reasoning = std::string(utils::trim_whitespace(joined));
  }
}

// Tries three places for the reasoning, in order: thinking chunks in the content, a reasoning
// field on the message, and a leading think section in the text.
void read_openai_answer(const Json& answer, std::string& answer_text, std::optional<std::string>& reasoning) {
  const Json* choices = member(answer, "choices");
  const Json* first = choices && choices->is_array() && !choices->empty() ? &(*choices)[0] : nullptr;
  const Json* message = first ? member(*first, "message") : nullptr;
  std::string thinking;
  if (const Json* content = message ? member(*message, "content") : nullptr) {
    std::tie(thinking, answer_text) = split_mistral_content(*content);
    if (thinking.empty())
      if (auto r = extract_reasoning_delta(*message)) thinking = *r;
    // Tags are split only when nothing else supplied reasoning; otherwise a "<think>" in the text
    // stays part of the answer. "<think>a</think>b" gives reasoning "a" and answer "b".
    if (thinking.empty()) {
      auto [tagged, rest] = split_think_tagged_content(answer_text);
      if (tagged) {
        thinking = *tagged;
        answer_text = rest;
      }
    }
  }
  std::string t(utils::trim_whitespace(thinking));
  if (!t.empty()) reasoning = std::move(t);
}

Result<CompletionAnswer> read_completion_answer(Dialect dialect, const Json& answer) {
  const DialectEntry& entry = dialect_entry(dialect);
  CompletionAnswer out;
  std::string answer_text;
  entry.read_answer(answer, answer_text, out.reasoning);
  out.usage = entry.answer_usage(answer);
  out.text = std::string(utils::trim_whitespace(answer_text));
  // Checked after trimming, so an answer of whitespace alone fails, even if reasoning or usage was
  // read.
  if (out.text.empty()) return fail("Provider response missing content.");
  return out;
}

// Walks arrays and objects recursively and edits strings in place, adding up the cuts. Object keys
// are not shortened.
std::size_t cap_provider_payload(Json& value) {
  constexpr std::size_t kLimit = 60000;
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    if (s.size() <= kLimit) return 0;  // fewer bytes than the limit: fewer characters too
    const std::size_t chars = utils::utf8_char_count(s);
    if (chars <= kLimit) return 0;
    std::size_t at = 0, seen = 0;
    // Steps over a lead byte and its continuation bytes together, so the cut falls between
    // characters. For 60005 two-byte characters it stops at byte 120000 and the marker says 5 were
    // truncated.
    while (seen < kLimit && at < s.size()) {
      ++at;
      while (at < s.size() && codec::is_utf8_continuation(static_cast<unsigned char>(s[at]))) ++at;
      ++seen;
    }
    // The new string is complete before the assignment, which matters because s refers to the text
    // inside value. The marker comes on top of the 60000 characters.
    value = s.substr(0, at) + fmt::format("\u2026 [truncated {} chars]", chars - kLimit);
    return 1;
  }
  std::size_t n = 0;
  if (value.is_array() || value.is_object())
    for (auto& e : value) n += cap_provider_payload(e);
  return n;
}

}  // namespace quillmere::chat_engine
