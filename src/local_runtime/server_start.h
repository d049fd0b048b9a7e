// What every start of a loopback server child shares: the model servers, the image servers and
// the benchmark's own servers.
//
// StartClaims: the per-model start-up claims, a set behind a mutex; one caller at a time starts a
// model's server. start_under_claim is the loop around it: the registered server when it answers,
// else the claim (waiting, 250-ms polls, for another caller's start-up to end), the registry
// looked at again once the claim is held, and only then the start.
//
// open_server_log and spawn_logged: the server's output and errors both go to one log file,
// truncated at each start; the child runs in a process group of its own with no standard input.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "child_process/spawn.h"

namespace quillmere::local_runtime {

class StartClaims {
 public:
  // True when the claim was free and is now the caller's.
  bool take(const std::string& id);
  void release(const std::string& id);
  bool held(const std::string& id) const;
  bool any() const;  // some start-up holds a claim

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> ids_;
};

// The port of `warm()` when it gives one; else, under the claim of `id`, `start(deadline)`. A
// caller that waits for another's start-up past `wait` fails with `timed_out`.
using WarmPort = std::function<std::optional<std::uint16_t>()>;
using StartServer = std::function<Result<std::uint16_t>(std::chrono::steady_clock::time_point deadline)>;
Result<std::uint16_t> start_under_claim(StartClaims& claims, const std::string& id, std::chrono::milliseconds wait,
                                        const WarmPort& warm, const StartServer& start, std::string_view timed_out);

// The log file opened twice (output and errors), created private, never through a link.
// Errors: `{open_failed}{reason}`, `{clone_failed}{reason}`.
struct ServerLog {
  child_process::Fd out;
  child_process::Fd err;
};
Result<ServerLog> open_server_log(const std::filesystem::path& path, std::string_view open_failed,
                                  std::string_view clone_failed);

// Starts `program` with `args`, its output in `log`, in a group of its own. Error: the spawn's text.
Result<pid_t> spawn_logged(const std::filesystem::path& program, std::vector<std::string> args, const ServerLog& log);

// The port of the server registered for `id` in `servers` (a map of entries with `pid` and
// `port`, behind `mutex`) when `answers(port)`, probed with the mutex released. One that does not
// answer is removed, but only when it is still the entry probed (one registered meanwhile is
// another caller's fresh server), and handed to `ended` to be stopped.
template <class Map, class Answers, class Ended>
std::optional<std::uint16_t> probe_registered(std::mutex& mutex, Map& servers, std::string_view id, Answers answers,
                                              Ended ended) {
  typename Map::mapped_type seen;
  {
    std::lock_guard lock(mutex);
    auto it = servers.find(id);
    if (it == servers.end()) return std::nullopt;
    seen = it->second;
  }
  if (answers(seen.port)) return seen.port;
  bool removed = false;
  {
    std::lock_guard lock(mutex);
    auto it = servers.find(id);
    if (it != servers.end() && it->second.pid == seen.pid) {
      servers.erase(it);
      removed = true;
    }
  }
  if (removed) ended(seen);
  return std::nullopt;
}

// Polls `ready` every 250 ms until it holds, `exited` says the child ended, the deadline passes
// or `stop` fires (the last two: kTimedOut). `ready` is asked first at each round.
enum class StartWait { kReady, kExited, kTimedOut };
StartWait wait_until_ready(const std::function<bool()>& ready, const std::function<bool()>& exited,
                           std::chrono::steady_clock::time_point deadline, std::stop_token stop = {});

// Whether one of `pid`'s open sockets listens on TCP `port` (IPv4 or IPv6), read from the
// kernel's tables. A health answer on a port proves nothing on its own: a child that could not
// bind its picked port (another program took it between the pick and the bind) exits, and the
// program holding the port answers in its place.
bool listens_on(pid_t pid, std::uint16_t port);

// Whether the child `pid` has ended, collecting it when it has (its id may then name another
// process: never signal it again).
bool collected_exit(pid_t pid);

}  // namespace quillmere::local_runtime
