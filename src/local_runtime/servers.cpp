/*
 * Runs one llama-server child per model and keeps a registry of those that became ready.
 * ensure_server_for returns the port of a healthy registered server or, under the model's claim,
 * goes through start(): provision the runtime, resolve the launch, spawn, wait for health,
 * register, report. Each spawned child also gets a record on disk, which the first start of a
 * later run uses to end servers that outlived their program. The registry sits behind
 * servers_mutex_, which is released before a request, a stop or a wait. A child that has been
 * collected must not be signalled again, since its pid may be reused.
 */
#include "local_runtime/servers.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "app/process_group_reaper.h"
#include "child_process/spawn.h"
#include "fsio/file_io.h"
#include "http_client/http_client.h"
#include "layout/data_folders.h"
#include "local_runtime/ctx_fit.h"
#include "local_runtime/gguf/gguf.h"
#include "local_runtime/gpu/gpu.h"
#include "local_runtime/pins.h"
#include "local_runtime/provision.h"
#include "model_store_core/store_layout.h"
#include "utils/data_dir.h"

namespace quillmere::local_runtime {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kPoll = std::chrono::milliseconds(250);
// How long a group gets to end by itself when it is stopped, both for a single server and for all
// of them together at exit.
constexpr auto kGrace = std::chrono::milliseconds(1000);

std::string os_error(int e) { return std::strerror(e); }

// The last `count` non-empty lines of a server's log, read from its last 16 KiB only, so that a
// start-up failure can say what the server said before it ended.
std::string log_tail(const fs::path& path, std::size_t count) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  // A log of 20000 bytes is read from offset 3616; one of up to 16384 bytes is read whole.
  const std::streamoff size = in.tellg();
  const std::streamoff from = size > 16384 ? size - 16384 : 0;
  in.seekg(from);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Reading from the middle of the file most likely lands inside a line, so everything up to the
  // first newline is dropped. A tail without a newline yields nothing.
  if (from > 0) start = text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1;  // a cut first line
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  // With 30 lines and a count of 12, the first 18 go.
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  std::string out;
  // Each line brings its own leading newline, so the result can be appended directly to a
  // sentence, and an empty or unreadable log adds nothing.
  for (const auto& l : lines) out += "\n" + l;
  return out;
}

// The kernel's start time of `pid` (field 22 of /proc/<pid>/stat), or none when it is gone.
std::optional<std::string> start_ticks(pid_t pid) {
  auto stat = fsio::read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  if (!stat) return std::nullopt;
  // The program name in field 2 stands in parentheses and may itself hold spaces or ')', so
  // counting starts after the last ')'.
  auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string> fields;
  std::size_t at = close + 1;
  while (at < stat->size()) {
    while (at < stat->size() && (*stat)[at] == ' ') ++at;
    auto end = stat->find(' ', at);
    if (end == std::string::npos) end = stat->size();
    if (end > at) fields.push_back(stat->substr(at, end - at));
    at = end;
  }
  // The first field after the name is field 3, the state, so field 22 has index 22 - 3 = 19 and at
  // least 20 fields are needed. A zombie counts as gone.
  if (fields.size() < 20 || fields[0] == "Z") return std::nullopt;
  return fields[19];
}

std::optional<std::string> exe_of(pid_t pid) {
  std::error_code ec;
  auto target = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec);
  if (ec) return std::nullopt;
  return target.string();
}

fs::path records_dir(const layout::DataDir& data_dir) { return data_dir / "runtimes" / "servers"; }

// Records a started server for the next start, should this program be killed.
fs::path write_record(const layout::DataDir& data_dir, pid_t pid, std::string_view model_id) {
  // An empty path means that no record was written. The server runs on without one, and reap() and
  // the exit path then have no file to remove. Start time and program are stored with the pid
  // because a pid alone may name another process by the next run.
  auto ticks = start_ticks(pid);
  auto exe = exe_of(pid);
  if (!ticks || !exe) return {};
  fs::path record = records_dir(data_dir) / (std::to_string(pid) + ".json");
  nlohmann::json j = {{"exe", *exe}, {"model_id", model_id}, {"pid", pid}, {"start_ticks", *ticks}};
  if (fsio::create_private_dirs(record.parent_path())) return {};
  if (!fsio::atomic_replace(record, j.dump(2))) return {};
  return record;
}

}  // namespace

