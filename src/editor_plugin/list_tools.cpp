#include "editor_plugin/list_tools.h"

#include <algorithm>

#include <fmt/format.h>

#include "utils/utf8.h"

namespace quillmere::editor_plugin {

namespace {

using codec::Value;

constexpr std::uint64_t kDefaultMaxResults = 50;

std::string shown(const fs::path& p) { return utils::utf8_lossy(p.native()); }

bool hidden_or_reserved(std::string_view name) { return name.starts_with('.') || is_system_reserved_file(name); }

// Appends the folder's entries, sorted by name bytes, each folder followed by its own entries
// when `recursive`; names below the listed folder are given relative to it. A folder more than
// kMaxWalkDepth levels below is listed as an entry but not entered; `cut` then tells.
Status list_dir(const SandboxContext& fs, const fs::path& base, const fs::path& folder, bool recursive,
                std::optional<std::uint64_t> max_depth, std::uint64_t depth, Value::Array& out, bool& cut) {
  if (max_depth && depth >= *max_depth) return {};
  auto entries = sandbox::list(fs, folder);
  if (!entries) return std::unexpected(entries.error());
  std::sort(entries->begin(), entries->end(),
            [](const executor::DirEntry& a, const executor::DirEntry& b) { return a.name < b.name; });
  for (const executor::DirEntry& e : *entries) {
    if (hidden_or_reserved(e.name)) continue;
    const fs::path path = folder / e.name;
    Value item = Value::object();
    item.set("name", recursive && depth > 0 ? shown(path.lexically_relative(base)) : e.name);
    item.set("type", e.is_dir ? "directory" : "file");
    item.set("size", e.size);
    out.push_back(std::move(item));
    if (recursive && e.is_dir && !(max_depth && depth + 1 >= *max_depth)) {
      if (depth >= executor::kMaxWalkDepth) {
        cut = true;
        continue;
      }
      if (auto inner = list_dir(fs, base, path, recursive, max_depth, depth + 1, out, cut); !inner) return inner;
    }
  }
  return {};
}

Result<Value> list_directory(const ToolContext& ctx) {
  const std::string rel = get_opt_str(ctx.params, "relative_path").value_or(".");
  const bool recursive = get_opt_bool(ctx.params, "recursive").value_or(false);
  const auto max_depth = get_opt_u64(ctx.params, "max_depth");
  auto path = ctx.resolve(rel);
  if (!path) return std::unexpected(path.error());
  auto st = sandbox::stat(ctx.fs(), *path);
  if (!st) return std::unexpected(st.error());
  Value out = Value::object();
  out.set("workspace_root", shown(*path));
  Value::Array entries;
  if (!st->exists || !st->is_dir) {
    out.set("entries", Value(std::move(entries)));
    out.set("hint", fmt::format("nothing listed: {} does not exist or is not a directory", shown(*path)));
    return out;
  }
  bool cut = false;
  if (auto listed = list_dir(ctx.fs(), *path, *path, recursive, max_depth, 0, entries, cut); !listed) {
    return std::unexpected(listed.error());
  }
  out.set("entries", Value(std::move(entries)));
  if (cut) out.set("note", sandbox::walk_limit_note(executor::kMaxWalkDepth, *path, "listed"));
  return out;
}

Result<Value> find_files(const ToolContext& ctx) {
  auto pattern = get_str(ctx.params, "pattern");
  if (!pattern) return std::unexpected(pattern.error());
  std::string type = get_opt_str(ctx.params, "type").value_or("any");
  const auto max_depth = get_opt_u64(ctx.params, "max_depth");
  const std::uint64_t max_results = get_opt_u64(ctx.params, "max_results").value_or(kDefaultMaxResults);
  auto base = ctx.resolve(".");
  if (!base) return std::unexpected(base.error());
  std::uint32_t depth_limit = 0;
  auto found =
      sandbox::find(ctx.fs(), *base, std::move(*pattern), std::move(type), max_depth, max_results, &depth_limit);
  if (!found) return std::unexpected(found.error());
  Value::Array entries;
  for (executor::FoundEntry& e : *found) {
    Value item = Value::object();
    item.set("path", std::move(e.path));
    item.set("type", std::move(e.entry_type));
    item.set("size", e.size);
    entries.push_back(std::move(item));
  }
  Value out = Value::object();
  out.set("hint", entries.empty() ? Value(fmt::format("no matches under {}", shown(*base))) : Value());
  out.set("entries", Value(std::move(entries)));
  out.set("workspace_root", shown(*base));
  if (depth_limit != 0) out.set("note", sandbox::walk_limit_note(depth_limit, *base, "looked into"));
  return out;
}

}  // namespace

void add_list_tools(ToolTable& table) {
  table.add(workspace_read_tool("workspace_list_directory", "List files and folders in a directory", &list_directory));
  table.add(workspace_read_tool("workspace_find_files", "Find files by name pattern in the workspace", &find_files));
}

}  // namespace quillmere::editor_plugin
