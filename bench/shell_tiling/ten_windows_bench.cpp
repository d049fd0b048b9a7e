// Ten application windows opened at once in a real GNOME Shell (run headless) with the program's
// extension linked and a hub window in the right third: the time until every one of them stands
// in its tile beside the hub, as the supervisor tiles them one at a time (each tile is checked and
// re-asserted for 1.5 s before the next), beside the time until the same ten windows are merely
// shown by the shell, in the same run. Goal: all ten tiled within 16 s.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell_tiling/bridge.h"
#include "support/gnome_desktop.h"
#include "support/window_opened_watch.h"
#include "tiling_commands/supervisor.h"
#include "tiling_commands/tiling.h"
#include "tiling_geometry/tile_geometry.h"

namespace {

using namespace quillmere;
namespace qt = quillmere::testing;
using Clock = std::chrono::steady_clock;

// The desktop, the linked extension and the hub, made once for both measurements.
struct Stage {
  qt::GnomeDesktop desktop;
  std::unique_ptr<qt::ShellClient> hub;
  std::uint32_t hub_pid = 0;
  tiling_geometry::WorkArea child_rect;
  std::string failure;

  Stage() {
    if (!qt::have_program("gnome-shell")) {
      failure = "gnome-shell is not installed";
      return;
    }
    if (failure = desktop.start(); !failure.empty()) return;
    auto installed = tiling_commands::tiling_extension_set_enabled(true);
    if (installed && installed->phase == "missing") {
      if (failure = desktop.start_shell(); !failure.empty()) return;
      installed = tiling_commands::tiling_extension_set_enabled(true);
    }
    if (!installed || !qt::shell_eventually([] { return shell_tiling::bridge_status().available; })) {
      failure = "the extension did not link: " + (installed ? installed->detail : installed.error());
      return;
    }
    hub = std::make_unique<qt::ShellClient>(QM_SHELL_CLIENT, "Quillmere");
    hub_pid = static_cast<std::uint32_t>(hub->pid());
    std::string hub_id;
    qt::shell_eventually([&] {
      auto windows = shell_tiling::list_windows();
      if (!windows) return false;
      for (const auto& w : *windows)
        if (w.title == "Quillmere" && w.width > 0) hub_id = w.id;
      return !hub_id.empty();
    });
    auto area = shell_tiling::work_area_at(100, 100);
    if (hub_id.empty() || !area) {
      failure = "the hub window was not placed";
      return;
    }
    const tiling_geometry::WorkArea work{area->x, area->y, static_cast<std::uint32_t>(area->width),
                                         static_cast<std::uint32_t>(area->height)};
    const auto gaps = shell_tiling::read_gap_settings();
    const auto hub_rect = tiling_geometry::hub_tile_rect(tiling_geometry::TileSide::Right, work, gaps);
    child_rect = tiling_geometry::child_tile_rect(tiling_geometry::TileSide::Right, work, gaps);
    for (int pass = 0; pass < 3; ++pass) {
      shell_tiling::move_window(hub_id, hub_rect.x, hub_rect.y, static_cast<std::int32_t>(hub_rect.width),
                                static_cast<std::int32_t>(hub_rect.height), false);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }
};

Stage& stage() {
  static auto* s = new Stage;
  return *s;
}

// The supervisor's loop: WindowOpened signals handled one at a time by the program's handler, with
// the stage's hub as the program's own window. Off, the signals are dropped.
class Supervisor {
 public:
  Supervisor(std::string bus_address, std::uint32_t hub_pid)
      : bus_address_(std::move(bus_address)), hub_pid_(hub_pid), thread_([this](std::stop_token stop) { run(stop); }) {}
  void set_on(bool on) { on_ = on; }
  bool idle() {
    std::lock_guard lock(mutex_);
    return queue_.empty() && !busy_;
  }

 private:
  void run(std::stop_token stop) {
    qt::WindowOpenedWatch watch(bus_address_);
    while (!stop.stop_requested()) {
      for (auto& args : watch.take()) {
        if (!on_) continue;
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(args));
      }
      std::optional<shell_tiling::WindowOpenedArgs> next;
      {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) {
          next = std::move(queue_.front());
          queue_.pop_front();
          busy_ = true;
        }
      }
      if (next) {
        tiling_commands::handle_window_opened(*next, hub_pid_);
        std::lock_guard lock(mutex_);
        busy_ = false;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }

  std::string bus_address_;
  std::uint32_t hub_pid_;
  std::atomic<bool> on_{false};
  std::mutex mutex_;
  std::deque<shell_tiling::WindowOpenedArgs> queue_;
  bool busy_ = false;
  std::jthread thread_;
};

// Ten windows launched together; the time until `done` holds for every one of them.
template <class Done>
double ten_windows(int round, Done done) {
  const auto start = Clock::now();
  std::vector<std::unique_ptr<qt::ShellClient>> clients(10);
  std::vector<std::thread> launches;
  for (int i = 0; i < 10; ++i)
    launches.emplace_back([&, i] {
      clients[i] = std::make_unique<qt::ShellClient>(QM_SHELL_CLIENT, fmt::format("bench {} window {}", round, i));
    });
  for (auto& t : launches) t.join();
  const auto prefix = fmt::format("bench {} window ", round);
  double seconds = -1;
  while (Clock::now() - start < std::chrono::seconds(60)) {
    auto windows = shell_tiling::list_windows();
    int ready = 0;
    if (windows)
      for (const auto& w : *windows)
        if (w.title.starts_with(prefix) && done(w)) ++ready;
    if (ready == 10) {
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return seconds;
}

void report(benchmark::State& state, const std::vector<double>& runs) {
  double worst = 0;
  for (double s : runs) worst = std::max(worst, s);
  state.counters["worst_s"] = worst;
}

void TenWindowsTiledBesideTheHub(benchmark::State& state) {
  auto& s = stage();
  if (!s.failure.empty()) {
    state.SkipWithError(s.failure.c_str());
    return;
  }
  Supervisor supervisor(s.desktop.session->address(), s.hub_pid);
  supervisor.set_on(true);
  std::vector<double> runs;
  int round = 0;
  for (auto _ : state) {
    const auto rect = s.child_rect;
    const double seconds = ten_windows(++round, [&](const shell_tiling::ShellWindow& w) {
      return w.x == rect.x && w.y == rect.y && w.width == static_cast<std::int32_t>(rect.width) &&
             w.height == static_cast<std::int32_t>(rect.height);
    });
    if (seconds < 0) {
      state.SkipWithError("not every window was tiled within 60 s");
      return;
    }
    runs.push_back(seconds);
    state.SetIterationTime(seconds);
    qt::shell_eventually([&] { return supervisor.idle(); }, 2400);
  }
  report(state, runs);
}
BENCHMARK(TenWindowsTiledBesideTheHub)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);

// The baseline: the same ten windows shown by the shell, no tiling.
void TenWindowsShown(benchmark::State& state) {
  auto& s = stage();
  if (!s.failure.empty()) {
    state.SkipWithError(s.failure.c_str());
    return;
  }
  std::vector<double> runs;
  int round = 100;
  for (auto _ : state) {
    const double seconds = ten_windows(++round, [](const shell_tiling::ShellWindow& w) { return w.width > 0; });
    if (seconds < 0) {
      state.SkipWithError("not every window was shown within 60 s");
      return;
    }
    runs.push_back(seconds);
    state.SetIterationTime(seconds);
  }
  report(state, runs);
}
BENCHMARK(TenWindowsShown)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
