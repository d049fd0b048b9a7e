// The sandboxed file-system plugin ("sandboxed-fs"): three file tools whose work is never done
// in this process. Each call becomes one file operation routed to the session's confined
// executor child (executor/registry.h, route_fs_op); the executor's answer, a denial included,
// comes back to the agent as a JSON object.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "executor/protocol.h"
#include "executor/registry.h"
#include "plugins/plugin.h"
#include "plugins/records.h"

namespace quillmere::plugins::sandboxed_fs {

PluginInfo plugin_info();
// The plugin as the registry holds it: not in the page's list, no workspace change events.
Plugin plugin();
std::vector<ToolInfo> tools();

// The operation of a call: "missing 'path' parameter", "missing 'data' parameter" or
// "unknown sandboxed_fs tool: {tool}" when it cannot be built.
Result<executor::FsOp> parse_op(std::string_view tool_name, const codec::Value& parameters);

// The answer to a call that names no agent and chat session: there is no sandbox to run it in.
inline constexpr std::string_view kNoSessionRefusal =
    "This file tool works only inside a chat session with a bound folder; the call names no agent and session, "
    "so nothing was done.";

// Builds, routes and answers one call. A routed call always ends as a JSON result.
Outcome execute(const ToolCall& call, executor::ExecutorRegistry& registry, std::stop_token stop = {});

codec::Value result_to_json(const executor::FsOpResult& result, std::string_view path);
std::string_view denied_hint(security::DenyReason reason);

}  // namespace quillmere::plugins::sandboxed_fs
