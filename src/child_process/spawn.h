// Starting one child process: its standard streams (pipes, /dev/null or the program's own), an
// optional socket pair or pseudo-terminal, its environment, and a process group of its own, so
// that the child and everything it starts are stopped together.
//
// Every descriptor the program opens here is close-on-exec, and the child closes every descriptor
// above 2 other than the ones it is given before it runs the program, so no descriptor of the
// program (a log file, a socket, the other end of another child's pipe) leaks into a child. After
// the fork the child makes only async-signal-safe calls; a failure to run the program reaches the
// caller as an error, not as a child that exits 127.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quillmere::child_process {

// An owned descriptor, closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset();

 private:
  int fd_ = -1;
};

// Where a standard stream of the child goes.
enum class Stdio {
  Null,     // /dev/null
  Inherit,  // the program's own descriptor
  Pipe,     // a pipe whose other end the parent holds
  Given,    // a descriptor of the caller's (SpawnSpec::given_in/out/err), which it keeps
};

enum class Grouping {
  OwnGroup,    // the leader of a new process group, so that it is stopped with all it starts
  OwnSession,  // the leader of a new session (and group): for programs that must outlive this one,
               // such as a file's default application
  Parent,      // stays in the program's group: for a child that makes its own session later
};

enum class EnvironmentBase {
  AllowListed,  // the allow-listed variables of the program's environment (environment.h)
  Inherited,    // the program's whole environment: only for programs of the user's desktop
  Empty,
};

struct TerminalSize {
  unsigned short rows = 24;
  unsigned short cols = 80;
};

struct SpawnSpec {
  // A path, or a name without '/' looked up on the program's PATH before the fork.
  std::string program;
  // argv[1..]; argv[0] is `program`.
  std::vector<std::string> args;
  EnvironmentBase environment = EnvironmentBase::AllowListed;
  // "NAME=value" entries set on top of the base.
  std::vector<std::string> extra_environment;
  std::optional<std::filesystem::path> working_dir;

  Stdio in = Stdio::Pipe;
  Stdio out = Stdio::Pipe;
  Stdio err = Stdio::Pipe;
  int given_in = -1;
  int given_out = -1;
  int given_err = -1;
  // A socket pair whose child end is this descriptor number (3 or above) in the child.
  std::optional<int> socket_fd;
  // The child's standard streams are a new pseudo-terminal of this size instead (in, out and err
  // are then ignored); the child leads a new session with the terminal as its controlling one.
  std::optional<TerminalSize> terminal;
  // Without a terminal (which always makes a new session).
  Grouping grouping = Grouping::OwnGroup;
  // The child's file-mode creation mask; none keeps the program's own.
  std::optional<mode_t> file_mode_mask;
};

// The started child. Parent ends are close-on-exec; each is empty when not asked for.
struct Spawned {
  pid_t pid = -1;  // also its process group's id (unless it stays in the program's group)
  Fd in;           // write end of its standard input
  Fd out;          // read end of its standard output
  Fd err;          // read end of its standard error
  Fd link;         // the socket pair's parent end, or the terminal's master side
};

Result<Spawned> spawn(const SpawnSpec& spawn_request);

// The file-mode creation mask the program started with, before it made its own files private:
// the modes the user's other programs give new files. Children that write into the user's own
// folders for them (the executor and the confined shell) get it in place of the program's mask.
// None until the entry records it.
void record_user_file_mode_mask(mode_t mask);
std::optional<mode_t> user_file_mode_mask();

// The program `name` resolves to (a name without '/' on PATH, as execvp would look); an error
// names the program when none is found.
Result<std::string> resolve_program(const std::string& name);

// Writes all of `bytes` to a pipe, socket or terminal, waiting while it is full. A reader that has
// gone gives an error (never SIGPIPE, which would end the program).
Status write_all(int fd, std::string_view bytes);

// Sets the terminal's size (the child gets SIGWINCH).
Status set_terminal_size(int master_fd, TerminalSize size);

// Stops a child's process group: SIGTERM to the group, up to `grace` for every member to end,
// then SIGKILL to the group. The leader is reaped at the end (its exit status is returned: the raw
// wait status, or nothing when someone else collected it); while it is unreaped its id cannot name
// another process's group, so the signals never reach a stranger.
std::optional<int> stop_group(pid_t pgid, std::chrono::milliseconds grace);

// Blocks until the leader `pid` has ended and collects it; the raw wait status, or nothing when
// someone else collected it.
std::optional<int> reap(pid_t pid);

}  // namespace quillmere::child_process