std::string_view ServerState::word() const {
  switch (kind) {
    case ServerStateKind::kAbsent: return "absent";
    case ServerStateKind::kStarting: return "starting";
    case ServerStateKind::kReady: return "ready";
  }
  return "absent";
}

bool is_valid_model_id(std::string_view id) {
  // The id becomes part of the log's file name, and a path handed to the system as a C string
  // would end at an embedded NUL.
  return model_store::is_valid_model_id(id) && id.find('\0') == std::string_view::npos;
}

// False for any failure as well as for any status but 200. One call can take up to 2 seconds, so
// it is made without holding the registry's mutex.
bool health_ok(std::uint16_t port) {
  http_client::Request r;
  r.url = fmt::format("http://127.0.0.1:{}/health", port);
  r.connect_timeout = std::chrono::milliseconds(2000);
  r.total_timeout = std::chrono::milliseconds(2000);
  r.max_body_bytes = 64 * 1024;
  auto got = http_client::perform(r);
  return got && got->status == 200;
}

namespace {

// What /slots says the server serves.
std::optional<std::uint64_t> slots_ctx(std::uint16_t port) {
  // None when the request fails or the status is not 200; the caller then falls back on the
  // context size of the launch.
  http_client::Request r;
  r.url = fmt::format("http://127.0.0.1:{}/slots", port);
  r.connect_timeout = std::chrono::milliseconds(2000);
  r.total_timeout = std::chrono::milliseconds(2000);
  r.max_body_bytes = 1024 * 1024;
  auto got = http_client::perform(r);
  if (!got || got->status != 200) return std::nullopt;
  return served_ctx_from_slots(got->body);
}

}  // namespace

Result<std::uint16_t> pick_free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return fail("local_runtime: no free loopback port: " + os_error(errno));
  // sin_port stays 0, which lets the kernel choose a free port; getsockname below reads back which
  // one it was.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(s);
    return fail("local_runtime: no free loopback port: " + os_error(e));
  }
  socklen_t len = sizeof a;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    int e = errno;
    ::close(s);
    return fail("local_runtime: port resolve failed: " + os_error(e));
  }
  ::close(s);
  return ntohs(a.sin_port);
}

// Stops the server before its record goes, so that if this program dies in between, the next run
// still finds the record. A pid of -1 marks a child already collected: only its record is removed.
void ModelServers::reap(const Entry& entry) {
  if (entry.pid > 1) child_process::stop_group(entry.pid, kGrace);
  if (!entry.record.empty()) (void)fsio::remove_file(entry.record);
}

// The health probe and the reaping both happen with the mutex released, so a slow or dying server
// does not hold up callers asking about other models.
std::optional<std::uint16_t> ModelServers::warm_port(std::string_view model_id) {
  return probe_registered(servers_mutex_, servers_, model_id, health_ok, [&](const Entry& removed) {
    spdlog::warn("[SPEC_615-A] the server for {} (pid {}) is registered but unhealthy — reaping", model_id, removed.pid);
    reap(removed);
  });
}

Result<std::uint16_t> ModelServers::ensure_server_for(std::string_view model_id, const ServerStart& start_with) {
  if (!is_valid_model_id(model_id)) return fail("local_runtime: invalid model id");
  // One copy of the id serves the claim and both callbacks; they run before start_under_claim
  // returns, so capturing it by reference is enough.
  const std::string id(model_id);
  return start_under_claim(
      claims_, id, start_with.deadline, [&] { return warm_port(id); },
      [&](Clock::time_point deadline) { return start(id, start_with, deadline); },
      "timed out waiting for the local runtime to start");
}

