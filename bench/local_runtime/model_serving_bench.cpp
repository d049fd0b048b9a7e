// The chat lane's own start-up and stream against the real server and a tiny model installed the
// way the program installs it (a store folder with its manifest, the runtime provisioned and
// verified in the data directory), each beside a baseline measured in the same run:
// - BM_ModelWarmEnsure: ensure_model_server of a running server beside one plain GET of its
//   /health. Goal: ensure_us at most 2000, reads_per_ensure no more than reads_per_health (no file
//   read: only the health answer off the socket) and processes_started 0.
// - BM_ModelColdEnsure: ensure_model_server of a stopped server (the runtime checked, the context
//   settled, the launch read, the start, the health wait) beside starting the same server by hand
//   and polling /health every 250 ms. Goal: ensure_ms at most hand_ms plus 300.
// - BM_LocalFirstDelta: a streamed chat call through the chat engine, from the call to its first
//   text delta, beside the server's own time to its first token for the same prompt (its
//   "timings": prompt_ms plus one predicted token). Goal: ratio at most 1.2.
// Run: build/bench/local_runtime/bench_local_runtime --benchmark_filter=Model|Local
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "chat_engine/stream_call.h"
#include "chat_stream/run_abort.h"
#include "chat_stream/stream_delta.h"
#include "child_process/spawn.h"
#include "crypto/digest.h"
#include "http_client/http_client.h"
#include "local_runtime/launch_args.h"
#include "local_runtime/model_serving.h"
#include "local_runtime/pins.h"
#include "local_runtime/provision.h"
#include "local_runtime/servers.h"
#include "support/pass_times.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmere;
using namespace quillmere::local_runtime;
using Clock = std::chrono::steady_clock;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A data directory with the runtime installed from a local archive of the real server and the
// tiny model in models/user/tiny.
struct Installed {
  fs::path root, data, weights;
  std::string error;
  Installed() {
    char tmpl[] = "/tmp/qm-bench-serving-XXXXXX";
    root = ::mkdtemp(tmpl);
    data = root / "QuillmereData";
    fs::create_directories(data / "models/user/tiny");
    ::setenv("QUILLMERE_DATA_DIR", data.c_str(), 1);
    ::setenv("QUILLMERE_GPU_VARIANT", "cpu", 1);
    weights = data / "models/user/tiny/tiny.gguf";
    // A longer trained context than the plain tiny model: the stream bench's prompt fits.
    const std::string cmd = std::string("/usr/bin/python3 '") + QM_TINY_MODEL_WRITER + "' '" + QM_GGUF_PY + "' '" +
                            weights.string() + "' 8192";
    if (!fs::exists(QM_LLAMA_SERVER) || std::system(cmd.c_str()) != 0) {
      error = "the model server or its model writer is missing";
      return;
    }
    std::ofstream(data / "models/user/tiny/store-manifest.json")
        << nlohmann::ordered_json{{"id", "tiny"}, {"version", 1}, {"provisioned_at", 1}, {"model_type", "chat"},
                                  {"total_bytes", fs::file_size(weights)}, {"params", nlohmann::json::object()}}
               .dump(2);
    const fs::path archive = root / "llama-server.tar.gz";
    const fs::path stage = root / "stage/llama-bench";
    fs::create_directories(stage);
    fs::copy_file(QM_LLAMA_SERVER, stage / "llama-server");
    const std::string tar = "tar -C '" + (root / "stage").string() + "' -czf '" + archive.string() + "' llama-bench";
    if (std::system(tar.c_str()) != 0) {
      error = "packing the runtime archive failed";
      return;
    }
    const std::string bytes = slurp(archive);
    RuntimePin pin = builtin_pin(PinId::kLlamaServerCpu);
    pin.sha256 = crypto::hex_lower(crypto::sha256(bytes));
    pin.size = bytes.size();
    pin.url = "http://127.0.0.1:9/unused";
    pin_table().set(PinId::kLlamaServerCpu, pin);
    ProvisionOptions options;
    options.seed = archive;
    options.download.report = [](auto...) {};
    if (auto program = ensure_runtime_in(layout::DataDir::adopt(data), pin, options); !program) error = program.error();
  }
  ~Installed() { fs::remove_all(root); }
};

// The installation, as the data directory of this process (the other benchmarks of the program
// point it elsewhere).
Installed& installed() {
  static Installed i;
  ::setenv("QUILLMERE_DATA_DIR", i.data.c_str(), 1);
  return i;
}

bool plain_health(std::uint16_t port) {
  http_client::Request r;
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/health";
  auto got = http_client::perform(r);
  return got && got->status == 200;
}

// The read system calls this process has made so far (syscr of /proc/self/io).
std::uint64_t reads_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "syscr:") return value;
  return 0;
}

