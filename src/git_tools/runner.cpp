#include "git_tools/runner.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "child_process/spawn.h"
#include "executor/shell_exec.h"
#include "git_identity/managed_config.h"
#include "utils/path_probe.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::git_tools {

namespace fs = std::filesystem;

namespace {

// Subcommands that may hash work-tree files or write them (and so run a filter driver).
bool touches_work_tree(std::string_view subcommand) {
  return subcommand == "status" || subcommand == "add" || subcommand == "diff" || subcommand == "commit" ||
         subcommand == "checkout";
}

// What git is told before the subcommand: every command the configuration may name turned off.
// Values given with -c outrank every configuration file, and git hands them on to any git it
// starts itself.
const std::vector<std::string> kCommandsOff = {
    "--no-pager",
    "-c", "core.hooksPath=/dev/null",
    "-c", "core.fsmonitor=false",
    "-c", "protocol.ext.allow=never",
    "-c", "commit.gpgSign=false",
    "-c", "tag.gpgSign=false",
    "-c", "log.showSignature=false",
    "-c", "credential.helper=",
    "-c", "gc.auto=0",
    "-c", "maintenance.auto=false",
    // No git of a submodule's own (with that repository's configuration) is ever started.
    "-c", "submodule.recurse=false",
    "-c", "diff.ignoreSubmodules=dirty",
    "-c", "diff.submodule=short",
    "-c", "status.submoduleSummary=false"};

// The options a subcommand gets right after its name. The command-line form of the submodule
// setting outranks a submodule's own `ignore` entry, which the configuration form does not.
std::vector<std::string> subcommand_options(std::string_view subcommand) {
  if (subcommand == "status") return {"--ignore-submodules=dirty"};
  if (subcommand == "diff") return {"--no-ext-diff", "--no-textconv", "--ignore-submodules=dirty", "--submodule=short"};
  if (subcommand == "log") return {"--no-ext-diff", "--no-textconv"};
  // A checkout's report of local changes would look inside each submodule.
  if (subcommand == "checkout") return {"-q", "--no-recurse-submodules"};
  return {};
}

std::vector<std::string> command_line(const std::vector<std::string>& args, const std::vector<std::string>& drivers) {
  std::vector<std::string> line = kCommandsOff;
  for (const std::string& driver : drivers) {
    for (std::string_view key : {"clean", "smudge", "process"}) {
      line.push_back("-c");
      line.push_back(fmt::format("filter.{}.{}=", driver, key));
    }
    line.push_back("-c");
    line.push_back(fmt::format("filter.{}.required=false", driver));
  }
  for (size_t i = 0; i < args.size(); ++i) {
    line.push_back(args[i]);
    if (i == 0) {
      for (std::string& option : subcommand_options(args[0])) line.push_back(std::move(option));
    }
  }
  return line;
}

// The folder holding the repository git will use: `dir` or the nearest folder above it, up to
// `top`, that has a `.git` entry (a folder, a file or a link); none when there is none.
std::optional<fs::path> repository_folder(const fs::path& dir, const fs::path& top) {
  for (fs::path at = dir;; at = at.parent_path()) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(at / ".git", ec))) return at;
    if (at == top || !at.has_parent_path() || at.parent_path() == at) return std::nullopt;
  }
}

std::vector<std::string> git_environment(const fs::path& dir, const fs::path& given_top) {
  const fs::path top = given_top.empty() ? dir : given_top;
  std::vector<std::string> extra = {"GIT_EDITOR=true", "GIT_CONFIG_NOSYSTEM=1", "GIT_TERMINAL_PROMPT=0",
                                    "GIT_ALLOW_PROTOCOL=none"};
  if (top.has_parent_path() && top.parent_path() != top) {
    extra.push_back("GIT_CEILING_DIRECTORIES=" + top.parent_path().string());
  }
  // The managed configuration stands in for the user's global one, so commits carry the identity
  // the user made active. The command-line settings above still outrank everything it could say.
  // Only once the file exists: a path the confined child may not read would stop git.
  if (auto managed = git_identity::managed_git_config_path(); managed && utils::exists_following_links(*managed))
    for (const auto& [name, value] : git_identity::git_env()) extra.push_back(name + "=" + value);
  // Pinned, the repository's own `core.worktree` cannot send git to another folder.
  if (auto repo = repository_folder(dir, top)) {
    extra.push_back("GIT_DIR=" + (*repo / ".git").string());
    extra.push_back("GIT_WORK_TREE=" + repo->string());
  }
  return extra;
}

std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// The session's whitelist with the user's own git configuration readable, as git reads it.
security::Whitelist confined_whitelist(security::Whitelist whitelist) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return whitelist;
  for (const fs::path& config : {fs::path(home) / ".gitconfig", fs::path(home) / ".config" / "git"}) {
    std::error_code ec;
    if (fs::exists(config, ec)) whitelist = std::move(whitelist).with(config, security::AccessMode::Read);
  }
  return whitelist;
}

struct Line {
  fs::path dir;
  std::vector<std::string> argv;
  fs::path top;
  const std::optional<GitConfinement>* confinement = nullptr;
};

