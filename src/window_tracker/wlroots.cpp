#include "window_tracker/wlroots.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "window_tracker/wlroots_client.h"
#include "window_tracker/wlroots_session.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace quillmere::window_tracker {

using detail::WlState;

namespace {

constexpr std::uint32_t kMinimized = 1;
constexpr std::uint32_t kActivated = 2;
constexpr int kFurtherRoundtrips = 5;

bool has_state(const ToplevelData& t, std::uint32_t state) {
  return std::find(t.states.begin(), t.states.end(), state) != t.states.end();
}

std::string app_name_of(const ToplevelData& t) {
  if (t.app_id.empty()) return "unknown";
  std::string lower = t.app_id;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

ToplevelData* toplevel_of(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
  auto& seen = static_cast<WlState*>(data)->seen;
  auto it = seen.toplevels.find(wl_proxy_get_id(reinterpret_cast<wl_proxy*>(handle)));
  return it == seen.toplevels.end() ? nullptr : &it->second;
}

void on_title(void* data, zwlr_foreign_toplevel_handle_v1* h, const char* title) {
  if (auto* t = toplevel_of(data, h)) t->title = title ? title : "";
}
void on_app_id(void* data, zwlr_foreign_toplevel_handle_v1* h, const char* app_id) {
  if (auto* t = toplevel_of(data, h)) t->app_id = app_id ? app_id : "";
}
void on_output_enter(void* data, zwlr_foreign_toplevel_handle_v1* h, wl_output* output) {
  if (auto* t = toplevel_of(data, h); t && output) t->output = wl_proxy_get_id(reinterpret_cast<wl_proxy*>(output));
}
void on_output_leave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void on_state(void* data, zwlr_foreign_toplevel_handle_v1* h, wl_array* states) {
  if (auto* t = toplevel_of(data, h))
    t->states = decode_states(std::string_view(static_cast<const char*>(states->data), states->size));
}
void on_done(void* data, zwlr_foreign_toplevel_handle_v1* h) {
  if (auto* t = toplevel_of(data, h)) t->done = true;
}
void on_closed(void* data, zwlr_foreign_toplevel_handle_v1* h) {
  auto* state = static_cast<WlState*>(data);
  const std::uint32_t id = wl_proxy_get_id(reinterpret_cast<wl_proxy*>(h));
  state->seen.toplevels.erase(id);
  std::erase(state->seen.order, id);
  // The handle is dead on the compositor's side: released at once, so a long-lived connection
  // does not gather them.
  std::erase(state->handles, h);
  zwlr_foreign_toplevel_handle_v1_destroy(h);
  if (state->toplevel_closed) state->toplevel_closed(id);
}
void on_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

const zwlr_foreign_toplevel_handle_v1_listener kHandleListener = {
    on_title, on_app_id, on_output_enter, on_output_leave, on_state, on_done, on_closed, on_parent};

void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
  auto* state = static_cast<WlState*>(data);
  state->handles.push_back(handle);
  const std::uint32_t id = wl_proxy_get_id(reinterpret_cast<wl_proxy*>(handle));
  state->seen.toplevels[id] = ToplevelData{};
  state->seen.order.push_back(id);
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kHandleListener, state);
}
void on_finished(void*, zwlr_foreign_toplevel_manager_v1*) {}

const zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {on_toplevel, on_finished};

// wl_output: only the name (version 4) is kept, and only while none is known.
void on_output_geometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*,
                        int32_t) {}
void on_output_mode(void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {}
void on_output_done(void*, wl_output*) {}
void on_output_scale(void*, wl_output*, int32_t) {}
void on_output_name(void* data, wl_output* output, const char* name) {
  auto& names = static_cast<WlState*>(data)->seen.output_names;
  auto& known = names[wl_proxy_get_id(reinterpret_cast<wl_proxy*>(output))];
  if (!known && name) known = std::string(name);
}
void on_output_description(void*, wl_output*, const char*) {}

const wl_output_listener kOutputListener = {on_output_geometry, on_output_mode,  on_output_done,
                                            on_output_scale,    on_output_name, on_output_description};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  detail::take_global(*static_cast<WlState*>(data), registry, name, interface, version);
}
void on_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

