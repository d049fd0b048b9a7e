// An agent's binding of one plugin, as its plugin_bindings.json in the data directory holds it:
// the first element of "bindings" whose "plugin_id" is the plugin's. Asked on every tool call,
// and a switch the user changes applies to the next call: the parsed file is kept between calls
// under the identity the file had when it was read (device, inode, size, modification and change
// times), so a call costs one stat while the file stays as it was, and any replacement or
// rewrite of it is read again. A file changed too recently for its times to tell two versions
// apart (within the settle time below) is read again on every call until it has settled.
#pragma once

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include "layout/data_folders.h"

namespace quillmere::plugins {

// None when there is no agent id, no data directory, no readable regular file, no JSON object
// with a "bindings" list, or no binding of the plugin. An agent id that could leave the agents
// folder ("." or ".." as a segment, a NUL byte) names no file.
std::optional<nlohmann::json> agent_plugin_binding(const std::optional<std::string>& agent_id,
                                                   std::string_view plugin_id);
// The same for a plugin known under several ids: the first binding of any of them.
std::optional<nlohmann::json> agent_plugin_binding(const std::optional<std::string>& agent_id,
                                                   std::initializer_list<std::string_view> plugin_ids);
// The same in a data directory the caller has already looked up (none: no binding), so a tool
// call looks the data directory up once.
std::optional<nlohmann::json> agent_plugin_binding(const std::optional<layout::DataDir>& data,
                                                   const std::optional<std::string>& agent_id,
                                                   std::initializer_list<std::string_view> plugin_ids);

// The user's switch of one tool (binding_tool_enabled below) in the agent's first binding of any
// of `plugin_ids` in the data directory `data`, read without copying the binding. `file_found`
// says whether the agent's bindings file was there (a regular file), which proves `data` is.
std::optional<bool> agent_tool_enabled(const layout::DataDir& data, const std::string& agent_id,
                                       std::initializer_list<std::string_view> plugin_ids, std::string_view tool_name,
                                       bool& file_found);

// The user's switch of one tool in a binding ("tool_overrides.<tool>.enabled"): none without a
// binding, else false only for the boolean false.
std::optional<bool> binding_tool_enabled(const std::optional<nlohmann::json>& binding, std::string_view tool_name);

// How long after its last change a bindings file is read again on every call (file times are
// kept in coarse clock ticks, and some file systems keep whole seconds); the previous value is
// returned. Tests set a negative time, which trusts a kept copy whatever the file's times say,
// so that the file's identity alone has to tell a change.
inline constexpr std::chrono::milliseconds kBindingsSettleTime{2000};
std::chrono::milliseconds set_bindings_settle_time(std::chrono::milliseconds settle);

}  // namespace quillmere::plugins
