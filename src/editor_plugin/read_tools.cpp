#include "editor_plugin/read_tools.h"

#include <fmt/format.h>

#include "utils/utf8.h"

namespace quillmere::editor_plugin {

namespace {

using codec::Value;
namespace te = tool_error;

constexpr std::size_t kBatchLimit = 20;

// Calls `each` with every line of `text` (without its ending).
template <class F>
void for_each_line(std::string_view text, F each) {
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!each(line)) return;
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

// Why a file could not be read: it is missing, it is a folder, or the text of the failure.
enum class Unread { Missing, Folder, Failed };
struct UnreadWhy {
  Unread why;
  std::string text;
};

// The file's bytes in one exchange with the executor; only when the read fails does a stat
// (following links, like the read) tell a missing path or a folder from any other failure.
// With `early`, the read sent before the path was resolved answers instead when it read `path`.
std::expected<std::string, UnreadWhy> read_or_why(const ToolContext& ctx, const fs::path& path,
                                                  sandbox::EarlyRead* early = nullptr) {
  std::optional<Result<std::string>> taken;
  if (early) taken = early->take(&path);
  auto bytes = taken ? std::move(*taken) : sandbox::read(ctx.fs(), path);
  if (bytes) return std::move(*bytes);
  auto st = sandbox::stat(ctx.fs(), path);
  if (!st) return std::unexpected(UnreadWhy{Unread::Failed, st.error()});
  if (!st->exists) return std::unexpected(UnreadWhy{Unread::Missing, {}});
  if (st->is_dir) return std::unexpected(UnreadWhy{Unread::Folder, {}});
  return std::unexpected(UnreadWhy{Unread::Failed, bytes.error()});
}

// The read of `given` sent to the child as soon as its text is known to lie inside the root, so
// that the path is resolved while the child reads (sandbox::EarlyRead); the answers and their
// order are those of reading after the resolution. None when the text alone does not tell.
std::unique_ptr<sandbox::EarlyRead> early_read(const ToolContext& ctx, std::string_view given) {
  if (!ctx.sandbox || !ctx.data_dir) return nullptr;
  auto lexical = lexical_workspace_path(*ctx.data_dir, ctx.root, given);
  return lexical ? sandbox::send_early_read(ctx.fs(), *lexical) : nullptr;
}

Result<Value> read_file(const ToolContext& ctx) {
  auto given = get_str(ctx.params, "relative_path");
  if (!given) return std::unexpected(given.error());
  std::unique_ptr<sandbox::EarlyRead> early = early_read(ctx, *given);
  auto resolved = ctx.resolve(*given);
  if (!resolved) {
    if (early) early->take(nullptr);
    return std::unexpected(resolved.error());
  }
  const auto offset = get_opt_u64(ctx.params, "offset");
  const auto limit = get_opt_u64(ctx.params, "limit");
  const std::string& rel = *given;
  const fs::path& path = *resolved;
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : path;

  auto bytes = read_or_why(ctx, path, early.get());
  if (!bytes) {
    switch (bytes.error().why) {
      case Unread::Missing: return fail(te::NotFound{rel, "File not found"});
      case Unread::Folder: return fail(te::InvalidInput{"relative_path", fmt::format("Not a file: {}", rel)});
      case Unread::Failed: return fail(std::move(bytes.error().text));
    }
  }
  std::string text = utils::utf8_lossy(std::move(*bytes));

  Value out = Value::object();
  out.set("total_lines", count_lines(text));
  out.set("language", std::string(detect_language(rel)));
  out.set("workspace_root", utils::utf8_lossy(folder.native()));
  out.set("content", offset ? line_window(text, *offset, limit) : std::move(text));
  return out;
}

Value batch_error(Value path, std::string error) {
  Value item = Value::object();
  item.set("path", std::move(path));
  item.set("error", std::move(error));
  return item;
}

Result<Value> batch_read(const ToolContext& ctx) {
  const Value::Array* paths = get_opt_array(ctx.params, "paths");
  if (!paths) return fail("Missing required parameter: paths (array of file paths)");
  if (paths->empty()) return fail("paths must not be empty.");
  if (paths->size() > kBatchLimit) {
    return fail(fmt::format("paths array exceeds limit: {} > {}. Read files in batches.", paths->size(), kBatchLimit));
  }
  Value::Array results;
  for (const Value& element : *paths) {
    if (!element.is_string()) {
      results.push_back(batch_error(nullptr, "Invalid path (not a string)"));
      continue;
    }
    const std::string& rel = element.as_string();
    std::unique_ptr<sandbox::EarlyRead> early = early_read(ctx, rel);
    auto path = ctx.resolve(rel);
    if (!path) {
      if (early) early->take(nullptr);
      results.push_back(batch_error(rel, path.error()));
      continue;
    }
    // A failed routed operation (a denial, no executor) ends the whole call: it would fail every
    // other path the same way.
    auto bytes = read_or_why(ctx, *path, early.get());
    if (!bytes && bytes.error().why == Unread::Failed) return fail(std::move(bytes.error().text));
    if (!bytes) {
      results.push_back(
          batch_error(rel, bytes.error().why == Unread::Missing ? "File not found" : "Is a directory, not a file"));
      continue;
    }
    Value item = Value::object();
    item.set("path", rel);
    item.set("content", utils::utf8_lossy(*bytes));
    item.set("language", std::string(detect_language(rel)));
    results.push_back(std::move(item));
  }
  Value out = Value::object();
  out.set("count", results.size());
  out.set("results", Value(std::move(results)));
  return out;
}

Result<Value> path_exists(const ToolContext& ctx) {
  auto arg = ctx.path_arg("relative_path");
  if (!arg) return std::unexpected(arg.error());
  auto st = sandbox::stat(ctx.fs(), arg->path);
  if (!st) return std::unexpected(st.error());
  Value out = Value::object();
  out.set("exists", st->exists);
  out.set("is_directory", st->exists && st->is_dir);
  out.set("relative_path", arg->given);
  return out;
}

}  // namespace

std::string_view detect_language(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct Row {
    std::string_view language;
    std::initializer_list<std::string_view> extensions;
  };
  static const Row kRows[] = {
      {"javascript", {"js", "jsx", "mjs", "cjs"}}, {"typescript", {"ts", "tsx", "mts", "cts"}},
      {"json", {"json"}},                          {"markdown", {"md", "markdown"}},
      {"html", {"html", "htm"}},                   {"css", {"css"}},
      {"scss", {"scss"}},                          {"python", {"py"}},
      {"rust", {"rs"}},                            {"toml", {"toml"}},
      {"yaml", {"yaml", "yml"}},                   {"shell", {"sh", "bash", "zsh"}},
      {"sql", {"sql"}},                            {"xml", {"xml", "svg"}},
      {"c", {"c", "h"}},                           {"cpp", {"cpp", "hpp", "cc"}},
      {"java", {"java"}},                          {"go", {"go"}},
      {"ruby", {"rb"}},                            {"php", {"php"}},
  };
  for (const Row& row : kRows) {
    for (std::string_view e : row.extensions) {
      if (e == ext) return row.language;
    }
  }
  return "plaintext";
}

std::uint64_t count_lines(std::string_view text) {
  std::uint64_t n = 0;
  for_each_line(text, [&](std::string_view) { return ++n, true; });
  return n;
}

std::string line_window(std::string_view text, std::uint64_t offset, std::optional<std::uint64_t> limit) {
  const std::uint64_t skip = offset > 0 ? offset - 1 : 0;
  std::uint64_t index = 0, taken = 0;
  std::string out;
  for_each_line(text, [&](std::string_view line) {
    if (index++ < skip) return true;
    if (limit && taken >= *limit) return false;
    if (taken++ > 0) out.push_back('\n');
    out.append(line);
    return true;
  });
  return out;
}

void add_read_tools(ToolTable& table) {
  table.add(workspace_read_tool("workspace_read_file", "Read file content from the workspace", &read_file));
  table.add(workspace_read_tool("batch_read", "Read multiple files in one call (up to 20)", &batch_read));
  table.add(workspace_read_tool("workspace_path_exists", "Check whether a path exists (and whether it is a directory)",
                               &path_exists));
}

}  // namespace quillmere::editor_plugin