struct DisplayDeleter {
  void operator()(wl_display* d) const { wl_display_disconnect(d); }
};

std::string display_error(wl_display* display) {
  const int code = wl_display_get_error(display);
  return code != 0 ? std::strerror(code) : "the connection ended";
}

// How long one roundtrip may wait for the compositor: a compositor that stops answering fails the
// query instead of holding the caller.
constexpr auto kRoundtripTimeout = std::chrono::seconds(5);

void on_sync_done(void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }
const wl_callback_listener kSyncListener = {on_sync_done};

}  // namespace

namespace detail {

WlState::~WlState() {
  for (auto* h : handles) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(h));
  if (manager) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
  for (auto* o : outputs) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(o));
}

bool take_global(WlState& state, wl_registry* registry, std::uint32_t name, const char* interface,
                 std::uint32_t version) {
  if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0) {
    if (!state.manager_offered) state.manager_global = {name, std::min(version, 2u)};
    state.manager_offered = true;
    return true;
  }
  if (std::strcmp(interface, wl_output_interface.name) == 0) {
    auto* output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 4u)));
    state.outputs.push_back(output);
    state.seen.output_names.emplace(wl_proxy_get_id(reinterpret_cast<wl_proxy*>(output)), std::nullopt);
    wl_output_add_listener(output, &kOutputListener, &state);
    return true;
  }
  return false;
}

wl_output* output_by_id(const WlState& state, std::uint32_t id) {
  for (auto* o : state.outputs)
    if (wl_proxy_get_id(reinterpret_cast<wl_proxy*>(o)) == id) return o;
  return nullptr;
}

bool roundtrip(wl_display* display) {
  bool done = false;
  wl_callback* sync = wl_display_sync(display);
  wl_callback_add_listener(sync, &kSyncListener, &done);
  const auto deadline = std::chrono::steady_clock::now() + kRoundtripTimeout;
  bool ok = true;
  while (!done) {
    if (wl_display_dispatch_pending(display) < 0) {
      ok = false;
      break;
    }
    if (done) break;
    // Events already queued are dispatched first.
    if (wl_display_prepare_read(display) != 0) continue;
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      ok = false;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{wl_display_get_fd(display), POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&fd, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) {
      wl_display_cancel_read(display);
      continue;
    }
    if (ready <= 0) {
      wl_display_cancel_read(display);
      ok = false;
      break;
    }
    if (wl_display_read_events(display) < 0) {
      ok = false;
      break;
    }
  }
  wl_callback_destroy(sync);
  return ok && done;
}

void bind_manager(wl_registry* registry, WlState& state) {
  state.manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
      registry, state.manager_global.first, &zwlr_foreign_toplevel_manager_v1_interface, state.manager_global.second));
  zwlr_foreign_toplevel_manager_v1_add_listener(state.manager, &kManagerListener, &state);
}

}  // namespace detail

namespace {

using detail::bind_manager;
using detail::roundtrip;

// Connects, binds the outputs and then the manager, and reads until every toplevel said "done"
// (at most 5 further roundtrips).
Result<bool> fill(wl_display* display, WlState& state) {
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &state);
  bool ok = roundtrip(display);
  if (ok && state.manager_offered) bind_manager(registry, state);
  if (ok && state.manager) {
    for (int i = 0; i < kFurtherRoundtrips; ++i) {
      if (!(ok = roundtrip(display))) break;
      if (std::all_of(state.seen.toplevels.begin(), state.seen.toplevels.end(),
                      [](const auto& t) { return t.second.done; }))
        break;
    }
  }
  wl_registry_destroy(registry);
  if (wl_display_get_error(display) != 0) return fail("wayland roundtrip: " + display_error(display));
  if (!ok) return fail("wayland roundtrip: the compositor did not answer within 5 seconds");
  return state.manager != nullptr;
}

}  // namespace

std::vector<std::uint32_t> decode_states(std::string_view bytes) {
  std::vector<std::uint32_t> out;
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    out.push_back(value);
  }
  return out;
}

