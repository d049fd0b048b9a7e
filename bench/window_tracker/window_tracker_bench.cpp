// The X11 visible-windows query beside reading the same properties with xprop, in the same run, on
// a desktop of its own (Xvfb with openbox and 20 test windows). Goal: VisibleWindows at most 2x
// XpropSameProperties.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "child_process/spawn.h"
#include "window_tracker/x11.h"
#include "support/x_bench_desktop.h"

namespace {

using namespace quillmere;

using Desktop = quillmere::bench::XBenchDesktop;

Desktop& desktop() {
  static Desktop d;
  return d;
}

void run(const std::vector<std::string>& args) {
  child_process::SpawnSpec launch;
  launch.program = "xprop";
  launch.args = args;
  launch.in = launch.out = launch.err = child_process::Stdio::Null;
  launch.extra_environment = {"DISPLAY=" + desktop().display};
  if (auto child = child_process::spawn(launch)) child_process::reap(child->pid);
}

void VisibleWindows(benchmark::State& state) {
  desktop();
  for (auto _ : state) {
    auto windows = window_tracker::get_visible_windows_x11();
    if (!windows || windows->size() != 20) state.SkipWithError("the desktop does not show its 20 windows");
    benchmark::DoNotOptimize(windows);
  }
}
BENCHMARK(VisibleWindows)->Unit(benchmark::kMillisecond);

// The same properties read by xprop: the root's lists once, then each window's.
void XpropSameProperties(benchmark::State& state) {
  desktop();
  for (auto _ : state) {
    run({"-root", "_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING", "_NET_ACTIVE_WINDOW", "_NET_CURRENT_DESKTOP"});
    for (const auto& w : desktop().windows)
      run({"-id", w, "_NET_WM_DESKTOP", "_NET_WM_STATE", "_NET_WM_NAME", "WM_NAME", "WM_CLASS"});
  }
}
BENCHMARK(XpropSameProperties)->Unit(benchmark::kMillisecond);

}  // namespace
