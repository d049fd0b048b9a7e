/*
 * Implements four tools that change text files in the workspace. Each handler reads its arguments,
 * resolves paths through the context, reads and writes through the sandbox calls and answers with
 * a JSON object that carries diffs. workspace_edit_file only computes a proposal;
 * workspace_apply_edit writes it after comparing the file with the proposal's original. batch_edit
 * and apply_patch write file by file, and there a problem with one file goes into that file's
 * result, while a failed sandbox operation ends the call.
 */
#include "editor_plugin/edit_tools.h"

#include <fmt/format.h>

#include "editor_plugin/read_tools.h"
#include "text_edits/change_diff.h"
#include "text_edits/edit_rules.h"
#include "text_edits/unified_diff.h"
#include "utils/utf8.h"

namespace quillmere::editor_plugin {

namespace {

using codec::Value;
using text_edits::EditFamily;
namespace te = tool_error;

// Counts files, not the edits within them: 20 entries pass, 21 are refused.
constexpr std::size_t kBatchLimit = 20;
constexpr std::string_view kNotUtf8 = "the file is not UTF-8 text";

// How reading one file of a multi-file call ended: its text, or a sentence for its own result
// object. A failure of the routed operation itself (a denial, no executor) ends the whole call.
struct FileText {
  // Set even for an empty file, so callers must test the optional and not the length of the text.
  std::optional<std::string> text;
  std::string problem;
};

// Two levels of failure: an unexpected value makes the caller return at once, while a FileText
// without text lets it record `problem` and go on with the next file.
Result<FileText> read_for_edit(const ToolContext& ctx, const std::filesystem::path& path) {
  auto st = sandbox::stat(ctx.fs(), path);
  if (!st) return std::unexpected(st.error());
  if (!st->exists) return FileText{std::nullopt, "File not found"};
  // A folder is this file's failure, not the call's: the other files are still edited.
  if (st->is_dir) return FileText{std::nullopt, "Failed to read: Is a directory (os error 21)"};
  auto bytes = sandbox::read(ctx.fs(), path);
  if (!bytes) return std::unexpected(bytes.error());
  // Checked before any edit, so the edit rules and the JSON result get valid UTF-8 only.
  if (!utils::is_valid_utf8(*bytes)) return FileText{std::nullopt, fmt::format("Failed to read: {}", kNotUtf8)};
  return FileText{std::move(*bytes), {}};
}

// The bytes of the one file a single-file tool works on, with the typed errors of a missing
// file and of a folder.
Result<std::string> read_one_file(const ToolContext& ctx, const std::string& rel, const std::filesystem::path& path) {
  // Existence and kind are settled before the read, so a missing file and a folder give typed
  // errors instead of whatever the read would report.
  auto st = sandbox::stat(ctx.fs(), path);
  if (!st) return std::unexpected(st.error());
  if (!st->exists) return fail(te::NotFound{rel, "File not found"});
  if (st->is_dir) return fail(te::InvalidInput{"relative_path", fmt::format("Not a file: {}", rel)});
  return sandbox::read(ctx.fs(), path);
}

std::string card_diff(std::string_view rel, std::string_view before, std::string_view after) {
  return text_edits::change_diff_for_card(rel, before, after);
}

// Computes the new text in memory and returns it as `proposed` beside `original`, the two values
// that apply_edit asks for. One error from apply_edits fails the whole call, so no partial
// proposal is returned.
Result<Value> edit_file(const ToolContext& ctx) {
  auto rel = get_str(ctx.params, "relative_path");
  if (!rel) return std::unexpected(rel.error());
  const Value::Array* edits = get_opt_array(ctx.params, "edits");
  if (!edits) return fail("Missing required parameter: edits (array)");
  auto path = ctx.resolve(*rel);
  if (!path) return std::unexpected(path.error());
  auto original = read_one_file(ctx, *rel, *path);
  if (!original) return std::unexpected(original.error());
  if (!utils::is_valid_utf8(*original)) return fail(fmt::format("Failed to read file: {}", kNotUtf8));
  auto edited = text_edits::apply_edits(*original, *edits, EditFamily::SingleFile);
  if (!edited) return std::unexpected(edited.error());

  Value out = Value::object();
  // The diff has to be made before the two texts are moved into the result further down.
  out.set("diff", card_diff(*rel, *original, edited->text));
  out.set("edits_applied", edits->size());
  out.set("full_relative_path", full_relative_path(ctx.root, *rel));
  out.set("language", std::string(detect_language(*rel)));
  if (edited->used_alias) out.set("note", std::string(text_edits::kAliasNote));
  out.set("original", std::move(*original));
  out.set("proposed", std::move(edited->text));
  out.set("relative_path", *rel);
  return out;
}

// The proposal carries the text the file held when it was made; a file that holds another text
// now was changed meanwhile (by the user, another agent, a build), and writing the proposal
// would silently undo that change.
Result<Value> apply_edit(const ToolContext& ctx) {
  auto rel = get_str(ctx.params, "relative_path");
  if (!rel) return std::unexpected(rel.error());
  auto proposed = get_str(ctx.params, "proposed");
  if (!proposed) return std::unexpected(proposed.error());
  auto original = get_str(ctx.params, "original");
  if (!original) return std::unexpected(original.error());
  auto path = ctx.resolve(*rel);
  if (!path) return std::unexpected(path.error());
  auto current = read_one_file(ctx, *rel, *path);
  if (!current) return std::unexpected(current.error());
  // Compares the whole text byte for byte, so even a changed line ending or a final newline counts
  // as a change. This has to come before the write, which replaces the content.
  if (*current != *original) {
    return fail(fmt::format("The file changed since the proposal: {} no longer holds the proposal's original text, "
                            "so nothing was written. Run workspace_edit_file again on its current text.",
                            *rel));
  }
  auto written = sandbox::write(ctx.fs(), *path, *proposed);
  if (!written) return std::unexpected(written.error());
  Value out = Value::object();
  out.set("applied", true);
  out.set("diff", card_diff(*rel, *current, *proposed));
  out.set("full_relative_path", full_relative_path(ctx.root, *rel));
  out.set("relative_path", *rel);
  return out;
}

// `path` is a Value and not a string because an entry without a usable relative_path has none to
// report; batch_edit then passes null.
Value file_failure(Value path, std::string error) {
  Value item = Value::object();
  item.set("applied", false);
  item.set("error", std::move(error));
  item.set("path", std::move(path));
  return item;
}

// Takes the entries in order and writes each file before it reads the next, so a second entry for
// the same path works on the result of the first. Each entry that does not end the call adds one
// result, in input order, which lets the caller match results to entries.
Result<Value> batch_edit(const ToolContext& ctx) {
  const Value::Array* entries = get_opt_array(ctx.params, "edits");
  if (!entries) return fail("Missing required parameter: edits (array of { relative_path, edits: [{ old_text, new_text }] })");
  if (entries->empty()) return fail("edits must not be empty.");
  if (entries->size() > kBatchLimit)
    return fail(fmt::format("edits array exceeds limit: {} > {}.", entries->size(), kBatchLimit));

  Value::Array results;
  bool all_applied = true;
  for (const Value& entry : *entries) {
    const Value* rel_value = entry.find("relative_path");
    if (rel_value == nullptr || !rel_value->is_string()) {
      results.push_back(file_failure(nullptr, "Missing relative_path"));
      all_applied = false;
      continue;
    }
    const std::string& rel = rel_value->as_string();
    const Value* edits = entry.find("edits");
    // Keeps the result list and the all_applied flag in step; each use must be followed by
    // `continue`, since the lambda cannot leave the loop.
    const auto failed = [&](std::string error) {
      results.push_back(file_failure(rel, std::move(error)));
      all_applied = false;
    };
    if (edits == nullptr || !edits->is_array()) {
      failed("Missing edits array");
      continue;
    }
    auto path = ctx.resolve(rel);
    if (!path) {
      failed(path.error());
      continue;
    }
    auto file = read_for_edit(ctx, *path);
    // Ends the whole call, as does a failed write below. Files written by earlier entries stay
    // written, because nothing here rolls them back.
    if (!file) return std::unexpected(file.error());
    if (!file->text) {
      failed(file->problem);
      continue;
    }
    auto edited = text_edits::apply_edits(*file->text, edits->as_array(), EditFamily::Batch);
    if (!edited) {
      failed(edited.error());
      continue;
    }
    auto written = sandbox::write(ctx.fs(), *path, edited->text);
    if (!written) return std::unexpected(written.error());
    Value item = Value::object();
    item.set("applied", true);
    item.set("diff", card_diff(rel, *file->text, edited->text));
    item.set("edits_applied", edited->edits_applied);
    if (edited->used_alias) item.set("note", std::string(text_edits::kAliasNote));
    item.set("path", rel);
    results.push_back(std::move(item));
  }
  Value out = Value::object();
  out.set("all_applied", all_applied);
  // The count is read before the next line moves the list away.
  out.set("count", results.size());
  out.set("results", Value(std::move(results)));
  return out;
}

// A result with an "error" key marks a section that was not written; there is no separate flag. On
// success the caller adds the diff.
Value section_result(const std::string& path, std::size_t hunks_applied, std::optional<std::string> error) {
  Value item = Value::object();
  if (error) item.set("error", std::move(*error));
  item.set("hunks_applied", hunks_applied);
  item.set("path", path);
  return item;
}

// Handles the patch section by section, each standing for one file. Hunks are applied in memory
// first, and the file is written only when apply_hunks reports no error.
Result<Value> apply_patch(const ToolContext& ctx) {
  auto patch = get_str(ctx.params, "patch");
  if (!patch) return std::unexpected(patch.error());
  const auto sections = text_edits::parse_unified_diff(*patch);
  if (sections.empty()) return fail("No file sections found in patch (expected '---'/'+++' headers).");

  Value::Array applied;
  for (const auto& section : sections) {
    auto path = ctx.resolve(section.path);
    if (!path) {
      applied.push_back(section_result(section.path, 0, path.error()));
      continue;
    }
    auto file = read_for_edit(ctx, *path);
    if (!file) return std::unexpected(file.error());
    if (!file->text) {
      applied.push_back(section_result(section.path, 0, file->problem));
      continue;
    }
    text_edits::PatchedText patched = text_edits::apply_hunks(*file->text, section.hunks);
    if (patched.error) {
      // The section is skipped before the write, so its file keeps its old text whatever count of
      // applied hunks is reported with the error.
      applied.push_back(section_result(section.path, patched.hunks_applied, std::move(patched.error)));
      continue;
    }
    auto written = sandbox::write(ctx.fs(), *path, patched.text);
    if (!written) return std::unexpected(written.error());
    Value item = section_result(section.path, patched.hunks_applied, std::nullopt);
    item.set("diff", card_diff(section.path, *file->text, patched.text));
    applied.push_back(std::move(item));
  }
  Value out = Value::object();
  out.set("count", applied.size());
  out.set("applied", Value(std::move(applied)));
  return out;
}

}  // namespace

std::string full_relative_path(std::string_view root, std::string_view relative_path) {
  while (!root.empty() && root.back() == '/') root.remove_suffix(1);
  // Trailing slashes are cut first so that exactly one joins the parts: "/srv/app//" and "src/a.c"
  // give "/srv/app/src/a.c". A root of "/" or an empty one gives "/src/a.c".
  return fmt::format("{}/{}", root, relative_path);
}

// Binds each tool name to its handler. The name workspace_edit_file also stands in the description
// of workspace_apply_edit and in the refusal text of apply_edit, so a rename has to reach all
// three.
void add_edit_tools(ToolTable& table) {
  // A proposal only: the file is written by workspace_apply_edit.
  table.add(workspace_write_tool("workspace_edit_file", "Apply targeted find-and-replace edits to a file",
                                 "read_write", std::nullopt, &edit_file));
  table.add(workspace_write_tool("workspace_apply_edit",
                                 "Write a proposal of workspace_edit_file into its file: pass its relative_path, "
                                 "proposed and original; refused when the file no longer holds the original text",
                                 "read_write", ChangeRule{workspace_v1::WorkspaceFileChangeKind::Edit}, &apply_edit));
  table.add(workspace_write_tool("batch_edit", "Apply find-and-replace edits to multiple files in one call",
                                 "read_write", std::nullopt, &batch_edit));
  table.add(workspace_write_tool("apply_patch", "Apply a unified-diff format patch to workspace files", "read_write",
                                 std::nullopt, &apply_patch));
}

}  // namespace quillmere::editor_plugin
