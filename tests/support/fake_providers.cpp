/*
 * Serves fake model APIs over a loopback server: each incoming request is checked against the
 * rules of one chosen dialect, and the test's script answers it once the checks pass. The server
 * calls back into the provider, which checks the method, then that the body is JSON, then route,
 * credential and fields, and turns the first failure into an error reply whose text is kept for
 * the test to read. The static builders are separate from that path: a script calls them to wrap
 * its text or tool call in the JSON or event sequence of a dialect. Conversation rules such as
 * matching tool results to tool calls are checked by walking the message list once, carrying state
 * from one entry to the next.
 */
#include "support/fake_providers.h"

#include <set>

namespace quillmere::testing {

namespace {

using Json = nlohmann::json;

// Walks the whole JSON tree, so a null alternative nested deep inside a parameter schema is found
// too; scalars end the descent with false. Only an alternative whose type is exactly the string
// "null" counts, not a type list such as ["string", "null"]. The Json() default keeps such a list
// from throwing, as a string default would.
bool has_null_any_of(const Json& schema) {
  if (schema.is_array()) {
    for (const auto& e : schema)
      if (has_null_any_of(e)) return true;
    return false;
  }
  if (!schema.is_object()) return false;
  for (auto it = schema.begin(); it != schema.end(); ++it) {
    if (it.key() == "anyOf" && it->is_array())
      for (const auto& alt : *it)
        if (alt.is_object() && alt.value("type", Json()) == "null") return true;
    if (has_null_any_of(*it)) return true;
  }
  return false;
}

// Returns the first value of that name as it stands in the target, without percent-decoding. For
// "/x?alt=sse&key=abc" and "key", the pair "alt=sse" is passed over, the search resumes after the
// '&', and "abc" comes back. A missing parameter and an empty one both give an empty string.
std::string query_value(const std::string& target, const std::string& name) {
  const auto q = target.find('?');
  if (q == std::string::npos) return {};
  std::string rest = target.substr(q + 1);
  // The bound includes rest.size() because a trailing '&' leaves `at` exactly there; substr
  // accepts that position and yields an empty pair.
  for (std::size_t at = 0; at <= rest.size();) {
    const auto amp = rest.find('&', at);
    const std::string pair = rest.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    // Matching with the '=' included keeps "key" from also matching "keys=1".
    if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
    if (amp == std::string::npos) break;
    at = amp + 1;
  }
  return {};
}

}  // namespace

// The handler captures `this`, so the object has to stay at one address while the server lives.
// server_ is the last member declared, hence built after the key, script and refusal text that
// handle() reads, and destroyed before them.
FakeProvider::FakeProvider(FakeDialect dialect, std::string api_key, Script script)
    : dialect_(dialect),
      key_(std::move(api_key)),
      script_(std::move(script)),
      server_([this](const RecordedRequest& r) { return handle(r); }) {}

std::string FakeProvider::base_url() const {
  switch (dialect_) {
    case FakeDialect::kOpenAi:
      return server_.base_url() + "/v1";
    case FakeDialect::kAnthropic:
      return server_.base_url();
    case FakeDialect::kGemini:
      // Gemini leaves the switch for the final return, which also gives the function a value on
      // every path.
      break;
  }
  return server_.base_url() + "/v1beta";
}

std::vector<Json> FakeProvider::bodies() const {
  std::vector<Json> out;
  // Parsing without exceptions keeps one entry per recorded request: an empty or malformed body,
  // such as that of a GET, becomes a discarded value instead of throwing, so indexes still line up
  // with requests().
  for (const auto& r : server_.requests()) out.push_back(Json::parse(r.body, nullptr, false));
  return out;
}

std::string FakeProvider::last_refusal() const { return *refusal_; }

// Keeps the text for last_refusal() and wraps it in the error shape of the dialect; OpenAI and
// Gemini share one, with the HTTP status repeated as "code". A later accepted request does not
// clear the text.
Reply FakeProvider::refuse(int status, std::string message) {
  *refusal_ = message;
  if (dialect_ == FakeDialect::kAnthropic)
    return Reply::json(status, Json{{"type", "error"}, {"error", {{"type", "invalid_request_error"}, {"message", message}}}}.dump());
  return Reply::json(status, Json{{"error", {{"message", message}, {"code", status}}}}.dump());
}

// A refusal returns before the script runs, so the script can rely on an object body that holds
// the fields checked here.
Reply FakeProvider::handle(const RecordedRequest& r) {
  // The model list, which a key test asks for, answers the OpenAI-compatible credential check.
  if (dialect_ == FakeDialect::kOpenAi && r.method == "GET" && r.target == "/v1/models") {
    // A missing header compares unequal to the expected string, so it is refused like a wrong key.
    // The echo holds the whole header value: "Bearer k2" gives "Incorrect API key provided: Bearer
    // k2".
    if (r.header("authorization") != "Bearer " + key_)
      return refuse(401, "Incorrect API key provided: " + r.header("authorization").value_or(""));
    return Reply::json(200, Json{{"object", "list"}, {"data", Json::array()}}.dump());
  }
  const Json body = Json::parse(r.body, nullptr, false);
  if (r.method != "POST") return refuse(405, "method not allowed");
  if (body.is_discarded() || !body.is_object()) return refuse(400, "request body is not JSON");
  switch (dialect_) {
    case FakeDialect::kOpenAi: {
      if (r.target != "/v1/chat/completions") return refuse(404, "no route " + r.target);
      if (r.header("authorization") != "Bearer " + key_)
        return refuse(401, "Incorrect API key provided: " + r.header("authorization").value_or(""));
      if (!body.contains("model") || !body.contains("messages")) return refuse(400, "model and messages are required");
      break;
    }
    case FakeDialect::kAnthropic: {
      if (r.target != "/v1/messages") return refuse(404, "no route " + r.target);
      if (r.header("x-api-key") != key_) return refuse(401, "invalid x-api-key");
      if (!r.header("anthropic-version")) return refuse(400, "anthropic-version header is required");
      // These presence checks also protect the lookup of "messages" below: operator[] on a const
      // Json must not be given a missing key.
      if (!body.contains("model") || !body.contains("max_tokens") || !body.contains("messages"))
        return refuse(400, "model, max_tokens and messages are required");
      const bool thinking = body.contains("thinking");
      // Ids of the tool_use blocks in the latest assistant message that have no result yet.
      std::set<std::string> open;
      for (const auto& m : body["messages"]) {
        const auto& content = m.value("content", Json());
        if (m.value("role", "") == "assistant") {
          open.clear();
          if (!content.is_array()) continue;
          bool uses_tools = false;
          for (const auto& b : content)
            if (b.value("type", "") == "tool_use") {
              uses_tools = true;
              open.insert(b.value("id", ""));
            }
          // Only turns that call a tool must open with a thinking block; plain assistant text
          // passes without one.
          if (thinking && uses_tools && (content.empty() || content[0].value("type", "") != "thinking"))
            return refuse(400, "Expected `thinking` or `redacted_thinking`, but found `tool_use`");
        } else {
          if (content.is_array())
            for (const auto& b : content)
              if (b.value("type", "") == "tool_result" && open.erase(b.value("tool_use_id", "")) == 0)
                return refuse(400, "unexpected `tool_use_id` found in `tool_result` blocks");
          // Results count only in the message right after the call. Ids still open here are
          // dropped without a refusal, and a result that comes one message later is then unknown.
          open.clear();
        }
      }
      break;
    }
    case FakeDialect::kGemini: {
      // The '?' is part of each match, and the streamed form needs "alt=sse" as its first
      // parameter with another after it, as in
      // "/v1beta/models/m1:streamGenerateContent?alt=sse&key=k1".
      if (!r.target.starts_with("/v1beta/models/") || (r.target.find(":generateContent?") == std::string::npos &&
                                                       r.target.find(":streamGenerateContent?alt=sse&") == std::string::npos))
        return refuse(404, "no route " + r.target);
      if (query_value(r.target, "key") != key_) return refuse(400, "API key not valid. Please pass a valid API key.");
      if (!body.contains("contents")) return refuse(400, "contents is required");
      // Number of calls made by the entry just before, or 0 when that entry was not the model's.
      std::size_t calls = 0;
      for (const auto& c : body["contents"]) {
        std::size_t responses = 0, made = 0;
        for (const auto& p : c.value("parts", Json::array())) {
          if (p.contains("functionCall")) ++made;
          if (p.contains("functionResponse")) {
            ++responses;
            // A missing "response" reads as null and is refused like a string or an array.
            if (!p["functionResponse"].value("response", Json()).is_object())
              return refuse(400, "Invalid value at 'contents.parts.function_response.response' (type.googleapis.com/google.protobuf.Struct)");
          }
        }
        // After a model entry with two calls, an entry with one response is refused (1 against 2),
        // and so are responses that follow a non-model entry (1 against 0). An entry without
        // responses passes even when calls are pending.
        if (responses > 0 && responses != calls)
          return refuse(400, "Please ensure that the number of function response parts is equal to the number of function call parts of the function call turn.");
        calls = c.value("role", "") == "model" ? made : 0;
      }
      if (body.contains("tools") && has_null_any_of(body["tools"]))
        return refuse(400, "Invalid JSON payload: anyOf with a null type is not supported in function declarations");
      break;
    }
  }
  return script_(body, r);
}

Reply FakeProvider::openai_answer(Json message, std::string finish_reason) {
  return Reply::json(200, Json{{"id", "cmpl-1"},
                               {"choices", Json::array({{{"index", 0}, {"message", std::move(message)}, {"finish_reason", finish_reason}}})},
                               {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 7}}}}
                              .dump());
}

