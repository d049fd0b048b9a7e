// The echo of a key typed into a terminal: the time from a key written to the shell until its
// echo is back. The baseline writes to the shell's terminal and reads its echo directly; the
// figure types through the terminal commands (pty_write) and waits for the echo in the page's
// event (pty-output-<id>), through the session's reader, ring and text conversion. The figure's
// median should stay within 5 ms of the baseline's.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/headless_app_handle.h"
#include "child_process/spawn.h"
#include "support/temp_dir.h"
#include "terminal/pty_registry.h"

namespace {

using namespace quillmere;
using Clock = std::chrono::steady_clock;

constexpr int kKeys = 200;
const std::vector<std::string> kShellArgs = {"--norc", "--noprofile", "-i"};

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void report(benchmark::State& state, std::vector<double> samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["median_us"] = samples[samples.size() / 2];
  state.counters["p90_us"] = samples[samples.size() * 9 / 10];
}

// Reads what the terminal prints until it has been quiet for `quiet` (the prompt drawn).
std::string drain(int fd, std::chrono::milliseconds quiet) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return out;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

void PlainPtyEcho(benchmark::State& state) {
  testing::TempDataDir data;
  for (auto _ : state) {
    child_process::SpawnSpec spawn_request;
    spawn_request.program = "bash";
    spawn_request.args = kShellArgs;
    spawn_request.extra_environment = {"PS1=$ ", "TERM=xterm-256color"};
    spawn_request.terminal = child_process::TerminalSize{24, 200};
    auto child = child_process::spawn(spawn_request);
    if (!child) {
      state.SkipWithError(child.error().c_str());
      return;
    }
    const int fd = child->link.get();
    drain(fd, std::chrono::milliseconds(300));
    std::vector<double> samples;
    char buf[4096];
    for (int i = 0; i < kKeys; ++i) {
      const char key = static_cast<char>('a' + i % 26);
      const auto sent = Clock::now();
      if (::write(fd, &key, 1) != 1) break;
      for (bool seen = false; !seen;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        seen = std::string_view(buf, static_cast<std::size_t>(n)).find(key) != std::string_view::npos;
      }
      samples.push_back(micros(Clock::now() - sent));
      if (i % 100 == 99) {  // a fresh line keeps the line editor's work per key alike
        (void)::write(fd, "\x15", 1);
        drain(fd, std::chrono::milliseconds(50));
      }
    }
    child->link.reset();
    child_process::reap(child->pid);
    report(state, std::move(samples));
  }
}

void EchoThroughPageEvents(benchmark::State& state) {
  testing::TempDataDir data;
  testing::ScopedEnv shell("SHELL", "/bin/bash");
  for (auto _ : state) {
    std::mutex m;
    std::condition_variable cv;
    std::string arrived;
    auto app = std::make_shared<app::HeadlessAppHandle>(
        [&](const app::HeadlessAppHandle::Record& r) {
          if (!r.event.starts_with("pty-output-")) return;
          std::lock_guard lock(m);
          arrived += r.payload.get_ref<const std::string&>();
          cv.notify_all();
        },
        app::HeadlessAppHandle::Keep::kNothing);
    auto registry = terminal::new_pty_state();
    auto id = terminal::spawn_pty_session(registry, app, std::nullopt, 200, 24);
    if (!id) {
      state.SkipWithError(id.error().c_str());
      return;
    }
    // The prompt: output that has been quiet for 300 ms.
    for (std::size_t seen = 0;;) {
      std::unique_lock lock(m);
      cv.wait_for(lock, std::chrono::milliseconds(300));
      if (arrived.size() == seen && seen > 0) break;
      seen = arrived.size();
    }
    std::vector<double> samples;
    for (int i = 0; i < kKeys; ++i) {
      const char key = static_cast<char>('a' + i % 26);
      {
        std::lock_guard lock(m);
        arrived.clear();
      }
      const auto sent = Clock::now();
      if (!terminal::pty_write(*registry, *id, std::string_view(&key, 1))) break;
      std::unique_lock lock(m);
      if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return arrived.find(key) != std::string::npos; })) {
        state.SkipWithError("a key's echo did not arrive within 5 s");
        break;
      }
      samples.push_back(micros(Clock::now() - sent));
      if (i % 100 == 99) {
        lock.unlock();
        (void)terminal::pty_write(*registry, *id, "\x15");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    terminal::pty_kill(*registry, *id);
    report(state, std::move(samples));
  }
}

BENCHMARK(PlainPtyEcho)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(EchoThroughPageEvents)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
