// The binding ring following its window on X11 (Xvfb with openbox and 20 windows): a window moved
// by a configure request, the time until the ring stands round its new frame, beside the time
// until the X server reports the frame's move to a client listening for it (the floor any
// follower has), in the same passes. Goal: the ring within 50 ms. Then the cost of the tracking
// with one ring and 20 windows while the ringed window moves ten times a second: the process's
// processor time over the wall time, beside the same moves with nothing tracked. Goal: at most
// 3 % of one core.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "app/headless_app_handle.h"
#include "binding_overlay/overlays.h"
#include "binding_overlay/x11_ring.h"
#include "support/pass_times.h"
#include "window_tracker/x11.h"
#include "support/x_bench_desktop.h"

namespace {

using namespace quillmere;
using Clock = std::chrono::steady_clock;

bench::XBenchDesktop& desktop() {
  static auto* d = new bench::XBenchDesktop;
  return *d;
}

struct Connection {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  ~Connection() { xcb_disconnect(c); }
};

xcb_window_t frame_of(Connection& x, xcb_window_t w) {
  for (;;) {
    auto* tree = xcb_query_tree_reply(x.c, xcb_query_tree(x.c, w), nullptr);
    if (!tree) return w;
    const xcb_window_t parent = tree->parent;
    std::free(tree);
    if (parent == x.root) return w;
    w = parent;
  }
}

window_tracker::WindowGeometry outer(Connection& x, xcb_window_t w) {
  auto* g = xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, w), nullptr);
  window_tracker::WindowGeometry out{};
  if (g) out = {g->x, g->y, static_cast<std::uint32_t>(g->width + 2 * g->border_width),
                static_cast<std::uint32_t>(g->height + 2 * g->border_width)};
  std::free(g);
  return out;
}

// The ring's window among the root's children, by its title.
xcb_window_t ring_window(Connection& x) {
  auto* tree = xcb_query_tree_reply(x.c, xcb_query_tree(x.c, x.root), nullptr);
  if (!tree) return XCB_WINDOW_NONE;
  xcb_window_t found = XCB_WINDOW_NONE;
  auto* children = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
    auto* r = xcb_get_property_reply(
        x.c, xcb_get_property(x.c, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256), nullptr);
    if (r && std::string(static_cast<char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r))
                 .starts_with("Quillmere \u2014 BindingOverlay:"))
      found = children[i];
    std::free(r);
  }
  std::free(tree);
  return found;
}

void move_client(Connection& x, xcb_window_t client, int px, int py) {
  const std::uint32_t values[] = {static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py)};
  xcb_configure_window(x.c, client, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
  xcb_flush(x.c);
}

void RingFollowsAMovedWindow(benchmark::State& state) {
  auto& d = desktop();
  if (d.windows.size() != 20) {
    state.SkipWithError("the desktop does not show its 20 windows");
    return;
  }
  const auto client = static_cast<xcb_window_t>(std::strtoul(d.windows[0].c_str(), nullptr, 10));
  if (auto made = binding_overlay::create_binding_overlay(client, "#ff00ff"); !made) {
    state.SkipWithError(made.error().c_str());
    return;
  }
  Connection mover, watcher, looker;
  const xcb_window_t frame = frame_of(looker, client);
  const std::uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_change_window_attributes(watcher.c, frame, XCB_CW_EVENT_MASK, mask);
  xcb_flush(watcher.c);
  xcb_window_t ring = XCB_WINDOW_NONE;
  for (int i = 0; i < 200 && ring == XCB_WINDOW_NONE; ++i) {
    ring = ring_window(looker);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ring == XCB_WINDOW_NONE) {
    state.SkipWithError("no ring window was made");
    return;
  }
  bench::PassTimes times(state, 1e3, {"frame_reported_ms", "ring_there_ms"});
  int pass = 0;
  double worst = 0;
  for (auto _ : state) {
    const int px = 100 + (pass % 2) * 300, py = 80 + (pass % 3) * 100;
    ++pass;
    // Events of earlier passes are drained first.
    while (auto* e = xcb_poll_for_event(watcher.c)) std::free(e);
    const auto start = Clock::now();
    move_client(mover, client, px, py);
    // The floor: the frame's ConfigureNotify at a listening client.
    for (;;) {
      auto* e = xcb_wait_for_event(watcher.c);
      if (!e) break;
      const bool moved = (e->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY;
      std::free(e);
      if (moved) break;
    }
    const auto reported = Clock::now();
    const auto want = binding_overlay::ring_rect(outer(looker, frame));
    for (int i = 0; i < 100000; ++i) {
      const auto now = outer(looker, ring);
      if (now.x == want.x && now.y == want.y && now.width == want.width && now.height == want.height) break;
    }
    const auto there = Clock::now();
    const double ring_ms = std::chrono::duration<double, std::milli>(there - start).count();
    times.add(0, std::chrono::duration<double, std::milli>(reported - start).count());
    times.add(1, ring_ms);
    worst = std::max(worst, ring_ms);
    // Let both settle before the next move.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  times.report();
  state.counters["ring_worst_ms"] = worst;
  binding_overlay::destroy_all_binding_overlays();
}
BENCHMARK(RingFollowsAMovedWindow)->Iterations(60)->Unit(benchmark::kMillisecond);

double process_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Processor time of the whole process over five seconds of the window moving ten times a second.
double cpu_share_while_moving(Connection& mover, xcb_window_t client) {
  const double cpu = process_cpu_seconds();
  const auto start = Clock::now();
  for (int i = 0; i < 50; ++i) {
    move_client(mover, client, 100 + (i % 2) * 300, 80 + (i % 3) * 100);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * (i + 1)));
  }
  return (process_cpu_seconds() - cpu) / std::chrono::duration<double>(Clock::now() - start).count();
}

void TrackingCostWithOneRingAndTwentyWindows(benchmark::State& state) {
  auto& d = desktop();
  if (d.windows.size() != 20) {
    state.SkipWithError("the desktop does not show its 20 windows");
    return;
  }
  const auto client = static_cast<xcb_window_t>(std::strtoul(d.windows[0].c_str(), nullptr, 10));
  Connection mover;
  double bare = 0, tracked = 0;
  for (auto _ : state) {
    bare = cpu_share_while_moving(mover, client);
    auto app = std::make_shared<app::HeadlessAppHandle>();
    window_tracker::X11Backend backend;
    backend.start_tracking(app);
    backend.start_active_window_tracking(app);
    binding_overlay::create_binding_overlay(client, "#ff00ff");
    tracked = cpu_share_while_moving(mover, client);
    binding_overlay::destroy_all_binding_overlays();
    backend.stop_tracking();
    backend.stop_active_window_tracking();
  }
  state.counters["moves_alone_pct"] = bare * 100;
  state.counters["tracked_pct"] = tracked * 100;
  state.counters["tracking_cost_pct"] = (tracked - bare) * 100;
}
BENCHMARK(TrackingCostWithOneRingAndTwentyWindows)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
