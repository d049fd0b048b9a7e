/*
 * Measures how fast a local language model runs, in two ways that share one HTTP completion call.
 * The automatic way waits on a background thread for an idle moment, times prompt processing on
 * the active lane and, if possible, the other one, and saves the faster as a verdict. The command
 * way restarts the model's server, runs one fixed completion and reports load time, token rates
 * and memory. Both take a hold on the model before measuring and give up or wait when it is
 * refused. The process-wide environment must be set before the automatic bench is first used,
 * since that object copies it once.
 */
#include "local_runtime/bench.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "child_process/spawn.h"
#include "fsio/file_io.h"
#include "http_client/http_client.h"
#include "layout/data_folders.h"
#include "local_runtime/events.h"
#include "local_runtime/server_start.h"
#include "model_catalog/catalog_store.h"
#include "model_catalog/compute_ops.h"
#include "utils/data_dir.h"
#include "utils/text.h"

namespace quillmere::local_runtime::bench {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Joins n copies with single spaces and none at the ends; 0 gives the empty string.
std::string repeated(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += kBenchSentence;
  }
  return out;
}

// Two lanes exist for the verdict: each variant other than "cpu" counts as "cuda".
std::string_view lane_of(const RuntimePin& pin) { return pin.variant == "cpu" ? "cpu" : "cuda"; }

// Always crosses the lanes: a CPU pin gives the CUDA 12 one, anything else gives the CPU one.
// AutoBench::run needs this, since it discards two results from the same lane.
RuntimePin other_pin(const RuntimePin& active) {
  return pin_table().get(active.variant == "cpu" ? PinId::kLlamaServerCuda12 : PinId::kLlamaServerCpu);
}

// A whole number for the log: the fraction dropped, 0 for what is not a finite rate.
std::uint64_t whole(double rate) { return std::isfinite(rate) && rate > 0 ? static_cast<std::uint64_t>(rate) : 0; }

// Sleeps `d`, or less when `stop` fires; false when it fired.
bool pause(std::chrono::milliseconds d, std::stop_token stop) {
  // Nobody else can reach this mutex or condition, and the predicate stays false, so the wait ends
  // by time-out or by the stop token alone.
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

// What the server's refusal says, in words. The server answers a prompt longer than the context
// it serves with an error object naming both sizes: a model served a short context cannot run the
// fixed benchmark prompt, and the user is told so rather than shown a status code.
std::string refusal_words(long status, std::string_view body) {
  // Parsing without exceptions: a body that is not JSON becomes a discarded value, fails is_object
  // and ends at the plain status text.
  const json parsed = json::parse(body, nullptr, false);
  const json* error = parsed.is_object() && parsed.contains("error") && parsed["error"].is_object() ? &parsed["error"] : nullptr;
  // Both sizes must be unsigned numbers before they are read. If one is missing, the server's own
  // message is tried next.
  if (error && error->value("type", json()) == "exceed_context_size_error" && error->contains("n_prompt_tokens") &&
      (*error)["n_prompt_tokens"].is_number_unsigned() && error->contains("n_ctx") && (*error)["n_ctx"].is_number_unsigned())
    return fmt::format("the benchmark prompt is {} tokens, more than the {} tokens of context the model is served with",
                       (*error)["n_prompt_tokens"].get<std::uint64_t>(), (*error)["n_ctx"].get<std::uint64_t>());
  if (error && error->contains("message") && (*error)["message"].is_string()) {
    std::string message = (*error)["message"].get<std::string>();
    if (message.size() > 300) {
      // Counts bytes, not characters. If a two-byte letter sits at bytes 299 and 300, byte 300 is
      // a continuation, so the cut moves back to 299 and the letter is left out whole.
      std::size_t cut = 300;
      while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;  // whole characters
      message = message.substr(0, cut) + "…";
    }
    return fmt::format("HTTP status {}: {}", status, utils::escape_control_characters(message));
  }
  return fmt::format("HTTP status {}", status);
}

Result<http_client::Response> post_completion(std::uint16_t port, const json& body, std::chrono::milliseconds total,
                                              std::stop_token stop = {}) {
  http_client::Request r;
  r.method = "POST";
  r.url = fmt::format("http://127.0.0.1:{}/completion", port);
  r.headers = {{"Content-Type", "application/json"}};
  r.body = body.dump();
  r.connect_timeout = std::chrono::milliseconds(5000);
  r.total_timeout = total;
  // Equal to the total, so a server that sends nothing while it computes is not given up early.
  r.idle_timeout = total;
  auto got = http_client::perform(r, stop);
  if (!got) return fail(got.error().message);
  // Turned into a failure here, so callers receive only answers with a status below 400.
  if (got->status >= 400) return fail(refusal_words(got->status, got->body));
  return std::move(*got);
}

// A missing or mistyped figure becomes 0, so one absent timing does not spoil the whole report.
double number_or_zero(const json& timings, const char* key) {
  if (!timings.is_object() || !timings.contains(key) || !timings[key].is_number()) return 0;
  return timings[key].get<double>();
}

// Stricter than number_or_zero: a negative or fractional value also reads as 0.
std::uint64_t count_or_zero(const json& timings, const char* key) {
  if (!timings.is_object() || !timings.contains(key) || !timings[key].is_number_unsigned()) return 0;
  return timings[key].get<std::uint64_t>();
}

// Keys in `extra` are merged last and replace "model_id" or "stage" if they share the name, as the
// finished report does with "model_id".
void emit_with(const BenchEnv& env, std::string_view model_id, std::string_view stage, const json& extra) {
  json event = {{"model_id", model_id}, {"stage", stage}};
  if (extra.is_object())
    for (auto it = extra.begin(); it != extra.end(); ++it) event[it.key()] = it.value();
  if (env.emit) env.emit("local-runtime-bench", event);
  else runtime_events().emit_local_event("local-runtime-bench", event);
}

}  // namespace

