/*
 * Attaches agents to a companion app's visible window by way of a bridge program, and keeps one
 * LiveHandle per attached app in a map behind a mutex. attach finds or starts the window, checks
 * its listener and spawns the bridge; attach_for runs that behind a gate and files the handle.
 * call_live and live_status copy what they need out of the map, work without the lock, and drop
 * the entry when the window or bridge is gone. Changes are announced to the page as LiveChanged
 * events. install_live_link must run before the shared host calls can reach any of this.
 */
#include "mcp_host/live.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/event_catalog.h"
#include "child_process/spawn.h"
#include "codec/record.h"
#include "layout/data_folders.h"
#include "mcp_host/control_port.h"
#include "mcp_host/live_link.h"
#include "mcp_host/registry.h"
#include "settings/settings_file.h"

namespace quillmere::mcp_host {

// The stored control ports: an absent key means the app's fixed port.
struct StoredLivePorts {
  std::optional<std::int64_t> wordtessel, gridtessel;
};

}  // namespace quillmere::mcp_host

namespace quillmere::codec {

// Both fields are optional and are left out of the record when absent, so an app without a port
// setting keeps no entry.
template <>
struct RecordTraits<mcp_host::StoredLivePorts> {
  using M = mcp_host::StoredLivePorts;
  static constexpr std::string_view name = "LivePorts";
  static constexpr auto fields = std::tuple{
      field("wordtessel", &M::wordtessel).optional().omit_when_absent(),
      field("gridtessel", &M::gridtessel).optional().omit_when_absent(),
  };
};

}  // namespace quillmere::codec

namespace quillmere::mcp_host::live {

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr auto kPortWait = 10s;
constexpr auto kKeyWait = 5s;
constexpr auto kCallTimeout = 120s;
// The error text in detach spells this out as "5s"; change both together.
constexpr auto kQuitWatch = 5s;
// How long the exit waits for bridges to shut down before it stops the readers.
constexpr auto kExitBound = 3s;

// Guards live_entries. It is held just long enough to look up, copy or move an entry, never during
// a probe or a tool call.
std::mutex& live_mutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, LiveHandle>& live_entries() {
  static std::map<std::string, LiveHandle> entries;
  return entries;
}

// Every attach, of any app, runs alone.
std::mutex& attach_gate() {
  static std::mutex m;
  return m;
}

// Guards app_handle and is separate from the map's mutex, so announcing a change never needs the
// map.
std::mutex& handle_mutex() {
  static std::mutex m;
  return m;
}

app::AppHandlePtr& app_handle() {
  static app::AppHandlePtr handle;
  return handle;
}

McpError plain(std::string text) { return McpError::other(std::move(text)); }

// Collects a started window's exit status once it ends, so it leaves no zombie; the window is
// never signalled from here.
void reap_when_it_ends(pid_t pid) {
  mcp_threads().spawn([pid](std::stop_token stop) {
    while (!stop.stop_requested()) {
      const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
      // waitpid gives 0 while the window still runs. Any error but an interruption ends the loop
      // too, since there is then no child left to wait for.
      if (r == pid || (r < 0 && errno != EINTR)) return;
      std::this_thread::sleep_for(200ms);
    }
  });
}

// SIGTERM then at once SIGKILL to a window this attach started, then its exit is collected.
void drop_started_window(std::optional<pid_t> pid) {
  // No pid means that the window was already open before the attach; it belongs to the user and is
  // left alone.
  if (!pid) return;
  (void)nix_kill(*pid, SIGTERM);
  (void)nix_kill(*pid, SIGKILL);
  (void)child_process::reap(*pid);
}

}  // namespace

json LiveChanged::payload() const { return {{"app_id", app_id}, {"attached", attached}}; }

