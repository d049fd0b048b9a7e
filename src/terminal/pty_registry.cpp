/*
 * Starts shells on pseudo-terminals, carries bytes both ways and ends their processes. Both spawn
 * functions build a session and hand it to install, which puts it in the registry and starts a
 * reader thread for it; that thread buffers and announces output, writes input the terminal could
 * not take at once, and finally collects the child and erases the session. The registry mutex
 * guards the session map, while each PtyInput has its own mutex, so submitting keys needs no
 * registry lock. Functions that kill a session look at collected under the registry mutex first,
 * because a reaped pid can be reused.
 */
#include "terminal/pty_registry.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "app/event_catalog.h"
#include "app/lanes.h"
#include "app/process_group_reaper.h"
#include "dev_server_registry/dev_server_registry.h"
#include "editor_settings/editor_settings.h"
#include "executor/shell_exec.h"
#include "git_identity/managed_config.h"
#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "shell/runs.h"
#include "toolchain_env/toolchain_env.h"
#include "utils/log.h"
#include "utils/utf8.h"

namespace quillmere::terminal {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quillmere_engine::terminal";

// Never deleted, so the destruction of statics at exit cannot take the group from under a reader
// that is still running.
app::ThreadGroup& reader_threads() {
  static app::ThreadGroup* group = new app::ThreadGroup("pty-read");
  return *group;
}

struct PtyOutput {
  static constexpr std::string_view kFamily = "pty-output-{id}";
  std::uint32_t session;
  std::string text;
  std::string id() const { return std::to_string(session); }
  nlohmann::json payload() const { return text; }
};

// exit_code is null when a signal ended the shell or its status could not be collected.
struct PtyExit {
  static constexpr std::string_view kFamily = "pty-exit-{id}";
  std::uint32_t session;
  std::optional<int> exit_code;
  std::string id() const { return std::to_string(session); }
  nlohmann::json payload() const {
    return {{"exit_code", exit_code ? nlohmann::json(*exit_code) : nlohmann::json(nullptr)}};
  }
};

std::string os_error() { return std::strerror(errno); }

int dup_cloexec(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

// What a reader thread knows of its session besides the registry.
struct Pump {
  std::shared_ptr<PtyRegistry> state;
  app::AppHandlePtr app;
  std::uint32_t id = 0;
  pid_t pid = -1;
  bool agent = false;
  std::optional<std::string> cwd;  // an agent shell's, copied at spawn
  std::string command;             // an agent shell's spawn command
  std::shared_ptr<PtyInput> input;
};

// Reads the terminal's output and, while input waits, writes it as the terminal takes it.
void pump_output(Pump p, child_process::Fd reader, std::stop_token stop) {
  char buf[4096];
  while (!stop.stop_requested()) {
    // POLLOUT is watched only while input is queued: a terminal with room is writable all the
    // time, and poll would return at once in an endless spin. Entries with descriptor -1 are
    // ignored by poll and keep revents at 0.
    const bool waiting = p.input && p.input->waiting();
    pollfd pf[3] = {{reader.get(), POLLIN, 0},
                    {p.input ? p.input->wake_fd() : -1, POLLIN, 0},
                    {waiting ? p.input->fd() : -1, POLLOUT, 0}};
    // The 200 ms limit is what lets an idle reader notice a stop request.
    int ready = ::poll(pf, 3, 200);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) continue;
    if (pf[1].revents != 0) p.input->clear_wake();
    if (pf[2].revents != 0) p.input->drain();
    if (pf[0].revents == 0) continue;
    ssize_t n = ::read(reader.get(), buf, sizeof buf);
    // EAGAIN can occur because a user terminal's reader and its input are copies of one
    // descriptor, and PtyInput::over makes their shared description nonblocking.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // a terminal whose last slave closed reads EIO
    const std::string_view bytes(buf, static_cast<std::size_t>(n));
    push_pty_buffer(*p.state, p.id, bytes);
    std::string text = utils::utf8_lossy(bytes);
    if (p.app) app::emit_event(*p.app, PtyOutput{p.id, text});
    if (auto url = dev_server_registry::scan_dev_server_url(text)) {
      if (p.agent) {
        dev_server_registry::register_dev_server({p.id, *url, p.cwd, p.command, "agent"});
      } else {
        dev_server_registry::register_dev_server({p.id, *url, std::nullopt, "interactive shell", "user"});
      }
    }
  }
  // Nobody drains the queue from here on; closing makes later submits fail instead of piling up
  // bytes.
  if (p.input) p.input->close();
  {
    std::lock_guard lock(p.state->mutex);
    // Set under the lock before waitpid frees the pid: code that checks and signals while holding
    // the lock sees either a child not yet reaped or this flag, and so does not hit a number the
    // system has given to another process.
    if (auto it = p.state->sessions.find(p.id); it != p.state->sessions.end()) it->second->collected = true;
  }
  std::optional<int> code;
  int status = 0;
  pid_t r;
  do {
    // At the program's exit the reaper has ended the group already; never wait on a live child then.
    r = ::waitpid(p.pid, &status, stop.stop_requested() ? WNOHANG : 0);
  } while (r < 0 && errno == EINTR);
  if (r == p.pid && WIFEXITED(status)) code = WEXITSTATUS(status);
  if (p.app) app::emit_event(*p.app, PtyExit{p.id, code});
  {
    std::lock_guard lock(p.state->mutex);
    p.state->sessions.erase(p.id);
  }
  dev_server_registry::unregister_dev_server(p.id);
}

PtySession* find(PtyRegistry& state, std::uint32_t id) {
  auto it = state.sessions.find(id);
  return it == state.sessions.end() ? nullptr : it->second.get();
}

std::string not_found(std::uint32_t id) { return fmt::format("PTY session {} not found", id); }

// Inserts the session and starts its reader (under the registry lock, so the first chunk lands
// after the insert), then types the first line. The child is killed when no reader can start
// (the program is exiting) or its input side cannot be had.
Result<std::uint32_t> install(const std::shared_ptr<PtyRegistry>& state, std::unique_ptr<PtySession> session,
                              child_process::Fd reader, Pump pump, const std::string& first_line) {
  const pid_t pid = pump.pid;
  auto input = PtyInput::over(session->writer.get());
  if (!input) {
    ::kill(-pid, SIGKILL);
    child_process::reap(pid);
    return fail(fmt::format("Failed to get PTY writer: {}", input.error()));
  }
  // Session and reader share one PtyInput, so what a command queues is what the reader drains.
  session->input = *input;
  pump.input = *input;
  std::uint32_t id = 0;
  {
    std::lock_guard lock(state->mutex);
    id = state->next_id++;
    pump.id = id;
    pump.state = state;
    state->sessions[id] = std::move(session);
    auto owned = std::make_shared<child_process::Fd>(std::move(reader));
    if (!reader_threads().spawn([pump = std::move(pump), owned](std::stop_token stop) mutable {
          pump_output(std::move(pump), std::move(*owned), stop);
        })) {
      state->sessions.erase(id);
      ::kill(-pid, SIGKILL);
      child_process::reap(pid);
      return fail("Failed to spawn shell: the program is exiting");
    }
  }
  // Typed like a person's input, so the shell itself goes on after the command. A failed submit is
  // ignored, and the id is returned all the same.
  if (!first_line.empty()) (void)(*input)->submit(first_line + "\n");
  return id;
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !utils::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

// The input works on its own copy of the descriptor, so it stays usable to a holder after the
// session and its writer are destroyed. Nonblocking mode keeps a submit from hanging on a program
// that reads nothing.
Result<std::shared_ptr<PtyInput>> PtyInput::over(int fd) {
  child_process::Fd own(dup_cloexec(fd));
  if (!own) return fail(os_error());
  const int flags = ::fcntl(own.get(), F_GETFL);
  if (flags < 0 || ::fcntl(own.get(), F_SETFL, flags | O_NONBLOCK) != 0) return fail(os_error());
  child_process::Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return fail(os_error());
  return std::shared_ptr<PtyInput>(new PtyInput(std::move(own), std::move(wake)));
}

// The caller holds mutex_. queue_ from sent_ onward is what the terminal has still to take; the
// loop writes until that is empty or the terminal is full, and the rest waits for POLLOUT in the
// reader.
Status PtyInput::write_waiting() {
  while (sent_ < queue_.size()) {
    const ssize_t n = ::write(fd_.get(), queue_.data() + sent_, queue_.size() - sent_);
    if (n > 0) {
      sent_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) break;
    // Other errors are final: the text is kept, so each later submit fails with it.
    failure_ = os_error();
    queue_.clear();
    sent_ = 0;
    return fail(*failure_);
  }
  if (sent_ == queue_.size()) {
    queue_.clear();
    sent_ = 0;
  } else if (sent_ >= (1u << 20) && sent_ * 2 >= queue_.size()) {
    // Erasing shifts the remainder, so it waits for 1 MiB written and at least half the queue: 1
    // MiB of 3 stays, 1.5 of 3 is cut. No erase then moves more bytes than were written.
    queue_.erase(0, sent_);  // what was written goes once it is most of the queue
    sent_ = 0;
  }
  return {};
}

Status PtyInput::submit(std::string_view data) {
  std::lock_guard lock(mutex_);
  if (closed_) return fail("the terminal has ended");
  if (failure_) return fail(*failure_);
  if (data.empty()) return {};
  const std::size_t queued = queue_.size() - sent_;
  // Compares with the room left and not with a sum, so a huge size cannot overflow, and min keeps
  // the subtraction from going below zero. Data that does not fit is refused whole, never in part.
  if (data.size() > kMaxQueuedInput - std::min(queued, kMaxQueuedInput))
    return fail(fmt::format("the terminal has not taken the {} bytes sent to it before (the program in it reads no "
                            "input now); nothing of these {} bytes was sent",
                            queued, data.size()));
  queue_.append(data);
  if (Status st = write_waiting(); !st) return st;
  // Without the wake-up the reader, asleep in a poll that does not watch for POLLOUT, would see
  // the queue only after its timeout.
  if (sent_ < queue_.size()) {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }
  return {};
}

void PtyInput::drain() {
  std::lock_guard lock(mutex_);
  if (!closed_ && !failure_) (void)write_waiting();
}

bool PtyInput::waiting() const {
  std::lock_guard lock(mutex_);
  return !closed_ && sent_ < queue_.size();
}

// Reading an eventfd resets its counter; left set, it would make every poll return at once.
void PtyInput::clear_wake() const {
  std::uint64_t count = 0;
  (void)!::read(wake_.get(), &count, sizeof count);
}

void PtyInput::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  std::string().swap(queue_);
  sent_ = 0;
}

// The caller holds the registry mutex. The returned shared pointer may be used after releasing it,
// even if the session is erased meanwhile.
Result<std::shared_ptr<PtyInput>> session_input(PtySession& locked) {
  if (!locked.input) {
    auto made = PtyInput::over(locked.writer.get());
    if (!made) return fail(made.error());
    locked.input = std::move(*made);
  }
  return locked.input;
}

std::shared_ptr<PtyRegistry> new_pty_state() { return std::make_shared<PtyRegistry>(); }

std::shared_ptr<PtyRegistry> process_pty_state() {
  static auto* state = new std::shared_ptr<PtyRegistry>(new_pty_state());
  return *state;
}

Result<std::uint32_t> spawn_pty_session(const std::shared_ptr<PtyRegistry>& state, app::AppHandlePtr app,
                                        const std::optional<std::string>& cwd, std::uint16_t cols,
                                        std::uint16_t rows, const std::optional<std::string>& initial_command) {
  child_process::SpawnSpec spawn_request;
  spawn_request.program = env_text("SHELL").value_or("/bin/bash");
  spawn_request.environment = child_process::EnvironmentBase::Inherited;  // the user's own shell
  // What the user makes in their own terminal gets their usual modes, not the program's private ones.
  spawn_request.file_mode_mask = child_process::user_file_mode_mask();
  // This assignment replaces the whole list, so it has to come before the git entries are
  // appended.
  if (!std::getenv("TERM")) spawn_request.extra_environment = {"TERM=xterm-256color", "COLORTERM=truecolor"};
  // git in the terminal authors as the identity the user made active (the managed configuration).
  for (const auto& [k, v] : git_identity::git_env()) spawn_request.extra_environment.push_back(k + "=" + v);
  spawn_request.terminal = child_process::TerminalSize{rows, cols};
  if (cwd) {
    // A relative folder is taken below the data folder when there is one. A path that is no
    // directory is dropped without an error, and the home folder steps in below.
    fs::path dir = *cwd;
    if (!cwd->starts_with('/'))
      if (auto data = layout::DataDir::find()) dir = *data / *cwd;
    std::error_code ec;
    if (fs::is_directory(dir, ec)) spawn_request.working_dir = dir;
  }
  // Without a folder to open in, the user's terminal opens in their home, as a terminal of the
  // desktop does, not in whatever folder the program was started from.
  if (!spawn_request.working_dir) {
    std::error_code ec;
    if (auto home = env_text("HOME"); home && home->starts_with('/') && fs::is_directory(*home, ec))
      spawn_request.working_dir = fs::path(*home);
  }
  // No terminal opens while the cache janitor removes folders.
  shell::Admission admission = shell::runs().admit();
  auto child = child_process::spawn(spawn_request);
  if (!child) return fail(fmt::format("Failed to spawn shell: {}", child.error()));
  auto session = std::make_unique<PtySession>();
  session->writer = child_process::Fd(dup_cloexec(child->link.get()));
  if (!session->writer) {
    ::kill(-child->pid, SIGKILL);
    child_process::reap(child->pid);
    return fail(fmt::format("Failed to get PTY writer: {}", os_error()));
  }
  child_process::Fd reader(dup_cloexec(child->link.get()));
  if (!reader) {
    ::kill(-child->pid, SIGKILL);
    child_process::reap(child->pid);
    return fail(fmt::format("Failed to get PTY reader: {}", os_error()));
  }
  // Moved only after both copies were made from it. A session that has a master is resized through
  // it, and kill_pty_session asks it for the foreground group.
  session->master = std::move(child->link);
  session->started_at = std::chrono::steady_clock::now();
  session->pid = static_cast<std::uint32_t>(child->pid);
  session->cols = cols;
  session->rows = rows;
  return install(state, std::move(session), std::move(reader), Pump{.app = std::move(app), .pid = child->pid},
                 initial_command.value_or(""));
}

Result<std::uint32_t> spawn_confined_pty_session(const std::shared_ptr<PtyRegistry>& state, app::AppHandlePtr app,
                                                 const fs::path& program, const security::Whitelist& whitelist,
                                                 const std::string& agent_id, const std::string& command,
                                                 const std::string& cwd, std::uint16_t cols, std::uint16_t rows,
                                                 const std::string& session_id) {
  std::vector<std::pair<std::string, std::string>> env;
  // The prompt text ends in "$ ", which detect_prompt recognises once trimmed, so reads can tell
  // when this shell is idle.
  env.emplace_back("PS1", build_sandbox_ps1(read_active_theme_accent()));
  if (auto git = executor::shell_exec::managed_git_config_path())
    env.emplace_back("GIT_CONFIG_GLOBAL", utils::utf8_lossy(git->native()));
  for (auto& pair : toolchain_env::toolchain_env()) env.push_back(std::move(pair));

  // Held until the function returns, so it covers both the spawn and the registration.
  shell::Admission admission = shell::runs().admit();
  auto pty = executor::shell_exec::spawn_confined_pty(program, whitelist, cwd, env, cols, rows);
  if (!pty) return fail(pty.error());
  auto session = std::make_unique<PtySession>();
  session->writer = child_process::Fd(pty->writer);
  session->resize_handle = child_process::Fd(pty->resize);
  session->owner_agent = agent_id;
  session->session_id = session_id;
  session->spawn_command = command;
  session->current_command = command;
  session->cwd = cwd;
  session->started_at = std::chrono::steady_clock::now();
  session->pid = static_cast<std::uint32_t>(pty->pid);
  session->cols = cols;
  session->rows = rows;
  return install(state, std::move(session), child_process::Fd(pty->reader),
                 Pump{.app = std::move(app), .pid = pty->pid, .agent = true, .cwd = cwd, .command = command},
                 command);
}

void push_pty_buffer(PtyRegistry& state, std::uint32_t id, std::string_view bytes) {
  std::lock_guard lock(state.mutex);
  PtySession* s = find(state, id);
  // The session may have been erased by kill_pty_session while its reader still drains the last
  // output.
  if (!s) return;
  s->output.append(bytes);
  // Grows with every byte and is not reduced by the trimming below, so cursors stay comparable.
  s->total_bytes += bytes.size();
  s->quiet_reported = false;
  s->echo_pending = false;
  // Cutting back to kRingBytes only past twice that size spreads the cost of the shift over at
  // least kRingBytes of new data.
  if (s->output.size() > 2 * kRingBytes) s->output.erase(0, s->output.size() - kRingBytes);
}

void kill_pty_session(PtyRegistry& locked, std::uint32_t id) {
  auto it = locked.sessions.find(id);
  if (it == locked.sessions.end()) return;
  // Gone from the map at once, but kept alive to the end of this function, since the master is
  // still asked for the foreground group. The reader collects the child later.
  std::unique_ptr<PtySession> s = std::move(it->second);
  locked.sessions.erase(it);
  if (s->collected || s->pid <= 1) return;
  // The foreground job of a user terminal runs in a group of its own, and so do the shell's
  // background jobs: the whole terminal session goes, so nothing is left behind on a terminal
  // nobody reads.
  if (s->master) {
    // With the shell in group 500 and an editor running in group 612, this yields 612, which the
    // signal to group 500 would not reach.
    const pid_t fg = ::tcgetpgrp(s->master.get());
    if (fg > 0) ::kill(-fg, SIGKILL);
  }
  ::kill(-static_cast<pid_t>(s->pid), SIGKILL);
  kill_terminal_session(static_cast<pid_t>(s->pid));
}

std::size_t kill_session_shells(PtyRegistry& state, const std::string& agent, const std::string& session_id) {
  std::lock_guard lock(state.mutex);
  std::size_t killed = 0;
  // Entries are left in the map for their readers to erase, which also keeps this iteration valid;
  // killed counts the shells signalled.
  for (const auto& [id, s] : state.sessions) {
    if (s->is_user_terminal() || s->owner_agent != agent || s->session_id != session_id) continue;
    if (s->collected || s->pid <= 1) continue;
    ::kill(-static_cast<pid_t>(s->pid), SIGKILL);
    kill_terminal_session(static_cast<pid_t>(s->pid));
    ++killed;
  }
  return killed;
}

void kill_all_pty_sessions_at_exit(PtyRegistry& state) {
  // Gathered under the lock but ended after its release, because readers need the lock to finish
  // while the reaper works.
  std::vector<pid_t> groups;
  {
    std::lock_guard lock(state.mutex);
    for (const auto& [id, s] : state.sessions)
      if (s->pid > 1 && !s->collected) groups.push_back(static_cast<pid_t>(s->pid));
  }
  if (groups.empty()) return;
  utils::log_info(kTarget, "[SPEC_510-B] exit reaper: killing {} PTY session group(s): [{}]", groups.size(),
                  fmt::join(groups, ", "));
  app::reap_process_groups(groups, app::ReapTiming{.grace = std::chrono::milliseconds(1000),
                                                   .poll = std::chrono::milliseconds(50)});
}

void kill_terminal_session(pid_t sid) {
  if (sid <= 1) return;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    Result<std::string> stat = fsio::read_file(entry.path() / "stat");
    if (!stat) continue;
    // The name in parentheses may itself hold spaces and ')': in "612 (a) b) S 500 612 500" the
    // last ')' is the true end, and the fields after it give session 500.
    auto close = stat->rfind(')');
    if (close == std::string::npos) continue;
    // After the ')': state, ppid, pgrp, session.
    std::istringstream fields(stat->substr(close + 1));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0;
    if (!(fields >> state >> ppid >> pgrp >> session)) continue;
    if (session == sid) ::kill(std::stoi(name), SIGKILL);
  }
}