std::string auto_bench_prompt() { return repeated(10); }
std::string bench_prompt() { return repeated(24); }

json BenchReport::to_json() const {
  json j = json::object();
  j["model_id"] = model_id;
  j["load_ms"] = load_ms;
  j["prompt_tokens"] = prompt_tokens;
  j["prompt_ms"] = prompt_ms;
  j["prompt_tps"] = prompt_tps;
  j["predicted_tokens"] = predicted_tokens;
  j["predicted_ms"] = predicted_ms;
  j["predicted_tps"] = predicted_tps;
  j["rss_kb"] = rss_kb;
  return j;
}

// User models win over system ones, and within a folder the first name in byte order wins, so the
// choice does not depend on directory order. The folder's name is returned as the model id.
std::optional<std::string> first_installed_chat_model(const layout::DataDir& data_dir) {
  for (const char* scope : {"user", "system"}) {
    const fs::path folder = data_dir / "models" / scope;
    // A missing or unreadable folder sets this and ends the scan without throwing; names gathered
    // before an error are still tried.
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      auto text = fsio::read_file(folder / name / "store-manifest.json");
      // A folder without a readable manifest is passed over, not treated as an error.
      if (!text) continue;
      auto manifest = json::parse(*text, nullptr, false);
      if (manifest.is_object() && manifest.contains("model_type") && manifest["model_type"] == "chat") return name;
    }
  }
  return std::nullopt;
}

// Asks the server whether a request is being processed. Doubt counts as busy when the server
// cannot be asked, so a measurement is put off instead of disturbing a chat.
bool server_slots_idle(std::uint16_t port) {
  http_client::Request r;
  r.url = fmt::format("http://127.0.0.1:{}/slots", port);
  r.connect_timeout = std::chrono::milliseconds(2000);
  r.total_timeout = std::chrono::milliseconds(2000);
  r.max_body_bytes = 4 * 1024 * 1024;
  auto got = http_client::perform(r);
  // A server that refuses this query with a status of 400 or more is therefore never seen as idle.
  if (!got || got->status >= 400) return false;
  auto body = json::parse(got->body, nullptr, false);
  if (body.is_discarded()) return false;
  const json* slots = nullptr;
  if (body.is_array()) slots = &body;
  else if (body.is_object() && body.contains("slots") && body["slots"].is_array()) slots = &body["slots"];
  // Valid JSON that lists no slots shows no work in flight, so it counts as idle.
  if (!slots) return true;
  // One slot marked as processing is enough for busy. An empty list, or slots without the flag,
  // count as idle.
  return std::none_of(slots->begin(), slots->end(), [](const json& slot) {
    return slot.is_object() && slot.contains("is_processing") && slot["is_processing"] == true;
  });
}

