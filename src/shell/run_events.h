// The two events around an agent's command run that the tool cards listen to: its start
// ("run-command-started", the run's launch record with the tool call's id and the agent) and each
// chunk of its output ("run-output-<id>", the id being the one the card listens under).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmere::shell {

struct RunCommandStarted {
  static constexpr std::string_view kName = "run-command-started";
  nlohmann::json fields;
  nlohmann::json payload() const { return fields; }
};

struct RunOutput {
  static constexpr std::string_view kFamily = "run-output-{id}";
  std::string key;
  std::string chunk;
  std::string stream;
  std::string id() const { return key; }
  nlohmann::json payload() const { return {{"chunk", chunk}, {"stream", stream}}; }
};

}  // namespace quillmere::shell