// An empty optional means that the app has no live mode, and no stored setting can change that.
// Otherwise a stored port wins over the profile's fixed one, which also serves when there is no
// data folder.
McpResult<std::optional<std::uint16_t>> live_port_of(const TesselProfile& profile) {
  if (!profile.live_port) return std::optional<std::uint16_t>{};
  const auto data_dir = layout::DataDir::find();
  if (!data_dir) return profile.live_port;
  settings::SettingsFile<StoredLivePorts> file(
      "live_ports", layout::RecordFile{.path = *data_dir / "system" / "companions" / "live-ports.json"});
  auto stored = file.load();
  if (!stored) return std::unexpected(plain(stored.error()));
  std::optional<std::int64_t> value;
  // Only these two apps have a stored setting; for any other, `value` stays empty and the fixed
  // port is used.
  if (profile.app_id == "wordtessel") value = stored->wordtessel;
  if (profile.app_id == "gridtessel") value = stored->gridtessel;
  if (!value) return profile.live_port;
  // Checked before the cast to 16 bits, which would otherwise wrap without notice: 70000 would
  // become port 4464.
  if (*value < 1 || *value > 65535)
    return std::unexpected(plain(fmt::format("the control port setting of {} is {}, not a port (1-65535)",
                                             profile.display_name, *value)));
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(*value));
}

// The mutex stays locked as long as the returned value lives. While holding it, don't call
// is_attached, insert_handle or take_handle: each locks the same mutex, which is not recursive.
LiveMap live_lock() {
  // A plain std::mutex cannot be poisoned: a holder that threw has released it, and the map is
  // used as it stands.
  return LiveMap{std::unique_lock(live_mutex()), live_entries()};
}

bool is_attached(const std::string& app_id) {
  auto map = live_lock();
  return map.entries.contains(app_id);
}

void insert_handle(const std::string& app_id, LiveHandle handle) {
  std::optional<LiveHandle> replaced;  // dropped outside the lock
  auto map = live_lock();
  if (auto it = map.entries.find(app_id); it != map.entries.end()) {
    replaced = std::move(it->second);
    it->second = std::move(handle);
  } else {
    map.entries.emplace(app_id, std::move(handle));
  }
  // `replaced` was declared before `map` and so would be destroyed after it anyway; the explicit
  // unlock makes the order plain.
  map.lock.unlock();
}

// Look-up and removal happen under one lock, so of several callers that find the window gone only
// one gets the handle. call_live relies on this to announce a detachment once.
std::optional<LiveHandle> take_handle(const std::string& app_id) {
  auto map = live_lock();
  auto it = map.entries.find(app_id);
  if (it == map.entries.end()) return std::nullopt;
  LiveHandle handle = std::move(it->second);
  map.entries.erase(it);
  return handle;
}

void note_app_handle(app::AppHandlePtr handle) {
  std::lock_guard lock(handle_mutex());
  // The first handle given stays; later ones are ignored.
  if (!app_handle()) app_handle() = std::move(handle);
}

void emit_live_changed(const std::string& app_id, bool attached) {
  app::AppHandlePtr handle;
  {
    std::lock_guard lock(handle_mutex());
    // Copied so that the event goes out without the mutex, which lets a receiver call back into
    // this code.
    handle = app_handle();
  }
  if (!handle) return;
  try {
    app::emit_event(handle, LiveChanged{app_id, attached});
  } catch (...) {
    // An event that cannot be delivered changes nothing here.
  }
}

McpError ghost_window_error(const std::string& app_id) {
  return McpError::protocol(fmt::format(
      "the {} window is closed \u2014 the work would be INVISIBLE (the live channel cannot reach the app); call {}_open "
      "to relaunch it, or continue headless knowing the user sees nothing",
      app_id, app_id));
}

McpResult<void> ensure_live_supported(const TesselProfile& profile, const InstallState& state) {
  if (!profile.live_port)
    return std::unexpected(
        plain(fmt::format("{} ships a headless-only MCP server \u2014 there is no live mode", profile.display_name)));
  switch (state.format) {
    case InstallFormat::Deb:
    case InstallFormat::Rpm: return {};
    case InstallFormat::Flatpak:
      return std::unexpected(plain(fmt::format(
          "the {} Flatpak sandbox blocks its control port \u2014 reinstall via the .deb for full agent control",
          profile.display_name)));
    // Leaves the switch for the "not installed" error below.
    case InstallFormat::Absent: break;
  }
  return std::unexpected(McpError::spawn(fmt::format("{} is not installed on this machine", profile.display_name)));
}

