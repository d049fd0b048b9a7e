#include "office_bridge/commands.h"

#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/command_args.h"
#include "app/log.h"
#include "codec/nlohmann_bridge.h"
#include "office_bridge/activate.h"
#include "office_bridge/bridge_server.h"
#include "office_bridge/dispatch.h"
#include "office_bridge/provision.h"
#include "office_bridge/queue.h"
#include "office_bridge/session.h"
#include "office_bridge/x11_windows.h"

namespace quillmere::office_bridge {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

ordered_json launch_result(int pid, const ProvisionReport& report) {
  ordered_json j;
  j["pid"] = pid;
  j["provision_detail"] = report.detail;
  j["provision_state"] = report.state;
  return j;
}

// The gate of the two start commands, keeping the report for their answer.
Result<std::pair<LaunchSpec, ProvisionReport>> gate() {
  const auto report = provision();
  auto launcher = ensure_launchable();
  if (!launcher) return fail(launcher.error());
  return std::make_pair(*launcher, report);
}

}  // namespace

Result<ordered_json> launch_command(const std::optional<std::string>& doc_path) {
  auto g = gate();
  if (!g) return fail(g.error());
  if (doc_path) record_pending_open(*doc_path);
  auto pid = launch(g->first, doc_path);
  if (!pid) return fail(pid.error());
  app::log_info(app::kEngineTarget, "[OnlyOffice] launched (pid {}, provision: {})", *pid, g->second.state);
  return launch_result(*pid, g->second);
}

Result<ordered_json> new_doc_command(const std::string& kind) {
  auto g = gate();
  if (!g) return fail(g.error());
  auto pid = launch_new(g->first, kind);
  if (!pid) return fail(pid.error());
  app::log_info(app::kEngineTarget, "[OnlyOffice] new blank doc ({}) \u2014 pid {}", kind, *pid);
  return launch_result(*pid, g->second);
}

Result<json> debug_enqueue(const std::string& op, const std::optional<json>& params, const std::optional<std::string>& doc_id) {
  auto r = state().call(op, params.value_or(json::object()), doc_id, std::chrono::seconds(5));
  if (auto* e = std::get_if<CallError>(&r)) {
    app::log_warn(app::kEngineTarget, "[OnlyOffice bridge] debug enqueue failed: {}", e->text());
    return fail(e->text());
  }
  return std::get<json>(std::move(r));
}

namespace {
std::mutex g_provision_thread_mu;
std::jthread g_provision_thread;
}  // namespace

void start_startup_provision(layout::DataDir data_dir) {
  std::lock_guard lock(g_provision_thread_mu);
  if (g_provision_thread.joinable()) return;
  g_provision_thread = std::jthread([data_dir = std::move(data_dir)] {
    if (auto report = startup_provision_if_assigned(data_dir)) {
      app::log_info(app::kEngineTarget, "[OnlyOffice] start-up provision: {} \u2014 {}", report->state, report->detail);
    }
  });
}

void start_bridge(app::AppHandlePtr app, std::uint16_t port) {
  // The office windows come from the X11 window manager's hints until window tracking lands.
  set_window_source(&x11_visible_windows);
  start_watch(app);
  start_server(std::move(app), port);
}

void stop_bridge() {
  stop_server();
  stop_watch();
  stop_background_work();
  std::jthread t;
  {
    std::lock_guard lock(g_provision_thread_mu);
    t = std::move(g_provision_thread);
  }
}

void register_commands(app::CommandTable& table) {
  using app::arg;
  using S = std::string;
  table.add("onlyoffice_status", []() -> ordered_json { return to_json(status()); });
  table.add("onlyoffice_provision", []() -> ordered_json {
    auto r = provision();
    app::log_info(app::kEngineTarget, "[OnlyOffice] provision: {} \u2014 {}", r.state, r.detail);
    return to_json(r);
  });
  table.add("onlyoffice_launch", [](std::optional<S> doc) { return launch_command(doc); }, app::opt<S>("docPath"));
  table.add("onlyoffice_new_doc", [](S kind) { return new_doc_command(kind); }, arg<S>("kind"));
  table.add(
      "onlyoffice_focus_doc",
      // A failure answers {code, message}: the page words the code; the message is the text.
      [](std::optional<S> doc) -> std::expected<json, json> {
        auto st = focus_doc_blocking(doc);
        if (!st) return std::unexpected(json{{"code", focus_failure_code(st.error().kind)}, {"message", st.error().text}});
        return json(nullptr);
      },
      app::opt<S>("docId"));
  table.add("onlyoffice_session_snapshot", []() -> ordered_json { return to_json(snapshot_blocking()); });
  table.add(
      "qm_bridge_debug_enqueue",
      [](S op, std::optional<codec::Value> params, std::optional<S> doc) {
        std::optional<json> p;
        if (params && !params->is_null()) p = codec::to_plain_json(*params);
        return debug_enqueue(op, p, doc);
      },
      arg<S>("op"), app::opt<codec::Value>("params"), app::opt<S>("docId"));
}

}  // namespace quillmere::office_bridge
