// The PTY state: every interactive pseudo-terminal session of the process, user terminals (the
// user's own shell, opened by the page) and agent shells (a bash confined to the bound
// workspace). Each session has a reader thread that keeps the last 64 KiB of output, streams it
// to the page (pty-output-<id>), registers the dev servers the output announces, and removes the
// session, after pty-exit-<id>, when the terminal ends.
//
// One mutex guards the map and every session in it. A session's process group is signalled only
// while its leader is uncollected: the reader marks the session before it collects the leader,
// so a kill never reaches a process that reuses the pid.
//
// Input never waits under that mutex: a write hands its bytes to the session's PtyInput, which
// writes what the terminal takes at once and queues the rest for the reader thread. The reader
// must stay free to drain the shell's output (its echo), or a long paste would fill the
// terminal both ways and stop every terminal behind the mutex.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "base/result.h"
#include "child_process/spawn.h"
#include "security/whitelist.h"

namespace quillmere::terminal {

inline constexpr std::size_t kRingBytes = 65536;
// How much input may wait for a terminal that reads none (a paste into a busy program); a write
// beyond it is refused whole.
inline constexpr std::size_t kMaxQueuedInput = 64u << 20;

// The input side of one terminal, shared by its session and its reader thread, behind a mutex
// of its own. A write never waits: the bytes the terminal takes at once are written, the rest
// is queued after what already waits, in order, and the reader thread writes it as the terminal
// drains (wake_fd() tells it that something waits).
class PtyInput {
 public:
  // Over a copy of `fd`, the terminal's input side, which is made non-blocking (a terminal's
  // descriptors share that mode: their readers must take EAGAIN).
  static Result<std::shared_ptr<PtyInput>> over(int fd);

  // Queues `data` after what waits and writes as much as the terminal takes now. Fails when the
  // session has ended, an earlier write failed, or more than kMaxQueuedInput would wait.
  Status submit(std::string_view data);
  // Writes what waits as far as the terminal takes it now (the reader thread, when its input
  // side is writable); a terminal that refuses it drops what waits.
  void drain();
  bool waiting() const;
  int fd() const { return fd_.get(); }
  int wake_fd() const { return wake_.get(); }
  void clear_wake() const;
  // The session ended: what waits is dropped and later writes fail.
  void close();

 private:
  PtyInput(child_process::Fd fd, child_process::Fd wake) : fd_(std::move(fd)), wake_(std::move(wake)) {}
  Status write_waiting();  // under mutex_

  mutable std::mutex mutex_;
  child_process::Fd fd_;
  child_process::Fd wake_;
  std::string queue_;
  std::size_t sent_ = 0;  // bytes of queue_ written already
  std::optional<std::string> failure_;
  bool closed_ = false;
};

struct PtySession {
  PtySession() = default;
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;
  // The session leaves the registry: its queued input goes with it.
  ~PtySession() {
    if (input) input->close();
  }

  child_process::Fd writer;
  // Every write goes through it (see session_input); made from `writer` at the spawn.
  std::shared_ptr<PtyInput> input;
  // Output received, raw; the ring is its last 64 KiB (see ring()). Older bytes are dropped once
  // twice that much has piled up, so a busy terminal moves its bytes about once per 64 KiB read
  // instead of once per chunk.
  std::string output;
  std::string owner_agent;    // "" for a user terminal
  std::string session_id;     // an agent shell's bound chat session
  std::string spawn_command;  // "" for a user terminal
  std::mutex command_mutex;
  std::string current_command;  // under command_mutex: the command line last sent with a newline
  std::optional<std::string> cwd;  // an agent shell's folder
  child_process::Fd resize_handle;  // an agent shell's terminal master
  child_process::Fd master;         // a user terminal's master
  std::chrono::steady_clock::time_point started_at;
  std::atomic<std::uint64_t> total_bytes{0};
  std::atomic<std::uint64_t> read_cursor{0};
  std::uint32_t pid = 0;  // also its process group's id
  std::uint16_t cols = 80, rows = 24;
  std::atomic<bool> prompt_seen{false};
  std::atomic<bool> quiet_reported{false};
  std::atomic<bool> echo_pending{false};
  bool collected = false;  // the reader is collecting the leader: no more signals