// Runs with the claim for id held, so two start-ups of one model do not overlap. The deadline is
// absolute and is not renewed for a second or third attempt.
Result<std::uint16_t> ModelServers::start(const std::string& id, const ServerStart& s, Clock::time_point deadline) {
  const auto report = s.report ? s.report : process_status_report();
  report(id, "starting", std::nullopt, std::nullopt);
  auto data = layout::DataDir::find();
  if (!data) return fail("QuillmereData directory not found.");
  // Must come before the first write_record: the sweep ends every server whose record matches a
  // live process, which would include our own.
  end_servers_left_behind(*data);

  auto program = s.runtime(*data);
  if (!program) return std::unexpected(program.error());
  // The basis goes only into the posture line logged at the end.
  const std::string basis = s.settle_ctx ? s.settle_ctx(*data, id) : std::string("native");
  auto launch = s.resolve(*data, id);
  if (!launch) return std::unexpected(launch.error());
  const RuntimePin pin = active_pin();
  const fs::path log_dir = runtime_dir_in(*data, pin) / "logs";
  if (auto ec = fsio::create_private_dirs(log_dir)) return fail("local_runtime: failed to create the log dir: " + ec.message());
  const fs::path log_path = log_dir / (id + ".log");

  // A picked port is free only when picked: another program can take it before the server binds
  // it. The server then exits and that program answers on the port, so readiness is the server's
  // own listener answering; a start that lost its port this way is tried again on a fresh one.
  constexpr int kPortTries = 3;
  // A placeholder that the first attempt overwrites.
  Result<std::uint16_t> port = fail("");
  pid_t pid = -1;
  Entry entry;
  std::string failure;
  for (int attempt = 1;; ++attempt) {
    port = s.pick_port ? s.pick_port() : pick_free_port();
    if (!port) return std::unexpected(port.error());
    // Opening truncates the file, so after several attempts the log holds the last one only.
    auto log = open_server_log(log_path, "local_runtime: failed to open the runtime log: ",
                               "local_runtime: failed to clone the runtime log: ");
    if (!log) return std::unexpected(log.error());
    auto spawned = spawn_logged(*program, server_args(*launch, *port), *log);
    if (!spawned) return fail("local_runtime: failed to spawn llama-server: " + spawned.error());
    pid = *spawned;
    spdlog::info("[SPEC_615-A] llama-server spawning for {} (port {}, pid {})", id, *port, pid);
    // The context size is unknown until the server is up, hence nullopt.
    entry = Entry{pid, *port, std::nullopt, write_record(*data, pid, id)};

    // Health: its own listener answers 200, or it exited, or the deadline passed.
    bool another_answered = false;
    // Each polling round asks this before it asks whether the child has exited. A program that
    // took the port is therefore noticed even when our child is already gone, as long as it
    // answers /health with 200.
    const auto ready = [&] {
      if (!health_ok(*port)) return false;
      if (listens_on(pid, *port)) return true;
      another_answered = true;
      return false;
    };
    failure.clear();
    switch (wait_until_ready(ready, [&] { return collected_exit(pid); }, deadline)) {
      case StartWait::kReady:
        break;
      case StartWait::kExited:
        // Collected: its id may soon name another process, so it is never signalled again.
        if (!entry.record.empty()) (void)fsio::remove_file(entry.record);
        // Keeps the reap() after the loop from signalling a pid that may belong to another process
        // by now.
        entry.pid = -1;
        // Attempts 1 and 2 may lead to another; a port lost on attempt 3 ends in the failure
        // below. An exit without a foreign answer is not retried, since a fresh port would not
        // cure it.
        if (another_answered && attempt < kPortTries) {
          spdlog::warn("[SPEC_615-A] port {} was taken by another program before llama-server for {} bound it — "
                       "starting again on a fresh port", *port, id);
          continue;
        }
        // The sentence, then the server's last words: the page shows them under it.
        failure = "the local runtime exited during startup (see the runtime log)" + log_tail(log_path, 12);
        break;
      // The child is still running here: entry keeps its pid, and reap() below stops it.
      case StartWait::kTimedOut:
        failure = "timed out waiting for the local runtime to become healthy";
        break;
    }
    // Leaves the attempt loop; the breaks above only leave the switch.
    break;
  }
  if (!failure.empty()) {
    reap(entry);
    report(id, "absent", std::nullopt, std::nullopt);
    return fail(failure);
  }

  // Asked before the lock is taken, because the request can take 2 seconds.
  entry.served_ctx = slots_ctx(*port);
  std::optional<Entry> replaced;
  {
    std::lock_guard lock(servers_mutex_);
    // try_emplace leaves an existing entry untouched, so the old server can be copied out before
    // it is overwritten and then stopped once the lock is gone.
    auto [it, inserted] = servers_.try_emplace(id, entry);
    if (!inserted) {
      replaced = it->second;
      it->second = entry;
    }
  }
  if (replaced) reap(*replaced);  // never left running untracked
  if (entry.served_ctx && s.served_ctx_seen) s.served_ctx_seen(*data, id, *entry.served_ctx);
  report(id, "ready", std::nullopt, *port);
  spdlog::info("[SPEC_615-A] llama-server ready for {} on 127.0.0.1:{}", id, *port);

  // Everything in this block serves one log line, so the file reads are spared when that level is
  // off.
  if (spdlog::should_log(spdlog::level::info)) {
    SpawnPosture posture;
    posture.model_id = id;
    posture.port = *port;
    posture.pid = pid;
    posture.variant = pin.variant;
    std::error_code ec;
    auto weights = fs::file_size(launch->weights, ec);
    if (!ec) posture.weights_bytes = weights;
    if (auto g = gguf::read_geometry(launch->weights)) {
      std::uint64_t kv;
      // Context size times bytes per token: 8192 tokens at 100000 bytes come to 819200000. A
      // product beyond 64 bits is shown as the largest value instead of wrapping to a small one.
      if (__builtin_mul_overflow(entry.served_ctx.value_or(launch->ctx_size), g->kv_bytes_per_token(), &kv))
        kv = ~std::uint64_t(0);
      posture.est_kv_bytes = kv;
    }
    posture.served_ctx = entry.served_ctx.value_or(launch->ctx_size);
    posture.basis = basis;
    auto log_text = fsio::read_file(log_path);
    posture.report = parse_offload_report(log_text ? *log_text : std::string());
    spdlog::info("[SPEC_634-D] {}", format_spawn_posture(posture));
  }
  // Called last, when the server is registered and "ready" has been reported.
  if (s.started) s.started(*data, id);
  return *port;
}