// Returns a handle that is not yet in the map; attach_for files it. A failure before the window is
// started needs no clean-up, while each later one goes through fail_after_start.
McpResult<LiveHandle> attach(const TesselProfile& profile, LiveOptions) {
  // 1. Detection runs other programs: on a worker of its own.
  InstallState state;
  {
    // The task captures the app id by value and looks the profile up again on the worker. An
    // exception thrown by resolve is kept in the future and thrown again by get, inside the try
    // block.
    std::packaged_task<std::optional<InstallState>()> detect([app_id = profile.app_id]() -> std::optional<InstallState> {
      const TesselProfile* again = profile_by_app_id(app_id);
      if (!again) return std::nullopt;
      return resolve(*again);
    });
    auto detected = detect.get_future();
    try {
      std::jthread worker(std::move(detect));
      worker.join();
      auto found = detected.get();
      if (!found) return std::unexpected(McpError::spawn("unknown profile"));
      state = std::move(*found);
    } catch (const std::exception& e) {
      return std::unexpected(McpError::protocol(fmt::format("detection task failed: {}", e.what())));
    }
  }
  // 2-3.
  if (auto supported = ensure_live_supported(profile, state); !supported) return std::unexpected(supported.error());
  auto port_setting = live_port_of(profile);
  if (!port_setting) return std::unexpected(port_setting.error());
  if (!*port_setting) return std::unexpected(plain("headless-only profile"));
  const std::uint16_t port = **port_setting;

  // 4-5. A window that answers is taken as it is; else one is started.
  bool launched = false;
  std::optional<pid_t> started;
  // The port decides whether a window is there, so an open window is joined and no second one is
  // started.
  if (!port_open_probe(port)) {
    auto desktop = native_binary(profile.desktop_program);
    if (!desktop)
      return std::unexpected(McpError::spawn(fmt::format("the {} desktop binary was not found (install state said {})",
                                                         profile.display_name, install_format_debug(state.format))));
    child_process::SpawnSpec window;
    window.program = *desktop;
    window.args = {"--control", fmt::format("{}", port)};
    window.environment = child_process::EnvironmentBase::Inherited;  // a program of the user's desktop
    window.file_mode_mask = child_process::user_file_mode_mask();
    window.in = window.out = window.err = child_process::Stdio::Null;
    window.grouping = child_process::Grouping::Parent;
    auto spawned = child_process::spawn(window);
    if (!spawned) return std::unexpected(McpError::spawn(fmt::format("{}: {}", *desktop, spawned.error())));
    // `started` is the licence to signal the process later, so it is set only for a real pid.
    if (spawned->pid > 0) started = spawned->pid;
    launched = true;
  }
  // Ends a window that this attach started, so that a failed attempt leaves none behind. For a
  // window that was already open `started` is empty and only the error is passed on.
  auto fail_after_start = [&](McpError error) -> McpResult<LiveHandle> {
    drop_started_window(started);
    return std::unexpected(std::move(error));
  };
  if (launched)
    if (auto up = wait_for_port(port, kPortWait); !up) return fail_after_start(up.error());

  // 6. The key file, then proof that the listener holds the key before the bridge program is
  // pointed at it (any local program may listen on the port).
  if (profile.auth == LiveAuth::KeyFile) {
    if (auto key = wait_for_key_file(key_file_path(profile, port), kKeyWait); !key) return fail_after_start(key.error());
    if (auto proved = verify_control_listener(profile, port); !proved) return fail_after_start(proved.error());
  }

  // 7-8.
  auto cli = native_binary(profile.cli_program);
  if (!cli)
    return fail_after_start(
        McpError::spawn(fmt::format("the {} CLI vanished between detection and bridge spawn", profile.display_name)));
  SpawnSpec bridge;
  bridge.program = *cli;
  bridge.args = profile.connect_args;
  // The address follows the profile's own connect arguments, in the style the profile asks for.
  bridge.args.push_back(format_addr(profile.addr_style, port));
  auto session = McpSession::spawn(mcp_threads(), bridge);
  if (!session) return fail_after_start(session.error());

  // Begun only after the last step that can fail: drop_started_window collects the exit status
  // itself, and two waiters for one pid would compete for it.
  if (started) reap_when_it_ends(*started);
  return LiveHandle{std::move(*session), profile.app_id, port, launched};
}

