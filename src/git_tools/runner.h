// Running the `git` program for the editor tools and the status snapshot, so that nothing a
// repository holds can make code run with the program's rights.
//
// A confined agent may write anything inside a folder it was granted, the repository's .git
// folder included: hooks, `core.fsmonitor`, diff drivers, text conversions and clean/smudge
// filters in .git/config, in a submodule's own configuration as well. Two walls stand against
// that:
//   - a run given a confinement (the agent tools) starts git inside the session's confined shell
//     child (executor/shell_exec.h), so whatever git starts has the session's rights only;
//   - every run turns the repository's commands off, whether confined or not (the status
//     snapshot has no session and runs unconfined):
//       - it starts from the allow-listed environment (no GIT_DIR, GIT_CONFIG_PARAMETERS or other
//         git variable of the program's own), with GIT_CONFIG_NOSYSTEM=1, GIT_EDITOR=true, no
//         transport allowed (GIT_ALLOW_PROTOCOL names none, so no fetch, lazy or not, starts a
//         transport or its configured commands), and GIT_CEILING_DIRECTORIES at the parent of
//         the folder git may use, so that git never looks for a repository above it;
//       - the repository found there is pinned: GIT_DIR is its `.git` and GIT_WORK_TREE its
//         folder, so `core.worktree` cannot move the work tree elsewhere;
//       - standard input is /dev/null and no pager starts;
//       - hooks, the file-system monitor, commit and tag signing, signature display, credential
//         helpers and automatic maintenance are off on the command line, and so are the clean,
//         smudge and process commands of every filter driver the configuration names (any
//         scope);
//       - git never enters a submodule or a nested repository (submodule.recurse off, status
//         and diff with --ignore-submodules=dirty and --submodule=short, checkout quiet), so no
//         git runs inside one with that repository's own configuration; `add`, which looks
//         inside every tracked submodule its paths reach whatever it is told, runs with the
//         filter drivers of every repository the index records as a gitlink (nested ones too)
//         turned off as well;
//       - `diff` and `log` get --no-ext-diff and --no-textconv.
// The global configuration is the program's managed one (GIT_CONFIG_GLOBAL) once it has been
// written, so commits carry the identity the user made active; before that it is the user's own
// (~/.gitconfig and ~/.config/git: name, e-mail, date format). Either is granted to a confined run
// for reading.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.h"
#include "security/whitelist.h"

namespace quillmere::git_tools {

// One finished git run: decoded standard output and error (invalid UTF-8 replaced), and the exit
// code (none when a signal ended it).
struct GitOutput {
  std::string out;
  std::string err;
  std::optional<int> code;
};

// Where a run is confined: the session's whitelist and the program whose shell-exec mode
// confines the child (the program itself; tests name the built program or its level wrapper).
struct GitConfinement {
  security::Whitelist whitelist;
  std::filesystem::path program;
};

struct GitRunOptions {
  // The highest folder git may take as the repository's work tree; `dir` itself when empty.
  std::filesystem::path top;
  // Ends the run's process group; the run then fails with "git run stopped".
  std::stop_token stop;
  // None: git runs with the program's rights (commands of the repository still off). A confined
  // run that cannot be confined fails with the confined child's error and never runs unconfined.
  std::optional<GitConfinement> confinement;
};

// Runs git in `dir` with `args` (the subcommand first) and waits for its end. Fails only when git
// cannot be started: "Failed to execute git: {error}. Is git installed?".
Result<GitOutput> run_git_output(const std::filesystem::path& dir, const std::vector<std::string>& args,
                                 const GitRunOptions& options = {});

// One run of a batch.
struct GitJob {
  std::filesystem::path dir;
  std::vector<std::string> args;
  std::filesystem::path top;  // as GitRunOptions::top
  std::optional<GitConfinement> confinement;  // as GitRunOptions::confinement
};

// Runs the jobs side by side (at most `parallel` git processes at once) and gives their results
// in the order of `jobs`; `stop` ends them all.
std::vector<Result<GitOutput>> run_git_batch(const std::vector<GitJob>& jobs, std::stop_token stop = {},
                                             size_t parallel = 8);

// Standard output on exit 0; otherwise "git {subcommand} failed (exit {code}): {trimmed stderr}",
// the code -1 when a signal ended git and the subcommand "?" when `args` is empty.
Result<std::string> run_git(const std::filesystem::path& dir, const std::vector<std::string>& args,
                            const GitRunOptions& options = {});

}  // namespace quillmere::git_tools
