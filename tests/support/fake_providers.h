// Loopback stand-ins for the three provider dialects, on LoopbackHttpServer: each checks the
// request the way the real service does (path, credential, body shape) and refuses what the real
// service refuses with its status and error body; otherwise it answers what the test's script
// gives. Every request is recorded.
//
//   OpenAI-compatible  POST /v1/chat/completions and GET /v1/models, "authorization: Bearer {key}"
//                      (a wrong key is refused with 401, echoing the key as such services do)
//   Anthropic          POST /v1/messages, "x-api-key", "anthropic-version"; a tool_result must
//                      answer a tool_use of the message before; with thinking on, a tool-use turn
//                      must open with a thinking block
//   Gemini             POST /v1beta/models/{model}:generateContent?key={key} (streamed:
//                      :streamGenerateContent?alt=sse&key={key}); a function response
//                      must be an object, a user entry answers every call of the model turn
//                      before it, and no tool schema may list a null type in "anyOf"
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "support/loopback_http.h"

namespace quillmere::testing {

enum class FakeDialect { kOpenAi, kAnthropic, kGemini };

class FakeProvider {
 public:
  // The answer to a request that passed the checks.
  using Script = std::function<Reply(const nlohmann::json& body, const RecordedRequest& request)>;

  FakeProvider(FakeDialect dialect, std::string api_key, Script script);

  // The base URL a provider record names ("…/v1" for OpenAI, the root for Anthropic, "…/v1beta"
  // for Gemini).
  std::string base_url() const;
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  // The request bodies, parsed.
  std::vector<nlohmann::json> bodies() const;

  // The refusal text of the last refused request, empty when none was refused.
  std::string last_refusal() const;

  // Plain answers in each dialect's shape.
  static Reply openai_answer(nlohmann::json message, std::string finish_reason = "stop");
  static Reply anthropic_answer(nlohmann::json content, std::string stop_reason = "end_turn");
  static Reply gemini_answer(nlohmann::json parts, std::string finish_reason = "STOP");

  // Streamed answers: each dialect's event sequence for a text (sent in `pieces`), optionally
  // followed by one tool call whose argument text arrives in two fragments; events `gap` apart.
  struct StreamScript {
    std::vector<std::string> pieces;
    std::string tool_name;  // no call when empty
    std::string tool_args = "{}";
    std::chrono::milliseconds gap{0};
  };
  static Reply openai_stream(const StreamScript& s);
  static Reply anthropic_stream(const StreamScript& s);
  static Reply gemini_stream(const StreamScript& s);
  // The last server: close when the test is done with it (for a disconnect measure).
  const LoopbackHttpServer& server() const { return server_; }

 private:
  Reply handle(const RecordedRequest& request);
  Reply refuse(int status, std::string message);

  FakeDialect dialect_;
  std::string key_;
  Script script_;
  std::shared_ptr<std::string> refusal_ = std::make_shared<std::string>();
  LoopbackHttpServer server_;
};

}  // namespace quillmere::testing
