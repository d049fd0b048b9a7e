#include "editor_plugin/git_tools.h"

#include <fmt/format.h>

#include "git_tools/parse.h"
#include "git_tools/runner.h"
#include "plugins/dispatcher.h"
#include "security/audit.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::editor_plugin {

namespace {

using codec::Value;
namespace fs = std::filesystem;
namespace git = quillmere::git_tools;

enum class Access { Read, Write };

// The repository a call works on: the folder git runs in, its git folder (where `.git` leads)
// and the session's confinement that git runs under.
struct Repo {
  fs::path dir;
  fs::path git_dir;
  git::GitConfinement confinement;
};

// Proves through the session's executor that `path` lies in the session's folders with `access`:
// a stat for reading, and for writing the creation of the (existing) folder, which changes
// nothing but is refused where the session may only read.
Status check_granted(const ToolContext& ctx, const fs::path& path, Access access) {
  auto st = sandbox::stat(ctx.fs(), path);
  if (!st) return fail(st.error());
  if (access == Access::Write && st->is_dir) {
    auto made = sandbox::create_dir(ctx.fs(), path);
    if (!made) return fail(made.error());
  }
  return {};
}

// The text of a small pointer file git reads (through the session's executor); none when there
// is no such file.
Result<std::optional<std::string>> pointer_text(const ToolContext& ctx, const fs::path& path) {
  auto st = sandbox::stat(ctx.fs(), path);
  if (!st) return fail(st.error());
  if (!st->is_file) return std::optional<std::string>();
  auto text = sandbox::read(ctx.fs(), path);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

fs::path pointed(const fs::path& base, std::string_view text) {
  return (base / fs::path(std::string(utils::trim_whitespace(text)))).lexically_normal();
}

// A line of the alternates file as git takes it: one that begins with '"' is a C-style quoted
// path.
std::string alternate_path(std::string_view line) {
  if (!line.starts_with('"')) return std::string(line);
  std::string out;
  for (size_t i = 1; i < line.size() && line[i] != '"'; ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      c = line[++i];
      if (c >= '0' && c <= '7') {
        int value = 0;
        for (int k = 0; k < 3 && i < line.size() && line[i] >= '0' && line[i] <= '7'; ++k, ++i) value = value * 8 + (line[i] - '0');
        --i;
        c = static_cast<char>(value);
      } else {
        static constexpr std::string_view kFrom = "abfnrtv", kTo = "\a\b\f\n\r\t\v";
        if (size_t at = kFrom.find(c); at != std::string_view::npos) c = kTo[at];
      }
    }
    out += c;
  }
  return out;
}

// Every object folder the objects folder borrows from (objects/info/alternates, one a line,
// relative to the objects folder) must be readable in the session: git reads objects there.
Status check_alternates(const ToolContext& ctx, const fs::path& git_dir) {
  const fs::path objects = git_dir / "objects";
  auto text = pointer_text(ctx, objects / "info" / "alternates");
  if (!text) return fail(text.error());
  if (!*text) return {};
  for (std::string_view line : git::output_lines(**text)) {
    line = utils::trim_whitespace(line);
    if (line.empty() || line.starts_with('#')) continue;
    if (Status st = check_granted(ctx, pointed(objects, alternate_path(line)), Access::Read); !st) return st;
  }
  return {};
}

// Where `.git` leads must lie in the session's folders, whatever its form: the folder itself (or
// where a link there leads), the git folder a `.git` file names (a linked work tree or a
// submodule), the common folder a git folder's `commondir` names, and the object folders their
// alternates name. Git reads and writes all of these. Gives the git folder.
Result<fs::path> check_git_pointers(const ToolContext& ctx, const fs::path& root, Access access) {
  const fs::path dot_git = root / ".git";
  auto st = sandbox::stat(ctx.fs(), dot_git);
  if (!st) return fail(st.error());
  if (!st->exists) return dot_git;  // git says itself that there is no repository
  fs::path git_dir = dot_git;
  if (st->is_file) {
    auto text = sandbox::read(ctx.fs(), dot_git);
    if (!text) return fail(text.error());
    std::string_view line = utils::trim_whitespace(*text);
    if (!line.starts_with("gitdir:")) return dot_git;  // git refuses it itself
    git_dir = pointed(root, line.substr(7));
    auto there = sandbox::stat(ctx.fs(), git_dir);
    if (!there) return fail(there.error());
    if (!there->exists) return git_dir;  // git refuses a pointer to nothing itself
  }
  if (Status granted = check_granted(ctx, git_dir, access); !granted) return fail(granted.error());
  if (Status alternates = check_alternates(ctx, git_dir); !alternates) return fail(alternates.error());
  auto common = pointer_text(ctx, git_dir / "commondir");
  if (!common) return fail(common.error());
  if (*common) {
    const fs::path common_dir = pointed(git_dir, **common);
    if (Status granted = check_granted(ctx, common_dir, access); !granted) return fail(granted.error());
    if (Status alternates = check_alternates(ctx, common_dir); !alternates) return fail(alternates.error());
  }
  return git_dir;
}

constexpr std::string_view kNoConfinement =
    "This git tool runs only inside the chat session's sandbox, and this session has none; nothing was done.";

// The confinement of the call's session: its whitelist and the program its confined children
// start from. Git never runs without it.
Result<git::GitConfinement> session_confinement(const ToolContext& ctx) {
  plugins::SessionBindings bindings = plugins::session_bindings();
  if (!bindings.whitelist) return fail(std::string(kNoConfinement));
  std::optional<security::Whitelist> whitelist = bindings.whitelist(ctx.fs().agent_id, ctx.fs().session_id);
  if (!whitelist) return fail(std::string(kNoConfinement));
  fs::path program = bindings.program;
  if (program.empty()) {
    std::error_code ec;
    program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(fmt::format("shell-exec: current_exe unavailable: {}", ec.message()));
  }
  return git::GitConfinement{std::move(*whitelist), std::move(program)};
}

// The repository of the call: the workspace root resolved, an existing folder the session grants,
// whose git folders all lie in the session's folders.
Result<Repo> resolve_git_dir(const ToolContext& ctx, Access access) {
  auto dir = ctx.resolve(".");
  if (!dir) return fail(dir.error());
  auto st = sandbox::stat(ctx.fs(), *dir);
  if (!st) return fail(st.error());
  if (!st->exists || !st->is_dir) return fail(fmt::format("Workspace root is not a directory: {}", dir->string()));
  if (Status granted = check_granted(ctx, *dir, access); !granted) return fail(granted.error());
  auto git_dir = check_git_pointers(ctx, *dir, access);
  if (!git_dir) return fail(git_dir.error());
  auto confinement = session_confinement(ctx);
  if (!confinement) return fail(confinement.error());
  return Repo{*dir, std::move(*git_dir), std::move(*confinement)};
}

Result<std::string> run(const ToolContext& ctx, const Repo& repo, const std::vector<std::string>& args) {
  return git::run_git(repo.dir, args, {.top = repo.dir, .stop = ctx.stop, .confinement = repo.confinement});
}

// Puts git's changes on the session's file-operation record, as the file tools' writes are: one
// write of the git folder (index, objects, references), and one for each work-tree file named.
void audit_writes(const ToolContext& ctx, const Repo& repo, const std::vector<fs::path>& files = {}) {
  executor::ExecutorRegistry& registry = ctx.fs().registry;
  security::SnapshotId snapshot{};
  if (auto entry = registry.lookup_entry(ctx.fs().agent_id, ctx.fs().session_id)) {
    std::lock_guard lock(entry->mutex);
    if (entry->executor) snapshot = entry->executor->snapshot();
  }
  auto record = [&](const fs::path& path) {
    registry.audit_committer().commit(security::FsAuditRecord::allow(ctx.fs().agent_id, ctx.fs().session_id, snapshot,
                                                                     security::FsOpKind::Write,
                                                                     utils::utf8_lossy(path.native())),
                                      true);
  };
  record(repo.git_dir);
  for (const fs::path& file : files) record(file);
}

Value file_list(const std::vector<git::FileStatus>& files) {
  Value::Array out;
  for (const auto& f : files) {
    Value item = Value::object();
    item.set("file", f.file);
    item.set("status", f.status);
    out.push_back(std::move(item));
  }
  return out;
}

Result<Value> git_status(const ToolContext& ctx) {
  auto repo = resolve_git_dir(ctx, Access::Read);
  if (!repo) return fail(repo.error());
  auto out = run(ctx, *repo, {"status", "--porcelain=v1"});
  if (!out) return fail(out.error());
  git::StatusLists lists = git::parse_status_lists(*out);
  Value::Array untracked;
  for (const auto& file : lists.untracked) {
    Value item = Value::object();
    item.set("file", file);
    untracked.push_back(std::move(item));
  }
  Value result = Value::object();
  result.set("staged", file_list(lists.staged));
  result.set("unstaged", file_list(lists.unstaged));
  result.set("untracked", std::move(untracked));
  return result;
}

Result<Value> git_diff(const ToolContext& ctx) {
  auto repo = resolve_git_dir(ctx, Access::Read);
  if (!repo) return fail(repo.error());
  const bool staged = get_opt_bool(ctx.params, "staged").value_or(false);
  const std::vector<std::string> paths = get_string_list(ctx.params, "paths");
  std::vector<std::string> args = {"diff"};
  if (staged) args.push_back("--cached");
  if (!paths.empty()) {
    args.push_back("--");
    args.insert(args.end(), paths.begin(), paths.end());
  }
  auto out = run(ctx, *repo, args);
  if (!out) return fail(out.error());
  Value result = Value::object();
  result.set("diff", std::move(*out));
  result.set("staged", staged);
  return result;
}

Result<Value> git_add(const ToolContext& ctx) {
  auto repo = resolve_git_dir(ctx, Access::Write);
  if (!repo) return fail(repo.error());
  if (!get_opt_array(ctx.params, "paths")) return fail("Missing 'paths' parameter (array of file paths).");
  const std::vector<std::string> paths = get_string_list(ctx.params, "paths");
  if (paths.empty()) return fail("'paths' must not be empty.");
  std::vector<std::string> args = {"add", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  auto out = run(ctx, *repo, args);
  audit_writes(ctx, *repo);
  if (!out) return fail(out.error());
  Value::Array staged(paths.begin(), paths.end());
  Value result = Value::object();
  result.set("staged", std::move(staged));
  return result;
}

Result<Value> git_commit(const ToolContext& ctx) {
  auto repo = resolve_git_dir(ctx, Access::Write);
  if (!repo) return fail(repo.error());
  auto message = get_str(ctx.params, "message");
  if (!message) return fail(message.error());
  const bool amend = get_opt_bool(ctx.params, "amend").value_or(false);
  std::vector<std::string> args = {"commit", "-m", *message};
  if (amend) args.push_back("--amend");
  auto out = run(ctx, *repo, args);
  audit_writes(ctx, *repo);
  if (!out) return fail(out.error());
  auto head = run(ctx, *repo, {"rev-parse", "HEAD"});
  if (!head) return fail(head.error());
  Value result = Value::object();
  result.set("committed", true);
  result.set("hash", std::string(utils::trim_whitespace(*head)));
  result.set("message", std::move(*message));
  result.set("amended", amend);
  return result;
}

Result<Value> git_log(const ToolContext& ctx) {
  auto repo = resolve_git_dir(ctx, Access::Read);
  if (!repo) return fail(repo.error());
  const std::uint64_t count = std::min(get_opt_u64(ctx.params, "max_count").value_or(20), kMaxLogCount);
  const bool oneline = get_opt_bool(ctx.params, "oneline").value_or(false);
  const char* format = oneline ? "%h %s" : "%H|%an|%ad|%s";
  auto out = run(ctx, *repo, {"log", fmt::format("-n{}", count), fmt::format("--format={}", format)});
  if (!out) return fail(out.error());
  Value::Array commits;
  for (std::string_view line : git::output_lines(*out)) {
    if (line.empty()) continue;
    git::CommitRecord record = oneline ? git::parse_oneline_log_line(line) : git::parse_log_line(line);
    Value commit = Value::object();
    commit.set("hash", std::move(record.hash));
    if (!oneline) {
      commit.set("author", std::move(record.author));
      commit.set("date", std::move(record.date));
    }
    commit.set("message", std::move(record.message));
    commits.push_back(std::move(commit));
  }
  Value result = Value::object();
  result.set("count", static_cast<std::uint64_t>(commits.size()));
  result.set("commits", std::move(commits));
  return result;
}

Result<Value> git_branch(const ToolContext& ctx) {
  auto repo = resolve_git_dir(ctx, Access::Read);
  if (!repo) return fail(repo.error());
  Value result = Value::object();
  if (!get_opt_bool(ctx.params, "list").value_or(true)) {
    auto out = run(ctx, *repo, {"branch", "--show-current"});
    if (!out) return fail(out.error());
    result.set("current", std::string(utils::trim_whitespace(*out)));
    result.set("branches", Value::array());
    return result;
  }
  auto out = run(ctx, *repo, {"branch", "--list"});
  if (!out) return fail(out.error());
  git::BranchList list = git::parse_branch_list(*out);
  Value::Array branches;
  for (auto& [name, current] : list.branches) {
    Value branch = Value::object();
    branch.set("name", std::move(name));
    branch.set("current", current);
    branches.push_back(std::move(branch));
  }
  result.set("current", std::move(list.current));
  result.set("branches", std::move(branches));
  return result;
}

Result<Value> git_checkout(const ToolContext& ctx) {
  auto repo = resolve_git_dir(ctx, Access::Write);
  if (!repo) return fail(repo.error());
  auto branch = get_str(ctx.params, "branch");
  if (!branch) return fail(branch.error());
  // Git would read a leading '-' as one of its own options.
  if (branch->starts_with('-')) {
    return fail(tool_error::InvalidInput{"branch", fmt::format("A branch name may not begin with '-': '{}'", *branch)});
  }
  const bool create = get_opt_bool(ctx.params, "create").value_or(false);
  std::vector<std::string> args = {"checkout"};
  if (create) args.push_back("-b");
  args.push_back(*branch);
  // The end-of-options marker makes git take the text as a branch only, never as a file whose
  // changes a checkout would throw away.
  args.push_back("--");
  // The commit before the switch, to name the work-tree files the switch rewrote.
  auto before = run(ctx, *repo, {"rev-parse", "-q", "--verify", "HEAD"});
  auto out = run(ctx, *repo, args);
  std::vector<fs::path> rewritten;
  if (out && before) {
    const std::string from(utils::trim_whitespace(*before));
    if (auto names = run(ctx, *repo, {"diff", "--name-only", "-z", from, "HEAD", "--"})) {
      std::string_view rest = *names;
      while (!rest.empty()) {
        const size_t end = rest.find('\0');
        std::string_view name = rest.substr(0, end);
        if (!name.empty()) rewritten.push_back((repo->dir / fs::path(std::string(name))).lexically_normal());
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
      }
    }
  }
  audit_writes(ctx, *repo, rewritten);
  if (!out) return fail(out.error());
  Value result = Value::object();
  result.set("checked_out", std::move(*branch));
  result.set("created", create);
  return result;
}

ToolEntry git_tool(std::string name, std::string description, bool changes, ToolBody body) {
  return ToolEntry{.info = {std::move(name), std::move(description), ToolCategory::Execute, changes,
                            changes ? "full" : "read_only", true},
                   .category = ToolCategory::Execute,
                   .run = std::move(body)};
}

}  // namespace

void add_git_tools(ToolTable& table) {
  table.add(git_tool("git_status", "Show the working tree status (staged, unstaged, untracked files)", false, &git_status));
  table.add(git_tool("git_diff", "Show git diff (staged or unstaged changes)", false, &git_diff));
  table.add(git_tool("git_add", "Stage files for commit", true, &git_add));
  table.add(git_tool("git_commit", "Create a git commit", true, &git_commit));
  table.add(git_tool("git_log", "Show commit history", false, &git_log));
  table.add(git_tool("git_branch", "List branches or show current branch", false, &git_branch));
  table.add(git_tool("git_checkout", "Checkout or create a branch", true, &git_checkout));
}

}  // namespace quillmere::editor_plugin
