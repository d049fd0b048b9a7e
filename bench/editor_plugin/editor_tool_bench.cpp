// One workspace_read_file call of 4 KiB through the tool dispatcher, the editor plugin and the
// session's confined executor and back, with the audit log on disk as the program keeps it,
// beside the same file read in this process, and the one routed read the call is built on.
// BM_ToolCallBesideInProcess times both in each iteration and reports their medians and the
// ratio tool call / in-process read as counters (the goal: at most 3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "agents/plugin_bindings.h"
#include "binder/binder.h"
#include "codec/nlohmann_bridge.h"
#include "editor_plugin/plugin.h"
#include "fsio/file_io.h"
#include "plugins/bindings.h"
#include "plugins/dispatcher.h"
#include "plugins/registry.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmere;

struct Fixture {
  testing::TempDataDir dir;
  fs::path ws = fs::canonical(dir.root()) / "ws";
  std::shared_ptr<binder::Binder> binder =
      std::make_shared<binder::Binder>(executor::ExecutorRegistry::with_persistent_audit(dir.root()), QM_ENGINE_PATH);
  plugins::ToolCall call;
  Fixture() {
    // The call's info lines would measure the terminal, not the call. The audit log is kept in
    // the data directory, as the program keeps it.
    spdlog::set_level(spdlog::level::warn);
    fs::create_directories(ws);
    // Every agent the program creates has its plugin bindings file, asked on each tool call; a
    // file changed within the settle time is read again on every call, so the calls begin once
    // it has settled, as an agent's file has.
    agents::write_default_plugin_bindings(dir.located(), "ada");
    std::this_thread::sleep_for(plugins::kBindingsSettleTime + std::chrono::milliseconds(100));
    std::ofstream(ws / "page.txt") << std::string(4096, 'q');
    editor_plugin::register_plugins(plugins::plugin_registry());
    plugins::set_session_bindings([b = binder] {
      return plugins::SessionBindings{b->registry(),
                                      [b](const std::string& a, const std::string& s) { return b->session_root(a, s); }};
    });
    if (auto bound = binder->bind_folder("ada", "s1", ws.string()); !bound) throw std::runtime_error(bound.error());
    call = plugins::ToolCall{.id = "c", .plugin_id = "thimraeditor", .tool_name = "workspace_read_file",
                             .parameters = codec::from_json(nlohmann::json{{"relative_path", "page.txt"}}),
                             .agent_id = "ada", .session_id = "s1"};
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ReadInProcess(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(fsio::read_file(f.ws / "page.txt"));
}

void BM_ReadFileToolCall(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    plugins::ToolResult r = plugins::dispatch_tool_call(nullptr, f.call);
    if (!r.success) {
      state.SkipWithError(r.error.value_or("").c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
  }
}

// One routed read alone, the executor exchange the tool call is built on.
void BM_RoutedReadAlone(benchmark::State& state) {
  auto& f = fixture();
  editor_plugin::SandboxContext ctx{*f.binder->registry(), "ada", "s1"};
  for (auto _ : state) benchmark::DoNotOptimize(editor_plugin::sandbox::read(ctx, f.ws / "page.txt"));
}

double median_us(std::vector<double>& v) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

void BM_ToolCallBesideInProcess(benchmark::State& state) {
  auto& f = fixture();
  std::vector<double> direct, call;
  using clock = std::chrono::steady_clock;
  for (auto _ : state) {
    auto t0 = clock::now();
    benchmark::DoNotOptimize(fsio::read_file(f.ws / "page.txt"));
    auto t1 = clock::now();
    plugins::ToolResult r = plugins::dispatch_tool_call(nullptr, f.call);
    auto t2 = clock::now();
    if (!r.success) {
      state.SkipWithError(r.error.value_or("").c_str());
      return;
    }
    direct.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    call.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  const double d = median_us(direct), c = median_us(call);
  state.counters["in_process_us"] = d;
  state.counters["tool_call_us"] = c;
  state.counters["ratio_goal_3"] = c / d;
}

BENCHMARK(BM_ReadInProcess);
BENCHMARK(BM_ReadFileToolCall);
BENCHMARK(BM_RoutedReadAlone);
BENCHMARK(BM_ToolCallBesideInProcess);

}  // namespace