Result<double> measure_prefill(std::uint16_t port, std::stop_token stop) {
  // The speed of reading the prompt is wanted, so 8 tokens of output are enough. With the prompt
  // cache off, the whole prompt is processed again even if the server has seen it before.
  json body = {{"prompt", auto_bench_prompt()}, {"n_predict", 8}, {"temperature", 0.0}, {"cache_prompt", false}};
  auto got = post_completion(port, body, std::chrono::seconds(300), stop);
  if (!got) return fail(fmt::format("[625F] the bench completion failed: {}", got.error()));
  auto parsed = json::parse(got->body, nullptr, false);
  if (parsed.is_discarded()) return fail("[625F] the bench response failed: the body is not JSON");
  const json* rate = nullptr;
  if (parsed.is_object() && parsed.contains("timings") && parsed["timings"].is_object() &&
      parsed["timings"].contains("prompt_per_second"))
    rate = &parsed["timings"]["prompt_per_second"];
  // Without a numeric rate there is nothing to compare, so this is an error and not a 0, which
  // would look like a very slow lane.
  if (!rate || !rate->is_number()) return fail("[625F] the response carries no prompt timing");
  return rate->get<double>();
}

// Starts a second server process for one measurement. On success the caller owns it and must pass
// it to kill_temp_server.
Result<TempServer> spawn_temp_bench_server(const layout::DataDir& data_dir, const RuntimePin& pin,
                                           const ModelServerSpec& launch, std::uint16_t port,
                                           std::chrono::milliseconds health_deadline, std::stop_token stop) {
  const fs::path dir = runtime_dir_in(data_dir, pin);
  const fs::path program = dir / pin.binary_name;
  std::error_code ec;
  // A lane whose program was never installed ends here, before any folder, log or process is made.
  if (!fs::is_regular_file(program, ec))
    return fail(fmt::format("[625F] the {} runtime binary is not provisioned (skipping the lane honestly)", pin.variant));
  if (auto made = fsio::create_private_dirs(dir / "logs"))
    return fail(fmt::format("[625F] the bench log dir failed: {}", made.message()));
  const fs::path log_path = dir / "logs" / fmt::format("auto-bench-{}.log", pin.variant);
  auto log = open_server_log(log_path, "[625F] the bench log open failed: ", "[625F] the bench log clone failed: ");
  if (!log) return std::unexpected(log.error());
  auto spawned = spawn_logged(program, server_args(launch, port), *log);
  if (!spawned) return fail(fmt::format("[625F] the bench server spawn failed: {}", spawned.error()));
  TempServer server{*spawned};

  // Its own listener: a server that lost the port to another program exits, and that program answers.
  switch (wait_until_ready([&] { return health_ok(port) && listens_on(server.pid, port); }, [&] { return collected_exit(server.pid); },
                           Clock::now() + health_deadline, stop)) {
    case StartWait::kReady:
      return server;
    case StartWait::kExited:
      return fail("[625F] the bench server exited during startup");
    // An outcome that is neither ready nor exited leaves the switch and reaches the kill below, so
    // a half-loaded server does not stay behind.
    case StartWait::kTimedOut:
      break;
  }
  kill_temp_server(server);
  return fail("[625F] the bench server never became healthy");
}

// Signals the whole process group and then waits, so no zombie is left and the process has ended
// on return. The guard matters: kill with -1 would reach every process this user may signal, and
// with 0 the caller's own group.
void kill_temp_server(const TempServer& server) {
  if (server.pid <= 1) return;
  ::kill(-server.pid, SIGKILL);
  ::waitpid(server.pid, nullptr, 0);
}

// Finds the resident memory of a process in /proc: a line "VmRSS:   123456 kB" gives 123456. An
// unreadable file, as for a process that is gone, gives none.
std::optional<std::uint64_t> read_rss_kb(pid_t pid) {
  auto text = fsio::read_file(fs::path("/proc") / std::to_string(pid) / "status");
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.starts_with("VmRSS:")) continue;
    line.remove_prefix(6);
    auto trim = [](std::string_view& s) {
      while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
      while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    };
    trim(line);
    while (line.ends_with("kB")) line.remove_suffix(2);
    trim(line);
    std::uint64_t kb = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), kb);
    // The digits must fill the rest of the line: "12x" stops early and is refused, as is a value
    // too large for 64 bits.
    if (ec != std::errc() || end != line.data() + line.size() || line.empty()) return std::nullopt;
    return kb;
  }
  // Some processes have no such line, a zombie for example.
  return std::nullopt;
}

// --- the automatic benchmark ---

void AutoBench::arm_at_boot() {
  auto data = layout::DataDir::find();
  // Without a data directory nothing is armed, and a later call to arm can still do it.
  if (!data) return;
  auto model = first_installed_chat_model(*data);
  if (!model) {
    spdlog::info("[634-C] the boot arm skipped: no chat model installed yet — the first ensure arms");
    return;
  }
  arm(*data, *model);
}