void stop_pty_readers() { reader_threads().stop(); }

std::size_t pty_session_count() {
  auto state = process_pty_state();
  std::lock_guard lock(state->mutex);
  return state->sessions.size();
}

Status pty_write(PtyRegistry& state, std::uint32_t id, std::string_view data) {
  std::shared_ptr<PtyInput> input;
  {
    std::lock_guard lock(state.mutex);
    PtySession* s = find(state, id);
    if (!s) return fail(not_found(id));
    auto in = session_input(*s);
    if (!in) return fail(fmt::format("Write error: {}", in.error()));
    input = std::move(*in);
  }
  if (Status st = input->submit(data); !st) return fail(fmt::format("Write error: {}", st.error()));
  return {};
}

Status pty_resize(PtyRegistry& state, std::uint32_t id, std::uint16_t cols, std::uint16_t rows) {
  std::lock_guard lock(state.mutex);
  PtySession* s = find(state, id);
  if (!s) return fail(not_found(id));
  // A confined shell has no master here, only its resize handle.
  const int fd = s->master ? s->master.get() : s->resize_handle.get();
  if (fd < 0) return fail(fmt::format("PTY session {} has no resize surface", id));
  // winsize wants rows before columns, the reverse of this function's parameters; the zeros are
  // the pixel sizes.
  winsize ws{rows, cols, 0, 0};
  if (::ioctl(fd, TIOCSWINSZ, &ws) != 0) return fail(fmt::format("Resize error: {}", os_error()));
  return {};
}

void pty_kill(PtyRegistry& state, std::uint32_t id) {
  std::lock_guard lock(state.mutex);
  kill_pty_session(state, id);
}

Result<std::string> pty_buffered_output(PtyRegistry& state, std::uint32_t id) {
  std::lock_guard lock(state.mutex);
  PtySession* s = find(state, id);
  if (!s) return fail(not_found(id));
  return utils::utf8_lossy(s->ring());
}

// A name not matched here falls to 208.
int theme_accent_256(std::string_view theme) {
  if (theme == "saffron") return 105;
  if (theme == "saffron-night") return 147;
  return 208;
}

int read_active_theme_accent() { return theme_accent_256(editor_settings::active_theme().value_or("")); }

// \[ and \] mark bytes without width, so bash counts the prompt's length right when it wraps
// lines. With accent 208 the colour part reads \e[38;5;208m, and \w becomes the current folder.
std::string build_sandbox_ps1(int accent) {
  return fmt::format("\\[\\e[38;5;{}m\\][sandbox]\\[\\e[0m\\] \\w $ ", accent);
}

}  // namespace quillmere::terminal
