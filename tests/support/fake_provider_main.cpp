// qm-fake-provider: the OpenAI-compatible loopback stand-in as a program of its own, for tests
// that drive the real window (the desktop end-to-end test). It listens on 127.0.0.1, prints one
// JSON line {"base_url": "http://127.0.0.1:<port>/v1"} and serves until its standard input closes.
//
//   qm-fake-provider --key <api key>
//
// Answers (streamed when the request asks for a stream, in the service's chunk format):
//   the last user text holds "file road <path>"            one call per answer, each when offered: a
//                                                         read of notes.txt, an edit of it ("draft"
//                                                         to "final"), a write of <path>; then
//                                                         "The tool answered: <last content>"
//   the last user text holds "run road <command>"        a call of shell_run with the command, when
//                                                         offered; then "The tool answered: ..."
//   the last user text holds "shell road <command>"      the same with shell_run_interactive
//   the last user text holds "task road <title>"          a call of task_create (when offered) for a
//                                                         one-off task of that title, then
//                                                         "The tool answered: <its content>"
//   the last user text holds "search road <query>"        a call of web_search for the query, when
//                                                         offered; then "The tool answered: ..."
//   the last user text holds "fetch road <url>"           the same with web_fetch of the address
//   the last user text holds                              a call of that tool (when offered) with
//     "companion road <tool> <JSON object>"               those arguments, then
//                                                         "The tool answered: <its content>"
//   the last user text holds "refuse on purpose"          400 with an error message (a failing model)
//   the last user text holds "tool", no tool result yet   a call of the first offered tool, with
//                                                         "loopback" for each text parameter
//   a tool result is in the messages                      "The tool answered: <its content>"
//   the last user text holds "slow"                       400 words, 40 ms apart (a long answer)
//   the last user text holds "story road <path>"           four sentences in pieces 300 ms apart that
//                                                         split words and a number; the last piece
//                                                         waits until a file exists at <path> (at
//                                                         most 60 s), so a test knows what the
//                                                         client did before the answer's end
//   the last user text holds "busy"                       every other request: 503 with Retry-After 3 (the
//                                                         client waits and tries again), else the greeting
//   the last user text holds "persona check"              "Identity: " and the first line of the system
//                                                         prompt's [CORE_IDENTITY] section, or "none"
//   otherwise                                             "Hello from the loopback model." in pieces
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_providers.h"

