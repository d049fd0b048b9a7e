/*
 * Connects the stored behavioural profile to the command table, the system prompt and the plugin
 * list. The two commands locate the data directory anew on each call and hand back any failure as
 * an error, while the prompt contributor is given its directory by the caller. Both ways load
 * through load_behavioral_profile, so they read the same file.
 */
#include "mind_control/commands.h"

#include <exception>

#include <fmt/format.h>

#include "app/command_args.h"
#include "layout/data_folders.h"
#include "mind_control/storage.h"

namespace quillmere::mind_control {

namespace {

// The commands' work: an escaped exception is a failed worker, told as such.
template <class F>
auto guarded(F work) -> decltype(work()) {
  // The failure is converted to whatever type work returns. That is why the lambdas below spell
  // out their return types: each returns both a fail value and a storage result, from which one
  // type could not be deduced.
  try {
    return work();
  } catch (const std::exception& e) {
    return fail(fmt::format("Task join error: {}", e.what()));
  }
}

}  // namespace

std::optional<std::string> universal_behavioral_rules_contributor(const layout::DataDir& data,
                                                                  std::string_view agent_id) {
  auto profile = load_behavioral_profile(data, agent_id);
  if (!profile || profile->is_empty()) return std::nullopt;
  return profile->format_as_prompt_section();
}

plugins::PluginInfo mind_control_plugin_info() {
  return plugins::PluginInfo{.id = "mind-control",
                             .name = "Mind Control",
                             .version = "1.0.0",
                             .plugin_type = plugins::PluginType::BuiltIn,
                             .tools = {}};
}

void register_plugins(plugins::PluginRegistry& registry) {
  registry.add(plugins::Plugin{.id = "mind-control", .describe = &mind_control_plugin_info});
}

void register_commands(app::CommandTable& table) {
  using app::arg;
  table.add(
      "mind_control_load_profile",
      [](std::string agent_id) {
        // Capturing by reference holds here because guarded runs the work before it returns, while
        // the command's parameters are still alive.
        return guarded([&]() -> Result<BehavioralProfile> {
          auto data = layout::DataDir::locate();
          if (!data) return fail(data.error());
          return load_behavioral_profile(*data, agent_id);
        });
      },
      arg<std::string>("agentId"));
  table.add(
      "mind_control_save_profile",
      [](std::string agent_id, BehavioralProfile profile) {
        return guarded([&]() -> Status {
          auto data = layout::DataDir::locate();
          if (!data) return fail(data.error());
          return save_behavioral_profile(*data, agent_id, profile);
        });
      },
      arg<std::string>("agentId"), arg<BehavioralProfile>("profile"));
}

}  // namespace quillmere::mind_control
