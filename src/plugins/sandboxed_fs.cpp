/*
 * Serves three file tools by turning a call into an executor operation, routing it to the
 * session's executor and shaping the answer as JSON. Nothing here touches the disk itself. Bad
 * parameters and a missing session come back as error outcomes, while a denial or a failure
 * reported by the executor comes back as a JSON value with a "denied" or "error" key. The
 * dispatcher therefore marks such a call as successful, and the agent has to read the keys.
 */
#include "plugins/sandboxed_fs.h"

#include <fmt/format.h>

#include "utils/utf8.h"

namespace quillmere::plugins::sandboxed_fs {

namespace res = executor::res;
using codec::Value;

// The names must agree with those parse_op compares and with the one execute uses to pick the
// category. No tool takes a workspace root, so the dispatcher adds none.
std::vector<ToolInfo> tools() {
  return {
      {"proto_file_read", "Read a file's contents within the bound folder.", ToolCategory::Read, false, "read_only",
       false},
      {"proto_file_write", "Write contents to a file within the bound folder.", ToolCategory::Write, true,
       "read_write", false},
      {"proto_file_list", "List entries in a directory within the bound folder.", ToolCategory::Read, false,
       "read_only", false},
  };
}

PluginInfo plugin_info() {
  return PluginInfo{.id = "sandboxed-fs", .name = "Sandboxed FS", .version = "0.1.0",
                    .plugin_type = PluginType::BuiltIn, .tools = tools()};
}

// There is no files_changed, so a write through this plugin sends the page no change event. The
// execute function dereferences the executor registry, relying on the dispatcher never passing
// null.
Plugin plugin() {
  return Plugin{.id = "sandboxed-fs",
                .visibility = PluginVisibility::LookupOnly,
                .describe = &plugin_info,
                .execute = [](const ToolRequest& request) { return execute(request.call, *request.executors, request.stop); }};
}

// Checks the path before the tool name, so an unknown tool called without a path is told about the
// path. No file is touched and the path is not judged here.
Result<executor::FsOp> parse_op(std::string_view tool_name, const Value& parameters) {
  const Value* path = parameters.find("path");
  if (!path || !path->is_string()) return fail("missing 'path' parameter");
  if (tool_name == "proto_file_read") return executor::op::Read{path->as_string()};
  if (tool_name == "proto_file_write") {
    const Value* data = parameters.find("data");
    // An empty string is valid data and asks for an empty write; only a missing or non-string
    // value is refused.
    if (!data || !data->is_string()) return fail("missing 'data' parameter");
    return executor::op::Write{path->as_string(), data->as_string()};
  }
  if (tool_name == "proto_file_list") return executor::op::List{path->as_string()};
  return fail(fmt::format("unknown sandboxed_fs tool: {}", tool_name));
}

Outcome execute(const ToolCall& call, executor::ExecutorRegistry& registry, std::stop_token stop) {
  // An absent id and an empty one are treated alike from here on.
  const std::string agent = call.agent_id.value_or("");
  const std::string session = call.session_id.value_or("");
  auto op = parse_op(call.tool_name, call.parameters);
  // A call that cannot be parsed counts as a read, even proto_file_write without its data, as
  // nothing was attempted.
  if (!op) return {ToolCategory::Read, fail(op.error())};
  // Settled before the session check, so a write refused for lack of a session still reports
  // Write.
  const ToolCategory category = call.tool_name == "proto_file_write" ? ToolCategory::Write : ToolCategory::Read;
  // Only a chat session has a confined executor; a call outside one is refused, never run here.
  if (agent.empty() || session.empty()) return {category, fail(std::string(kNoSessionRefusal))};
  // The path must be taken before op is moved into the routing call; a denial needs it for its
  // answer.
  const std::string path = executor::fs_op_path(*op);
  executor::FsOpResult result = executor::route_fs_op(registry, agent, session, std::move(*op), std::move(stop));
  return {category, result_to_json(result, path)};
}

// Tells the agent what to do next, by the reason of the denial. The texts are literals, so the
// returned view stays valid.
std::string_view denied_hint(security::DenyReason reason) {
  using R = security::DenyReason;
  switch (reason) {
    case R::BadToken:
      return "The operation's capability token is malformed — report this to the user (an engine bug).";
    // Both reasons mean a stale token, and a retry is the cure for either.
    case R::Expired:
    case R::SnapshotMismatch:
      return "The session's capability token is stale (the scope changed) — retry the operation; a fresh token is "
             "issued automatically.";
    // Whether the engine's own check or the kernel refused the path, the user has the same ways to
    // grant it.
    case R::AppScope:
    case R::KernelLandlock:
      return "This path is outside this session's file scope (the bound workspace, the member workspaces and the "
             "Home grants). Report the miss to the user and name what would fix it: being added as a member of the "
             "workspace that contains this path, or the user granting the folder in the Home workspace settings.";
    case R::NoExecutor:
      return "The workspace sandbox is not up for this session — re-bind the workspace or relaunch the chat, then "
             "retry.";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

namespace {

// An object assembled as a map: its keys end up in ascending order.
Value object(std::initializer_list<std::pair<const char*, Value>> members) {
  Value v = Value::object();
  for (const auto& [k, m] : members) v.set(k, m);
  return v;
}

}  // namespace

// Every alternative of the variant needs a branch here, though parse_op makes only reads, writes
// and lists. The path is used for denials alone.
Value result_to_json(const executor::FsOpResult& result, std::string_view path) {
  return std::visit(
      [&](const auto& r) -> Value {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, res::Read>) {
          // JSON text must be UTF-8, so invalid bytes are replaced: the content of a binary file
          // does not survive the trip unchanged.
          return object({{"content", utils::utf8_lossy(r.data)}});
        } else if constexpr (std::is_same_v<R, res::Written>) {
          return object({{"ok", true}});
        } else if constexpr (std::is_same_v<R, res::Listed>) {
          // Entries keep the order the executor gave; an empty directory gives an empty array, not
          // null.
          Value::Array entries;
          for (const auto& e : r.entries) entries.push_back(object({{"is_dir", e.is_dir}, {"name", e.name}}));
          return object({{"entries", Value(std::move(entries))}});
        } else if constexpr (std::is_same_v<R, res::Statted>) {
          return object({{"exists", r.exists}, {"is_directory", r.is_dir}, {"is_file", r.is_file}, {"size", r.size}});
        } else if constexpr (std::is_same_v<R, res::CreatedDir> || std::is_same_v<R, res::CreatedNew>) {
          // Two result types share this shape, and "ok" is true even when created is false.
          return object({{"created", r.created}, {"ok", true}});
        } else if constexpr (std::is_same_v<R, res::Deleted>) {
          return object({{"deleted", true}, {"ok", true}});
        } else if constexpr (std::is_same_v<R, res::Renamed>) {
          return object({{"ok", true}, {"renamed", true}});
        } else if constexpr (std::is_same_v<R, res::Searched>) {
          Value::Array matches;
          for (const auto& m : r.matches)
            matches.push_back(object({{"content", m.content}, {"file", m.file}, {"line", m.line}}));
          return object({{"matches", Value(std::move(matches))}});
        } else if constexpr (std::is_same_v<R, res::Found>) {
          Value::Array entries;
          for (const auto& e : r.entries)
            entries.push_back(object({{"path", e.path}, {"size", e.size}, {"type", e.entry_type}}));
          return object({{"entries", Value(std::move(entries))}});
        } else if constexpr (std::is_same_v<R, res::Denied>) {
          // The reason's name, the advice and the path go together, so the agent can report the
          // miss without looking back at its call.
          return object({{"denied", std::string(security::deny_reason_name(r.reason))},
                         {"hint", std::string(denied_hint(r.reason))},
                         {"path", utils::utf8_lossy(path)}});
        } else {
          // Takes whatever alternative is left and needs it to have msg, so a new result type
          // without that member fails to compile until it gets a branch.
          return object({{"error", r.msg}});
        }
      },
      result);
}

}  // namespace quillmere::plugins::sandboxed_fs