// A started child and what it has written so far.
struct Running {
  size_t index = 0;
  child_process::Spawned child;
  std::string out;
  std::string err;
  bool out_open = true;
  bool err_open = true;
};

// git inside the session's confined shell child: `exec git ...`, so the child is git itself.
Result<child_process::Spawned> start_confined(const Line& line, const GitConfinement& confinement) {
  std::string command = "exec git";
  for (const std::string& arg : line.argv) command += " " + shell_quoted(arg);
  std::vector<std::pair<std::string, std::string>> env;
  for (const std::string& pair : git_environment(line.dir, line.top)) {
    const size_t eq = pair.find('=');
    env.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
  }
  auto child = executor::shell_exec::spawn_confined_with_verdict(
      confinement.program, confined_whitelist(confinement.whitelist), command, line.dir.string(), env);
  if (!child) return fail(child.error());
  child_process::Spawned spawned;
  spawned.pid = child->pid;
  spawned.out = child_process::Fd(child->stdout_fd);
  spawned.err = child_process::Fd(child->stderr_fd);
  return spawned;
}

Result<child_process::Spawned> start(const Line& line) {
  if (line.confinement && *line.confinement) return start_confined(line, **line.confinement);
  child_process::SpawnSpec request;
  request.program = "git";
  request.args = line.argv;
  request.environment = child_process::EnvironmentBase::AllowListed;
  request.extra_environment = git_environment(line.dir, line.top);
  request.working_dir = line.dir;
  request.in = child_process::Stdio::Null;
  request.out = child_process::Stdio::Pipe;
  request.err = child_process::Stdio::Pipe;
  auto child = child_process::spawn(request);
  if (!child) return fail(fmt::format("Failed to execute git: {}. Is git installed?", child.error()));
  return child;
}

GitOutput finish(Running& run) {
  std::optional<int> status = child_process::reap(run.child.pid);
  GitOutput result{utils::utf8_lossy(run.out), utils::utf8_lossy(run.err), std::nullopt};
  if (status && WIFEXITED(*status)) result.code = WEXITSTATUS(*status);
  return result;
}