namespace {

using nlohmann::json;
using quillmere::testing::FakeDialect;
using quillmere::testing::FakeProvider;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;
using namespace std::chrono_literals;

std::string text_of(const json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  if (content.is_array())
    for (const auto& part : content)
      if (part.is_object() && part.value("type", "") == "text") out += part.value("text", "");
  return out;
}

json chunk(json delta, json finish = nullptr) {
  return {{"id", "chatcmpl-loopback"}, {"object", "chat.completion.chunk"}, {"model", "loopback"},
          {"choices", json::array({{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", std::move(finish)}}})}};
}

Reply stream(const std::vector<std::string>& pieces, std::chrono::milliseconds gap, const json& tool_call) {
  std::vector<std::string> events;
  events.push_back(chunk({{"role", "assistant"}, {"content", ""}}).dump());
  for (const auto& p : pieces) events.push_back(chunk({{"content", p}}).dump());
  std::string finish = "stop";
  if (!tool_call.is_null()) {
    const std::string args = tool_call["arguments"].get<std::string>();
    events.push_back(chunk({{"tool_calls", json::array({{{"index", 0}, {"id", tool_call["id"]}, {"type", "function"},
                                                         {"function", {{"name", tool_call["name"]}, {"arguments", ""}}}}})}})
                         .dump());
    const std::size_t half = args.size() / 2;
    for (const auto& part : {args.substr(0, half), args.substr(half)})
      events.push_back(chunk({{"tool_calls", json::array({{{"index", 0}, {"function", {{"arguments", part}}}}})}}).dump());
    finish = "tool_calls";
  }
  events.push_back(chunk(json::object(), finish).dump());
  events.push_back(json{{"id", "chatcmpl-loopback"}, {"object", "chat.completion.chunk"}, {"choices", json::array()},
                        {"usage", {{"prompt_tokens", 42}, {"completion_tokens", static_cast<int>(pieces.size())},
                                   {"total_tokens", 42 + static_cast<int>(pieces.size())}}}}
                       .dump());
  events.push_back("[DONE]");
  return Reply::sse(std::move(events), gap);
}

// Arguments a tool's schema accepts: "loopback" for each of its text parameters ({"query":
// "loopback"} for a tool without any).
json arguments_for(const json& fn) {
  json args = json::object();
  const json params = fn.value("parameters", json::object());
  if (params.is_object() && params.contains("properties") && params["properties"].is_object())
    for (const auto& [name, schema] : params["properties"].items())
      if (schema.is_object() && schema.value("type", "") == "string") args[name] = "loopback";
  if (args.empty()) args["query"] = "loopback";
  return args;
}

// Requests of a "busy" message seen so far: odd ones are refused as an overloaded service.
std::atomic<int> busy_requests{0};

bool offered(const json& body, const std::string& name) {
  if (!body.contains("tools") || !body["tools"].is_array()) return false;
  for (const auto& t : body["tools"])
    if (t.is_object() && t.value("function", json::object()).value("name", "") == name) return true;
  return false;
}

// The file road's next call after `done` tool results of this turn, or null when it is over (or
// its tool is not offered).
json file_road_call(const json& body, const std::string& last_user, int done) {
  const std::string target = last_user.substr(last_user.rfind(' ') + 1);
  const json steps[] = {
      {{"name", "workspace_read_file"}, {"arguments", {{"relative_path", "notes.txt"}}}},
      {{"name", "workspace_edit_file"},
       {"arguments", {{"relative_path", "notes.txt"}, {"edits", json::array({{{"old_text", "draft"}, {"new_text", "final"}}})}}}},
      {{"name", "proto_file_write"}, {"arguments", {{"path", target}, {"data", "written from the sandbox"}}}},
  };
  if (done >= 3 || !offered(body, steps[done]["name"])) return nullptr;
  return {{"id", "call_file_road_" + std::to_string(done + 1)}, {"name", steps[done]["name"]},
          {"arguments", steps[done]["arguments"].dump()}};
}

Reply answer(const json& body, const RecordedRequest&) {
  std::string last_user;
  std::string tool_result;
  std::string system;
  int results_since_user = 0;
  for (const auto& m : body["messages"]) {
    const std::string role = m.value("role", "");
    if (role == "system") system = text_of(m.value("content", json()));
    if (role == "user") {
      last_user = text_of(m.value("content", json()));
      results_since_user = 0;
    }
    if (role == "tool") {
      tool_result = text_of(m.value("content", json()));
      ++results_since_user;
    }
  }
  std::vector<std::string> pieces;
  json tool_call = nullptr;
  std::chrono::milliseconds gap = 30ms;
  std::string gate;  // the last piece of text waits for this file
  if (last_user.find("file road ") != std::string::npos &&
      !(tool_call = file_road_call(body, last_user, results_since_user)).is_null()) {
    pieces = {"Working on ", "the file."};
  } else if (const auto at = last_user.find("run road "); at != std::string::npos && results_since_user == 0 &&
                                                           offered(body, "shell_run")) {
    pieces = {"Running ", "it."};
    tool_call = {{"id", "call_run_road"}, {"name", "shell_run"},
                 {"arguments", json{{"command", last_user.substr(at + 9)}}.dump()}};
  } else if (const auto road = last_user.find("task road "); road != std::string::npos && results_since_user == 0 &&
             offered(body, "task_create")) {
    pieces = {"Creating ", "the task."};
    const json args = {{"title", last_user.substr(road + 10)}, {"temporality", "one_off"}};
    tool_call = {{"id", "call_task_road_1"}, {"name", "task_create"}, {"arguments", args.dump()}};
  } else if (const auto at = last_user.find("search road "); at != std::string::npos && results_since_user == 0 &&
                                                              offered(body, "web_search")) {
    pieces = {"Searching ", "the web."};
    tool_call = {{"id", "call_search_road"}, {"name", "web_search"},
                 {"arguments", json{{"query", last_user.substr(at + 12)}}.dump()}};
  } else if (const auto at = last_user.find("fetch road "); at != std::string::npos && results_since_user == 0 &&
                                                             offered(body, "web_fetch")) {
    pieces = {"Reading ", "the page."};
    tool_call = {{"id", "call_fetch_road"}, {"name", "web_fetch"},
                 {"arguments", json{{"url", last_user.substr(at + 11)}}.dump()}};
  } else if (const auto road = last_user.find("companion road "); road != std::string::npos && results_since_user == 0) {
    const std::string rest = last_user.substr(road + 15);
    const std::string name = rest.substr(0, rest.find(' '));
    const json args = json::parse(rest.find(' ') == std::string::npos ? "{}" : rest.substr(rest.find(' ') + 1), nullptr, false);
    if (offered(body, name) && args.is_object()) {
      pieces = {"Asking ", "the app."};
      tool_call = {{"id", "call_companion_road_1"}, {"name", name}, {"arguments", args.dump()}};
    } else {
      pieces = {"The tool ", name, " is not offered."};
    }
  } else if (last_user.find("refuse on purpose") != std::string::npos) {
    return Reply::json(400, R"({"error":{"message":"The loopback model refuses this on purpose.","type":"invalid_request_error"}})");
  } else if (const auto at = last_user.find("shell road "); at != std::string::npos && results_since_user == 0 &&
                                                             offered(body, "shell_run_interactive")) {
    pieces = {"Opening ", "a shell."};
    tool_call = {{"id", "call_shell_road"}, {"name", "shell_run_interactive"},
                 {"arguments", json{{"command", last_user.substr(at + 11)}}.dump()}};
  } else if (!tool_result.empty()) {
    pieces = {"The tool ", "answered: ", tool_result.substr(0, 200)};
  } else if (last_user.find("persona check") != std::string::npos) {
    const std::string heading = "[CORE_IDENTITY]\n";
    const auto at = system.find(heading);
    const std::string line =
        at == std::string::npos ? "none" : system.substr(at + heading.size(), system.find('\n', at + heading.size()) - at - heading.size());
    pieces = {"Identity: ", line};
  } else if (last_user.find("tool") != std::string::npos && body.contains("tools") && body["tools"].is_array() &&
             !body["tools"].empty()) {
    pieces = {"Let me look ", "that up."};
    const json& fn = body["tools"][0].value("function", json::object());
    tool_call = {{"id", "call_loopback_1"}, {"name", fn.value("name", "tool")}, {"arguments", arguments_for(fn).dump()}};
  } else if (last_user.find("busy") != std::string::npos && busy_requests.fetch_add(1) % 2 == 0) {
    return Reply::json(503, R"({"error":{"message":"The service is overloaded.","type":"overloaded"}})")
        .with_header("Retry-After", "3");
  } else if (const auto at = last_user.find("story road "); at != std::string::npos) {
    pieces = {"The weather ", "today is calm.", " It will be 3", ".5 degrees warm", "er by noon. Expect ", "a clear evening."};
    gate = last_user.substr(at + 11);
    gap = 300ms;
  } else if (last_user.find("slow") != std::string::npos) {
    for (int i = 1; i <= 400; ++i) pieces.push_back((i == 1 ? "word" : " word") + std::to_string(i));
    gap = 40ms;
  } else {
    pieces = {"Hello ", "from the ", "loopback ", "model."};
  }
  if (body.value("stream", false)) {
    Reply reply = stream(pieces, gap, tool_call);
    if (!gate.empty()) {
      // The role event comes first, then one event per piece.
      const auto until = std::chrono::steady_clock::now() + 60s;
      reply.ready = [gate, until, last = pieces.size()](std::size_t i) {
        std::error_code ec;
        return i != last || std::filesystem::exists(gate, ec) || std::chrono::steady_clock::now() >= until;
      };
    }
    return reply;
  }
  std::string text;
  for (const auto& p : pieces) text += p;
  json message = {{"role", "assistant"}, {"content", text}};
  if (!tool_call.is_null())
    message["tool_calls"] = json::array(
        {{{"id", tool_call["id"]}, {"type", "function"},
          {"function", {{"name", tool_call["name"]}, {"arguments", tool_call["arguments"]}}}}});
  return FakeProvider::openai_answer(std::move(message), tool_call.is_null() ? "stop" : "tool_calls");
}

}  // namespace

int main(int argc, char** argv) {
  std::string key;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--key") key = argv[i + 1];
  if (key.empty()) {
    std::fprintf(stderr, "usage: qm-fake-provider --key <api key>\n");
    return 2;
  }
  FakeProvider provider(FakeDialect::kOpenAi, key, answer);
  std::cout << json{{"base_url", provider.base_url()}}.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
