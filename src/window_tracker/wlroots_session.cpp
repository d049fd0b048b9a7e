#include "window_tracker/wlroots_session.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/log.h"

#include "window_tracker/wlroots_client.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"

namespace quillmere::window_tracker::wlroots_session {

namespace {

constexpr std::string_view kTarget = "quillmere_engine::window_tracker::wlroots_session";
constexpr auto kPassPeriod = std::chrono::milliseconds(30);
constexpr std::uint32_t kLayerTop = ZWLR_LAYER_SHELL_V1_LAYER_TOP;
constexpr std::uint32_t kAnchorAll = ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                     ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT;


// What the running thread shares with the rest of the program.
struct Control {
  std::atomic<bool> stop{false};
  std::atomic<bool> live{false};
  std::atomic<bool> finished{false};
  std::mutex mutex;  // guards the three below
  std::deque<OverlayCmd> queue;
  std::optional<WlSnapshot> snapshot;
  std::map<std::uint64_t, RingState> rings;
};

struct Registry {
  std::mutex mutex;
  std::shared_ptr<Control> control;
  std::thread thread;
  std::mutex hooks_mutex;  // taken alone
  std::shared_ptr<const RingHooks> hooks = std::make_shared<const RingHooks>();
};

Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

std::shared_ptr<const RingHooks> current_hooks() {
  auto& r = registry();
  std::lock_guard lock(r.hooks_mutex);
  return r.hooks;
}

struct Session;

struct OverlayBuffer {
  wl_buffer* buffer = nullptr;
  ShmBacking backing;
  std::int32_t width = 0, height = 0;
};

// One ring: a layer-shell surface over the whole of its output less the margins, with an empty
// input region so clicks reach the windows below.
struct NativeOverlay {
  Session* session = nullptr;
  std::uint64_t target = 0;
  wl_surface* surface = nullptr;
  zwlr_layer_surface_v1* layer_surface = nullptr;
  wl_region* region = nullptr;
  std::optional<OverlayBuffer> buffer;
  std::optional<RingMargins> margins;
  std::optional<std::uint32_t> output_id;
  RingColor color;
};

struct Session {
  wl_display* display = nullptr;
  detail::WlState toplevels;
  wl_compositor* compositor = nullptr;
  std::uint32_t compositor_version = 0;
  wl_shm* shm = nullptr;
  zwlr_layer_shell_v1* layer_shell = nullptr;
  std::map<std::uint64_t, std::unique_ptr<NativeOverlay>> overlays;
  RingHooks hooks;

  ~Session() {
    destroy_all();
    if (layer_shell) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(layer_shell));
    if (shm) wl_shm_destroy(shm);
    if (compositor) wl_compositor_destroy(compositor);
  }

  void release_buffer(NativeOverlay& o) {
    if (!o.buffer) return;
    wl_buffer_destroy(o.buffer->buffer);
    o.buffer.reset();
  }

  void destroy(NativeOverlay& o) {
    release_buffer(o);
    wl_region_destroy(o.region);
    zwlr_layer_surface_v1_destroy(o.layer_surface);
    wl_surface_destroy(o.surface);
  }

  void destroy_one(std::uint64_t target) {
    auto it = overlays.find(target);
    if (it == overlays.end()) return;
    destroy(*it->second);
    overlays.erase(it);
  }

  void destroy_all() {
    for (auto& [target, o] : overlays) destroy(*o);
    overlays.clear();
  }

  void repaint(NativeOverlay& o) {
    if (!o.buffer) return;
    if (hooks.paint) hooks.paint(o.buffer->backing.bytes(), o.buffer->width, o.buffer->height, o.color);
    wl_surface_attach(o.surface, o.buffer->buffer, 0, 0);
    if (compositor_version >= 4) wl_surface_damage_buffer(o.surface, 0, 0, o.buffer->width, o.buffer->height);
    else wl_surface_damage(o.surface, 0, 0, o.buffer->width, o.buffer->height);
    wl_surface_commit(o.surface);
  }