void AutoBench::arm_at_boot_in_background() {
  (void)boot_threads_.spawn([this](std::stop_token) { arm_at_boot(); });
}

// Starts one background thread that polls for an idle window until the deadline. It works on its
// own copies of the folder and the id, since the caller's may be gone by then.
void AutoBench::arm(const layout::DataDir& data_dir, std::string_view model_id) {
  // The exchange lets one caller through even when several arrive together. The flag is cleared
  // again only after a deadline passes, so a finished or stopped attempt is not repeated by this
  // object.
  if (armed_.exchange(true)) return;
  (void)threads_.spawn([this, data_dir, id = std::string(model_id)](std::stop_token stop) {
    const auto deadline = Clock::now() + env_.idle_wait;
    for (;;) {
      if (idle_window(id)) {
        spdlog::info("[634-C] the auto-bench fires at idle (model {}) — no run in flight, the lane's window is open", id);
        // False means a chat took the model between the check and the hold, so polling goes on.
        if (run(data_dir, id, stop)) return;
      }
      // Tested after the window, so even a waiting time of 0 gets one look.
      if (Clock::now() >= deadline) break;
      if (!pause(env_.idle_poll, stop)) return;
    }
    // Cleared so that a later arm call can start a new wait.
    armed_ = false;
    spdlog::info("[634-C] the auto-bench deferred: the lane never went idle in {}s — the next run-settle re-arms",
                 std::chrono::duration_cast<std::chrono::seconds>(env_.idle_wait).count());
  });
}

// Tells whether a measurement may start now. The checks inside this process come first, and the
// HTTP question to the server is asked last, when nothing else has ruled the window out.
bool AutoBench::idle_window(std::string_view model_id) const {
  // An unset callback raises no objection.
  if (env_.no_chat_run_active && !env_.no_chat_run_active()) return false;
  if (env_.uses->chat_using(model_id)) return false;
  auto state = env_.servers->server_state(model_id);
  switch (state.kind) {
    // With no server of its own the model would need a temporary one, so another model's
    // registered server closes the window.
    case ServerStateKind::kAbsent: return !env_.servers->any_server_registered();
    case ServerStateKind::kStarting: return false;
    case ServerStateKind::kReady: return server_slots_idle(state.port);
  }
  return false;
}

Result<double> AutoBench::measure_on_temp(const layout::DataDir& data_dir, const RuntimePin& pin,
                                          const ModelServerSpec& launch, std::string_view model_id,
                                          std::stop_token stop) {
  auto port = pick_free_port();
  if (!port) return std::unexpected(port.error());
  // No registered server of the model starts while this copy of it runs.
  auto claim = env_.servers->hold_start_claim(model_id);
  // The claim lives until this function returns, which is after the temporary server is killed. If
  // it is refused, nothing has been started yet.
  if (!claim) return fail(fmt::format("local_runtime: a server of '{}' is starting: no second copy is loaded", model_id));
  auto server = spawn_temp_bench_server(data_dir, pin, launch, *port, env_.temp_health_deadline, stop);
  if (!server) return std::unexpected(server.error());
  auto rate = measure_prefill(*port, stop);
  // Done before the rate is looked at, so a failed measurement does not leave the process running.
  kill_temp_server(*server);
  return rate;
}

