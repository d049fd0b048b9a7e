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

namespace {

using namespace quillmere;

std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

struct Desktop {
  std::vector<pid_t> pids;
  std::vector<std::string> windows;
  std::string display;
  Desktop() {
    child_process::SpawnSpec x;
    x.program = "Xvfb";
    x.args = {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    x.in = x.err = child_process::Stdio::Null;
    auto xvfb = child_process::spawn(x);
    if (!xvfb) return;
    pids.push_back(xvfb->pid);
    display = ":" + read_line(xvfb->out.get());
    ::setenv("DISPLAY", display.c_str(), 1);
    child_process::SpawnSpec wm;
    wm.program = "openbox";
    wm.args = {"--sm-disable"};
    wm.in = wm.out = wm.err = child_process::Stdio::Null;
    wm.extra_environment = {"DISPLAY=" + display};
    if (auto openbox = child_process::spawn(wm)) pids.push_back(openbox->pid);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (int i = 0; i < 20; ++i) {
      child_process::SpawnSpec w;
      w.program = QM_X_TEST_WINDOW;
      w.args = {"bench", "Bench", "window " + std::to_string(i) + " /home/ana/file.txt"};
      w.in = w.err = child_process::Stdio::Null;
      w.extra_environment = {"DISPLAY=" + display};
      if (auto child = child_process::spawn(w)) {
        pids.push_back(child->pid);
        windows.push_back(read_line(child->out.get()));
      }
    }
    for (int i = 0; i < 200; ++i) {
      auto listed = window_tracker::get_visible_windows_x11();
      if (listed && listed->size() == 20) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~Desktop() {
    for (auto it = pids.rbegin(); it != pids.rend(); ++it) child_process::stop_group(*it, std::chrono::milliseconds(500));
  }
};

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
