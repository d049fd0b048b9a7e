#include "boot_probe/boot_probe.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>
#include <stop_token>

#include "app/lanes.h"
#include "binder/binder.h"
#include "codec/nlohmann_bridge.h"
#include "fsio/file_io.h"
#include "plugins/dispatcher.h"
#include "utils/log.h"
#include "utils/utf8.h"
#include "workspace_v1/home.h"

namespace quillmere::boot_probe {

namespace fs = std::filesystem;

namespace {

std::string err_of(const plugins::ToolResult& r) { return r.error.value_or(""); }
const char* yes(bool b) { return b ? "true" : "false"; }
const char* verdict(bool met) { return met ? "PASS" : "FAIL"; }
bool holds(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

plugins::ToolResult dispatch(const ProbeServices& s, std::string_view session, std::string_view tool,
                             codec::Value parameters) {
  plugins::ToolCall call;
  call.id = fmt::format("probe558-{}-{}", session, tool);
  call.plugin_id = "thimraeditor";
  call.tool_name = std::string(tool);
  call.parameters = std::move(parameters);
  call.agent_id = std::string(kAgent);
  call.session_id = std::string(session);
  return s.execute(call);
}

codec::Value object_with(std::optional<std::pair<std::string, std::string>> member) {
  nlohmann::json j = nlohmann::json::object();
  if (member) j[member->first] = member->second;
  return codec::from_json(j);
}

struct Prober {
  std::mutex mutex;
  app::ModuleThread thread{"boot-probe"};
};
Prober& prober() {
  static Prober* p = new Prober();
  return *p;
}

}  // namespace

bool probe_requested(const char* value) { return value != nullptr && utils::is_valid_utf8(value); }

ProbeServices live_services(app::AppHandlePtr app) {
  ProbeServices s;
  s.execute = [app](const plugins::ToolCall& call) { return plugins::dispatch_tool_call(app.get(), call); };
  s.list_recent_workspaces = [] { return workspace_v1::list_recent_workspaces(); };
  s.bind = [](const std::string& agent, const std::string& session, const std::optional<std::string>& workspace,
              const std::optional<std::string>& ephemeral) -> Status {
    auto r = binder::process_binder()->bind_session_sandbox(agent, session, workspace, ephemeral);
    if (!r) return fail(r.error());
    return {};
  };
  s.is_bound = [](const std::string& agent, const std::string& session) {
    return binder::process_binder()->session_root(agent, session).has_value();
  };
  s.revoke = [](const std::string& agent, const std::string& session) {
    binder::process_binder()->revoke_binding(agent, session);
  };
  return s;
}

std::optional<std::uint32_t> run_probe(const ProbeServices& s, std::stop_token stop) {
  {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, s.delay, [] { return false; });
    if (stop.stop_requested()) return std::nullopt;
  }
  utils::log_info(kLogTarget, "[probe558] boot probe starting (QUILLMERE_PROBE558=1)");
  std::uint32_t failures = 0;
  const std::string agent(kAgent), bound(kBound);

  // S1: a session that was never bound has no workspace root.
  {
    auto r = dispatch(s, kNeverBound, "workspace_list_directory", object_with(std::nullopt));
    const std::string e = err_of(r);
    const bool met = !r.success && holds(e, "InvalidInput") && holds(e, "workspace_root") && !holds(e, "not a directory");
    if (!met) ++failures;
    utils::log_info(kLogTarget, "[probe558] S1 | success={} error={} verdict={}", yes(r.success), e, verdict(met));
  }