// Runs the lines, at most `parallel` at once, reading every child's pipes to their end (so no git
// blocks on a full pipe) before collecting it. The stop token ends every running group.
std::vector<Result<GitOutput>> run_lines(const std::vector<Line>& lines, std::stop_token stop, size_t parallel) {
  std::vector<Result<GitOutput>> results(lines.size(), fail(std::string("git run stopped")));
  std::vector<Running> running;
  size_t next = 0;
  char buffer[65536];
  if (parallel == 0) parallel = 1;
  while (next < lines.size() || !running.empty()) {
    if (stop.stop_requested()) break;
    while (next < lines.size() && running.size() < parallel) {
      auto child = start(lines[next]);
      if (!child) {
        results[next] = fail(child.error());
      } else {
        running.push_back(Running{next, std::move(*child), {}, {}, true, true});
      }
      ++next;
    }
    if (running.empty()) continue;
    std::vector<struct pollfd> fds;
    std::vector<std::pair<size_t, bool>> owners;  // (running index, is standard error)
    for (size_t i = 0; i < running.size(); ++i) {
      if (running[i].out_open) {
        fds.push_back({running[i].child.out.get(), POLLIN, 0});
        owners.emplace_back(i, false);
      }
      if (running[i].err_open) {
        fds.push_back({running[i].child.err.get(), POLLIN, 0});
        owners.emplace_back(i, true);
      }
    }
    int ready = ::poll(fds.data(), fds.size(), 200);
    if (ready < 0 && errno != EINTR) break;
    for (size_t f = 0; ready > 0 && f < fds.size(); ++f) {
      if (fds[f].revents == 0) continue;
      Running& run = running[owners[f].first];
      const bool is_err = owners[f].second;
      ssize_t n = ::read(fds[f].fd, buffer, sizeof buffer);
      if (n > 0) {
        (is_err ? run.err : run.out).append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        (is_err ? run.err_open : run.out_open) = false;
      }
    }
    for (size_t i = running.size(); i-- > 0;) {
      if (running[i].out_open || running[i].err_open) continue;
      results[running[i].index] = finish(running[i]);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  for (Running& run : running) child_process::stop_group(run.child.pid, std::chrono::milliseconds(500));
  return results;
}

std::vector<std::string> filter_drivers_in(std::string_view listing) {
  std::set<std::string> names;
  while (!listing.empty()) {
    size_t end = listing.find('\0');
    std::string_view name = listing.substr(0, end);
    listing = end == std::string_view::npos ? std::string_view{} : listing.substr(end + 1);
    // filter.<driver>.<key>: the section and the key are lower case, the driver as written (it
    // may hold dots).
    if (!name.starts_with("filter.")) continue;
    std::string_view tail = name.substr(7);
    size_t last = tail.rfind('.');
    if (last == std::string_view::npos || last == 0) continue;
    names.emplace(tail.substr(0, last));
  }
  return {names.begin(), names.end()};
}

const std::vector<std::string> kConfigListing = {"config", "--list", "--name-only", "-z"};
const std::vector<std::string> kIndexListing = {"ls-files", "--stage", "-z", "--full-name"};

// The repositories below `repo` that its index records as gitlinks and that are there: each
// entry of the listing is "<mode> <object> <stage>\t<path>", NUL-terminated.
std::vector<fs::path> gitlinks_in(std::string_view listing, const fs::path& repo) {
  std::vector<fs::path> found;
  while (!listing.empty()) {
    size_t end = listing.find('\0');
    std::string_view entry = listing.substr(0, end);
    listing = end == std::string_view::npos ? std::string_view{} : listing.substr(end + 1);
    const size_t tab = entry.find('\t');
    if (!entry.starts_with("160000 ") || tab == std::string_view::npos) continue;
    const fs::path inner = repo / fs::path(std::string(entry.substr(tab + 1)));
    std::error_code ec;
    if (fs::exists(fs::symlink_status(inner / ".git", ec))) found.push_back(inner);
  }
  return found;
}

// The deepest nesting and the most inner repositories whose drivers are looked for.
constexpr size_t kInnerDepth = 8;
constexpr size_t kInnerCap = 256;

// `git add` compares each tracked submodule its paths reach by running git inside it, with that
// repository's own configuration, whatever its options say; values given with -c reach that git
// too. So for an add the filter drivers of every repository recorded as a gitlink, nested ones
// included, are added to those turned off.
void add_inner_drivers(const GitJob& job, std::vector<std::string>& drivers, std::stop_token stop, size_t parallel) {
  auto repo = repository_folder(job.dir, job.top.empty() ? job.dir : job.top);
  if (!repo) return;
  std::set<std::string> names(drivers.begin(), drivers.end());
  std::set<fs::path> seen = {*repo};
  std::vector<fs::path> level = {*repo};
  for (size_t depth = 0; depth < kInnerDepth && !level.empty(); ++depth) {
    std::vector<Line> indexes;
    for (const fs::path& at : level) indexes.push_back(Line{at, command_line(kIndexListing, {}), at, &job.confinement});
    auto listed = run_lines(indexes, stop, parallel);
    std::vector<fs::path> next;
    for (size_t k = 0; k < level.size(); ++k) {
      if (!listed[k] || listed[k]->code != 0) continue;
      for (fs::path& inner : gitlinks_in(listed[k]->out, level[k])) {
        if (seen.size() < kInnerCap && seen.insert(inner).second) next.push_back(std::move(inner));
      }
    }
    std::vector<Line> configs;
    for (const fs::path& at : next) configs.push_back(Line{at, command_line(kConfigListing, {}), at, &job.confinement});
    auto found = run_lines(configs, stop, parallel);
    for (const auto& config : found) {
      if (!config || config->code != 0) continue;
      for (std::string& name : filter_drivers_in(config->out)) names.insert(std::move(name));
    }
    level = std::move(next);
  }
  drivers.assign(names.begin(), names.end());
}

}  // namespace

std::vector<Result<GitOutput>> run_git_batch(const std::vector<GitJob>& jobs, std::stop_token stop, size_t parallel) {
  // First the configuration of each job that may reach a filter driver, then the jobs themselves
  // with those drivers turned off.
  std::vector<Line> listings;
  std::vector<size_t> listed;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (jobs[i].args.empty() || !touches_work_tree(jobs[i].args[0])) continue;
    listings.push_back(Line{jobs[i].dir, command_line(kConfigListing, {}), jobs[i].top, &jobs[i].confinement});
    listed.push_back(i);
  }
  std::vector<std::vector<std::string>> drivers(jobs.size());
  if (!listings.empty()) {
    auto found = run_lines(listings, stop, parallel);
    for (size_t k = 0; k < listed.size(); ++k) {
      if (found[k] && found[k]->code == 0) drivers[listed[k]] = filter_drivers_in(found[k]->out);
    }
  }
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (!jobs[i].args.empty() && jobs[i].args[0] == "add") add_inner_drivers(jobs[i], drivers[i], stop, parallel);
  }
  std::vector<Line> lines;
  lines.reserve(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    lines.push_back(Line{jobs[i].dir, command_line(jobs[i].args, drivers[i]), jobs[i].top, &jobs[i].confinement});
  }
  return run_lines(lines, stop, parallel);
}

Result<GitOutput> run_git_output(const fs::path& dir, const std::vector<std::string>& args,
                                 const GitRunOptions& options) {
  auto results = run_git_batch({GitJob{dir, args, options.top, options.confinement}}, options.stop, 1);
  return std::move(results[0]);
}

Result<std::string> run_git(const fs::path& dir, const std::vector<std::string>& args, const GitRunOptions& options) {
  auto run = run_git_output(dir, args, options);
  if (!run) return fail(run.error());
  if (run->code == 0) return std::move(run->out);
  return fail(fmt::format("git {} failed (exit {}): {}", args.empty() ? std::string("?") : args[0],
                          run->code.value_or(-1), utils::trim_whitespace(run->err)));
}

}  // namespace quillmere::git_tools
