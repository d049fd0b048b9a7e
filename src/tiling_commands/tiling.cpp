/*
 * Turns a layout request into window moves: the bridge lists the windows and the work area,
 * tiling_geometry computes the rectangles, and move_window sends them back. Both tiling commands
 * test the bridge first and then find the hub, whose centre picks the monitor. An absent bridge is
 * a successful answer with nothing moved, a failed lookup is an error, and a failed move is only a
 * detail line. The list of tiled external windows lives in shell_tiling; applying the layout reads
 * it and writes it back without the windows that are gone.
 */
#include "tiling_commands/tiling.h"

#include <charconv>
#include <filesystem>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/log.h"
#include "shell_tiling/extension.h"
#include "shell_tiling/extension_install.h"
#include "shell_tiling/windows.h"

namespace quillmere::tiling_commands {

namespace {

using shell_tiling::ShellWindow;
using tiling_geometry::TileSide;
using tiling_geometry::WorkArea;

constexpr std::string_view kTarget = "quillmere_engine::tiling_commands";
constexpr const char* kBridgeAbsent = "the tiling bridge is absent \u2014 the resize-only fallback applies";

std::string_view side_name(TileSide side) { return side == TileSide::Left ? "left" : "right"; }

// The window id as a number, so that ids can be ordered by value ("10" after "9"). The whole text
// must be digits: "12a", an empty id or one too large for 64 bits gives 0 and ranks lowest.
std::uint64_t id_key(const std::string& id) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
  return ec == std::errc{} && end == id.data() + id.size() ? value : 0;
}

// Success rather than an error, so the caller still receives the bridge's status together with the
// reason nothing moved.
TilingApplyResult absent(shell_tiling::BridgeStatus bridge) {
  return TilingApplyResult{std::move(bridge), 0, {kBridgeAbsent}};
}

}  // namespace

nlohmann::ordered_json to_json(const TilingApplyResult& r) {
  return {{"bridge", shell_tiling::to_json(r.bridge)}, {"moved", r.moved}, {"details", r.details}};
}

nlohmann::ordered_json to_json(const TilingExtensionState& s) {
  return {{"phase", s.phase},
          {"enabled", s.enabled},
          {"bridge", shell_tiling::to_json(s.bridge)},
          {"error", s.error ? nlohmann::ordered_json(*s.error) : nlohmann::ordered_json(nullptr)},
          {"detail", s.detail}};
}

Result<ShellWindow> bridge_hub_window(std::uint32_t pid) {
  // Twenty looks with nineteen pauses, about 1.9 seconds of waiting at most besides the calls
  // themselves. Only a missing hub is retried; a failed listing returns at once.
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto windows = shell_tiling::list_windows();
    if (!windows) return fail(windows.error());
    for (const auto& w : *windows)
      if (shell_tiling::is_hub_window(w, pid)) return w;
    if (attempt < 19) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return fail("the hub is not visible to the bridge (pid+title match)");
}

Result<HubPlace> hub_workarea_and_side(std::uint32_t pid) {
  auto hub = bridge_hub_window(pid);
  if (!hub) return fail(hub.error());
  const std::int32_t cx = hub->x + hub->width / 2, cy = hub->y + hub->height / 2;
  auto area = shell_tiling::work_area_at(cx, cy);
  if (!area) return fail(fmt::format("the bridge gives no work area for the hub ({})", area.error()));
  // Negative sizes become 0 first; cast directly, -1 would turn into a width of 4294967295.
  WorkArea work{area->x, area->y, static_cast<std::uint32_t>(std::max(area->width, 0)),
                static_cast<std::uint32_t>(std::max(area->height, 0))};
  const double hub_centre = hub->x + hub->width * 0.5;
  // With a work area from 0 to 1920, a hub at x 1280 and 640 wide has its centre at 1600, past
  // 960, so it is on the right. A centre exactly in the middle also counts as right.
  const TileSide side = hub_centre >= work.x + work.width / 2.0 ? TileSide::Right : TileSide::Left;
  return HubPlace{work, side, std::move(*hub)};
}