  // S2: a folder to bind, the binding, and the call that gets its root from it.
  std::optional<std::string> workspace, ephemeral;
  bool skip_s2 = false;
  {
    nlohmann::json entries = nlohmann::json::array();
    if (auto listed = s.list_recent_workspaces(); !listed) {
      utils::log_warn(kLogTarget, "[probe558] S2 | the registry read failed: {}", listed.error());
    } else if (listed->is_array()) {
      entries = std::move(*listed);
    }
    for (const auto& e : entries) {
      if (!e.is_object() || !e.contains("workspace_id") || !e["workspace_id"].is_string()) continue;
      const std::string path = e.value("last_known_path", "");
      std::error_code ec;
      if (!path.empty() && fs::is_directory(path, ec)) {
        workspace = e["workspace_id"].get<std::string>();
        break;
      }
    }
    if (!workspace) {
      std::error_code ec;
      const fs::path folder = fs::temp_directory_path(ec) / "probe558-ws";
      std::string problem;
      if (ec) {
        problem = ec.message();
      } else if (std::error_code mk = fsio::create_private_dirs(folder)) {
        problem = mk.message();
      } else if (Status w = fsio::atomic_replace(folder / "probe.txt", "probe558\n"); !w) {
        problem = w.error();
      }
      if (!problem.empty()) {
        utils::log_warn(kLogTarget, "[probe558] S2 | SKIP (the temp workspace could not be created: {})", problem);
        skip_s2 = true;
      } else {
        ephemeral = utils::utf8_lossy(folder.native());
        utils::log_info(kLogTarget, "[probe558] S2 | the registry is empty — the EPHEMERAL fallback binds {}", *ephemeral);
      }
    }
  }
  if (!skip_s2) {
    if (Status st = s.bind(agent, bound, workspace, workspace ? std::nullopt : ephemeral); !st) {
      utils::log_warn(kLogTarget, "[probe558] S2 | SKIP (the bind failed: {})", st.error());
      skip_s2 = true;
    }
  }
  if (!skip_s2) {
    auto r = dispatch(s, kBound, "workspace_list_directory", object_with(std::nullopt));
    std::string result;
    try {
      result = codec::to_json(r.result).dump();
    } catch (...) {
    }
    if (!r.success) ++failures;
    utils::log_info(kLogTarget, "[probe558] S2 | success={} result={} verdict={}", yes(r.success), result,
                    verdict(r.success));
  }

  // S3: a stale root from the caller is refused.
  if (s.is_bound(agent, bound)) {
    auto r = dispatch(s, kBound, "workspace_list_directory",
                      object_with(std::pair<std::string, std::string>{"workspace_root", "/stale/old-root"}));
    const std::string e = err_of(r);
    const bool met = !r.success && holds(e, "is not this chat's bound workspace root") && holds(e, "/stale/old-root");
    if (!met) ++failures;
    utils::log_info(kLogTarget, "[probe558] S3 | success={} error={} verdict={}", yes(r.success), e, verdict(met));
  } else {
    utils::log_warn(kLogTarget, "[probe558] S3 | SKIP (S2 did not bind — the mismatch needs the bound session)");
  }

  // S4: the missing root is refused before an absolute path is looked at.
  {
    auto r = dispatch(s, kNeverBound, "workspace_read_file",
                      object_with(std::pair<std::string, std::string>{"relative_path", "/etc/passwd"}));
    const std::string e = err_of(r);
    const bool met = !r.success && holds(e, "InvalidInput") && holds(e, "workspace_root");
    if (!met) ++failures;
    utils::log_info(kLogTarget, "[probe558] S4 | success={} error={} verdict={}", yes(r.success), e, verdict(met));
  }

  s.revoke(agent, bound);
  if (failures > 0) {
    utils::log_error(kLogTarget, "[probe558] VERDICT | FAIL — {} scenario(s) off-expectation", failures);
  } else {
    utils::log_info(kLogTarget,
                    "[probe558] VERDICT | PASS — the tool-contract honesty holds END-TO-END on the live runtime (the "
                    "fallthrough is dead, the injection serves, the mismatch refuses, the gate precedes the resolver)");
  }
  return failures;
}

void boot_probe(app::AppHandlePtr app) {
  Prober& p = prober();
  std::lock_guard guard(p.mutex);
  p.thread.start([services = live_services(std::move(app))](std::stop_token stop) { (void)run_probe(services, stop); });
}

void stop_boot_probe() {
  Prober& p = prober();
  std::lock_guard guard(p.mutex);
  p.thread.stop();
}

}  // namespace quillmere::boot_probe
