#include "binding_overlay/overlays.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "app/lanes.h"
#include "binding_overlay/x11_ring.h"
#include "window_tracker/backend.h"

namespace quillmere::binding_overlay {

namespace {

struct Entry {
  std::string color;
  std::uint64_t target_id = 0;
  std::uint64_t gen = 0;
  std::atomic<bool> stop{false};
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Entry>> overlays;
  std::atomic<std::uint64_t> next_gen{0};
};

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

}  // namespace

nlohmann::ordered_json to_json(const OverlayInfo& info) {
  return {{"label", info.label}, {"target_id", info.target_id}};
}

std::string overlay_label(std::uint64_t target_id) { return fmt::format("binding-overlay-{}", target_id); }

Result<OverlayInfo> create_binding_overlay(std::uint64_t target_id, const std::string& color) {
  if (window_tracker::active_backend()->kind() != window_tracker::BackendKind::X11) {
    return fail("binding overlays are not supported on this Wayland compositor yet");
  }
  if (target_id == 0) return fail("Invalid target window id.");
  const auto rgb = parse_hex(color);
  if (!rgb) return fail(fmt::format("not a colour of six hexadecimal digits: \"{}\"", color));
  if (target_id > 0xFFFFFFFFu) return fail(fmt::format("no X window has the id {}", target_id));
  if (auto measured = target_geometry(target_id); !measured) return fail(measured.error());

  const std::string label = overlay_label(target_id);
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
    slot = entry;
  }
  std::shared_ptr<X11Ring> shown(std::move(*ring));
  const bool started = ring_threads().spawn([label, entry, shown](std::stop_token stop) mutable {
    if (shown->follow(entry->stop, [&] { return stop.stop_requested(); })) forget(label, entry);
    shown.reset();  // the ring window goes with its connection
  });
  if (!started) {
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
    r.overlays.erase(it);
  }
  return {};
}

Status destroy_all_binding_overlays() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& [label, entry] : r.overlays) entry->stop = true;
  r.overlays.clear();
  return {};
}

std::vector<std::string> overlay_labels() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> out;
  for (const auto& [label, entry] : r.overlays) out.push_back(label);
  return out;
}

void stop_binding_overlays() {
  destroy_all_binding_overlays();
  ring_threads().stop();
}

}  // namespace quillmere::binding_overlay
