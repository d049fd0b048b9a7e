/*
 * Common groundwork for the assistant's tools: it reads an agent's switches from its plugin
 * binding, takes parameters out of JSON, and puts executor answers into words. The switches and
 * parameter readers treat a value of the wrong type as absent, so malformed input leads to a
 * refusal or a default instead of an exception. gate_scope ties the pieces together by asking the
 * session's executor about a folder and passing any other answer than a listing through
 * executor_error_text. No state is kept here between calls.
 */
#include "desktop_assistant/frame.h"

#include <cstdlib>

#include <fmt/format.h>

#include "desktop_assistant/protected_roots.h"
#include "plugins/bindings.h"
#include "utils/text.h"

namespace quillmere::desktop_assistant {

namespace {

// A permission must be stated outright: only a JSON true counts. A missing binding, a config that
// is not an object, the string "true" or the number 1 all read as false.
bool config_flag(const std::optional<std::string>& agent_id, const char* key) {
  auto binding = da_binding_value(agent_id);
  if (!binding) return false;
  auto config = binding->find("config");
  if (config == binding->end() || !config->is_object()) return false;
  auto flag = config->find(key);
  return flag != config->end() && flag->is_boolean() && flag->get<bool>();
}

}  // namespace

std::optional<json> da_binding_value(const std::optional<std::string>& agent_id) {
  return plugins::agent_plugin_binding(agent_id, kPluginId);
}

std::optional<bool> da_tool_enabled(const std::optional<std::string>& agent_id, std::string_view tool_name) {
  return plugins::binding_tool_enabled(da_binding_value(agent_id), tool_name);
}

bool access_everywhere_for_agent(const std::optional<std::string>& agent_id) {
  return config_flag(agent_id, "access_everywhere");
}

bool shell_enabled_for_agent(const std::optional<std::string>& agent_id) {
  return config_flag(agent_id, "shell_enabled");
}

std::optional<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (!home) return std::nullopt;
  // With an error code is_directory does not throw, so an unreadable, missing or empty HOME simply
  // gives none.
  std::error_code ec;
  if (!fs::is_directory(home, ec)) return std::nullopt;
  return fs::path(home);
}

// The text is taken untrimmed, so blanks at either end stay part of the path; param_str removes
// them.
Result<fs::path> param_path(const json& params, std::string_view key) {
  auto it = params.find(std::string(key));
  // The order matters: get_ref throws on a value of another type, so is_string has to be tested
  // first.
  if (it == params.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return fail(fmt::format("missing '{}' parameter", key));
  return expand_tilde(fs::path(it->get<std::string>()));
}

Result<std::string> param_str(const json& params, std::string_view key) {
  auto it = params.find(std::string(key));
  if (it != params.end() && it->is_string()) {
    std::string_view t = utils::trim_whitespace(it->get_ref<const std::string&>());
    // Copied into a string of its own, so the result does not depend on params staying alive.
    if (!t.empty()) return std::string(t);
  }
  return fail(fmt::format("Missing required parameter: {}", key));
}

std::optional<std::uint64_t> param_u64(const json& params, std::string_view key) {
  auto it = params.find(std::string(key));
  // Fractional numbers such as 5.0 and numeric strings such as "5" give none, leaving the caller
  // to its default.
  if (it == params.end() || !it->is_number_integer()) return std::nullopt;
  // The JSON library stores integers as signed or unsigned. Large unsigned values must be taken
  // here, as they would not fit the signed type used below.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto v = it->get<std::int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

// A scope that is missing, blank or not a string falls back to HOME. Both the given and the
// default folder then go through the protected-root check.
Result<fs::path> resolve_scope(const json& params) {
  fs::path scope;
  auto it = params.find("scope");
  std::string_view given = it != params.end() && it->is_string()
                               ? utils::trim_whitespace(it->get_ref<const std::string&>())
                               : std::string_view{};
  if (!given.empty()) {
    scope = expand_tilde(fs::path(std::string(given)));
  } else {
    const char* home = std::getenv("HOME");
    if (!home) return fail("HOME is not set: pass an explicit scope path.");
    scope = home;
  }
  if (path_is_denied(scope))
    return fail(fmt::format("Scope '{}' is a protected location — the Desktop Assistant never searches inside "
                            "credential stores or the Quillmere vault.",
                            scope.string()));
  return scope;
}

std::string denied_message(security::DenyReason reason) {
  using R = security::DenyReason;
  switch (reason) {
    // Both reasons share one text because the user's remedy is the same: widen the agent's file
    // scope.
    case R::AppScope:
    case R::KernelLandlock:
      return "Access denied: this path is outside your file scope (your workspaces and the granted folders — or "
             "anywhere, if the user grants Access Everywhere in the Desktop Assistant settings). Report this to the "
             "user and name what would fix it.";
    case R::NoExecutor:
      return "No file scope is bound for this session — the agent needs a workspace membership (or the user-granted "
             "Access Everywhere in the Desktop Assistant settings) before file reads can run. Report this to the user "
             "and name what would fix it.";
    // These have no advice of their own and take the general text after the switch, which names
    // the reason.
    case R::BadToken:
    case R::Expired:
    case R::SnapshotMismatch:
      break;
  }
  return fmt::format("Access denied by sandbox ({})", security::deny_reason_name(reason));
}

std::string executor_error_text(const executor::FsOpResult& answer) {
  if (const auto* denied = std::get_if<executor::res::Denied>(&answer)) return denied_message(denied->reason);
  if (const auto* io = std::get_if<executor::res::IoError>(&answer)) return io->msg;
  // Also reached by a successful answer of the wrong kind, such as a listing where a Stat was
  // asked for.
  return fmt::format("unexpected executor result: {}", executor::describe(answer));
}

// The listing is requested only to learn whether the executor allows it, and its entries are
// dropped. An I/O error closes the gate just as a denial does.
Status gate_scope(const Session& session, const fs::path& path) {
  auto answer = executor::route_fs_op(session.registry, session.agent_id, session.session_id,
                                      executor::op::List{path.string()}, session.stop);
  if (std::holds_alternative<executor::res::Listed>(answer)) return {};
  return fail(executor_error_text(answer));
}

}  // namespace quillmere::desktop_assistant