// Returns true when the waiting should end, whether or not anything was measured, and false just
// when the model's hold was refused. The caller's loop depends on this difference.
bool AutoBench::run(const layout::DataDir& data_dir, std::string_view model_id, std::stop_token stop) {
  const auto preference = model_catalog::load_compute_preference(data_dir);
  // A stored verdict is enough: later starts do not measure again.
  if (preference.auto_bench) return true;
  if (preference.global || !preference.per_model.empty()) {
    spdlog::info("[625F] auto-bench skipped: the user's explicit compute choice governs");
    return true;
  }
  auto launch = env_.resolve(data_dir, model_id);
  if (!launch) {
    spdlog::info("[625F] auto-bench skipped: the model entry did not resolve");
    return true;
  }
  // A chat that took the model since the idle check keeps it; the waiting goes on.
  auto attempt = env_.uses->try_hold_for_bench(model_id);
  // When granted, the hold stays with `attempt` until this function returns and so covers both
  // lanes.
  if (!attempt.hold) return false;

  const RuntimePin active = env_.gpu ? active_pin_with_preference(data_dir, *env_.gpu) : active_pin_with_preference(data_dir);
  const RuntimePin other = other_pin(active);
  std::vector<std::pair<std::string, double>> measured;

  // A placeholder, since the type needs a value; each branch below replaces it.
  Result<double> active_rate = fail("");
  // Read again because the server may have appeared, gone or become busy since idle_window looked.
  auto state = env_.servers->server_state(model_id);
  if (state.kind == ServerStateKind::kReady && server_slots_idle(state.port)) {
    spdlog::info("[634-C] the auto-bench measures THROUGH the live server (port {}) — zero extra process", state.port);
    active_rate = measure_prefill(state.port, stop);
  } else if (auto port = pick_free_port(); !port) {
    spdlog::warn("[625F] auto-bench skipped: {}", port.error());
    active_rate = std::unexpected(port.error());
  } else {
    active_rate = measure_on_temp(data_dir, active, *launch, model_id, stop);
  }
  if (!active_rate) {
    // Without the active lane there is nothing to compare against, so the other one is not tried
    // and no verdict is saved.
    spdlog::warn("[625F] auto-bench: the active lane ({}) failed: {}", active.variant, active_rate.error());
    return true;
  }
  measured.emplace_back(lane_of(active), *active_rate);

  if (stop.stop_requested()) return true;
  // A live server just measured is itself registered, so that path always skips the second lane
  // and yields a verdict from one rate.
  if (env_.servers->any_server_registered()) {
    spdlog::info("[634-C] the other lane skipped: a resident server holds its memory — never a second load against it");
  } else if (pick_free_port()) {
    // The port found in the condition only shows that one can be had; measure_on_temp picks its
    // own. A failure here is not fatal, as the active lane's rate is already in hand.
    auto rate = measure_on_temp(data_dir, other, *launch, model_id, stop);
    if (rate) measured.emplace_back(lane_of(other), *rate);
    else
      spdlog::info("[625F] auto-bench: the other lane ({}) unavailable — the verdict carries the active lane's word only",
                   other.variant);
  }

  std::optional<double> cpu, gpu_rate;
  for (const auto& [lane, rate] : measured) (lane == "cpu" ? cpu : gpu_rate) = rate;
  // One rate is enough, but two must come from different lanes. Two of the same lane would
  // overwrite each other above and leave one side empty.
  const bool usable = (measured.size() == 1) || (measured.size() == 2 && cpu && gpu_rate);
  if (!usable || stop.stop_requested()) return true;
  std::size_t best = 0;
  // With cuda at 900 and cpu at 40, 40 is smaller than 900, so index 0 stays and "cuda" is picked.
  // With a single rate the loop does not run.
  for (std::size_t i = 1; i < measured.size(); ++i)
    if (!(measured[i].second < measured[best].second)) best = i;  // equal or not comparable: the later one
  model_catalog::AutoBenchVerdict verdict;
  // An unmeasured CPU lane is stored as 0, while an unmeasured GPU lane stays empty.
  verdict.cpu_tps = cpu.value_or(0);
  verdict.gpu_tps = gpu_rate;
  verdict.picked = measured[best].first;
  verdict.measured_at = model_catalog::now_iso();
  spdlog::info("[625F] AUTO MEASURED: cpu {} tok/s, gpu {} tok/s → the {} lane picked", whole(verdict.cpu_tps),
               whole(verdict.gpu_tps.value_or(0)), verdict.picked);
  model_catalog::save_auto_bench_verdict(data_dir, verdict);
  return true;
}

// --- the benchmark command ---