Result<TilingApplyResult> tiling_apply_default(const std::string& hub_side, bool animate, std::uint32_t pid) {
  app::log_info(kTarget, "[tiling-forensics] tiling_apply_default (hub_side={}, animate={})", hub_side, animate);
  TileSide side;
  if (hub_side == "third-left") side = TileSide::Left;
  else if (hub_side == "third-right") side = TileSide::Right;
  else return fail(fmt::format("unknown hub side: {}", hub_side));

  auto bridge = shell_tiling::bridge_status();
  if (!bridge.available) return absent(std::move(bridge));
  // Only the area and the hub window are used here; the side comes from the caller, so this call
  // can move the hub across.
  auto place = hub_workarea_and_side(pid);
  if (!place) return fail(place.error());
  const auto gaps = shell_tiling::read_gap_settings();
  const WorkArea hub_rect = tiling_geometry::hub_tile_rect(side, place->area, gaps);
  const WorkArea child_rect = tiling_geometry::child_tile_rect(side, place->area, gaps);
  auto windows = shell_tiling::list_windows();
  if (!windows) return fail(windows.error());

  TilingApplyResult result{std::move(bridge), 0, {}};
  // Counts a success or notes a failure and goes on, so one window that cannot be moved does not
  // stop the others and the result can be partly done.
  auto move = [&](const ShellWindow& w, const WorkArea& r, std::string done, std::string failed_prefix) {
    auto moved = shell_tiling::move_window(w.id, r.x, r.y, static_cast<std::int32_t>(r.width),
                                           static_cast<std::int32_t>(r.height), animate);
    if (moved) {
      ++result.moved;
      result.details.push_back(std::move(done));
    } else {
      result.details.push_back(fmt::format("{} move failed ({})", failed_prefix, moved.error()));
    }
  };
  for (const auto& w : *windows) {
    if (shell_tiling::is_child_window(w, pid)) move(w, child_rect, w.title + ": tiled 2/3", w.title + ":");
  }
  std::vector<std::string> kept;
  // An external window that is not in the fresh listing is forgotten. One that is listed stays
  // remembered even when its move fails, because it is kept before the move.
  for (const auto& id : shell_tiling::tiled_externals()) {
    auto it = std::find_if(windows->begin(), windows->end(), [&](const ShellWindow& w) { return w.id == id; });
    if (it == windows->end()) continue;
    kept.push_back(id);
    move(*it, child_rect, fmt::format("external ({}) \u2014 tiled 2/3", it->wm_class),
         fmt::format("external ({}) \u2014", it->wm_class));
  }
  shell_tiling::replace_tiled_externals(std::move(kept));
  move(place->hub, hub_rect, fmt::format("hub: tiled 1/3 {}", side_name(side)), "hub:");
  std::vector<std::string> quoted;
  for (const auto& d : result.details) quoted.push_back(fmt::format("\"{}\"", d));
  app::log_info(kTarget, "[tiling-apply] side={} moved={} details=[{}]", side_name(side), result.moved,
                fmt::join(quoted, ", "));
  return result;
}

