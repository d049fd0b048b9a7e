// One workspace_read_file call of 4 KiB through the tool dispatcher, the editor plugin and the
// session's confined executor and back, beside the same file read in this process (goal: at most
// three times the direct read), and the one routed read the call is built on.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "binder/binder.h"
#include "codec/nlohmann_bridge.h"
#include "editor_plugin/plugin.h"
#include "fsio/file_io.h"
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
      std::make_shared<binder::Binder>(std::make_shared<executor::ExecutorRegistry>(), QM_ENGINE_PATH);
  plugins::ToolCall call;
  Fixture() {
    // The call's info lines would measure the terminal, not the call.
    spdlog::set_level(spdlog::level::warn);
    fs::create_directories(ws);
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

BENCHMARK(BM_ReadInProcess);
BENCHMARK(BM_ReadFileToolCall);
BENCHMARK(BM_RoutedReadAlone);

}  // namespace
