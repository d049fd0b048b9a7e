/*
 * Carries a loopback server child from request to ready: one caller per id wins a claim, and its
 * start callback opens the log, spawns the child into it and polls until the child answers, ends
 * or runs out of time. start_under_claim decides who starts and leaves the start itself to the
 * callback. listens_on and collected_exit ask the kernel about a child, to tell its answers from
 * another program's and to learn that it has ended. The claim set is the only shared state, locked
 * for one set operation at a time.
 */
#include "local_runtime/server_start.h"

#include <fcntl.h>
#include <sys/wait.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace quillmere::local_runtime {

namespace {
constexpr auto kPoll = std::chrono::milliseconds(250);
}  // namespace

bool StartClaims::take(const std::string& id) {
  std::lock_guard lock(mutex_);
  // Testing and claiming are one step under the lock, so of two callers arriving together exactly
  // one gets true.
  return ids_.insert(id).second;
}

void StartClaims::release(const std::string& id) {
  std::lock_guard lock(mutex_);
  ids_.erase(id);
}

bool StartClaims::held(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return ids_.contains(id);
}

bool StartClaims::any() const {
  std::lock_guard lock(mutex_);
  return !ids_.empty();
}

Result<std::uint16_t> start_under_claim(StartClaims& claims, const std::string& id, std::chrono::milliseconds wait,
                                        const WarmPort& warm, const StartServer& start, std::string_view timed_out) {
  if (auto port = warm()) return *port;
  // Waiting and starting share one budget: with a wait of 300 s, a caller that spent 100 s on
  // another's start-up leaves start() 200 s.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!claims.take(id)) {
    if (auto port = warm()) return *port;
    if (!claims.held(id)) continue;  // the other start-up ended: try for the claim again
    if (std::chrono::steady_clock::now() >= deadline) return fail(std::string(timed_out));
    std::this_thread::sleep_for(kPoll);
  }
  // Gives the claim back on every way out, an exception included; a claim left behind would make
  // later callers for this id wait until they time out.
  struct Release {
    StartClaims& claims;
    const std::string& id;
    ~Release() { claims.release(id); }
  } release{claims, id};
  // Another caller's server may have come up between the warm check and the claim.
  if (auto port = warm()) return *port;
  return start(deadline);
}

Result<ServerLog> open_server_log(const std::filesystem::path& path, std::string_view open_failed,
                                  std::string_view clone_failed) {
  ServerLog log;
  log.out = child_process::Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!log.out) return fail(std::string(open_failed) + std::strerror(errno));
  // A duplicate shares the file offset with the first descriptor, so output and errors follow each
  // other in the file instead of overwriting; a second open would start at offset 0. The 3 keeps
  // the new descriptor off the standard numbers 0 to 2.
  log.err = child_process::Fd(::fcntl(log.out.get(), F_DUPFD_CLOEXEC, 3));
  if (!log.err) return fail(std::string(clone_failed) + std::strerror(errno));
  return log;
}

Result<pid_t> spawn_logged(const std::filesystem::path& program, std::vector<std::string> args, const ServerLog& log) {
  child_process::SpawnSpec child;
  child.program = program.string();
  child.args = std::move(args);
  child.in = child_process::Stdio::Null;
  child.out = child_process::Stdio::Given;
  child.err = child_process::Stdio::Given;
  // Only the numbers are passed on: the log keeps ownership and must stay open until spawn
  // returns.
  child.given_out = log.out.get();
  child.given_err = log.err.get();
  child.grouping = child_process::Grouping::OwnGroup;
  auto spawned = child_process::spawn(child);
  if (!spawned) return fail(spawned.error());
  return spawned->pid;
}

StartWait wait_until_ready(const std::function<bool()>& ready, const std::function<bool()>& exited,
                           std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  // At least one round runs even when the deadline has already passed, so a server that is ready
  // by then still counts.
  for (;;) {
    if (ready()) return StartWait::kReady;
    if (exited()) return StartWait::kExited;
    if (std::chrono::steady_clock::now() >= deadline || stop.stop_requested()) return StartWait::kTimedOut;
    std::this_thread::sleep_for(kPoll);
  }
}

namespace {

// The inodes of the sockets listening on `port` in one of the kernel's TCP tables: lines of
// "sl local rem st queues timer retrnsmt uid timeout inode", addresses as HEX_ADDRESS:HEX_PORT and
// state 0A for listening.
void listening_inodes(const char* table, std::uint16_t port, std::set<std::string>& out) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
    if (state != "0A") continue;
    const auto colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    // The port is the hex text after the last colon: "0100007F:1F90" gives 1F90, which is 8080.
    // Text that is not hex to its very end is skipped.
    unsigned value = 0;
    const char* first = local.data() + colon + 1;
    const char* last = local.data() + local.size();
    auto [end, ec] = std::from_chars(first, last, value, 16);
    if (ec == std::errc() && end == last && value == port) out.insert(inode);
  }
}

}  // namespace

bool listens_on(pid_t pid, std::uint16_t port) {
  std::set<std::string> inodes;
  listening_inodes("/proc/net/tcp", port, inodes);
  listening_inodes("/proc/net/tcp6", port, inodes);
  if (inodes.empty()) return false;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(std::filesystem::path("/proc") / std::to_string(pid) / "fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    const std::string target = std::filesystem::read_symlink(it->path(), link_ec).string();
    if (link_ec || !target.starts_with("socket:[") || !target.ends_with(']')) continue;
    // "socket:[12345]" has 14 characters: 8 go to the prefix and 1 to the bracket, which leaves
    // the 5 of the inode, 12345.
    if (inodes.contains(target.substr(8, target.size() - 9))) return true;
  }
  return false;
}

bool collected_exit(pid_t pid) {
  int status = 0;
  const pid_t r = ::waitpid(pid, &status, WNOHANG);
  // An error counts as ended too: waitpid fails when the child was already collected, and polling
  // on would never see it end.
  return r == pid || r < 0;
}

}  // namespace quillmere::local_runtime
