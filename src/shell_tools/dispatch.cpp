#include "shell_tools/dispatch.h"

#include <filesystem>
#include <mutex>
#include <stop_token>

#include <fmt/format.h>

#include "app/event_catalog.h"
#include "codec/nlohmann_bridge.h"
#include "device_preview/build_output.h"
#include "device_preview/chains.h"
#include "editor_plugin/paths.h"
#include "editor_plugin/plugin.h"
#include "plugins/dispatcher.h"
#include "shell/run_events.h"
#include "shell/runs.h"
#include "shell_tools/entry_points.h"
#include "terminal/agent_shell.h"
#include "terminal/pty_registry.h"
#include "utils/log.h"
#include "utils/text.h"
#include "workspace_v1/disk_watch.h"

namespace quillmere::shell_tools {

namespace {

using plugins::Outcome;
using plugins::ToolCategory;
using nlohmann::json;

constexpr std::string_view kEditor = "thimraeditor";

using shell::RunCommandStarted;
using shell::RunOutput;

std::mutex& handle_mutex() {
  static std::mutex m;
  return m;
}
app::AppHandlePtr& noted_handle() {
  static auto* h = new app::AppHandlePtr();
  return *h;
}

std::optional<std::uint64_t> unsigned_param(const json& p, const char* key) {
  auto it = p.find(key);
  if (it == p.end() || !it->is_number_integer()) return std::nullopt;
  if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::optional<std::uint32_t> pty_id_param(const json& p) {
  auto v = unsigned_param(p, "pty_id");
  if (!v || *v > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

Result<codec::Value> to_value(Result<json> r) {
  if (!r) return fail(r.error());
  return codec::from_json(*r);
}

std::optional<security::Whitelist> session_whitelist(const plugins::ToolCall& call) {
  if (!call.agent_id || !call.session_id) return std::nullopt;
  plugins::SessionBindings b = plugins::session_bindings();
  if (!b.whitelist) return std::nullopt;
  return b.whitelist(*call.agent_id, *call.session_id);
}

// The call's parameters with the chat's bound workspace root in them, as the dispatcher puts it
// for the tools that take one (a root other than the bound one is refused the same way).
Result<codec::Value> with_bound_root(const plugins::ToolCall& call) {
  std::optional<std::string> bound;
  plugins::SessionBindings b = plugins::session_bindings();
  if (call.agent_id && call.session_id && b.bound_root) bound = b.bound_root(*call.agent_id, *call.session_id);
  auto rooted = plugins::inject_bound_workspace_root(true, bound, call.parameters, call.tool_name);
  if (!rooted) return fail(codec::write_compact(rooted.error()));
  return *rooted;
}

std::optional<std::string> text_param(const json& p, const char* key) {
  auto it = p.find(key);
  if (it == p.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The agent's device preview: the same chains as the page's commands, on the bound workspace,
// the progress sent to every window (the nonce is the tool call's, so the panel can tell it).
Result<json> device_preview_tool(const plugins::ToolRequest& req, const std::string& agent, bool start) {
  auto params = with_bound_root(req.call);
  if (!params) return fail(params.error());
  const json p = codec::to_plain_json(*params);
  if (!start) {
    auto stop = p.find("stop_device");
    return device_preview::preview_stop_chain(agent, text_param(p, "session"), stop != p.end() && stop->is_boolean() && stop->get<bool>());
  }
  auto source = device_preview::parse_source(text_param(p, "source"));
  if (!source) return fail(source.error());
  device_preview::StartRequest request{agent,
                                       text_param(p, "workspace_root").value_or(""),
                                       *source,
                                       text_param(p, "avd_name"),
                                       text_param(p, "apk_path"),
                                       text_param(p, "package"),
                                       text_param(p, "build_outputs_dir")};
  return device_preview::preview_start_chain(request,
                                             device_preview::ProgressReporter(noted_app_handle(), "agent:" + agent));
}

Result<json> run_interactive(const plugins::ToolRequest& req, const json& p, const std::string& agent) {
  auto cmd = p.find("command");
  if (cmd == p.end() || !cmd->is_string() || utils::trim_whitespace(cmd->get<std::string>()).empty())
    return fail("Missing required parameter: command");
  const std::string command = cmd->get<std::string>();
  const auto cols = static_cast<std::uint16_t>(std::min<std::uint64_t>(unsigned_param(p, "cols").value_or(80), 500));
  const auto rows = static_cast<std::uint16_t>(std::min<std::uint64_t>(unsigned_param(p, "rows").value_or(24), 200));
  const bool enabled = editor_plugin::workspace_shell_enabled_for_agent(req.call.agent_id);
  std::optional<security::Whitelist> whitelist = session_whitelist(req.call);
  if (!enabled) return fail(std::string(kShellOff));
  if (!whitelist) return fail(std::string(kNoExecutor));
  auto params = with_bound_root(req.call);
  if (!params) return fail(params.error());
  auto cwd = editor_plugin::resolve_shell_cwd(*params);
  if (!cwd) return fail(cwd.error());
  if (!*cwd)
    return fail("the interactive shell requires a cwd inside the bound workspace — none resolved (is a workspace bound "
                "to this chat?)");
  std::error_code ec;
  std::filesystem::path exe = plugins::session_bindings().program;
  if (exe.empty()) exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(fmt::format("shell-exec: current_exe unavailable: {}", ec.message()));
  auto id = terminal::spawn_confined_pty_session(terminal::process_pty_state(), noted_app_handle(), exe, *whitelist, agent, command,
                                                 **cwd, cols, rows, req.call.session_id.value_or(""));
  if (!id) return fail(id.error());
  return json{{"pty_id", *id}, {"command", command}, {"cwd", **cwd}, {"cols", cols}, {"rows", rows}};
}

// Starts the run, announces it, streams its output and waits for its end. An aborted call (or
// the program's exit) stops the run as the user's Stop would.
Result<json> run_command(const plugins::ToolRequest& req, const std::string& agent, bool privileged) {
  const bool enabled = editor_plugin::workspace_shell_enabled_for_agent(req.call.agent_id);
  if (!enabled) return fail(std::string(kShellOff));
  auto params = with_bound_root(req.call);
  if (!params) return fail(params.error());
  const std::optional<security::Whitelist> whitelist = privileged ? std::nullopt : session_whitelist(req.call);
  // The confined run's changes under the session's writable folders are told to the page after it.
  std::optional<workspace_v1::DiskWatch> watch;
  if (!privileged) {
    std::vector<workspace_v1::WatchRoot> roots;
    if (whitelist)
      for (const auto& e : whitelist->entries) roots.push_back({e.path, security::can_write(e.mode)});
    watch.emplace(workspace_v1::DiskWatch::arm(roots));
  }
  Result<shell::RunSession> run = privileged
                                      ? shell_start_run_privileged(*params, enabled, agent, req.call.approval)
                                      : shell_start_run(*params, enabled, agent, whitelist,
                                                        req.call.session_id.value_or(""),
                                                        plugins::session_bindings().program);
  if (!run) return fail(run.error());
  const std::string run_id = run->run_id;
  if (req.app) {
    json started = run->launch_record;
    started.erase("status");
    started["call_id"] = req.call.id;
    started["agent"] = agent;
    app::emit_event(*req.app, RunCommandStarted{std::move(started)});
    app::AppHandle* app = req.app;
    run->on_output = std::make_shared<shell::OutputObserver>([app, run_id](std::string_view stream, std::string_view chunk) {
      app::emit_event(*app, RunOutput{run_id, std::string(chunk), std::string(stream)});
    });
  }
  Result<json> result;
  {
    std::stop_callback on_abort(req.stop, [run_id, agent] { (void)shell::stop_run(run_id, agent); });
    result = shell::run_to_completion(std::move(*run));
  }
  if (watch) {
    auto changes = watch->drain(req.call.workspace_scope);
    if (req.app)
      for (const auto& change : changes) workspace_v1::emit_workspace_file_changed_inner(*req.app, change);
    if (!changes.empty())
      utils::log_info("quillmere_engine::shell_tools", "[536-F] disk watch derived {} payload(s) from shell_run",
                      changes.size());
  }
  return result;
}

}  // namespace

void end_session_processes(const std::string& agent_id, const std::string& session_id) {
  shell::stop_session_runs(agent_id, session_id);
  terminal::kill_session_shells(*terminal::process_pty_state(), agent_id, session_id);
}

void note_app_handle(app::AppHandlePtr handle) {
  std::lock_guard lock(handle_mutex());
  if (!noted_handle()) noted_handle() = std::move(handle);
}

app::AppHandlePtr noted_app_handle() {
  std::lock_guard lock(handle_mutex());
  return noted_handle();
}

std::optional<Outcome> intercept(const plugins::ToolRequest& req) {
  const plugins::ToolCall& call = req.call;
  if (call.plugin_id != kEditor) return std::nullopt;
  const std::string agent = call.agent_id.value_or("");
  const json p = call.parameters.is_object() ? codec::to_plain_json(call.parameters) : json::object();
  auto& state = *terminal::process_pty_state();
  const std::string& tool = call.tool_name;

  if (tool == "shell_run_interactive") return Outcome{ToolCategory::Execute, to_value(run_interactive(req, p, agent))};
  if (tool == "shell_read") {
    return Outcome{ToolCategory::Read,
                   to_value(terminal::shell_read_screen(state, agent, pty_id_param(p), unsigned_param(p, "wait_ms").value_or(0)))};
  }
  if (tool == "shell_send") {
    auto id = pty_id_param(p);
    if (!id) return Outcome{ToolCategory::Execute, fail("Missing required parameter: pty_id (see shell_list)")};
    auto data = p.find("data");
    if (data == p.end() || !data->is_string()) return Outcome{ToolCategory::Execute, fail("Missing required parameter: data")};
    return Outcome{ToolCategory::Execute, to_value(terminal::shell_send_keys(state, agent, *id, data->get<std::string>()))};
  }
  if (tool == "shell_stop") {
    auto id = pty_id_param(p);
    if (!id) return Outcome{ToolCategory::Execute, fail("Missing required parameter: pty_id (see shell_list)")};
    return Outcome{ToolCategory::Execute, to_value(terminal::shell_stop_session(state, agent, *id))};
  }
  if (tool == "shell_list") {
    json runs = shell::list_runs(agent);
    json ptys = terminal::list_pty_sessions(state, agent);
    const std::uint64_t count = (runs["count"].is_number_unsigned() ? runs["count"].get<std::uint64_t>() : 0) + ptys.size();
    return Outcome{ToolCategory::Execute, to_value(json{{"runs", runs["runs"]}, {"ptys", ptys}, {"count", count}})};
  }
  if (tool == "device_preview_start") return Outcome{ToolCategory::Execute, to_value(device_preview_tool(req, agent, true))};
  if (tool == "device_preview_stop") return Outcome{ToolCategory::Execute, to_value(device_preview_tool(req, agent, false))};
  if (tool == "shell_run") return Outcome{ToolCategory::Execute, to_value(run_command(req, agent, false))};
  if (tool == "shell_run_privileged") return Outcome{ToolCategory::Execute, to_value(run_command(req, agent, true))};
  return std::nullopt;
}

}  // namespace quillmere::shell_tools
