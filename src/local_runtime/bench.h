// The local runtime's benchmarks.
//
// The automatic benchmark measures, once per data directory and in the background, how fast the
// cpu and the cuda build of the model server process a prompt for an installed chat model, and
// stores which one was faster; that verdict then picks the build whenever the user made no
// compute choice of their own. It is armed at start-up, when the last chat run ends, and when a
// model's server has just come up; an armed benchmark waits (2-second polls, at most 10 minutes)
// for a moment with no chat run and no busy server, then runs once per process.
//
// The benchmark command restarts one model's server cold, times the load, sends one fixed prompt
// and reports the server's own prompt and generation timings and its resident memory, with the
// stages as "local-runtime-bench" events.
//
// Both keep to three rules: no benchmark runs while a chat uses the model (a held model_uses()
// entry, or a busy slot on its server), none stops a server a chat is using, and none loads a
// second copy of a model: a server run outside the registry for a measurement holds the model's
// start-up claim meanwhile, and the other build is measured only when no server runs at all.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/lanes.h"
#include "base/result.h"
#include "layout/data_folders.h"
#include "local_runtime/gpu/gpu.h"
#include "local_runtime/launch_args.h"
#include "local_runtime/model_use.h"
#include "local_runtime/pins.h"
#include "local_runtime/servers.h"

namespace quillmere::local_runtime::bench {

// 138 bytes.
inline constexpr std::string_view kBenchSentence =
    "Quillmere is an integrated agentic operating system layer that runs local AI models with complete "
    "sovereignty over data, latency and cost.";
// The sentence 10 times (1389 bytes) and 24 times (3335 bytes), joined by single spaces.
std::string auto_bench_prompt();
std::string bench_prompt();

// What the benchmarks work with. The process's own is set up by the program's wiring; tests make
// their own.
struct BenchEnv {
  ModelServers* servers = nullptr;
  ModelUses* uses = nullptr;
  // The model's launch (weights, context, threads).
  LaunchResolver resolve;
  // Starts (or finds) the model's registered server, as a chat's start does.
  std::function<Result<std::uint16_t>(std::string_view model_id)> ensure;
  // True while no chat run is under way anywhere.
  std::function<bool()> no_chat_run_active = [] { return true; };
  std::function<void(std::string_view name, const nlohmann::json& payload)> emit;
  gpu::GpuState* gpu = nullptr;  // none: the process's probe
  std::chrono::milliseconds idle_wait{600'000};
  std::chrono::milliseconds idle_poll{2'000};
  std::chrono::milliseconds temp_health_deadline{120'000};
};

// A completion's figures as the server reports them in `timings`.
struct BenchReport {
  std::string model_id;
  std::uint64_t load_ms = 0;
  std::uint64_t prompt_tokens = 0;
  double prompt_ms = 0;
  double prompt_tps = 0;
  std::uint64_t predicted_tokens = 0;
  double predicted_ms = 0;
  double predicted_tps = 0;
  std::uint64_t rss_kb = 0;  // 0: unknown
  nlohmann::json to_json() const;  // exactly these nine keys
};

// The first model folder under <data>/models/user, then .../system (names in byte order) whose
// store-manifest.json parses with "model_type" "chat".
std::optional<std::string> first_installed_chat_model(const layout::DataDir& data_dir);

// One GET of /slots (2-second time-outs): true when it answers JSON whose slots (the array, or
// its "slots" array) are empty or none has "is_processing" true; false on any failure.
bool server_slots_idle(std::uint16_t port);

// POSTs the automatic benchmark's prompt (8 tokens, no prompt cache) and answers
// timings.prompt_per_second. Errors: "[625F] the bench completion failed: {}", "[625F] the bench
// response failed: {}", "[625F] the response carries no prompt timing".
// A fired `stop` ends the request at once (the program exits).
Result<double> measure_prefill(std::uint16_t port, std::stop_token stop = {});

// A server of `pin`'s build, outside the registry, in a process group of its own, its output in
// logs/auto-bench-<variant>.log of the pin's runtime folder, healthy within `health_deadline`.
struct TempServer {
  pid_t pid = -1;
};
Result<TempServer> spawn_temp_bench_server(const layout::DataDir& data_dir, const RuntimePin& pin,
                                           const ModelServerSpec& launch, std::uint16_t port,
                                           std::chrono::milliseconds health_deadline = std::chrono::seconds(120),
                                           std::stop_token stop = {});
// SIGKILL to its group, then waits for it.
void kill_temp_server(const TempServer& server);

// VmRSS of /proc/<pid>/status in kB.
std::optional<std::uint64_t> read_rss_kb(pid_t pid);

// The automatic benchmark of one process.
class AutoBench {
 public:
  explicit AutoBench(BenchEnv env) : env_(std::move(env)) {}
  ~AutoBench() { stop(); }
  AutoBench(const AutoBench&) = delete;
  AutoBench& operator=(const AutoBench&) = delete;

  // Arms for the first installed chat model of the data directory (logs and does nothing
  // without one).
  void arm_at_boot();
  // arm_at_boot on a thread of its own, so start-up does not wait for the folder scan.
  void arm_at_boot_in_background();
  // Arms for the model: starts the waiting thread unless one is waiting, running or has run.
  void arm(const layout::DataDir& data_dir, std::string_view model_id);
  // No chat run, and the model's server (or, with none of its own, every server) idle.
  bool idle_window(std::string_view model_id) const;
  // Measures and stores the verdict (see the .cpp for the steps). False when a chat took the
  // model before the measurement could begin (the waiting thread then waits on).
  // A fired `stop` (the program exits) ends the measurement and its server at once.
  bool run(const layout::DataDir& data_dir, std::string_view model_id, std::stop_token stop = {});

  bool armed() const { return armed_.load(); }
  // Ends the waiting thread (at exit); nothing arms afterwards.
  void stop() {
    boot_threads_.stop();
    threads_.stop();
  }

 private:
  Result<double> measure_on_temp(const layout::DataDir& data_dir, const RuntimePin& pin,
                                 const ModelServerSpec& launch, std::string_view model_id, std::stop_token stop);
  BenchEnv env_;
  std::atomic<bool> armed_{false};
  app::ThreadGroup boot_threads_{"auto-bench-boot"};
  app::ThreadGroup threads_{"auto-bench"};
};

// One benchmark command run. Errors: "local_runtime_bench: '{id}' is answering a chat (try again
// when it ends)", "local_runtime_bench: a bench of '{id}' is already running", the start's own
// texts, "local_runtime_bench: the completion request failed: {}", "local_runtime_bench: the
// completion response failed: {}", "local_runtime_bench: the response carries no timings".
Result<BenchReport> run_bench(const BenchEnv& env, std::string_view model_id);

// The process's environment and benchmark; set_process_env before the first use (the wiring).
void set_process_env(BenchEnv env);
AutoBench& process_auto_bench();
// The command's body against the process's environment.
Result<nlohmann::json> local_runtime_bench(std::string_view model_id);
// What a fresh server start calls: arms the process's benchmark for that model, once the process
// environment is set (before, it does nothing).
void maybe_spawn_auto_bench(const layout::DataDir& data_dir, std::string_view model_id);

}  // namespace quillmere::local_runtime::bench