// The entry leaves the registry first, so no new caller is handed the port while the server is
// shutting down. Without a registered server nothing happens and nothing is reported. An empty
// report falls back on the process-wide one.
void ModelServers::stop_model_server(std::string_view model_id, const StatusReport& report) {
  std::optional<Entry> removed;
  {
    std::lock_guard lock(servers_mutex_);
    auto it = servers_.find(model_id);
    if (it == servers_.end()) return;
    removed = it->second;
    servers_.erase(it);
  }
  spdlog::info("[SPEC_615-A] stopping local runtime for {} (port {})", model_id, removed->port);
  reap(*removed);
  (report ? report : process_status_report())(model_id, "absent", std::nullopt, std::nullopt);
}

void ModelServers::kill_all_at_exit() {
  std::vector<Entry> all;
  {
    std::lock_guard lock(servers_mutex_);
    // Entries are copied out and the registry emptied in one locked step, so a stop arriving at
    // the same time finds nothing and does not signal the same pids.
    for (auto& [id, e] : servers_) all.push_back(e);
    servers_.clear();
  }
  if (all.empty()) return;
  spdlog::info("[SPEC_615-A] exit reaper: killing {} local runtime group(s)", all.size());
  std::vector<pid_t> groups;
  for (const auto& e : all) groups.push_back(e.pid);
  // All groups are ended in one call and share the grace period instead of each taking its own
  // second in turn.
  app::reap_process_groups(groups, app::ReapTiming{kGrace, std::chrono::milliseconds(50)});
  for (const auto& e : all) {
    ::waitpid(e.pid, nullptr, 0);  // killed by now: collects it (or it was collected while polling)
    if (!e.record.empty()) (void)fsio::remove_file(e.record);
  }
}

void ModelServers::end_servers_left_behind(const layout::DataDir& data_dir) {
  // Once per object: on a later start the folder also holds records of servers this run started,
  // and they would pass the checks below and be ended.
  std::call_once(left_behind_once_, [&] {
    std::error_code ec;
    std::vector<pid_t> groups;
    std::vector<fs::path> records;
    for (fs::directory_iterator it(records_dir(data_dir), ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() != ".json") continue;
      // Listed before it is read, so a damaged record, or one whose process is gone, is also
      // removed at the end.
      records.push_back(it->path());
      auto text = fsio::read_file(it->path());
      if (!text) continue;
      // Parsing without exceptions gives a discarded value for bad text, which is_object() then
      // turns away.
      auto j = nlohmann::json::parse(*text, nullptr, false);
      if (!j.is_object() || !j.contains("pid") || !j["pid"].is_number_integer()) continue;
      const pid_t pid = j["pid"].get<pid_t>();
      // The pid comes from a file and will be used to signal a group, so 0, 1, negative numbers
      // and this very process are ruled out first.
      if (pid <= 1 || pid == ::getpid()) continue;
      // The same process: its start time and program are the recorded ones (pids are reused).
      if (start_ticks(pid) != j.value("start_ticks", std::string()) || exe_of(pid) != j.value("exe", std::string()))
        continue;
      spdlog::warn("[SPEC_615-A] ending the server for {} (pid {}) left by an earlier run", j.value("model_id", ""), pid);
      groups.push_back(pid);
    }
    if (!groups.empty()) app::reap_process_groups(groups, app::ReapTiming{kGrace, std::chrono::milliseconds(50)});
    // The files go only after the servers have been dealt with, so an interrupted sweep can be
    // repeated by the next run.
    for (const auto& r : records) (void)fsio::remove_file(r);
  });
}

