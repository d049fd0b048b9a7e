/*
 * Routes tool calls to a companion app, either through callbacks into its live window or through a
 * headless server session held by the registry. The live side is reached only through a LiveLink
 * that set_live_link stores, so this code doesn't call the live bridge directly. The headless side
 * first checks that the app is known and installed, then hands the registry a session key, a start
 * specification and the work to run. Errors of both sides are reduced to their text for the
 * callers that return a plain Result.
 */
#include "mcp_host/host_calls.h"

#include <chrono>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "mcp_host/live_link.h"

namespace quillmere::mcp_host {

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kHeadlessCallTimeout = 120s;

struct LiveSlot {
  std::mutex mutex;
  LiveLink link;
};

// Allocated once and never deleted, so a thread still running while the process exits finds the
// mutex and link intact.
LiveSlot& live_slot() {
  static auto* slot = new LiveSlot();
  return *slot;
}

// Returns a copy, so the callbacks run without the lock; an attach or a tool call can take long
// and must not hold up others.
LiveLink current_link() {
  std::lock_guard lock(live_slot().mutex);
  return live_slot().link;
}

Result<const TesselProfile*> known_profile(const std::string& app_id) {
  const TesselProfile* profile = profile_by_app_id(app_id);
  if (!profile) return fail(fmt::format("unknown app '{}'", app_id));
  return profile;
}

// Steps shared by the headless call and the tool list: a known app that is installed.
Result<const TesselProfile*> installed_profile(const std::string& app_id) {
  auto profile = known_profile(app_id);
  if (!profile) return profile;
  auto state = spawn_blocking_resolve(**profile);
  if (!state) return fail(state.error());
  if (state->format == InstallFormat::Absent) return fail(fmt::format("{} is not installed", (*profile)->display_name));
  return profile;
}

SessionKey host_key(const std::string& app_id) { return {app_id, std::string(kHostMode)}; }

}  // namespace

void set_live_link(LiveLink link) {
  std::lock_guard lock(live_slot().mutex);
  live_slot().link = std::move(link);
}

bool is_attached(std::string_view app_id) {
  LiveLink link = current_link();
  // Before a link is set its callback is empty, and every app counts as not attached.
  return link.is_attached && link.is_attached(app_id);
}

McpResult<json> call_live(const std::string& app_id, const std::string& tool, const json& arguments) {
  LiveLink link = current_link();
  if (!link.call_live) return std::unexpected(McpError::closed());
  return link.call_live(app_id, tool, arguments);
}

McpResult<json> attach_for(const std::string& app_id) {
  LiveLink link = current_link();
  if (!link.attach_for) {
    const TesselProfile* profile = profile_by_app_id(app_id);
    return std::unexpected(McpError::other(fmt::format("live control of {} is not available in this build",
                                                       profile ? profile->display_name : app_id)));
  }
  return link.attach_for(app_id);
}

SpawnSpec headless_spec(const TesselProfile& profile) {
  // When the look-up finds nothing the bare program name is kept, so a missing program shows up
  // when the server is started, not here.
  std::string program = native_binary(profile.cli_program).value_or(profile.cli_program);
  return SpawnSpec::headless(std::move(program), profile.headless_args);
}

// Runs resolve on the calling thread and blocks until it ends. Exceptions become an ordinary
// failure here, so callers need no try block.
Result<InstallState> spawn_blocking_resolve(const TesselProfile& profile) {
  try {
    return resolve(profile);
  } catch (const std::exception& e) {
    return fail(fmt::format("detection task failed: {}", e.what()));
  }
}

Result<json> host_call(const std::string& app_id, const std::string& tool, const json& arguments, CallEffect effect) {
  auto profile = installed_profile(app_id);
  if (!profile) return fail(profile.error());
  auto outcome = registry().call_with_restart<ToolResult>(
      host_key(app_id), headless_spec(**profile), effect,
      [&](McpSession& session) { return session.call_tool(tool, arguments, kHeadlessCallTimeout); });
  if (!outcome) return fail(outcome.error().message());
  return to_json(*outcome);
}

Result<json> tessel_call_core(const std::string& app_id, const std::string& tool, const json& arguments,
                              CallEffect effect) {
  // The choice is final: a live call that fails returns its error and isn't tried again headless,
  // where the user wouldn't see the work and a change might be made twice.
  if (is_attached(app_id)) {
    auto live = call_live(app_id, tool, arguments);
    if (!live) return fail(live.error().message());
    return *live;
  }
  return host_call(app_id, tool, arguments, effect);
}

Result<json> mcp_host_list_tools(const std::string& app_id) {
  auto profile = installed_profile(app_id);
  if (!profile) return fail(profile.error());
  // Listing changes nothing, so a server found dead is replaced and asked once more.
  auto tools = registry().call_with_restart<std::vector<ToolDigest>>(
      host_key(app_id), headless_spec(**profile), CallEffect::ReadOnly,
      [](McpSession& session) { return session.list_tools(); });
  if (!tools) return fail(tools.error().message());
  json digests = json::array();
  for (const ToolDigest& d : *tools) digests.push_back(to_json(d));
  return json{{"app_id", app_id}, {"count", tools->size()}, {"tools", std::move(digests)}};
}

// Asks only for a known app, not an installed one, so a server can still be stopped after its app
// was removed. The session leaves the registry before it is shut down.
Result<json> mcp_host_shutdown(const std::string& app_id) {
  auto profile = known_profile(app_id);
  if (!profile) return fail(profile.error());
  if (auto session = registry().take_session(host_key(app_id))) session->shutdown();
  return json(nullptr);
}

Result<json> mcp_host_status() {
  json rows = json::array();
  for (const TesselProfile& profile : profiles()) {
    auto state = spawn_blocking_resolve(profile);
    // One failed detection fails the whole status, with no partial list.
    if (!state) return fail(state.error());
    // Only asks the registry whether it has a last use for this key, which starts no server.
    const bool alive = registry().last_used(host_key(profile.app_id)).has_value();
    rows.push_back({
        {"app_id", profile.app_id},
        {"display_name", profile.display_name},
        {"format", install_format_key(state->format)},
        {"degraded", state->degraded},
        {"version", state->version ? json(*state->version) : json(nullptr)},
        {"headless_capable", true},
        {"live_capable", profile.live_port.has_value() && !state->degraded},
        {"session_alive", alive},
        {"live_attached", is_attached(profile.app_id)},
    });
  }
  return json{{"profiles", std::move(rows)}};
}

}  // namespace quillmere::mcp_host