  void ensure_buffer(NativeOverlay& o, std::int32_t width, std::int32_t height) {
    if (o.buffer && o.buffer->width == width && o.buffer->height == height) return;
    release_buffer(o);
    auto backing = ShmBacking::create(width, height);
    if (!backing) {
      app::log_record(kTarget, spdlog::level::warn, "wlroots overlay: shm backing allocation failed");
      return;
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm, backing->fd(), backing->size());
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_ARGB8888);
    wl_shm_pool_destroy(pool);
    o.buffer = OverlayBuffer{buffer, std::move(*backing), width, height};
  }

  void set_margins(NativeOverlay& o, const RingMargins& m) {
    if (o.margins == m) return;
    zwlr_layer_surface_v1_set_margin(o.layer_surface, m.top, m.right, m.bottom, m.left);
    wl_surface_commit(o.surface);
    o.margins = m;
  }

  void show(std::uint64_t target, RingColor color);
  void apply_geometry();
  void on_configure(NativeOverlay& o, std::uint32_t serial, std::uint32_t width, std::uint32_t height) {
    zwlr_layer_surface_v1_ack_configure(o.layer_surface, serial);
    if (width == 0 || height == 0 || !shm) return;
    if (width > INT32_MAX || height > INT32_MAX) return;
    ensure_buffer(o, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
    repaint(o);
  }
  void on_closed(NativeOverlay& o) {
    const std::uint64_t target = o.target;
    destroy_one(target);
    if (hooks.surface_closed) hooks.surface_closed(target);
  }
};

void layer_configure(void* data, zwlr_layer_surface_v1*, uint32_t serial, uint32_t width, uint32_t height) {
  auto* o = static_cast<NativeOverlay*>(data);
  o->session->on_configure(*o, serial, width, height);
}
void layer_closed(void* data, zwlr_layer_surface_v1*) {
  auto* o = static_cast<NativeOverlay*>(data);
  o->session->on_closed(*o);
}
const zwlr_layer_surface_v1_listener kLayerListener = {layer_configure, layer_closed};

void Session::show(std::uint64_t target, RingColor color) {
  if (auto it = overlays.find(target); it != overlays.end()) {
    it->second->color = color;
    repaint(*it->second);
    return;
  }
  if (!compositor || !layer_shell) {
    app::log_record(kTarget, spdlog::level::warn, "wlroots overlay: compositor/layer-shell not advertised");
    return;
  }
  auto o = std::make_unique<NativeOverlay>();
  o->session = this;
  o->target = target;
  o->color = color;
  wl_output* output = nullptr;
  if (target <= UINT32_MAX) {
    auto t = toplevels.seen.toplevels.find(static_cast<std::uint32_t>(target));
    if (t != toplevels.seen.toplevels.end() && t->second.output) {
      output = detail::output_by_id(toplevels, *t->second.output);
      if (output) o->output_id = *t->second.output;
    }
  }
  o->surface = wl_compositor_create_surface(compositor);
  o->layer_surface =
      zwlr_layer_shell_v1_get_layer_surface(layer_shell, o->surface, output, kLayerTop, "quillmere-binding-overlay");
  o->region = wl_compositor_create_region(compositor);
  wl_surface_set_input_region(o->surface, o->region);
  zwlr_layer_surface_v1_set_anchor(o->layer_surface, kAnchorAll);
  zwlr_layer_surface_v1_set_size(o->layer_surface, 0, 0);
  zwlr_layer_surface_v1_set_exclusive_zone(o->layer_surface, -1);
  zwlr_layer_surface_v1_set_keyboard_interactivity(o->layer_surface, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
  zwlr_layer_surface_v1_add_listener(o->layer_surface, &kLayerListener, o.get());
  wl_surface_commit(o->surface);
  overlays.emplace(target, std::move(o));
}

void Session::apply_geometry() {
  if (overlays.empty() || !hooks.place) return;
  std::vector<RingTarget> targets;
  for (const auto& [target, o] : overlays) {
    if (target > UINT32_MAX) continue;
    auto t = toplevels.seen.toplevels.find(static_cast<std::uint32_t>(target));
    if (t == toplevels.seen.toplevels.end()) continue;
    RingTarget ring{target, t->second.app_id, t->second.title, std::nullopt};
    for (char& c : ring.app_id)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (t->second.output) {
      auto name = toplevels.seen.output_names.find(*t->second.output);
      if (name != toplevels.seen.output_names.end()) ring.output_name = name->second;
    }
    targets.push_back(std::move(ring));
  }
  if (targets.empty()) return;
  const auto placed = hooks.place(targets);
  for (std::size_t i = 0; i < targets.size() && i < placed.size(); ++i) {
    if (!placed[i]) continue;
    if (auto it = overlays.find(targets[i].id); it != overlays.end()) set_margins(*it->second, *placed[i]);
  }
}

void on_global(void* data, wl_registry* reg, uint32_t name, const char* interface, uint32_t version) {
  auto* s = static_cast<Session*>(data);
  if (detail::take_global(s->toplevels, reg, name, interface, version)) return;
  if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !s->compositor) {
    s->compositor_version = std::min(version, 4u);
    s->compositor = static_cast<wl_compositor*>(wl_registry_bind(reg, name, &wl_compositor_interface, s->compositor_version));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !s->shm) {
    s->shm = static_cast<wl_shm*>(wl_registry_bind(reg, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0 && !s->layer_shell) {
    s->layer_shell = static_cast<zwlr_layer_shell_v1*>(
        wl_registry_bind(reg, name, &zwlr_layer_shell_v1_interface, std::min(version, 4u)));
  }
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

RingState state_of(const NativeOverlay& o) {
  RingState s;
  if (o.buffer) {
    s.width = o.buffer->width;
    s.height = o.buffer->height;
  }
  s.margins = o.margins;
  s.output_id = o.output_id;
  s.color = o.color;
  return s;
}

// The thread body: connect, learn the globals and the toplevels, then pass every 30 ms: read what
// came without waiting, dispatch, carry out the queued commands, place the rings, publish.
void run_session(std::shared_ptr<Control> control) {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    app::log_record(kTarget, spdlog::level::warn, "wlroots session: wayland connect failed");
    control->finished = true;
    return;
  }
  {
    Session session;
    session.display = display;
    session.hooks = *current_hooks();
    session.toplevels.toplevel_closed = [&session](std::uint32_t id) {
      if (!session.overlays.contains(id)) return;
      session.destroy_one(id);
      if (session.hooks.surface_closed) session.hooks.surface_closed(id);
    };
    wl_registry* reg = wl_display_get_registry(display);
    wl_registry_add_listener(reg, &kRegistryListener, &session);
    bool ok = detail::roundtrip(display);
    if (ok && session.toplevels.manager_offered) {
      detail::bind_manager(reg, session.toplevels);
      for (int i = 0; ok && i < 5; ++i) {
        ok = detail::roundtrip(display);
        bool all_done = true;
        for (const auto& [id, t] : session.toplevels.seen.toplevels) all_done = all_done && t.done;
        if (all_done) break;
      }
    }
    if (!ok) {
      app::log_record(kTarget, spdlog::level::warn, "wlroots session: wayland connect failed");
    } else {
      app::log_record(kTarget, spdlog::level::info, "wlroots tracking session started");
      while (!control->stop) {
        session.hooks = *current_hooks();
        if (wl_display_prepare_read(display) == 0) {
          pollfd fd{wl_display_get_fd(display), POLLIN, 0};
          if (::poll(&fd, 1, 0) > 0) wl_display_read_events(display);
          else wl_display_cancel_read(display);
        }
        if (wl_display_dispatch_pending(display) < 0) {
          app::log_record(kTarget, spdlog::level::warn,
                          fmt::format("wlroots session: dispatch failed ({}) — stopping",
                                      std::strerror(wl_display_get_error(display))));
          break;
        }
        std::deque<OverlayCmd> commands;
        {
          std::lock_guard lock(control->mutex);
          commands.swap(control->queue);
        }
        for (const auto& cmd : commands) {
          switch (cmd.kind) {
            case OverlayCmd::Kind::Show: session.show(cmd.target_id, cmd.color); break;
            case OverlayCmd::Kind::Destroy: session.destroy_one(cmd.target_id); break;
            case OverlayCmd::Kind::DestroyAll: session.destroy_all(); break;
          }
        }
        session.apply_geometry();
        wl_display_flush(display);
        {
          std::lock_guard lock(control->mutex);
          control->snapshot = session.toplevels.seen;
          control->rings.clear();
          for (const auto& [target, o] : session.overlays) control->rings.emplace(target, state_of(*o));
        }
        control->live = true;
        std::this_thread::sleep_for(kPassPeriod);
      }
      app::log_record(kTarget, spdlog::level::info, "wlroots tracking session stopped");
    }
    wl_registry_destroy(reg);
    control->finished = true;
  }
  wl_display_disconnect(display);
}

}  // namespace

void set_ring_hooks(RingHooks hooks) {
  auto& r = registry();
  std::lock_guard lock(r.hooks_mutex);
  r.hooks = std::make_shared<const RingHooks>(std::move(hooks));
}

Status ensure_started() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.control && !r.control->finished) return {};
  if (r.control) {
    r.control->stop = true;
    if (r.thread.joinable()) r.thread.join();
    r.control.reset();
  }
  auto control = std::make_shared<Control>();
  try {
    r.thread = std::thread(run_session, control);
  } catch (const std::system_error& e) {
    return fail(std::string("wlroots session spawn: ") + e.what());
  }
  r.control = std::move(control);
  return {};
}