  bool is_user_terminal() const { return static_cast<bool>(master); }
  // The last 64 KiB received (all of it when less).
  std::string_view ring() const {
    std::string_view all(output);
    return all.size() > kRingBytes ? all.substr(all.size() - kRingBytes) : all;
  }
};

struct PtyRegistry {
  std::mutex mutex;
  std::map<std::uint32_t, std::unique_ptr<PtySession>> sessions;
  std::uint32_t next_id = 1;
};

// The process's PTY state (also the managed state the commands receive).
std::shared_ptr<PtyRegistry> process_pty_state();
std::shared_ptr<PtyRegistry> new_pty_state();

// A user terminal: $SHELL (else /bin/bash) on a new terminal of cols x rows, in `cwd` when that is
// a folder (a relative one under the data directory), else in $HOME, with an optional first command line.
Result<std::uint32_t> spawn_pty_session(const std::shared_ptr<PtyRegistry>& state, app::AppHandlePtr app,
                                        const std::optional<std::string>& cwd, std::uint16_t cols,
                                        std::uint16_t rows, const std::optional<std::string>& initial_command = {});

// An agent shell: the confined shell child on a terminal, with the sandbox prompt and the git and
// toolchain environment; `command` is typed into it first.
Result<std::uint32_t> spawn_confined_pty_session(const std::shared_ptr<PtyRegistry>& state, app::AppHandlePtr app,
                                                 const std::filesystem::path& program,
                                                 const security::Whitelist& whitelist, const std::string& agent_id,
                                                 const std::string& command, const std::string& cwd,
                                                 std::uint16_t cols, std::uint16_t rows,
                                                 const std::string& session_id = {});

// Kills the process group of every shell of the agent's bound session (the binding ended); the
// sessions go when their readers see the end. The number killed.
std::size_t kill_session_shells(PtyRegistry& state, const std::string& agent, const std::string& session_id);

// The session's input side (the registry is locked by the caller), made over its writer when it
// has none yet.
Result<std::shared_ptr<PtyInput>> session_input(PtySession& locked);

// Stores a chunk in the session's ring (dropped for an unknown id).
void push_pty_buffer(PtyRegistry& state, std::uint32_t id, std::string_view bytes);

// Removes the session (the registry is locked by the caller) and kills its process group and,
// for a user terminal, the terminal's foreground group.
void kill_pty_session(PtyRegistry& locked, std::uint32_t id);

// The exit reaper: SIGTERM to every session's group, up to 1 s while any lives, then SIGKILL.
void kill_all_pty_sessions_at_exit(PtyRegistry& state);
// SIGKILL to every process of the terminal session `sid` (a shell's background jobs run in
// groups of their own and would keep the terminal open). A session id stays taken while any
// member lives, so it names no stranger.
void kill_terminal_session(pid_t sid);
// Stops and joins the reader threads (after the reaper).
void stop_pty_readers();
// How many sessions are open (the cache janitor leaves the caches alone while any is).
std::size_t pty_session_count();

// The UI terminal commands.
Status pty_write(PtyRegistry& state, std::uint32_t id, std::string_view data);
Status pty_resize(PtyRegistry& state, std::uint32_t id, std::uint16_t cols, std::uint16_t rows);
void pty_kill(PtyRegistry& state, std::uint32_t id);
Result<std::string> pty_buffered_output(PtyRegistry& state, std::uint32_t id);

// The agent prompt: "[sandbox]" in the accent of the active editor theme.
int theme_accent_256(std::string_view theme);
int read_active_theme_accent();
std::string build_sandbox_ps1(int accent);

}  // namespace quillmere::terminal
