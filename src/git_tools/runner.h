// Running the `git` program for the editor tools and the status snapshot, so that nothing a
// repository holds can make code run with the program's rights.
//
// A confined agent may write anything inside a folder it was granted, the repository's .git
// folder included: hooks, `core.fsmonitor`, diff drivers, text conversions and clean/smudge
// filters in .git/config. Git itself runs unconfined, so every run here:
//   - starts from the allow-listed environment (no GIT_DIR, GIT_CONFIG_PARAMETERS or other git
//     variable of the program's own), with GIT_CONFIG_NOSYSTEM=1 and GIT_EDITOR=true, and with
//     GIT_CEILING_DIRECTORIES at the parent of the folder git may use, so that git never looks
//     for a repository above it;
//   - reads standard input from /dev/null and never starts a pager;
//   - turns off hooks, the file-system monitor, the ext:: transport and commit signing on the
//     command line, and, for every filter driver its configuration names (any scope), the
//     driver's clean, smudge and process commands;
//   - gives `diff` and `log` --no-ext-diff and --no-textconv.
// The user's own configuration (~/.gitconfig: name, e-mail, date format) is still read.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.h"

namespace quillmere::git_tools {

// One finished git run: decoded standard output and error (invalid UTF-8 replaced), and the exit
// code (none when a signal ended it).
struct GitOutput {
  std::string out;
  std::string err;
  std::optional<int> code;
};

struct GitRunOptions {
  // The highest folder git may take as the repository's work tree; `dir` itself when empty.
  std::filesystem::path top;
  // Ends the run's process group; the run then fails with "git run stopped".
  std::stop_token stop;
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