Reply FakeProvider::anthropic_answer(Json content, std::string stop_reason) {
  return Reply::json(200, Json{{"id", "msg_1"},
                               {"type", "message"},
                               {"role", "assistant"},
                               {"content", std::move(content)},
                               {"stop_reason", stop_reason},
                               {"usage", {{"input_tokens", 11}, {"output_tokens", 7}}}}
                              .dump());
}

Reply FakeProvider::gemini_answer(Json parts, std::string finish_reason) {
  return Reply::json(200, Json{{"candidates", Json::array({{{"content", {{"role", "model"}, {"parts", std::move(parts)}}},
                                                              {"finishReason", finish_reason}}})},
                               {"usageMetadata", {{"promptTokenCount", 11}, {"candidatesTokenCount", 7}}}}
                              .dump());
}

}  // namespace quillmere::testing

namespace quillmere::testing {

namespace {

// Starts from an empty SSE reply and appends ready-made frames, since some dialects need an
// "event:" line before the data. dump() escapes line breaks, so each payload stays on one "data:"
// line and the blank line ends the frame.
Reply event_stream(const std::vector<std::pair<std::string, nlohmann::json>>& events, std::chrono::milliseconds gap,
                   bool done_sentinel) {
  Reply r = Reply::sse({}, gap);
  for (const auto& [name, data] : events) {
    std::string piece = name.empty() ? std::string() : "event: " + name + "\n";
    r.pieces.push_back({gap, piece + "data: " + data.dump() + "\n\n"});
  }
  // The sentinel is bare text, not JSON, so it cannot go through `events`, whose payloads are
  // dumped.
  if (done_sentinel) r.pieces.push_back({gap, "data: [DONE]\n\n"});
  return r;
}

// Cuts by bytes, with the odd one in the second half: "{}" gives "{" and "}". A client has to join
// the fragments before parsing them.
std::pair<std::string, std::string> halves(const std::string& s) {
  return {s.substr(0, s.size() / 2), s.substr(s.size() / 2)};
}

}  // namespace

Reply FakeProvider::openai_stream(const StreamScript& s) {
  using Json = nlohmann::json;
  std::vector<std::pair<std::string, Json>> ev;
  auto chunk = [](Json delta, Json finish = nullptr) {
    return Json{{"id", "chatcmpl-1"}, {"object", "chat.completion.chunk"},
                {"choices", Json::array({{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", std::move(finish)}}})}};
  };
  ev.emplace_back("", chunk({{"role", "assistant"}, {"content", ""}}));
  for (const auto& p : s.pieces) ev.emplace_back("", chunk({{"content", p}}));
  if (!s.tool_name.empty()) {
    auto [a, b] = halves(s.tool_args);
    // Id and name travel only in this first fragment, with empty arguments; the two that follow
    // are tied to it by index 0.
    ev.emplace_back("", chunk({{"tool_calls", Json::array({{{"index", 0}, {"id", "call_s1"}, {"type", "function"},
                                                            {"function", {{"name", s.tool_name}, {"arguments", ""}}}}})}}));
    for (const auto& part : {a, b})
      ev.emplace_back("", chunk({{"tool_calls", Json::array({{{"index", 0}, {"function", {{"arguments", part}}}}})}}));
  }
  ev.emplace_back("", chunk(Json::object(), s.tool_name.empty() ? "stop" : "tool_calls"));
  // Usage comes in an event of its own with an empty "choices" array, after the finish reason, so
  // a client must not assume a first choice.
  ev.emplace_back("", Json{{"id", "chatcmpl-1"}, {"choices", Json::array()},
                           {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 7}}}});
  return event_stream(ev, s.gap, true);
}

Reply FakeProvider::anthropic_stream(const StreamScript& s) {
  using Json = nlohmann::json;
  std::vector<std::pair<std::string, Json>> ev;
  ev.emplace_back("message_start", Json{{"type", "message_start"},
                                        {"message", {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"},
                                                     {"content", Json::array()},
                                                     {"usage", {{"input_tokens", 11}, {"output_tokens", 1}}}}}});
  // The text block is opened and closed at index 0 even when there are no pieces, so the tool
  // block can always take index 1.
  ev.emplace_back("content_block_start", Json{{"type", "content_block_start"}, {"index", 0},
                                              {"content_block", {{"type", "text"}, {"text", ""}}}});
  for (const auto& p : s.pieces)
    ev.emplace_back("content_block_delta", Json{{"type", "content_block_delta"}, {"index", 0},
                                                {"delta", {{"type", "text_delta"}, {"text", p}}}});
  ev.emplace_back("content_block_stop", Json{{"type", "content_block_stop"}, {"index", 0}});
  if (!s.tool_name.empty()) {
    auto [a, b] = halves(s.tool_args);
    ev.emplace_back("content_block_start",
                    Json{{"type", "content_block_start"}, {"index", 1},
                         {"content_block", {{"type", "tool_use"}, {"id", "toolu_1"}, {"name", s.tool_name}, {"input", Json::object()}}}});
    // The block above opened with an empty "input"; the real arguments arrive here as text, to be
    // joined by the time the block stops.
    for (const auto& part : {a, b})
      ev.emplace_back("content_block_delta", Json{{"type", "content_block_delta"}, {"index", 1},
                                                  {"delta", {{"type", "input_json_delta"}, {"partial_json", part}}}});
    ev.emplace_back("content_block_stop", Json{{"type", "content_block_stop"}, {"index", 1}});
  }
  ev.emplace_back("message_delta", Json{{"type", "message_delta"},
                                        {"delta", {{"stop_reason", s.tool_name.empty() ? "end_turn" : "tool_use"}}},
                                        {"usage", {{"output_tokens", 7}}}});
  ev.emplace_back("message_stop", Json{{"type", "message_stop"}});
  return event_stream(ev, s.gap, false);
}

Reply FakeProvider::gemini_stream(const StreamScript& s) {
  using Json = nlohmann::json;
  std::vector<std::pair<std::string, Json>> ev;
  for (const auto& p : s.pieces)
    ev.emplace_back("", Json{{"candidates", Json::array({{{"content", {{"role", "model"}, {"parts", Json::array({{{"text", p}}})}}}}})}});
  Json last_parts = Json::array();
  // The call goes out whole, with its arguments as a JSON object rather than text halves, so
  // tool_args must be valid JSON here or parse() throws.
  if (!s.tool_name.empty())
    last_parts.push_back({{"functionCall", {{"name", s.tool_name}, {"args", Json::parse(s.tool_args)}}}});
  else
    last_parts.push_back({{"text", ""}});
  // The closing event is sent in either case, because it carries the finish reason and usage;
  // without a tool its part is an empty text. The reason stays "STOP" for a tool call too.
  ev.emplace_back("", Json{{"candidates", Json::array({{{"content", {{"role", "model"}, {"parts", last_parts}}},
                                                        {"finishReason", "STOP"}}})},
                           {"usageMetadata", {{"promptTokenCount", 11}, {"candidatesTokenCount", 7}}}});
  return event_stream(ev, s.gap, false);
}

}  // namespace quillmere::testing