Result<ActiveWindow> drain_active(const WlSnapshot& snapshot) {
  for (std::uint32_t id : snapshot.order) {
    auto it = snapshot.toplevels.find(id);
    if (it == snapshot.toplevels.end() || !has_state(it->second, kActivated)) continue;
    return ActiveWindow{app_name_of(it->second), it->second.title, infer_path_from_title(it->second.title)};
  }
  return fail("no activated toplevel");
}

std::vector<VisibleWindow> drain_visible(const WlSnapshot& snapshot) {
  struct Keyed {
    VisibleWindow window;
    std::size_t position;
  };
  std::vector<Keyed> keyed;
  for (const auto& [id, t] : snapshot.toplevels) {
    if (has_state(t, kMinimized)) continue;
    VisibleWindow w;
    w.id = id;
    w.app_name = app_name_of(t);
    w.title = t.title;
    w.inferred_path = infer_path_from_title(t.title);
    w.is_focused = has_state(t, kActivated);
    w.is_house_app = is_house_app_title(t.title);
    if (t.output) {
      auto name = snapshot.output_names.find(*t.output);
      w.monitor = name != snapshot.output_names.end() && name->second ? *name->second
                                                                         : fmt::format("<output {}>", *t.output);
    }
    const auto at = std::find(snapshot.order.begin(), snapshot.order.end(), id);
    keyed.push_back({std::move(w), static_cast<std::size_t>(at - snapshot.order.begin())});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.window.is_focused != b.window.is_focused) return a.window.is_focused;
    return a.position < b.position;
  });
  std::vector<VisibleWindow> out;
  for (auto& k : keyed) out.push_back(std::move(k.window));
  return out;
}

bool is_wlroots_session() {
  std::unique_ptr<wl_display, DisplayDeleter> display(wl_display_connect(nullptr));
  if (!display) return false;
  WlState state;
  wl_registry* registry = wl_display_get_registry(display.get());
  wl_registry_add_listener(registry, &kRegistryListener, &state);
  const bool ok = roundtrip(display.get());
  wl_registry_destroy(registry);
  return ok && state.manager_offered;
}

Result<WlSnapshot> query_toplevels() {
  std::unique_ptr<wl_display, DisplayDeleter> display(wl_display_connect(nullptr));
  if (!display) return fail(fmt::format("wayland connect failed: {}", std::strerror(errno)));
  WlSnapshot seen;
  {
    WlState state;
    auto filled = fill(display.get(), state);
    if (!filled) return fail(filled.error());
    if (!*filled) return fail("the compositor offers no foreign-toplevel manager");
    seen = std::move(state.seen);
  }
  return seen;
}

// The session's snapshot answers, so a window keeps its id while it lives. Its first pass waits on
// at most two roundtrips of 5 seconds (the globals, then the toplevels); a session that could not
// connect leaves the answer to a query of its own, which says why in words.
Result<WlSnapshot> current_toplevels() {
  if (wlroots_session::ensure_started()) {
    if (auto snapshot = wlroots_session::await_snapshot(std::chrono::seconds(11))) return *snapshot;
  }
  return query_toplevels();
}

Result<ActiveWindow> WlrootsBackend::active_window() {
  auto seen = current_toplevels();
  if (!seen) return fail(seen.error());
  return drain_active(*seen);
}

Status WlrootsBackend::start_active_window_tracking(app::AppHandlePtr app) {
  return start_polled_active_tracking(std::move(app));
}

Status WlrootsBackend::stop_active_window_tracking() {
  tracking_flag() = false;
  return {};
}

Result<std::vector<VisibleWindow>> WlrootsBackend::visible_windows() {
  auto seen = current_toplevels();
  if (!seen) return fail(seen.error());
  return drain_visible(*seen);
}

Status WlrootsBackend::start_tracking(app::AppHandlePtr app) { return start_polled_visible_tracking(std::move(app)); }

Status WlrootsBackend::stop_tracking() {
  tracking_visible_flag() = false;
  return {};
}

Status WlrootsBackend::subscribe_geometry(std::uint64_t, app::AppHandlePtr) { return {}; }
Status WlrootsBackend::unsubscribe_geometry(std::uint64_t) { return {}; }

}  // namespace quillmere::window_tracker