void BM_ModelWarmEnsure(benchmark::State& state) {
  if (!installed().error.empty()) return state.SkipWithError(installed().error.c_str());
  auto port = ensure_model_server("tiny");
  if (!port) return state.SkipWithError(port.error().c_str());
  const auto pid = model_servers().server_pid("tiny");
  bench::PassTimes times(state, 1e6, {"ensure_us", "health_us"});
  // A warm ensure reads no file: its read calls are those of its one health answer off the
  // socket, as many as the plain GET makes.
  std::uint64_t ensure_reads = 0, health_reads = 0;
  for (auto _ : state) {
    const auto r0 = reads_so_far();
    times.time(0, [&] { benchmark::DoNotOptimize(ensure_model_server("tiny")); });
    const auto r1 = reads_so_far();
    times.time(1, [&] { benchmark::DoNotOptimize(plain_health(*port)); });
    const auto r2 = reads_so_far();
    ensure_reads += r1 - r0;
    health_reads += r2 - r1;
  }
  times.report();
  times.report_ratio("ratio", 0, 1);
  const double passes = static_cast<double>(state.iterations());
  state.counters["reads_per_ensure"] = static_cast<double>(ensure_reads) / passes;
  state.counters["reads_per_health"] = static_cast<double>(health_reads) / passes;
  state.counters["processes_started"] = model_servers().server_pid("tiny") == pid ? 0 : 1;
  model_servers().kill_all_at_exit();
}
BENCHMARK(BM_ModelWarmEnsure)->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_ModelColdEnsure(benchmark::State& state) {
  if (!installed().error.empty()) return state.SkipWithError(installed().error.c_str());
  bench::PassTimes times(state, 1e3, {"ensure_ms", "hand_ms"});
  for (auto _ : state) {
    times.time(0, [&] { benchmark::DoNotOptimize(ensure_model_server("tiny")); });
    model_servers().kill_all_at_exit();
    const auto launch = resolve_model_server_spec_in(layout::DataDir::adopt(installed().data), "tiny");
    times.time(1, [&] {
      auto port = pick_free_port();
      child_process::SpawnSpec spawn_request;
      spawn_request.program = QM_LLAMA_SERVER;
      spawn_request.args = server_args(*launch, *port);
      spawn_request.in = spawn_request.out = spawn_request.err = child_process::Stdio::Null;
      auto child = child_process::spawn(spawn_request);
      while (!plain_health(*port)) std::this_thread::sleep_for(std::chrono::milliseconds(250));
      child_process::stop_group(child->pid, std::chrono::milliseconds(1000));
    });
  }
  times.report();
}
BENCHMARK(BM_ModelColdEnsure)->Iterations(5)->Unit(benchmark::kMillisecond);

struct FirstText final : chat_stream::StreamSink {
  Clock::time_point start;
  std::atomic<double> first_ms{-1};
  chat_stream::SendResult send(chat_stream::StreamDelta delta) override {
    if (std::holds_alternative<chat_stream::TextDelta>(delta) && first_ms.load() < 0)
      first_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return {};
  }
};

// The server's own time to its first token for `messages`, with no cached prefix.
double server_ttft_ms(std::uint16_t port, const nlohmann::json& messages) {
  http_client::Request r;
  r.method = "POST";
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions";
  r.headers = {{"content-type", "application/json"}};
  r.body = nlohmann::json{{"model", "tiny"}, {"messages", messages}, {"max_tokens", 4}, {"cache_prompt", false}}.dump();
  auto got = http_client::perform(r);
  if (!got || got->status != 200) return -1;
  const auto t = nlohmann::json::parse(got->body, nullptr, false)["timings"];
  if (!t.is_object()) return -1;
  return t.value("prompt_ms", 0.0) + t.value("predicted_per_token_ms", 0.0);
}

void BM_LocalFirstDelta(benchmark::State& state) {
  if (!installed().error.empty()) return state.SkipWithError(installed().error.c_str());
  auto port = ensure_model_server("tiny");
  if (!port) return state.SkipWithError(port.error().c_str());
  bench::PassTimes times(state, 1e3, {"first_delta_ms", "server_ttft_ms"});
  int pass = 0;
  std::string words;
  for (int i = 0; i < 60; ++i) words += " the local model answer";
  for (auto _ : state) {
    // A prompt of its own each pass, its first word different, so no pass reuses a cached prefix.
    const nlohmann::json messages = nlohmann::json::array(
        {{{"role", "user"}, {"content", "pass" + std::to_string(++pass) + words}}});
    chat_engine::StreamCallInput in;
    in.provider_id = "local";
    in.base_url = "http://127.0.0.1:" + std::to_string(*port) + "/v1";
    in.model = "tiny";
    in.system_prompt = "You are terse.";
    in.messages = messages;
    in.output_ceiling = 4;
    auto sink = std::make_shared<FirstText>();
    chat_stream::RunAbort abort;
    sink->start = Clock::now();
    auto answer = chat_engine::call_chat_completion_with_tools_stream(in, sink, abort);
    if (!answer) return state.SkipWithError(("the streamed call failed: " + answer.error()).c_str());
    if (sink->first_ms < 0) return state.SkipWithError("the streamed call gave no text");
    nlohmann::json same = nlohmann::json::array({{{"role", "system"}, {"content", in.system_prompt}}});
    for (const auto& m : messages) same.push_back(m);
    const double server = server_ttft_ms(*port, same);
    if (server < 0) return state.SkipWithError("the server gave no timings");
    times.add(0, sink->first_ms);
    times.add(1, server);
  }
  times.report();
  times.report_ratio("ratio", 0, 1);
  model_servers().kill_all_at_exit();
}
BENCHMARK(BM_LocalFirstDelta)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
