/*
 * Each tool body here resolves its path parameters, checks the entries through the sandbox calls,
 * makes its change through the same calls and returns an object that repeats the paths as the call
 * gave them. The first step that fails ends the call with its error, and folders or copies made
 * before it stay in place. Links are the exception to the sandbox route: they are asked about
 * directly in this process. Moving and copying share the helpers for making parents and copying a
 * file's bytes. The last function puts the bodies in the tool table with the change rules that
 * files_changed reads later.
 */
#include "editor_plugin/file_tools.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "layout/canonical_path.h"
#include "utils/path_parts.h"
#include "utils/utf8.h"

namespace quillmere::editor_plugin {

namespace {

using codec::Value;
using workspace_v1::WorkspaceFileChangeKind;
namespace te = tool_error;

// For messages only: bytes of a name that are not UTF-8 come out altered, so the text cannot be
// turned back into the path.
std::string shown(const fs::path& p) { return utils::utf8_lossy(p.native()); }

// Whether the entry is a symbolic link. Asked in this process of a path already resolved inside
// the root, as path resolution itself does; nothing is opened.
bool is_link(const fs::path& p) {
  struct stat st {};
  // lstat describes the link itself where stat would follow it. A failed call, as for a missing
  // entry, counts as no link.
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The folder holding `path` is made, with its missing parents, when it is not there.
Status ensure_parent(const SandboxContext& fs, const fs::path& path) {
  const fs::path parent = path.parent_path();
  // A path of a single component has an empty parent, so there is nothing to make.
  if (parent.empty()) return {};
  auto st = sandbox::stat(fs, parent);
  if (!st) return std::unexpected(st.error());
  if (st->exists) return {};
  auto made = sandbox::create_dir(fs, parent);
  if (!made) return std::unexpected(made.error());
  return {};
}

// The whole content is held in memory between the read and the write. Only the bytes are passed
// on, not the source's permissions or times.
Status copy_file(const SandboxContext& fs, const fs::path& from, const fs::path& to) {
  auto bytes = sandbox::read(fs, from);
  if (!bytes) return std::unexpected(bytes.error());
  return sandbox::write(fs, to, std::move(*bytes));
}

// Copies the folder's entries in listing order. A link inside the folder is never followed (it
// could lead out of the root, or back into the folder being copied): it is left out and named in
// `skipped`, relative to the copied folder. A folder more than kMaxWalkDepth levels below is not
// copied either and is named in `too_deep`.
struct Left {
  std::vector<std::string> links;
  std::vector<std::string> too_deep;
};
// `left` is shared by all levels, while `prefix` grows with each: for 'b.txt' in the subfolder
// 'sub' it is 'sub', which gives 'sub/b.txt'. The first failure stops the walk at every level.
Status copy_dir(const SandboxContext& fs, const fs::path& from, const fs::path& to, const std::string& prefix,
                std::uint32_t depth, Left& left) {
  // Made before the listing, so an empty folder is copied too and the files below find their
  // parent in place.
  auto made = sandbox::create_dir(fs, to);
  if (!made) return std::unexpected(made.error());
  auto entries = sandbox::list(fs, from);
  if (!entries) return std::unexpected(entries.error());
  for (const executor::DirEntry& e : *entries) {
    const fs::path source = from / e.name;
    const std::string rel = prefix.empty() ? e.name : prefix + "/" + e.name;
    // Asked before is_dir is looked at, so a link to a folder is never entered.
    if (is_link(source)) {
      left.links.push_back(rel);
      continue;
    }
    // `depth` is the level of the folder being listed, 0 at the top. Were the limit 3, folders of
    // levels 1 to 3 would be copied with their files, and a folder at level 4 only named.
    if (e.is_dir && depth >= executor::kMaxWalkDepth) {
      left.too_deep.push_back(rel);
      continue;
    }
    Status done =
        e.is_dir ? copy_dir(fs, source, to / e.name, rel, depth + 1, left) : copy_file(fs, source, to / e.name);
    if (!done) return done;
  }
  return {};
}

// A folder that is already there is a success with `created` false; anything else at the path is
// an error.
Result<Value> create_directory(const ToolContext& ctx) {
  auto arg = ctx.path_arg("relative_path");
  if (!arg) return std::unexpected(arg.error());
  auto st = sandbox::stat(ctx.fs(), arg->path);
  if (!st) return std::unexpected(st.error());
  if (st->exists && !st->is_dir) return fail(fmt::format("Path exists and is not a directory: {}", arg->given));
  bool created = false;
  if (!st->exists) {
    auto made = sandbox::create_dir(ctx.fs(), arg->path);
    if (!made) return std::unexpected(made.error());
    // The executor's own answer is reported, not one derived from the stat, which may be out of
    // date by now.
    created = *made;
  }
  Value out = Value::object();
  out.set("created", created);
  out.set("existed_before", st->exists);
  out.set("is_directory", true);
  out.set("relative_path", arg->given);
  return out;
}

// A missing entry is an error, so repeating a successful delete gives NotFound. Every refusal
// comes before the removal, which cannot be undone.
Result<Value> delete_entry(const ToolContext& ctx) {
  auto arg = ctx.path_arg("relative_path", /*entry=*/true);
  if (!arg) return std::unexpected(arg.error());
  auto st = sandbox::stat(ctx.fs(), arg->path);
  if (!st) return std::unexpected(st.error());
  if (!st->exists) return fail(te::NotFound{arg->given, "File not found"});
  // Tested on the resolved path, so the way the call spelled it makes no difference.
  if (layout::is_canonical_path(arg->path)) {
    return fail(fmt::format("Cannot delete canonical path: {}", shown(arg->path)));
  }
  // The workspace folder itself is not one of its entries (the executor refuses it too).
  if (auto top = ctx.resolve("."); top && utils::same_path_components(*top, arg->path)) {
    return fail(fmt::format("Cannot delete the workspace root: {}", shown(arg->path)));
  }
  if (auto removed = sandbox::remove(ctx.fs(), arg->path); !removed) return std::unexpected(removed.error());
  Value out = Value::object();
  out.set("deleted", true);
  out.set("relative_path", arg->given);
  return out;
}

// Below Landlock ABI 2 the kernel refuses every rename between two folders of a confined
// process (EXDEV). A file is then moved as a copy and a removal of the source.
Status move_between_folders(const SandboxContext& fs, const fs::path& from, const fs::path& to, bool is_dir) {
  // A copy of a link would hold its target's content instead of the link. A folder copy leaves out
  // links and levels that are too deep, and removing the source would then lose them.
  if (is_dir || is_link(from)) {
    return fail(
        "This session's kernel sandbox (Landlock before ABI 2) cannot move a folder or a link into another folder; "
        "copy it with copy_path and delete the original, or rename it within its own folder.");
  }
  // The source goes only after the copy succeeded. If the removal fails, both files exist and the
  // call reports the error.
  if (auto copied = copy_file(fs, from, to); !copied) return copied;
  return sandbox::remove(fs, from);
}

Result<Value> rename_entry(const ToolContext& ctx) {
  auto rel = get_str(ctx.params, "relative_path");
  if (!rel) return std::unexpected(rel.error());
  auto new_rel = get_str(ctx.params, "new_relative_path");
  if (!new_rel) return std::unexpected(new_rel.error());
  // A test of the text, not of path components: 'notes..txt' is refused as well.
  if (new_rel->find("..") != std::string::npos) return fail("Invalid new path: '..' is not allowed.");
  auto from = ctx.resolve_entry(*rel);
  if (!from) return std::unexpected(from.error());
  auto to = ctx.resolve(*new_rel);
  if (!to) return std::unexpected(to.error());
  auto st = sandbox::stat(ctx.fs(), *from);
  if (!st) return std::unexpected(st.error());
  if (!st->exists) return fail(te::NotFound{*rel, "File not found"});
  auto target = sandbox::stat(ctx.fs(), *to);
  if (!target) return std::unexpected(target.error());
  // is_link also catches a link whose target is gone, which a lookup that follows links reports as
  // missing; a rename would replace it.
  if (target->exists || is_link(*to)) return fail(fmt::format("Target already exists: {}", *new_rel));
  // Made only after the checks, so a refused call leaves no new folders behind.
  if (auto parent = ensure_parent(ctx.fs(), *to); !parent) return std::unexpected(parent.error());
  Status moved = sandbox::rename(ctx.fs(), *from, *to);
  // Errors arrive as text, so EXDEV is recognised by its message. The result of the fallback then
  // replaces that of the rename.
  if (!moved && moved.error() == executor::os_error_text(EXDEV) && from->parent_path() != to->parent_path()) {
    moved = move_between_folders(ctx.fs(), *from, *to, st->is_dir);
  }
  if (!moved) return std::unexpected(moved.error());
  Value out = Value::object();
  out.set("renamed", true);
  out.set("from", *rel);
  out.set("to", *new_rel);
  return out;
}

Result<Value> copy_path(const ToolContext& ctx) {
  auto src_rel = get_str(ctx.params, "source_path");
  if (!src_rel) return std::unexpected(src_rel.error());
  auto dst_rel = get_str(ctx.params, "destination_path");
  if (!dst_rel) return std::unexpected(dst_rel.error());
  if (src_rel->find("..") != std::string::npos || dst_rel->find("..") != std::string::npos) {
    return fail("Invalid path: '..' is not allowed.");
  }
  auto src = ctx.resolve(*src_rel);
  if (!src) return std::unexpected(src.error());
  auto dst = ctx.resolve(*dst_rel);
  if (!dst) return std::unexpected(dst.error());
  auto st = sandbox::stat(ctx.fs(), *src);
  if (!st) return std::unexpected(st.error());
  if (!st->exists) return fail(te::NotFound{*src_rel, "Source not found"});

  Left left;
  if (st->is_dir) {
    // A folder copied into itself would find its own copy among its entries, level after level.
    std::error_code ec;
    // weakly_canonical resolves links in the part that exists and keeps the rest, so a destination
    // not yet made can be compared: '/w/a' into '/w/a/b' is refused.
    const fs::path from = fs::weakly_canonical(*src, ec);
    const fs::path into = fs::weakly_canonical(*dst, ec);
    if (utils::path_starts_with(into, from)) {
      return fail(fmt::format("Cannot copy the folder '{}' into itself ('{}'); choose a destination outside it.",
                              *src_rel, *dst_rel));
    }
    if (auto copied = copy_dir(ctx.fs(), *src, *dst, "", 0, left); !copied) return std::unexpected(copied.error());
  } else {
    // Needed for a file only; copy_dir makes its destination folder itself.
    if (auto parent = ensure_parent(ctx.fs(), *dst); !parent) return std::unexpected(parent.error());
    if (auto copied = copy_file(ctx.fs(), *src, *dst); !copied) return std::unexpected(copied.error());
  }
  Value out = Value::object();
  // Stays true when entries were left out; the skipped lists below tell what is missing from the
  // copy.
  out.set("copied", true);
  out.set("source", *src_rel);
  out.set("destination", *dst_rel);
  out.set("is_directory", st->is_dir);
  // Moves the strings out, so each list can be turned into a value only once.
  const auto names = [](std::vector<std::string>& list) {
    Value::Array out;
    for (std::string& s : list) out.emplace_back(std::move(s));
    return Value(std::move(out));
  };
  if (!left.links.empty()) out.set("skipped_links", names(left.links));
  if (!left.too_deep.empty()) {
    out.set("skipped_too_deep", names(left.too_deep));
    out.set("note", sandbox::walk_limit_note(executor::kMaxWalkDepth, *src, "copied (see skipped_too_deep)"));
  }
  return out;
}

}  // namespace

// files_changed combines the rule given here with the call's relative_path and, for a rename,
// new_relative_path, so the tool bodies and that function must agree on these names.
void add_file_tools(ToolTable& table) {
  table.add(workspace_write_tool("workspace_create_directory", "Create a new directory", "read_write",
                       ChangeRule{WorkspaceFileChangeKind::Create, true}, &create_directory));
  table.add(workspace_write_tool("workspace_delete_file",
                       "Delete a file, or a directory with everything in it, permanently (there is no trash); a "
                       "symbolic link is removed itself, never what it points to",
                       "full", ChangeRule{WorkspaceFileChangeKind::Delete, false}, &delete_entry));
  // The false is not used for a rename: files_changed asks the disk whether the new path is a
  // folder.
  table.add(workspace_write_tool("workspace_rename_file", "Rename or move a file within the workspace", "full",
                       ChangeRule{WorkspaceFileChangeKind::Rename, false}, &rename_entry));
  // Without a rule, files_changed returns no entries for a copy and does not mark a change as
  // expected.
  table.add(workspace_write_tool("copy_path", "Copy a file or directory to a new location (recursive for directories)",
                       "read_write", std::nullopt, &copy_path));
}

}  // namespace quillmere::editor_plugin