// Takes the claim without starting anything, which keeps ensure_server_for from starting this
// model meanwhile. None comes back both when a start-up is under way and when a server is
// registered.
std::optional<ModelServers::StartClaim> ModelServers::hold_start_claim(std::string_view model_id) {
  std::string id(model_id);
  if (!claims_.take(id)) return std::nullopt;
  // Wrapped right after the take, so every return below gives the claim back or hands it to the
  // caller. The registry is looked at only now because start() registers its server while it still
  // holds the claim.
  StartClaim claim(this, id);
  bool registered;
  {
    std::lock_guard lock(servers_mutex_);
    registered = servers_.contains(model_id);
  }
  if (registered) return std::nullopt;  // the claim is released on the way out
  return claim;
}

std::optional<std::uint64_t> ModelServers::served_ctx(std::string_view model_id) const {
  std::lock_guard lock(servers_mutex_);
  auto it = servers_.find(model_id);
  if (it == servers_.end()) return std::nullopt;
  // None can also mean that the server is registered but /slots gave no usable answer when it
  // started.
  return it->second.served_ctx;
}

std::optional<pid_t> ModelServers::server_pid(std::string_view model_id) const {
  std::lock_guard lock(servers_mutex_);
  auto it = servers_.find(model_id);
  if (it == servers_.end()) return std::nullopt;
  return it->second.pid;
}

bool ModelServers::server_alive(std::string_view model_id) const {
  std::uint16_t port;
  {
    std::lock_guard lock(servers_mutex_);
    auto it = servers_.find(model_id);
    if (it == servers_.end()) return false;
    port = it->second.port;
  }
  // Unlike warm_port, this only looks: an unhealthy server stays registered and running.
  return health_ok(port);
}

// Answers from memory without a request, so a registered server is "ready" here until something
// removes it. "starting" covers any held claim, including one taken through hold_start_claim.
ServerState ModelServers::server_state(std::string_view model_id) const {
  {
    std::lock_guard lock(servers_mutex_);
    auto it = servers_.find(model_id);
    if (it != servers_.end()) return {ServerStateKind::kReady, it->second.port};
  }
  return claims_.held(std::string(model_id)) ? ServerState{ServerStateKind::kStarting, 0} : ServerState{};
}

bool ModelServers::any_server_registered() const {
  {
    std::lock_guard lock(servers_mutex_);
    if (!servers_.empty()) return true;
  }
  // A held claim counts as well, so the answer is already true while a first server is still
  // starting.
  return claims_.any();
}

Result<fs::path> ensure_llama_server_in(const layout::DataDir& data_dir, const RuntimePin& pin,
                                        std::optional<fs::path> seed, const StatusReport& report) {
  ProvisionOptions options;
  options.seed = std::move(seed);
  options.download.report = report;
  auto program = ensure_runtime_in(data_dir, pin, options);
  // Reported under the runtime's kind, not a model id. The report is called unconditionally, so it
  // must not be empty; llama_server_runtime fills in the default.
  report(pin.kind, program ? "ready" : "absent", std::nullopt, std::nullopt);
  return program;
}

RuntimeProvider llama_server_runtime(StatusReport report) {
  // The report is moved into the returned function, which may therefore outlive this call. The pin
  // is worked out anew at each call, so a changed preference takes effect at the next start.
  return [report = std::move(report)](const layout::DataDir& data_dir) {
    RuntimePin pin = active_pin_with_preference(data_dir);
    std::optional<fs::path> seed;
    // The bundled archive is offered as a seed for the "cpu" variant alone; other variants are
    // provisioned without one.
    if (pin.variant == "cpu") seed = bundled_archive_path();
    return ensure_llama_server_in(data_dir, pin, seed, report ? report : process_status_report());
  };
}

ModelServers& model_servers() {
  // Built on the first call; the language makes that safe when several threads arrive at once.
  static ModelServers servers;
  return servers;
}

}  // namespace quillmere::local_runtime
