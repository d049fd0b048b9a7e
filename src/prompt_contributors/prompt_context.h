// PromptContext: everything the contributors of one prompt read, filled by the chat engine for
// one turn. It holds copies, so a context outlives nothing it was filled from.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agents/binding_records.h"
#include "agents/config_records.h"
#include "ivra_chat/multi_agent_context.h"
#include "layout/data_folders.h"

namespace quillmere::prompt_contributors {

namespace fs = std::filesystem;

// The local date and time of a turn (wall-clock fields, no time zone).
using LocalTime = std::chrono::local_seconds;

// The local time now, from the machine's time zone.
LocalTime local_now();

struct PromptContext {
  // Made from its data directory, which has no empty value ({.data_dir = ...}); every other
  // field starts empty.
  layout::DataDir data_dir;
  std::string agent_id{};  // namespaced ids ("system/ivra") allowed
  std::vector<agents::PluginBinding> plugin_bindings{};
  agents::AgentConfig agent_config{};
  std::optional<fs::path> bound_workspace{};  // the folder of the workspace the chat is bound to
  std::optional<std::string> chat_mode{};     // "convo" or "work"
  std::optional<std::string> warm_memory{};
  std::optional<ivra_chat::MultiAgentContext> multi_agent{};
  std::optional<std::string> continuation_handoff{};
  std::optional<std::string> focused_app{};
  std::optional<std::string> user_display_name{};  // "the user" when absent
  std::optional<std::string> user_name{};          // the user configuration's username
  bool light_posture = false;
};

}  // namespace quillmere::prompt_contributors