std::optional<WlSnapshot> snapshot_state() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (!r.control || r.control->finished || !r.control->live) return std::nullopt;
  std::lock_guard inner(r.control->mutex);
  return r.control->snapshot;
}

Result<WlSnapshot> await_snapshot(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    {
      auto& r = registry();
      std::lock_guard lock(r.mutex);
      if (!r.control) return fail("wlroots session not running");
      if (r.control->finished) return fail("wlroots session is gone");
      if (r.control->live) {
        std::lock_guard inner(r.control->mutex);
        if (r.control->snapshot) return *r.control->snapshot;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return fail("the wlroots session did not answer in time");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Status send_overlay_cmd(OverlayCmd cmd) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (!r.control) return fail("wlroots session not running");
  if (r.control->finished) return fail("wlroots session is gone");
  std::lock_guard inner(r.control->mutex);
  r.control->queue.push_back(cmd);
  return {};
}

std::map<std::uint64_t, RingState> ring_states() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (!r.control || r.control->finished) return {};
  std::lock_guard inner(r.control->mutex);
  return r.control->rings;
}

void stop() {
  auto& r = registry();
  std::thread thread;
  {
    std::lock_guard lock(r.mutex);
    if (!r.control) return;
    r.control->stop = true;
    r.control.reset();
    thread = std::move(r.thread);
  }
  // Joined outside the lock: the thread's last pass may still call the hooks, which take the
  // binding overlays' lock, and their holder may be waiting for this one.
  if (thread.joinable()) thread.join();
}

Result<ShmBacking> ShmBacking::create(std::int32_t width, std::int32_t height) {
  if (width < 1 || height < 1 || static_cast<std::int64_t>(width) * height * 4 > INT32_MAX) {
    return fail("the picture is too large");
  }
  const auto len = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  const int fd = ::memfd_create("quillmere-ring", MFD_CLOEXEC);
  if (fd < 0) return fail("memfd_create failed");
  if (::ftruncate(fd, static_cast<off_t>(len)) != 0) {
    ::close(fd);
    return fail("ftruncate failed");
  }
  void* ptr = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (ptr == MAP_FAILED) {
    ::close(fd);
    return fail("mmap failed");
  }
  return ShmBacking(static_cast<std::uint8_t*>(ptr), len, fd);
}

ShmBacking::ShmBacking(ShmBacking&& other) noexcept
    : ptr_(std::exchange(other.ptr_, nullptr)), len_(std::exchange(other.len_, 0)), fd_(std::exchange(other.fd_, -1)) {}

ShmBacking& ShmBacking::operator=(ShmBacking&& other) noexcept {
  if (this != &other) {
    release();
    ptr_ = std::exchange(other.ptr_, nullptr);
    len_ = std::exchange(other.len_, 0);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ShmBacking::~ShmBacking() { release(); }

void ShmBacking::release() {
  if (ptr_) ::munmap(ptr_, len_);
  if (fd_ >= 0) ::close(fd_);
  ptr_ = nullptr;
  fd_ = -1;
  len_ = 0;
}

}  // namespace quillmere::window_tracker::wlroots_session
