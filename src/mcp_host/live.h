// Live mode: an agent drives the companion app window the user sees. Attaching an app makes sure
// its window runs with the control port open (starting it when needed), waits for its control key
// when it has one, and starts the app's command-line program in connect mode as an MCP server over
// stdio; that program joins the window through the port and carries the tool calls.
//
// The attached apps live in one process-wide map, at most one entry per app. Attaches never
// overlap (one gate for all apps); calls, status queries and detaches take the map's lock only for
// single map operations. Every change is sent to the page as "tessel-live-changed".
//
// Every operation blocks (the detection runs programs; the waits take up to 10 s): call them off
// the main thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "app/command_table.h"
#include "mcp_host/profiles.h"
#include "mcp_host/session.h"
#include "mcp_host/tool_result.h"

namespace quillmere::mcp_host::live {

struct LiveHandle {
  McpSession session;
  std::string app_id;
  std::uint16_t port = 0;
  bool launched = false;  // this attach started the window
};

struct LiveOptions {};

// {"app_id", "attached"}, to every window of the page.
struct LiveChanged {
  static constexpr std::string_view kName = "tessel-live-changed";
  std::string app_id;
  bool attached = false;
  nlohmann::json payload() const;
};

McpResult<nlohmann::json> attach_for(const std::string& app_id);
McpResult<nlohmann::json> detach_for(const std::string& app_id);
// {"app_id", "attached", "window_alive", "window_running"}: attached and window_alive are true
// while the app is attached, its window answers and its bridge program runs (an entry whose window
// closed or whose bridge ended is removed, and the change sent); window_running says whether a
// window listens on the app's control port at all, attached or not (one probe that sends nothing).
nlohmann::json live_status(const std::string& app_id);
McpResult<nlohmann::json> call_live(const std::string& app_id, const std::string& tool, nlohmann::json arguments);
bool is_attached(const std::string& app_id);

// Events go out only once the handle is set; a second call is ignored.
void note_app_handle(app::AppHandlePtr handle);
// Takes every entry out and shuts each session down; windows stay open, nothing is emitted.
void teardown_bridges();
// At exit: the headless sessions (within 3 s), then the live bridges (within 3 s of their own).
void close_mcp_sessions_and_bridges_at_exit();

// Hands the host's call routing (the companion tools, tessel_call, the status) this bridge's
// attach, attached test and live call.
void install_live_link();

// The page's commands: tessel_live_attach, tessel_live_detach and tessel_live_status, each taking
// "appId" and answering the bridge's value (an error as its display text).
void register_commands(app::CommandTable& table);

McpResult<LiveHandle> attach(const TesselProfile& profile, LiveOptions options);
McpResult<void> detach(LiveHandle handle);
McpResult<void> ensure_live_supported(const TesselProfile& profile, const InstallState& state);
McpError ghost_window_error(const std::string& app_id);
void emit_live_changed(const std::string& app_id, bool attached);
void insert_handle(const std::string& app_id, LiveHandle handle);
std::optional<LiveHandle> take_handle(const std::string& app_id);

struct LiveMap {
  std::unique_lock<std::mutex> lock;
  std::map<std::string, LiveHandle>& entries;
};
LiveMap live_lock();

// The control port of an app: the "live_ports" setting's value for it (a file under the data
// folder, system/companions/live-ports.json, {"wordtessel": 7981, ...}), else the profile's fixed
// port. None for a profile without live mode; an error for a stored value that is not a port.
McpResult<std::optional<std::uint16_t>> live_port_of(const TesselProfile& profile);

}  // namespace quillmere::mcp_host::live