Result<TilingApplyResult> tiling_tile_spawned(const std::string& label, std::uint32_t pid) {
  app::log_info(kTarget, "[tiling-forensics] tiling_tile_spawned (label={})", label);
  auto bridge = shell_tiling::bridge_status();
  if (!bridge.available) return absent(std::move(bridge));
  auto place = hub_workarea_and_side(pid);
  if (!place) return fail(place.error());
  const WorkArea r = tiling_geometry::child_tile_rect(place->side, place->area, shell_tiling::read_gap_settings());
  auto windows = shell_tiling::list_windows();
  if (!windows) return fail(windows.error());
  const ShellWindow* newest = nullptr;
  for (const auto& w : *windows) {
    // The highest numeric id is taken as the newest window; on equal keys, such as several ids
    // that are not numbers, the later one in the list wins.
    if (shell_tiling::is_child_window(w, pid) && (!newest || id_key(w.id) >= id_key(newest->id))) newest = &w;
  }
  TilingApplyResult result{std::move(bridge), 0, {}};
  if (!newest) {
    app::log_warn(kTarget, "[tiling-spawn] {}: no same-pid child visible to the bridge yet", label);
    result.details.push_back(label + ": not yet visible to the bridge");
    return result;
  }
  const double cx = newest->x + newest->width / 2.0, cy = newest->y + newest->height / 2.0;
  const auto& a = place->area;
  // Left and top edges belong to the area, right and bottom do not, so a centre at x 1920 is
  // outside an area from 0 to 1920. The cast to double keeps a negative origin from being
  // converted to unsigned in the sum.
  if (!(a.x <= cx && cx < a.x + static_cast<double>(a.width) && a.y <= cy && cy < a.y + static_cast<double>(a.height))) {
    app::log_info(kTarget, "[tiling-spawn] {}: on another monitor \u2014 left where the OS put it", label);
    result.details.push_back(label + ": on another monitor \u2014 left where the OS put it");
    return result;
  }
  auto moved = shell_tiling::move_window(newest->id, r.x, r.y, static_cast<std::int32_t>(r.width),
                                         static_cast<std::int32_t>(r.height), false);
  if (!moved) {
    app::log_warn(kTarget, "[tiling-spawn] {}: move failed ({})", label, moved.error());
    result.details.push_back(fmt::format("{}: move failed ({})", label, moved.error()));
    return result;
  }
  app::log_info(kTarget, "[tiling-spawn] {} ({}): tiled 2/3 (rect {}x{} at {},{})", label, newest->title, r.width,
                r.height, r.x, r.y);
  result.moved = 1;
  result.details.push_back(label + ": tiled 2/3 (spawn)");
  return result;
}

// Tests run from the best case down, and the first that matches decides. An answering bridge
// settles it without asking for the extension's details.
TilingExtensionState tiling_extension_state() {
  TilingExtensionState s;
  s.bridge = shell_tiling::bridge_status();
  if (s.bridge.available) {
    s.phase = "linked";
    s.enabled = true;
    s.detail = "linked \u2014 Quillmere Tiling Bridge v" + s.bridge.version.value_or("");
    return s;
  }
  auto info = shell_tiling::extension_info();
  if (!info) {
    s.phase = "unavailable";
    s.detail = info.error();
    return s;
  }
  if (!info->on_disk) {
    s.phase = "missing";
    s.error = info->error;
    s.detail = "the extension is not installed \u2014 run the ensure script and log out once";
    return s;
  }
  if (!info->known) {
    s.phase = "missing";
    s.detail = "the extension is on disk but this session never scanned it \u2014 log out once";
    return s;
  }
  s.enabled = info->enabled;
  s.error = info->error;
  // Either sign counts as on for the phase, while `enabled` carries info->enabled alone; so the
  // phase can be "unavailable" with `enabled` false.
  const bool on = info->enabled || info->state == shell_tiling::ExtensionState::Enabled;
  s.phase = on ? "unavailable" : "disabled";
  s.detail = on ? "the extension is enabled but the bridge does not answer"
                : "the extension is installed but disabled \u2014 reactivate it live, no logout";
  return s;
}

Result<TilingExtensionState> tiling_extension_set_enabled(bool enabled) {
  // Switching on an extension that is not on disk installs the bundled one first (the shell then
  // knows it only after the next log-in, which the state says).
  std::error_code ec;
  if (enabled && !std::filesystem::exists(shell_tiling::extension_dir(), ec)) {
    if (auto installed = shell_tiling::install_bundled_extension(); !installed) return fail(installed.error());
  }
  auto answer = shell_tiling::set_extension_enabled(enabled);
  if (!answer) return fail(answer.error());
  // The state below is read once, 600 ms after the answer; a bridge that comes up later is still
  // reported as not linked.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  return tiling_extension_state();
}

}  // namespace quillmere::tiling_commands
