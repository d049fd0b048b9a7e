// A terminal's output pump against a plain reader of the same kind of terminal: 100 MB that a
// command writes to its terminal, read to the end (the baseline), and pumped through the
// session's ring, text conversion, dev-server scan and page events (the figure). The pump should
// keep at least half the plain reader's rate.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "app/headless_app_handle.h"
#include "child_process/spawn.h"
#include "support/temp_dir.h"
#include "terminal/pty_registry.h"

namespace {

using namespace quillmere;

constexpr std::size_t kBytes = 100u << 20;
const std::string kCommand = "head -c " + std::to_string(kBytes) + " /dev/zero | tr '\\0' a";

void PlainPtyReader(benchmark::State& state) {
  for (auto _ : state) {
    child_process::SpawnSpec spawn_request;
    spawn_request.program = "sh";
    spawn_request.args = {"-c", kCommand};
    spawn_request.terminal = child_process::TerminalSize{24, 80};
    auto child = child_process::spawn(spawn_request);
    if (!child) {
      state.SkipWithError(child.error().c_str());
      return;
    }
    char buf[4096];
    std::size_t total = 0;
    for (ssize_t n; (n = ::read(child->link.get(), buf, sizeof buf)) > 0;) total += static_cast<std::size_t>(n);
    child_process::reap(child->pid);
    benchmark::DoNotOptimize(total);
    state.SetBytesProcessed(state.bytes_processed() + static_cast<std::int64_t>(total));
  }
}

void PumpToPageEvents(benchmark::State& state) {
  testing::TempDataDir data;
  testing::ScopedEnv shell("SHELL", "/bin/sh");
  for (auto _ : state) {
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
    std::atomic<std::size_t> received{0};
    auto app = std::make_shared<app::HeadlessAppHandle>(
        [&](const app::HeadlessAppHandle::Record& r) {
          if (r.event.starts_with("pty-output-")) {
            received += r.payload.get_ref<const std::string&>().size();
          } else if (r.event.starts_with("pty-exit-")) {
            std::lock_guard lock(m);
            ended = true;
            cv.notify_all();
          }
        },
        app::HeadlessAppHandle::Keep::kNothing);
    auto registry = terminal::new_pty_state();
    auto id = terminal::spawn_pty_session(registry, app, std::nullopt, 80, 24, "exec sh -c \"" + kCommand + "\"");
    if (!id) {
      state.SkipWithError(id.error().c_str());
      return;
    }
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return ended; });
    state.SetBytesProcessed(state.bytes_processed() + static_cast<std::int64_t>(received.load()));
    state.counters["received_MB"] = static_cast<double>(received.load()) / (1 << 20);
  }
}

BENCHMARK(PlainPtyReader)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PumpToPageEvents)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
