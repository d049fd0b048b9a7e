/*
 * Puts whole files into the workspace for the agent, with each disk access going through the
 * call's sandbox. Both bodies resolve the path, make missing parent folders with make_parents and
 * then write, but they test the target at different moments: writing accepts an existing file,
 * creating refuses it. Failures return as plain sentences, and the answers carry the path both as
 * given and as resolved.
 */
#include "editor_plugin/write_tools.h"

#include <algorithm>

#include <fmt/format.h>

#include "text_edits/change_diff.h"
#include "utils/utf8.h"

namespace quillmere::editor_plugin {

namespace {

using codec::Value;
namespace fs = std::filesystem;

// Paths are raw bytes while the result must be text, so bytes that are not UTF-8 are replaced.
std::string shown(const fs::path& path) { return utils::utf8_lossy(path.native()); }

// Makes the missing folders above `path`; the ones it made, outermost first.
Result<std::vector<fs::path>> make_parents(const ToolContext& ctx, const fs::path& path) {
  std::vector<fs::path> missing;
  if (!path.has_parent_path() || path.parent_path() == path) return missing;
  // Walks upwards until a folder exists. For /w/a/b/c.txt with only /w present it collects /w/a/b
  // and then /w/a; the reversal below turns that into /w/a, /w/a/b.
  for (fs::path folder = path.parent_path();; folder = folder.parent_path()) {
    auto st = sandbox::stat(ctx.fs(), folder);
    if (!st) return std::unexpected(st.error());
    if (st->exists) break;
    missing.push_back(folder);
    // The parent of a root is the root itself, so without this test the walk could go on for ever.
    if (!folder.has_parent_path() || folder.parent_path() == folder) break;
  }
  if (missing.empty()) return missing;
  // One call for the deepest folder is meant to make the whole chain.
  auto made = sandbox::create_dir(ctx.fs(), path.parent_path());
  if (!made) return std::unexpected(made.error());
  std::reverse(missing.begin(), missing.end());
  return missing;
}

Result<Value> write_file(const ToolContext& ctx) {
  auto rel = get_str(ctx.params, "relative_path");
  if (!rel) return std::unexpected(rel.error());
  auto content = get_str(ctx.params, "content");
  if (!content) return std::unexpected(content.error());
  auto path = ctx.resolve(*rel);
  if (!path) return std::unexpected(path.error());
  auto parents = make_parents(ctx, *path);
  if (!parents) return std::unexpected(parents.error());
  // Must come before the write: the diff and "is_new" below describe the target as it was until
  // then.
  auto st = sandbox::stat(ctx.fs(), *path);
  if (!st) return std::unexpected(st.error());
  // What the file held, for the card's diff; a file that cannot be read shows as replaced whole.
  std::string before;
  // For a new file `before` stays empty, and st->exists tells the diff which case it is.
  if (st->is_file) {
    if (auto old = sandbox::read(ctx.fs(), *path)) before = utils::utf8_lossy(*old);
  }
  auto written = sandbox::write(ctx.fs(), *path, *content);
  if (!written) return std::unexpected(written.error());

  Value::Array created;
  for (const fs::path& folder : *parents) created.push_back(shown(folder));
  Value out = Value::object();
  out.set("created_parents", Value(std::move(created)));
  out.set("diff", text_edits::change_diff_for_card(*rel, before, *content, st->exists));
  out.set("is_new", !st->exists);
  out.set("relative_path", *rel);
  out.set("saved_path", shown(*path));
  out.set("written", true);
  return out;
}

Result<Value> create_file(const ToolContext& ctx) {
  auto rel = get_str(ctx.params, "relative_path");
  if (!rel) return std::unexpected(rel.error());
  auto path = ctx.resolve(*rel);
  if (!path) return std::unexpected(path.error());
  auto st = sandbox::stat(ctx.fs(), *path);
  if (!st) return std::unexpected(st.error());
  // Refused before make_parents, so a refused call leaves no new folders behind.
  if (st->exists) return fail(fmt::format("Already exists: {}", *rel));
  auto parents = make_parents(ctx, *path);
  if (!parents) return std::unexpected(parents.error());
  // Exclusive: a file (or a link) that appeared since the test above is never replaced.
  auto created = sandbox::create_new(ctx.fs(), *path, "");
  if (!created) return std::unexpected(created.error());
  // False means that something took the name after the stat above; the agent gets the same
  // sentence as for the early test.
  if (!*created) return fail(fmt::format("Already exists: {}", *rel));
  Value out = Value::object();
  out.set("created", true);
  out.set("is_new", true);
  out.set("relative_path", *rel);
  out.set("saved_path", shown(*path));
  return out;
}

}  // namespace

void add_write_tools(ToolTable& table) {
  table.add(workspace_write_tool("workspace_write_file", "Create or replace a file's content", "read_write",
                                 ChangeRule{workspace_v1::WorkspaceFileChangeKind::Edit}, &write_file));
  table.add(workspace_write_tool("workspace_create_file", "Create a new empty file", "read_write",
                                 ChangeRule{workspace_v1::WorkspaceFileChangeKind::Create}, &create_file));
}

}  // namespace quillmere::editor_plugin