McpResult<json> attach_for(const std::string& app_id) {
  const TesselProfile* profile = profile_by_app_id(app_id);
  if (!profile) return std::unexpected(McpError::spawn(fmt::format("unknown app '{}'", app_id)));
  // Held until the event is out. A second caller for the same app waits here, then finds the app
  // attached and returns at once instead of starting another window.
  std::lock_guard gate(attach_gate());
  if (is_attached(app_id)) return json{{"attached", true}, {"live", true}};
  auto handle = attach(*profile, LiveOptions{});
  if (!handle) return std::unexpected(handle.error());
  // Read before the handle is moved into the map.
  const std::uint16_t port = handle->port;
  const bool launched = handle->launched;
  insert_handle(app_id, std::move(*handle));
  // The window may have been closed while the bridge was starting. The entry is then taken out
  // again, so no later call finds an attachment to a window that is gone.
  if (!window_alive(port)) {
    (void)take_handle(app_id);
    emit_live_changed(app_id, false);
    return std::unexpected(ghost_window_error(app_id));
  }
  emit_live_changed(app_id, true);
  if (launched) return json{{"launched", true}, {"live", true}, {"window_attached", true}};
  return json{{"attached", true}, {"live", true}, {"window_attached", true}};
}

// Works on a copy of the session, so the map isn't locked during a call that may last 120 s and
// other apps stay usable.
McpResult<json> call_live(const std::string& app_id, const std::string& tool, json arguments) {
  std::optional<McpSession> session;
  std::uint16_t port = 0;
  {
    auto map = live_lock();
    if (auto it = map.entries.find(app_id); it != map.entries.end()) {
      session = it->second.session;
      port = it->second.port;
    }
  }
  if (!session)
    return std::unexpected(
        McpError::protocol(fmt::format("[MCP host] no live session for '{}' \u2014 call {}_open first", app_id, app_id)));
  // Probed before every call, because the bridge is a process of its own and can outlive the
  // window it serves.
  if (!window_alive(port)) {
    if (take_handle(app_id)) emit_live_changed(app_id, false);
    return std::unexpected(ghost_window_error(app_id));
  }
  auto result = session->call_tool(tool, std::move(arguments), kCallTimeout);
  if (!result) {
    const auto kind = result.error().kind;
    // Only a closed or dead session ends the attachment. Other errors, such as a time-out, are
    // returned and leave the app attached.
    if (kind == McpError::Kind::Closed || kind == McpError::Kind::Died) {
      if (take_handle(app_id)) emit_live_changed(app_id, false);
      return std::unexpected(McpError::protocol(fmt::format(
          "the {} live session died \u2014 call {}_open again to relaunch and reattach", app_id, app_id)));
    }
    return std::unexpected(result.error());
  }
  json value;
  try {
    value = to_json(*result);
    (void)value.dump();  // text that is not valid UTF-8 cannot go to the page
  } catch (const std::exception& e) {
    return std::unexpected(McpError::protocol(fmt::format("live result encode: {}", e.what())));
  }
  // Only an object can take the extra member; on an array, a string key would throw.
  if (value.is_object()) value["window_attached"] = true;
  return value;
}

// Has a side effect: an entry whose window or bridge has gone is removed and announced. With the
// bridge dead but the window open, the answer has attached and window_alive false and
// window_running true.
json live_status(const std::string& app_id) {
  std::optional<McpSession> session;
  std::optional<std::uint16_t> port;
  {
    auto map = live_lock();
    if (auto it = map.entries.find(app_id); it != map.entries.end()) {
      session = it->second.session;
      port = it->second.port;
    }
  }
  bool alive = false;
  bool running = false;
  if (port) {
    running = window_alive(*port);
    // A bridge program that has ended carries no call to the window any more: the app is no
    // longer attached, even while its window stays open.
    alive = running && session->alive();
    if (!alive) {
      (void)take_handle(app_id);
      emit_live_changed(app_id, false);
    }
  } else if (const TesselProfile* profile = profile_by_app_id(app_id)) {
    // Whether a window listens on the control port, for the page; nothing is sent to it.
    auto configured = live_port_of(*profile);
    // An unreadable port setting is not reported here; the window simply counts as not running.
    if (configured && *configured) running = port_open_probe(**configured);
  }
  return {{"app_id", app_id}, {"attached", alive}, {"window_alive", alive}, {"window_running", running}};
}

