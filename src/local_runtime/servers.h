// One local model server (a llama-server child) per model id, started on demand, reused while it
// answers its health check, replaced when it stops answering, stopped on request and all killed
// at exit.
//
// A start-up is guarded by a claim per model id: one caller starts the server, the others poll
// every 250 ms under one 300-second deadline. The registry is looked at again once the claim is
// taken, so a caller that took the claim just after another one's server came up uses that
// server instead of starting a second one; a server replaced in the registry anyway is stopped,
// never left untracked, and a warm check removes only the very entry it found unhealthy.
//
// Every started server is recorded in <data>/runtimes/servers/<pid>.json (its pid, the kernel's
// start time of that pid and the program it runs) until it is stopped. A program that was killed
// leaves its records behind; the next start ends each server a record still names (the same pid,
// start time and program, so a reused pid is never signalled) before it starts any of its own.
//
// The two registries (servers and claims) each sit behind their own mutex, never held together;
// no mutex is held during a health probe or a start-up wait.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "layout/data_folders.h"
#include "local_runtime/events.h"
#include "local_runtime/launch_args.h"
#include "local_runtime/pins.h"
#include "local_runtime/server_start.h"

namespace quillmere::local_runtime {

using LaunchResolver = std::function<Result<ModelServerSpec>(const layout::DataDir& data_dir, std::string_view model_id)>;
// Gives the server program to run (provisioning it when needed).
using RuntimeProvider = std::function<Result<std::filesystem::path>(const layout::DataDir& data_dir)>;

struct ServerStart {
  LaunchResolver resolve;
  RuntimeProvider runtime;
  // Settles the model's context size before `resolve` reads it, giving the basis label of the
  // spawn posture ("native" when not given).
  std::function<std::string(const layout::DataDir& data_dir, std::string_view model_id)> settle_ctx;
  // Told the context size the healthy server reports serving, when it reports one.
  std::function<void(const layout::DataDir& data_dir, std::string_view model_id, std::uint64_t served)>
      served_ctx_seen;
  // Told of a server this call started itself (not of one found running or started by another).
  std::function<void(const layout::DataDir& data_dir, std::string_view model_id)> started;
  std::chrono::milliseconds deadline{300'000};
  StatusReport report = process_status_report();
  // The loopback port of each start attempt (a free one when not given).
  std::function<Result<std::uint16_t>()> pick_port;
};

enum class ServerStateKind { kAbsent, kStarting, kReady };
struct ServerState {
  ServerStateKind kind = ServerStateKind::kAbsent;
  std::uint16_t port = 0;
  std::string_view word() const;  // "absent", "starting", "ready"
};

class ModelServers {
 public:
  ModelServers() = default;
  ModelServers(const ModelServers&) = delete;
  ModelServers& operator=(const ModelServers&) = delete;

  // The port of the model's healthy server, starting one first when needed. Errors: "local_runtime:
  // invalid model id", "QuillmereData directory not found.", "timed out waiting for the local
  // runtime to start", the runtime's or the resolver's text, "local_runtime: no free loopback
  // port: {}", "local_runtime: failed to create the log dir: {}", "local_runtime: failed to open
  // the runtime log: {}", "local_runtime: failed to spawn llama-server: {}", "the local runtime
  // exited during startup (see the runtime log)", "timed out waiting for the local runtime to
  // become healthy".
  Result<std::uint16_t> ensure_server_for(std::string_view model_id, const ServerStart& start);

  // The registered server's port when it answers; an unhealthy one is removed and stopped.
  std::optional<std::uint16_t> warm_port(std::string_view model_id);
  // Removes and stops the server; reports "absent" when there was one. Never fails.
  void stop_model_server(std::string_view model_id, const StatusReport& report = process_status_report());
  // Stops every registered server (SIGTERM, at most one second, SIGKILL), for the exit sequence.
  void kill_all_at_exit();
  // Ends the servers a killed program left behind in `data_dir` (see above); done by the first
  // start-up of the process by itself.
  void end_servers_left_behind(const layout::DataDir& data_dir);

  // The context the running server reports it serves (its /slots), which may be less than asked
  // for: the server clamps to the model's trained context. None when no server runs or it did
  // not say.
  std::optional<std::uint64_t> served_ctx(std::string_view model_id) const;

  // The model's start-up claim, held by the caller for the life of the returned object: taken
  // only when no start-up holds it and no server is registered for the model. Meanwhile
  // ensure_server_for waits as for any other start-up (and server_state says "starting"), so a
  // copy of the model run outside the registry (a benchmark's own server) never has a second one
  // loaded beside it.
  class StartClaim {
   public:
    StartClaim(StartClaim&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), id_(std::move(other.id_)) {}
    StartClaim& operator=(StartClaim&&) = delete;
    ~StartClaim() {
      if (owner_) owner_->claims_.release(id_);
    }

   private:
    friend class ModelServers;
    StartClaim(ModelServers* owner, std::string id) : owner_(owner), id_(std::move(id)) {}
    ModelServers* owner_;
    std::string id_;
  };
  std::optional<StartClaim> hold_start_claim(std::string_view model_id);

  std::optional<pid_t> server_pid(std::string_view model_id) const;
  bool server_alive(std::string_view model_id) const;
  ServerState server_state(std::string_view model_id) const;
  bool any_server_registered() const;

 private:
  struct Entry {
    pid_t pid = -1;
    std::uint16_t port = 0;
    std::optional<std::uint64_t> served_ctx;
    std::filesystem::path record;  // the left-behind record to remove when it is stopped
  };
  Result<std::uint16_t> start(const std::string& id, const ServerStart& start,
                              std::chrono::steady_clock::time_point deadline);
  static void reap(const Entry& entry);

  mutable std::mutex servers_mutex_;
  std::map<std::string, Entry, std::less<>> servers_;
  StartClaims claims_;
  std::once_flag left_behind_once_;
};

// The process's servers.
ModelServers& model_servers();

// One GET of http://127.0.0.1:<port>/health with 2-second time-outs: true for status 200.
bool health_ok(std::uint16_t port);

// A free loopback port (bound, read back, closed). Errors: "local_runtime: no free loopback port:
// {}", "local_runtime: port resolve failed: {}".
Result<std::uint16_t> pick_free_port();

// Provisions the llama-server runtime of `pin` (the seed tried first) and reports its state under
// the id "llama-server": "ready" or "absent".
Result<std::filesystem::path> ensure_llama_server_in(const layout::DataDir& data_dir, const RuntimePin& pin,
                                                     std::optional<std::filesystem::path> seed,
                                                     const StatusReport& report = process_status_report());

// The runtime of ordinary start-ups: the preferred pin, the resource seed for the cpu build.
RuntimeProvider llama_server_runtime(StatusReport report = process_status_report());

// Whether a model id may reach a path or a server's arguments: the model store's folder-name rule
// (one segment, not hidden, no ".."), and no NUL byte.
bool is_valid_model_id(std::string_view id);

}  // namespace quillmere::local_runtime