Result<BenchReport> run_bench(const BenchEnv& env, std::string_view model_id) {
  const std::string id(model_id);
  // The hold lasts until the return, so it also covers the stop, the reload and the completion.
  auto attempt = env.uses->try_hold_for_bench(id);
  if (!attempt.hold) {
    if (attempt.refusal == ModelUses::Refusal::kBenchRunning)
      return fail(fmt::format("local_runtime_bench: a bench of '{}' is already running", id));
    return fail(fmt::format("local_runtime_bench: '{}' is answering a chat (try again when it ends)", id));
  }
  // A chat that reached the server without a use of its own shows as a busy slot.
  if (auto state = env.servers->server_state(id); state.kind == ServerStateKind::kReady && !server_slots_idle(state.port))
    return fail(fmt::format("local_runtime_bench: '{}' is answering a chat (try again when it ends)", id));

  // Stopped first so that the ensure below loads the model afresh; a server already running would
  // make the load time meaningless.
  env.servers->stop_model_server(id);
  emit_with(env, id, "load-start", json::object());
  // The clock starts after the old server's stop, which is therefore not part of load_ms.
  const auto began = Clock::now();
  auto port = env.ensure(id);
  // A failure from here on sends no further event: a listener that saw "load-start" learns of it
  // through the returned error alone.
  if (!port) return std::unexpected(port.error());
  BenchReport report;
  report.model_id = id;
  report.load_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count());
  emit_with(env, id, "load-done", {{"load_ms", report.load_ms}});

  // Longer than the automatic test, with 24 sentences against 10 and up to 256 output tokens,
  // because the speed of generating is reported too. Temperature 0 keeps the choice of tokens from
  // being random.
  json body = {{"prompt", bench_prompt()}, {"n_predict", 256}, {"temperature", 0.0}, {"cache_prompt", false}};
  auto got = post_completion(*port, body, std::chrono::seconds(600));
  if (!got) return fail(fmt::format("local_runtime_bench: the completion request failed: {}", got.error()));
  auto parsed = json::parse(got->body, nullptr, false);
  if (parsed.is_discarded()) return fail("local_runtime_bench: the completion response failed: the body is not JSON");
  // The key alone is required. If its value is not an object, the readers below turn each figure
  // into 0.
  if (!parsed.is_object() || !parsed.contains("timings")) return fail("local_runtime_bench: the response carries no timings");
  const json& timings = parsed["timings"];
  report.prompt_tokens = count_or_zero(timings, "prompt_n");
  report.prompt_ms = number_or_zero(timings, "prompt_ms");
  report.prompt_tps = number_or_zero(timings, "prompt_per_second");
  report.predicted_tokens = count_or_zero(timings, "predicted_n");
  report.predicted_ms = number_or_zero(timings, "predicted_ms");
  report.predicted_tps = number_or_zero(timings, "predicted_per_second");
  // Read while the server still holds the model, after the completion. No known process, or no
  // readable figure, leaves 0.
  if (auto pid = env.servers->server_pid(id)) report.rss_kb = read_rss_kb(*pid).value_or(0);
  emit_with(env, id, "done", report.to_json());
  return report;
}

// --- the process's own ---

namespace {

// Guards the environment slot below. It is not recursive, so no function may call another that
// locks it while holding it.
std::mutex process_mutex;
// Starts with the process-wide registries but no `ensure` or `resolve`. Their absence is how the
// functions below tell that the program has not been wired yet.
BenchEnv& process_env_slot() {
  static BenchEnv env = [] {
    BenchEnv e;
    e.servers = &model_servers();
    e.uses = &model_uses();
    return e;
  }();
  return env;
}

}  // namespace

// Missing registries are filled in because the benches dereference both pointers without a check.
// Call it before process_auto_bench is first used, or that object keeps the earlier environment.
void set_process_env(BenchEnv env) {
  std::lock_guard lock(process_mutex);
  if (!env.servers) env.servers = &model_servers();
  if (!env.uses) env.uses = &model_uses();
  process_env_slot() = std::move(env);
}

AutoBench& process_auto_bench() {
  // Made after the registries it uses, so it is destroyed before them: a process that ends early
  // through exit() (a second process refused its data directory) joins the benchmark's threads
  // first instead of leaving them running into destroyed state.
  static AutoBench bench([] {
    // Runs once, on the first call; a later set_process_env does not reach the object made here.
    std::lock_guard lock(process_mutex);
    return process_env_slot();
  }());
  return bench;
}

Result<json> local_runtime_bench(std::string_view model_id) {
  BenchEnv env;
  {
    // Copied so the lock is released before the bench, which can run for minutes.
    std::lock_guard lock(process_mutex);
    env = process_env_slot();
  }
  if (!env.ensure) return fail("local_runtime_bench: the local model server cannot be started in this build");
  auto report = run_bench(env, model_id);
  if (!report) return std::unexpected(report.error());
  return report->to_json();
}

void maybe_spawn_auto_bench(const layout::DataDir& data_dir, std::string_view model_id) {
  // Without the program's environment there is no launch to measure (a server started by a
  // test, or before the wiring ran).
  {
    // The lock must end with this block: the first process_auto_bench call takes the same mutex
    // and would otherwise deadlock.
    std::lock_guard lock(process_mutex);
    if (!process_env_slot().resolve || !process_env_slot().ensure) return;
  }
  process_auto_bench().arm(data_dir, model_id);
}

}  // namespace quillmere::local_runtime::bench