// The bridge is shut down first, so no tool call goes through it while the window closes. A window
// that the attach found already open stays open.
McpResult<void> detach(LiveHandle handle) {
  handle.session.shutdown();
  if (!handle.launched) return {};
  const TesselProfile* profile = profile_by_app_id(handle.app_id);
  if (!profile) return std::unexpected(McpError::protocol("profile vanished"));
  if (auto quit = graceful_quit(*profile, handle.port); !quit) return quit;
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    // The closed port is taken as the sign that the window has gone, since quitting reports only
    // that the request was offered.
    if (!port_open_probe(handle.port)) return {};
    if (std::chrono::steady_clock::now() - start >= kQuitWatch)
      return std::unexpected(McpError::protocol(fmt::format(
          "the app did not close its control port 127.0.0.1:{} within {} after app.quit", handle.port, "5s")));
    std::this_thread::sleep_for(100ms);
  }
}

McpResult<json> detach_for(const std::string& app_id) {
  auto handle = take_handle(app_id);
  if (!handle) {
    emit_live_changed(app_id, false);
    return json{{"detached", false}, {"was_attached", false}};
  }
  auto done = detach(std::move(*handle));
  // Sent even when detach failed, because the handle has already left the map and the app is no
  // longer attached either way.
  emit_live_changed(app_id, false);
  if (!done) return std::unexpected(done.error());
  return json{{"detached", true}};
}

void teardown_bridges() {
  std::map<std::string, LiveHandle> all;
  {
    auto map = live_lock();
    // Emptying the map by a swap keeps the lock short: the shutdowns run on the local copy, and
    // new calls see no attachment meanwhile.
    all.swap(map.entries);
  }
  for (auto& [app_id, handle] : all) handle.session.shutdown();
}

void close_mcp_sessions_and_bridges_at_exit() {
  shutdown_mcp_sessions_at_exit();
  // The sessions still being shut down when the bound passes are stopped with the readers.
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  // The worker refers to `done`, which is declared earlier and so outlives it. The jthread joins
  // on destruction, so this function returns only after teardown_bridges has ended, even when the
  // wait ran out.
  std::jthread worker([&done] {
    teardown_bridges();
    done.set_value();
  });
  if (finished.wait_for(kExitBound) != std::future_status::ready) stop_mcp_readers();
}

namespace {

// Tests the app id before the operation runs, so that attach and detach refuse an unknown app in
// the same words, and turns the McpError into plain text.
Result<json> page_answer(const std::string& app_id, McpResult<json> (*operation)(const std::string&)) {
  if (!profile_by_app_id(app_id)) return fail(fmt::format("unknown app '{}'", app_id));
  auto answer = operation(app_id);
  if (!answer) return fail(answer.error().message());
  return std::move(*answer);
}

}  // namespace

// Fills the link that the shared host calls look through. Until this has run, they treat every app
// as not attached and use the headless server.
void install_live_link() {
  set_live_link(LiveLink{
      .is_attached = [](std::string_view app_id) { return is_attached(std::string(app_id)); },
      .call_live = [](const std::string& app_id, const std::string& tool,
                      const json& arguments) { return call_live(app_id, tool, arguments); },
      .attach_for = [](const std::string& app_id) { return attach_for(app_id); },
  });
}

void register_commands(app::CommandTable& table) {
  using app::arg;
  table.add("tessel_live_attach", [](std::string app_id) { return page_answer(app_id, &attach_for); },
            arg<std::string>("appId"));
  table.add("tessel_live_detach", [](std::string app_id) { return page_answer(app_id, &detach_for); },
            arg<std::string>("appId"));
  // live_status returns bare JSON and cannot fail, so it doesn't fit page_answer and tests the app
  // id itself.
  table.add(
      "tessel_live_status",
      [](std::string app_id) -> Result<json> {
        if (!profile_by_app_id(app_id)) return fail(fmt::format("unknown app '{}'", app_id));
        return live_status(app_id);
      },
      arg<std::string>("appId"));
}

}  // namespace quillmere::mcp_host::live
