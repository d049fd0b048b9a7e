/*
 * Keeps one coloured ring per target window and one registry entry per label. On X11 a ring has
 * its own window and a thread that follows the target until it is told to stop; on wlroots the
 * entry only records what was queued to the session, which calls back through hooks for placement,
 * painting and closed surfaces. The registry's mutex guards the map, while the stop flag is atomic
 * because ring threads read it without that lock. Shutdown raises the flags first, then stops the
 * threads and last the session.
 */
#include "binding_overlay/overlays.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "app/lanes.h"
#include "binding_overlay/ring.h"
#include "binding_overlay/wayland_geometry.h"
#include "binding_overlay/x11_ring.h"
#include "window_tracker/backend.h"
#include "window_tracker/wlroots.h"
#include "window_tracker/wlroots_session.h"

namespace quillmere::binding_overlay {

namespace {

// Shared between the map and the ring's thread, so an entry erased from the map stays alive for a
// thread that still reads its stop flag.
struct Entry {
  std::string color;
  std::uint64_t target_id = 0;
  std::uint64_t gen = 0;
  std::atomic<bool> stop{false};
  bool on_wlroots = false;  // drawn by the wlroots session rather than a ring thread of its own
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Entry>> overlays;
  std::atomic<std::uint64_t> next_gen{0};
};

// Allocated once and not freed, so a thread or hook that still runs while static objects are
// destroyed at exit finds a valid mutex and map.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

app::ThreadGroup& ring_threads() {
  static auto* group = new app::ThreadGroup("qm-rings");
  return *group;
}

// Takes the label's entry out when it is still `entry` (a newer creation keeps its own).
void forget(const std::string& label, const std::shared_ptr<Entry>& entry) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.overlays.find(label); it != r.overlays.end() && it->second == entry) r.overlays.erase(it);
}

namespace wls = window_tracker::wlroots_session;

// The compositor's geometry, asked through the provider found last; found again when it fails (a
// compositor started anew has a socket of its own). Only the session thread asks.
Result<GeometryFrame> query_geometry() {
  static std::unique_ptr<WaylandGeometryProvider> provider;
  if (provider) {
    // A failed query falls through to one new detection and one more try, whose result is returned
    // either way, so a pass makes at most two attempts.
    if (auto frame = provider->query()) return frame;
  }
  provider = detect_geometry_provider();
  if (!provider) return fail("no compositor geometry");
  return provider->query();
}

// Where the session's rings go: the compositor's own window and output rectangles, asked once a
// pass; a target the compositor's answer does not show keeps its place.
wls::RingHooks ring_hooks() {
  wls::RingHooks hooks;
  // Without a provider the place hook stays unset. The hooks are set once per process, so what is
  // found at the first wlroots overlay decides this for the whole run.
  if (detect_geometry_provider()) {
    hooks.place = [](const std::vector<wls::RingTarget>& targets) {
      // One slot per target, in the same order. An empty slot means no new position, so a failed
      // query returns all slots empty rather than moving rings to a default.
      std::vector<std::optional<wls::RingMargins>> out(targets.size());
      auto frame = query_geometry();
      if (!frame) return out;
      for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto window = frame->lookup(targets[i].app_id, targets[i].title);
        if (!window) continue;
        std::optional<WaylandRect> output;
        if (targets[i].output_name) {
          if (auto it = frame->outputs.find(*targets[i].output_name); it != frame->outputs.end()) output = it->second;
        }
        // The output named by the target is preferred; if it has no name or the frame does not
        // list it, the output under the window's centre is used. The margins are relative to this
        // output.
        if (!output) output = frame->containing_output(*window);
        if (!output) continue;
        if (auto m = compute_margins(*window, *output)) out[i] = wls::RingMargins{m->top, m->right, m->bottom, m->left};
      }
      return out;
    };
  }
  hooks.paint = [](std::span<std::uint8_t> bytes, int width, int height, wls::RingColor color) {
    paint_ring(bytes, width, height, Rgb{color.red, color.green, color.blue});
  };
  hooks.surface_closed = [](std::uint64_t target) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // The label is rebuilt from the target id, and the on_wlroots test spares an X11 ring that is
    // registered under the same label.
    if (auto it = r.overlays.find(overlay_label(target)); it != r.overlays.end() && it->second->on_wlroots) {
      r.overlays.erase(it);
    }
  };
  return hooks;
}

}  // namespace

