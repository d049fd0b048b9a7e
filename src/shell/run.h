// One agent command run to completion: `sh -c <command>` in a process group of its own,
// unconfined or confined through the program's shell child, entered in the run table and the
// runs ledger while it runs, waited for under its time budget and a stop by the user, and
// answered with a JSON record written for the agent.
//
// When the run ends (its shell exited, its budget ran out, the user stopped it, its binding was
// revoked) its whole process group is killed before the leader is collected, so nothing the
// command left behind in its group keeps running untracked. A confined command cannot leave that
// end: its processes live in a PID namespace that ends with the run, or cannot leave the group
// (shell_exec.h). Only an unconfined command's processes that left the group escape, and the
// drain after the end waits for their pipes at most 500 ms.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "child_process/spawn.h"
#include "security/whitelist.h"
#include "shell/params.h"
#include "shell/runs.h"

namespace quillmere::shell {

// The confined shell: the session's whitelist and the program whose shell-exec mode confines
// the command (the program itself; tests name the built program).
struct Confinement {
  security::Whitelist whitelist;
  std::filesystem::path program;
  // The chat session whose binding the whitelist is: its runs end when the binding does.
  std::string session_id;
};

// The confinement for a session's whitelist with this very program; fails with
// "shell-exec: current_exe unavailable: {e}".
Result<Confinement> confined_by(security::Whitelist whitelist);

// Output of a running command as it arrives: (stream name "stdout" or "stderr", text chunk).
// Called on the run's reader threads, until the run's result is built.
using OutputObserver = std::function<void(std::string_view stream, std::string_view chunk)>;

struct RunSession {
  std::string run_id;
  nlohmann::json launch_record;  // {run_id, status, command, cwd, timeout_s, sandbox_applied, sandbox_note}
  std::shared_ptr<OutputObserver> on_output;  // absent after the launch; set before the wait
  std::optional<std::string> sandbox_note;
  std::optional<std::string> workspace_root;
  std::shared_ptr<RunHandle> handle;
  child_process::Fd out;
  child_process::Fd err;
  std::optional<std::uint64_t> head_lines;
  std::optional<std::uint64_t> tail_lines;
  bool sandbox_applied = false;
};

// Launches the command; nothing is registered when it fails. `confinement` none runs it with the
// user's permissions (the allow-listed environment plus the request's entries).
Result<RunSession> start_run(RunRequest request, const std::string& agent,
                             const std::optional<Confinement>& confinement);

// Blocks until the run has ended and been drained; the result record (keys in byte order).
Result<nlohmann::json> run_to_completion(RunSession run);

// The text divided into lines (a line ends at LF or CRLF; a final line ending is optional): the
// first head_lines, the last tail_lines, or both joined by two line feeds; unchanged with neither.
std::string slice_output_lines(std::string_view text, std::optional<std::uint64_t> head_lines,
                               std::optional<std::uint64_t> tail_lines);

// Stops and joins the run's reader threads (the program's exit, after the runs were reaped).
void stop_run_readers();

inline constexpr std::size_t kKeptOutputBytes = 524288;

}  // namespace quillmere::shell
