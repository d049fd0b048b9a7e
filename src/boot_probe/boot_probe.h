// The opt-in boot self-test of folder binding (QUILLMERE_PROBE558 set to any UTF-8 value, the
// empty one included). Six seconds after start it sends four workspace tool calls of the editor
// plugin through the real tool dispatcher, binding and unbinding a test session through the real
// session binder, and logs one line per scenario and a verdict, under the log target
// "quillmere_engine::probe558":
//   S1  a never-bound session's workspace tool is refused for its missing workspace root, not
//       run somewhere else ("InvalidInput" and "workspace_root", never "not a directory");
//   S2  a bound session gets its root from the dispatcher (the first registered workspace whose
//       folder exists, else a fresh folder probe558-ws under the temporary directory);
//   S3  a caller's root that differs from the bound one is refused;
//   S4  the missing-root refusal comes before any path is resolved, even an absolute one.
// Its only output is the log; it never stops or delays start-up. It runs once, on a thread of its
// own that the exit sequence stops.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "base/result.h"
#include "plugins/records.h"

namespace quillmere::boot_probe {

inline constexpr std::string_view kLogTarget = "quillmere_engine::probe558";
inline constexpr std::string_view kAgent = "probe558-agent";
inline constexpr std::string_view kNeverBound = "probe558-never-bound";
inline constexpr std::string_view kBound = "probe558-bound";

// What the probe reaches of the running program; the defaults are the real dispatcher, workspace
// registry and session binder.
struct ProbeServices {
  std::function<plugins::ToolResult(const plugins::ToolCall&)> execute;
  std::function<Result<nlohmann::json>()> list_recent_workspaces;
  // Binds (agent, session) to a workspace id or an ephemeral folder.
  std::function<Status(const std::string& agent, const std::string& session, const std::optional<std::string>& workspace,
                       const std::optional<std::string>& ephemeral)>
      bind;
  std::function<bool(const std::string& agent, const std::string& session)> is_bound;
  std::function<void(const std::string& agent, const std::string& session)> revoke;
  std::chrono::milliseconds delay{6000};
};
ProbeServices live_services(app::AppHandlePtr app);

// Whether the variable's value starts the probe (set, and valid UTF-8).
bool probe_requested(const char* value);

// The probe itself, on the calling thread: the wait (cut short by `stop`), the four scenarios
// and the verdict; gives the number of scenarios that missed their expectation (none when
// stopped during the wait).
std::optional<std::uint32_t> run_probe(const ProbeServices& services, std::stop_token stop = {});

// Starts the probe on its thread and returns at once; stop_boot_probe ends its wait early.
void boot_probe(app::AppHandlePtr app);
void stop_boot_probe();

}  // namespace quillmere::boot_probe