Result<OverlayInfo> create_wlroots_binding_overlay(std::uint64_t target_id, const std::string& color) {
  if (target_id == 0) return fail("Invalid target window id.");
  const auto rgb = parse_hex(color);
  if (!rgb) return fail(fmt::format("not a colour of six hexadecimal digits: \"{}\"", color));
  auto known = window_tracker::current_toplevels();
  if (!known) return fail(known.error());
  // The range is tested before the cast, which would otherwise drop the high bits: 4294967297
  // would become 1 and could match another window.
  if (target_id > 0xFFFFFFFFu || !known->toplevels.contains(static_cast<std::uint32_t>(target_id))) {
    return fail(fmt::format("no window has the id {}", target_id));
  }
  static std::once_flag hooks_set;
  // The hooks are in place before the session is started, so its first ring can already use them.
  std::call_once(hooks_set, [] { wls::set_ring_hooks(ring_hooks()); });
  if (auto started = wls::ensure_started(); !started) return fail(started.error());
  const std::string label = overlay_label(target_id);
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Queued under the registry's lock, so a destroy of the same label cannot pass this show.
  if (auto sent = wls::send_overlay_cmd({wls::OverlayCmd::Kind::Show, target_id, {rgb->red, rgb->green, rgb->blue}});
      !sent) {
    // Returning before the map is touched leaves an earlier entry for this label as it was.
    return fail(sent.error());
  }
  auto entry = std::make_shared<Entry>();
  entry->color = color;
  entry->target_id = target_id;
  entry->gen = r.next_gen.fetch_add(1);
  entry->on_wlroots = true;
  auto& slot = r.overlays[label];
  // Ends the thread of an X11 ring that held this label; for a wlroots entry the flag has no
  // thread to reach.
  if (slot) slot->stop = true;
  slot = entry;
  return OverlayInfo{label, target_id};
}

nlohmann::ordered_json to_json(const OverlayInfo& info) {
  return {{"label", info.label}, {"target_id", info.target_id}};
}

std::string overlay_label(std::uint64_t target_id) { return fmt::format("binding-overlay-{}", target_id); }

Result<OverlayInfo> create_binding_overlay(std::uint64_t target_id, const std::string& color) {
  const auto kind = window_tracker::active_backend()->kind();
  if (kind == window_tracker::BackendKind::Wlroots) return create_wlroots_binding_overlay(target_id, color);
  if (kind != window_tracker::BackendKind::X11) {
    return fail("binding overlays are not supported on this Wayland compositor yet");
  }
  if (target_id == 0) return fail("Invalid target window id.");
  const auto rgb = parse_hex(color);
  if (!rgb) return fail(fmt::format("not a colour of six hexadecimal digits: \"{}\"", color));
  if (target_id > 0xFFFFFFFFu) return fail(fmt::format("no X window has the id {}", target_id));
  if (auto measured = target_geometry(target_id); !measured) return fail(measured.error());

  const std::string label = overlay_label(target_id);
  // The new ring is made before the old one is told to stop, so a failure up to here leaves the
  // existing overlay running.
  auto ring = X11Ring::create(target_id, *rgb, "Quillmere \u2014 BindingOverlay:" + label);
  if (!ring) return fail(ring.error());

  auto entry = std::make_shared<Entry>();
  entry->color = color;
  entry->target_id = target_id;
  auto& r = registry();
  entry->gen = r.next_gen.fetch_add(1);
  {
    std::lock_guard lock(r.mutex);
    auto& slot = r.overlays[label];
    if (slot) slot->stop = true;  // the earlier ring of this target goes as this one shows
    // Registered before the thread starts: a destroy that comes in between sets the stop flag, and
    // the thread finds it already set when it begins to follow.
    slot = entry;
  }
  std::shared_ptr<X11Ring> shown(std::move(*ring));
  // Two signals are handed to the ring: the entry's flag ends this one overlay, the stop token
  // ends the whole thread group. The shared pointer keeps the lambda copyable, and mutable lets it
  // release the ring itself.
  const bool started = ring_threads().spawn([label, entry, shown](std::stop_token stop) mutable {
    if (shown->follow(entry->stop, [&] { return stop.stop_requested(); })) forget(label, entry);
    shown.reset();  // the ring window goes with its connection
  });
  if (!started) {
    // No thread will run to remove the entry, so it is taken out here. An earlier ring of the same
    // target has already been told to stop and does not come back.
    forget(label, entry);
    return fail("binding overlays are stopping");
  }
  return OverlayInfo{label, target_id};
}

Status destroy_binding_overlay(const std::string& label) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.overlays.find(label); it != r.overlays.end()) {
    it->second->stop = true;
    // A session that has ended took its rings with it: nothing is left to destroy.
    if (it->second->on_wlroots) (void)wls::send_overlay_cmd({wls::OverlayCmd::Kind::Destroy, it->second->target_id, {}});
    r.overlays.erase(it);
  }
  return {};
}

Status destroy_all_binding_overlays() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // The flags must be raised before the map is cleared, since the map is the only way from here to
  // the entries.
  for (auto& [label, entry] : r.overlays) entry->stop = true;
  r.overlays.clear();
  (void)wls::send_overlay_cmd({wls::OverlayCmd::Kind::DestroyAll, 0, {}});
  return {};
}

std::vector<std::string> overlay_labels() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> out;
  for (const auto& [label, entry] : r.overlays) out.push_back(label);
  return out;
}

// The registry's lock is released when the first call returns, before the threads are stopped: a
// ring thread that is finishing may need that lock in forget(), and holding it across the join
// would block both sides.
void stop_binding_overlays() {
  destroy_all_binding_overlays();
  ring_threads().stop();
  wls::stop();
}

}  // namespace quillmere::binding_overlay
