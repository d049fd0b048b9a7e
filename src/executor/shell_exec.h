// The confined shell child (`shell-exec --fd N`) and the parent's starters. The helper reads its
// ShellExecHandshake, widens the session whitelist by what a shell needs, confines itself while
// single-threaded, sends its verdict, and only then replaces itself with the shell; it never
// runs anything unconfined. Children start from the allow-listed environment (spawn_child)
// plus the handshake's own pairs, so the program's secrets never reach an agent's command.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "executor/protocol.h"

namespace quillmere::executor::shell_exec {

// The helper stays as the run's keeper: it starts the command in a user and PID namespace of its
// own where the system allows unprivileged ones (the user mapped to itself, so its files stay its
// own), so the command can name no process outside and every process it leaves ends with the
// namespace; where it does not, the command's filter keeps every process in the helper's group.
// The helper mirrors the command's end as its own, and ends the whole run when the program dies
// or when it gets SIGTERM or SIGHUP.
int run_with_stream(int fd);

// Tasks of the user that one run may have at a time inside its namespaces.
inline constexpr unsigned long kRunProcessLimit = 4096;
// Test-only: set (not "0"), the helper runs the command without namespaces, as on a system that
// forbids unprivileged user namespaces.
inline constexpr const char* kTestNoNamespacesVariable = "QUILLMERE_TEST_NO_USER_NAMESPACES";

Whitelist confined_child_whitelist(const Whitelist& base);
std::vector<std::filesystem::path> home_cache_paths();
std::vector<std::filesystem::path> user_runtime_read_paths();
// The toolchain cache root and its standard folders that exist (created when possible).
std::vector<std::filesystem::path> toolchain_rw_paths();
std::optional<std::filesystem::path> managed_git_config_path();

bool under_home(std::string_view path, const std::optional<std::string>& home, std::string_view rel);
// The note for a "permission denied" in a command's output. A refused Unix socket (a denied path
// that is a socket, or a denial line about a socket or a connection, where EPERM counts too)
// gets the note that Unix sockets outside the session are not reachable from the sandbox.
std::optional<std::string> classify_denied_path(std::string_view path, const std::optional<std::string>& home,
                                                const std::optional<std::string>& exempt_root,
                                                const std::optional<std::string>& toolchains_root);
std::optional<std::string> classify_denial_note(std::string_view output, const std::optional<std::string>& home,
                                                const std::optional<std::string>& exempt_root,
                                                const std::optional<std::string>& toolchains_root);

struct ConfinedChild {
  pid_t pid = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  bool sandbox_applied = false;
};

// `sh -c command` confined to the widened whitelist, in its own process group, standard input
// from /dev/null, standard output and error as pipes. The caller reads the pipes and reaps the
// child (reap_child of sandboxer.h).
Result<ConfinedChild> spawn_confined_with_verdict(const std::filesystem::path& exe, const Whitelist& whitelist,
                                                  const std::string& command, const std::optional<std::string>& cwd,
                                                  const std::vector<std::pair<std::string, std::string>>& env);

struct ConfinedPty {
  pid_t pid = -1;
  int reader = -1;
  int writer = -1;
  int resize = -1;
};

// The user's shell on a new pseudo-terminal of the given size, in a session of its own.
Result<ConfinedPty> spawn_confined_pty(const std::filesystem::path& exe, const Whitelist& whitelist,
                                       const std::string& cwd, const std::vector<std::pair<std::string, std::string>>& env,
                                       std::uint16_t cols, std::uint16_t rows);

}  // namespace quillmere::executor::shell_exec
