// The binding ring following its window on a wlroots compositor (a real headless sway): the window
// moved by the compositor's own command, the time until the ring's surface was given the margins
// of the new place, beside the time until the compositor's window tree shows the move (what the
// ring's pass reads), in the same passes. Goal: the ring within two passes (60 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "binding_overlay/overlays.h"
#include "binding_overlay/wayland_geometry.h"
#include "support/pass_times.h"
#include "support/sway_desktop.h"
#include "window_tracker/wlroots.h"
#include "window_tracker/wlroots_session.h"

namespace {

using namespace quillmere;
using namespace quillmere::binding_overlay;
namespace wls = window_tracker::wlroots_session;
using Clock = std::chrono::steady_clock;

// The tests' sway fixture, started outside a test.
struct Sway : quillmere::testing::SwayDesktop {
  // googletest leaves TestBody pure virtual, so the empty body is what lets the fixture be created
  // outside a test.
  void TestBody() override {}
  // No test runner calls SetUp and TearDown here, so once start() has run, each way out of the
  // benchmark has to call end() itself.
  void start() { SetUp(); }
  void end() { TearDown(); }
  using SwayDesktop::open_window;
  using SwayDesktop::soon;
  using SwayDesktop::swaymsg;
};

// Detects the provider and queries it again on each call, so a polling caller sees the current
// place; no provider, a failed query and an unlisted window all give nullopt.
std::optional<WaylandRect> rect_of(const std::string& app_id, const std::string& title) {
  auto provider = detect_geometry_provider();
  if (!provider) return std::nullopt;
  auto frame = provider->query();
  return frame ? frame->lookup(app_id, title) : std::nullopt;
}

std::optional<WaylandRect> output_of(const WaylandRect& w) {
  auto provider = detect_geometry_provider();
  if (!provider) return std::nullopt;
  auto frame = provider->query();
  return frame ? frame->containing_output(w) : std::nullopt;
}

// A ring that is not listed, or is listed but has no margins yet, counts as not placed.
bool ring_has(std::uint64_t id, const Margins& m) {
  auto rings = wls::ring_states();
  auto it = rings.find(id);
  return it != rings.end() && it->second.margins &&
         *it->second.margins == wls::RingMargins{m.top, m.right, m.bottom, m.left};
}

void WlrootsRingFollowsAMovedWindow(benchmark::State& state) {
  Sway sway;
  sway.start();
  // Floating comes first because sway moves only floating windows to a given position.
  if (sway.open_window("Ring target", "ring.target") <= 0 ||
      !sway.swaymsg("[app_id=ring.target] floating enable, move position 200 150")) {
    state.SkipWithError("sway showed no window");
    sway.end();
    return;
  }
  // Zero stands for "not listed yet", both in this wait and in the check before the ring is
  // created.
  std::uint64_t id = 0;
  sway.soon([&] {
    auto listed = window_tracker::WlrootsBackend().visible_windows();
    if (listed)
      for (const auto& w : *listed)
        if (w.title == "Ring target") id = w.id;
    return id != 0;
  });
  std::optional<WaylandRect> w;
  // The lambda also stores the reading in w, which the ring's expected margins are computed from
  // below.
  sway.soon([&] { return (w = rect_of("ring.target", "Ring target")) && w->x == 200; });
  auto made = id && w ? create_wlroots_binding_overlay(id, "#ff00ff") : Result<OverlayInfo>(fail("no window"));
  const auto output = w ? output_of(*w) : std::nullopt;
  // The order matters: output is set only when w is, so both can be dereferenced by the time the
  // wait runs.
  if (!made || !output || !sway.soon([&] { return ring_has(id, *compute_margins(*w, *output)); })) {
    state.SkipWithError(made ? "the ring was never placed" : made.error().c_str());
    sway.end();
    return;
  }
  bench::PassTimes times(state, 1, {"tree_shows_ms", "ring_placed_ms"});
  double worst = 0;
  int pass = 0;
  for (auto _ : state) {
    // x alternates between 200 and 500 while y steps through 150, 230 and 310: pass 1 goes to
    // (500, 230), pass 2 to (200, 310), and places repeat after six passes.
    const int px = 200 + (pass % 2) * 300, py = 150 + (pass % 3) * 80;
    ++pass;
    // Started before the command is sent, so both times include the swaymsg call.
    const auto start = Clock::now();
    sway.swaymsg(fmt::format("[app_id=ring.target] move position {} {}", px, py));
    std::optional<WaylandRect> now;
    while (!((now = rect_of("ring.target", "Ring target")) && now->x == px && now->y == py) &&
           Clock::now() - start < std::chrono::seconds(5)) {
    }
    const auto shown = Clock::now();
    const auto want = compute_margins(*now, *output);
    // Polled only once the tree loop has ended, so the ring's time is never below the tree's; both
    // loops share one five-second limit counted from start.
    while (!ring_has(id, *want) && Clock::now() - start < std::chrono::seconds(5))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto placed = Clock::now();
    const double ring_ms = std::chrono::duration<double, std::milli>(placed - start).count();
    times.add(0, std::chrono::duration<double, std::milli>(shown - start).count());
    times.add(1, ring_ms);
    worst = std::max(worst, ring_ms);
    // Outside both measured times, and longer than one 30 ms pass of the ring.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  times.report();
  state.counters["ring_worst_ms"] = worst;
  // The rings and their session are shut down while the compositor is still running.
  destroy_all_binding_overlays();
  wls::stop();
  sway.end();
}
BENCHMARK(WlrootsRingFollowsAMovedWindow)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace
