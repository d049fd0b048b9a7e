#include "editor_plugin/git_tools.h"

#include <fmt/format.h>

#include "git_tools/parse.h"
#include "git_tools/runner.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::editor_plugin {

namespace {

using codec::Value;
namespace fs = std::filesystem;
namespace git = quillmere::git_tools;

enum class Access { Read, Write };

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

// A `.git` file (a linked work tree or a submodule) points at the repository's git folder, and a
// linked work tree's git folder at the common one: both must lie in the session's folders too,
// since git writes there.
Status check_git_pointer(const ToolContext& ctx, const fs::path& root, Access access) {
  auto dot_git = sandbox::stat(ctx.fs(), root / ".git");
  if (!dot_git) return fail(dot_git.error());
  if (!dot_git->is_file) return {};
  auto text = sandbox::read(ctx.fs(), root / ".git");
  if (!text) return fail(text.error());
  std::string_view line = utils::trim_whitespace(*text);
  if (!line.starts_with("gitdir:")) return {};
  const fs::path target = (root / fs::path(std::string(utils::trim_whitespace(line.substr(7))))).lexically_normal();
  auto there = sandbox::stat(ctx.fs(), target);
  if (!there) return fail(there.error());
  if (!there->exists) return {};  // git refuses a pointer to nothing itself
  if (Status st = check_granted(ctx, target, access); !st) return st;
  auto common = sandbox::stat(ctx.fs(), target / "commondir");
  if (!common || !common->is_file) return {};
  auto common_text = sandbox::read(ctx.fs(), target / "commondir");
  if (!common_text) return fail(common_text.error());
  const fs::path common_dir =
      (target / fs::path(std::string(utils::trim_whitespace(*common_text)))).lexically_normal();
  return check_granted(ctx, common_dir, access);
}

// The folder git runs in: the workspace root resolved, an existing folder the session grants.
Result<fs::path> resolve_git_dir(const ToolContext& ctx, Access access) {
  auto dir = ctx.resolve(".");
  if (!dir) return fail(dir.error());
  auto st = sandbox::stat(ctx.fs(), *dir);
  if (!st) return fail(st.error());
  if (!st->exists || !st->is_dir) return fail(fmt::format("Workspace root is not a directory: {}", dir->string()));
  if (Status granted = check_granted(ctx, *dir, access); !granted) return fail(granted.error());
  if (Status pointer = check_git_pointer(ctx, *dir, access); !pointer) return fail(pointer.error());
  return *dir;
}

Result<std::string> run(const ToolContext& ctx, const fs::path& dir, const std::vector<std::string>& args) {
  return git::run_git(dir, args, {.top = dir, .stop = ctx.stop});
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
  auto dir = resolve_git_dir(ctx, Access::Read);
  if (!dir) return fail(dir.error());
  auto out = run(ctx, *dir, {"status", "--porcelain=v1"});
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
  auto dir = resolve_git_dir(ctx, Access::Read);
  if (!dir) return fail(dir.error());
  const bool staged = get_opt_bool(ctx.params, "staged").value_or(false);
  const std::vector<std::string> paths = get_string_list(ctx.params, "paths");
  std::vector<std::string> args = {"diff"};
  if (staged) args.push_back("--cached");
  if (!paths.empty()) {
    args.push_back("--");
    args.insert(args.end(), paths.begin(), paths.end());
  }
  auto out = run(ctx, *dir, args);
  if (!out) return fail(out.error());
  Value result = Value::object();
  result.set("diff", std::move(*out));
  result.set("staged", staged);
  return result;
}

Result<Value> git_add(const ToolContext& ctx) {
  auto dir = resolve_git_dir(ctx, Access::Write);
  if (!dir) return fail(dir.error());
  if (!get_opt_array(ctx.params, "paths")) return fail("Missing 'paths' parameter (array of file paths).");
  const std::vector<std::string> paths = get_string_list(ctx.params, "paths");
  if (paths.empty()) return fail("'paths' must not be empty.");
  std::vector<std::string> args = {"add", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  if (auto out = run(ctx, *dir, args); !out) return fail(out.error());
  Value::Array staged(paths.begin(), paths.end());
  Value result = Value::object();
  result.set("staged", std::move(staged));
  return result;
}

Result<Value> git_commit(const ToolContext& ctx) {
  auto dir = resolve_git_dir(ctx, Access::Write);
  if (!dir) return fail(dir.error());
  auto message = get_str(ctx.params, "message");
  if (!message) return fail(message.error());
  const bool amend = get_opt_bool(ctx.params, "amend").value_or(false);
  std::vector<std::string> args = {"commit", "-m", *message};
  if (amend) args.push_back("--amend");
  if (auto out = run(ctx, *dir, args); !out) return fail(out.error());
  auto head = run(ctx, *dir, {"rev-parse", "HEAD"});
  if (!head) return fail(head.error());
  Value result = Value::object();
  result.set("committed", true);
  result.set("hash", std::string(utils::trim_whitespace(*head)));
  result.set("message", std::move(*message));
  result.set("amended", amend);
  return result;
}

Result<Value> git_log(const ToolContext& ctx) {
  auto dir = resolve_git_dir(ctx, Access::Read);
  if (!dir) return fail(dir.error());
  const std::uint64_t count = std::min(get_opt_u64(ctx.params, "max_count").value_or(20), kMaxLogCount);
  const bool oneline = get_opt_bool(ctx.params, "oneline").value_or(false);
  const char* format = oneline ? "%h %s" : "%H|%an|%ad|%s";
  auto out = run(ctx, *dir, {"log", fmt::format("-n{}", count), fmt::format("--format={}", format)});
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
  auto dir = resolve_git_dir(ctx, Access::Read);
  if (!dir) return fail(dir.error());
  Value result = Value::object();
  if (!get_opt_bool(ctx.params, "list").value_or(true)) {
    auto out = run(ctx, *dir, {"branch", "--show-current"});
    if (!out) return fail(out.error());
    result.set("current", std::string(utils::trim_whitespace(*out)));
    result.set("branches", Value::array());
    return result;
  }
  auto out = run(ctx, *dir, {"branch", "--list"});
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
  auto dir = resolve_git_dir(ctx, Access::Write);
  if (!dir) return fail(dir.error());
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
  if (auto out = run(ctx, *dir, args); !out) return fail(out.error());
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
