#include "editor_plugin/paths.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "utils/data_dir.h"
#include "utils/path_parts.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::editor_plugin {

namespace {

bool is_absolute_root(std::string_view root) { return root.starts_with('/') || root.starts_with('\\'); }

std::string_view trim_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// An existing path (links followed) and its canonical form, taken from one path-only descriptor:
// the kernel names the object it reached, where a component-by-component resolution would ask
// about every component again. `present` is false when the path cannot be reached (missing, a
// dangling link, a component that is no folder or may not be searched), as fs::exists says.
struct Reached {
  bool present = false;
  fs::path canonical;
  std::error_code ec;  // the canonical form could not be had
};

Reached reach(const fs::path& p, int extra_flags = 0) {
  Reached out;
  const int fd = ::open(p.c_str(), O_PATH | O_CLOEXEC | extra_flags);
  if (fd < 0) return out;
  out.present = true;
  char buf[PATH_MAX + 1];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, PATH_MAX);
  ::close(fd);
  // The descriptor's name is the canonical path unless the object was unlinked meanwhile (the
  // name then ends in " (deleted)") or /proc is not there; the library's resolution decides then.
  // A name that fills the buffer may have been cut: the library's resolution decides then too.
  if (n > 0 && n < PATH_MAX && buf[0] == '/' &&
      !std::string_view(buf, static_cast<std::size_t>(n)).ends_with(" (deleted)")) {
    out.canonical = fs::path(std::string(buf, static_cast<std::size_t>(n)));
    return out;
  }
  out.canonical = fs::canonical(p, out.ec);
  return out;
}

// Steps shared by both root forms: the candidate must resolve inside the canonical base.
Result<fs::path> contain(const fs::path& candidate, const fs::path& base, std::string_view escape_text) {
  if (Reached target = reach(candidate); target.present) {
    if (target.ec) return fail(fmt::format("Path error: {}", os_error_text(target.ec)));
    if (!utils::path_starts_with(target.canonical, base)) return fail(std::string(escape_text));
    return std::move(target.canonical);
  }
  // A new entry: its nearest existing ancestor (the parent, usually) decides.
  fs::path ancestor = candidate.parent_path();
  Reached above = reach(ancestor);
  while (!ancestor.empty() && !above.present && ancestor != ancestor.parent_path()) {
    ancestor = ancestor.parent_path();
    above = reach(ancestor);
  }
  std::error_code ec;
  fs::path canonical = above.present ? std::move(above.canonical) : fs::canonical(ancestor, ec);
  if (above.present) ec = above.ec;
  if (ec) return fail(fmt::format("Parent path error: {}", os_error_text(ec)));
  if (!utils::path_starts_with(canonical, base)) return fail(std::string(escape_text));
  return candidate;
}

}  // namespace

std::string os_error_text(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

bool is_system_reserved_file(std::string_view name) {
  static constexpr std::string_view kReserved[] = {
      "ENTITY_PROFILE.md", "entity_profile.md",  "entity_profile.json", "metadata.json",      "authority.json",
      "display_preferences.json", "RELATIONSHIPS.md", "jobdescription.md", "jobdescription.json"};
  for (std::string_view r : kReserved) {
    if (name == r) return true;
  }
  return false;
}

void collect_project_roots(const fs::path& folder, int depth, const fs::path& data, std::vector<std::string>& list) {
  constexpr std::size_t kMax = 20;
  if (list.size() >= kMax || depth > 10) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (list.size() >= kMax) return;
    const fs::path entry = it->path();
    if (!is_dir(entry)) continue;
    if (entry.filename() == "projects") {
      std::error_code inner_ec;
      for (fs::directory_iterator p(entry, inner_ec); !inner_ec && p != fs::directory_iterator(); p.increment(inner_ec)) {
        if (list.size() >= kMax) break;
        if (!is_dir(p->path())) continue;
        list.push_back(utils::utf8_lossy(p->path().lexically_relative(data).string()));
      }
    }
    collect_project_roots(entry, depth + 1, data, list);
  }
}

Status validate_workspace_root(const fs::path& data, std::string_view root) {
  if (root.empty()) return {};
  if (root.find("..") != std::string_view::npos) return fail("Invalid workspace_root: '..' is not allowed.");
  if (is_absolute_root(root)) {
    if (is_dir(fs::path(root))) return {};
    return fail(fmt::format("Unknown workspace_root \"{}\": no such directory.", root));
  }
  if (is_dir(data / fs::path(root))) return {};
  std::vector<std::string> roots;
  collect_project_roots(data / "workspaces", 0, data, roots);
  std::string text = fmt::format(
      "Unknown workspace_root \"{}\": no such workspace directory. Valid workspace roots (existing project "
      "directories):",
      root);
  if (roots.empty()) text += "(none found: use workspace_list_directory to discover the hierarchy)";
  for (const std::string& r : roots) text += "\n- " + r;
  return fail(std::move(text));
}

Result<fs::path> resolve_workspace_path(std::string_view root, std::string_view path) {
  if (root.empty()) return fail(missing_workspace_root_error());
  auto data = utils::find_quillmere_data_dir();
  if (!data) return fail(std::string(utils::kDataDirNotFound));
  if (auto valid = validate_workspace_root(*data, root); !valid) return std::unexpected(valid.error());

  // An absolute path must name the root or something below it; what follows is the remainder.
  std::string_view remainder = path;
  if (path.starts_with('/')) {
    const std::string_view trimmed = trim_trailing_slashes(root);
    if (path == trimmed) {
      remainder = {};
    } else if (path.size() > trimmed.size() && path.starts_with(trimmed) && path[trimmed.size()] == '/') {
      remainder = path.substr(trimmed.size() + 1);
    } else {
      return fail(fmt::format("Absolute path '{}' is outside the workspace root '{}'.", path, trimmed));
    }
  }
  if (remainder.find("..") != std::string_view::npos || remainder.starts_with('\\')) {
    return fail("Invalid path: absolute paths and '..' are not allowed.");
  }

  if (is_absolute_root(root)) {
    const fs::path base{std::string(trim_trailing_slashes(root))};
    Reached folder = base.empty() ? Reached{} : reach(base, O_DIRECTORY);
    if (!folder.present) return fail(fmt::format("Unknown workspace_root \"{}\": no such directory.", root));
    if (folder.ec) return fail(fmt::format("Workspace root error: {}", os_error_text(folder.ec)));
    // A remainder that is itself absolute (from "root//etc") replaces the base, and so fails the
    // containment test below.
    const fs::path candidate = base / fs::path(remainder);
    return contain(candidate, folder.canonical, "Path escapes the workspace root.");
  }
  const fs::path candidate = *data / fs::path(std::string(trim_trailing_slashes(root)) + "/" + std::string(remainder));
  Reached data_folder = reach(*data);
  if (!data_folder.present) data_folder.canonical = fs::canonical(*data, data_folder.ec);
  if (data_folder.ec) return fail(fmt::format("Base dir error: {}", os_error_text(data_folder.ec)));
  return contain(candidate, data_folder.canonical, "Path escapes data directory.");
}

Result<fs::path> resolve_entry_path(std::string_view root, std::string_view path) {
  auto full = resolve_workspace_path(root, path);
  const std::string_view trimmed = trim_trailing_slashes(path);
  const std::size_t slash = trimmed.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  if (!utils::is_plain_file_name(name) || path.find("..") != std::string_view::npos ||
      trimmed == trim_trailing_slashes(root)) {
    return full;
  }
  std::string parent = slash == std::string_view::npos ? std::string(".") : std::string(trimmed.substr(0, slash));
  if (parent.empty()) parent = "/";
  auto folder = resolve_workspace_path(root, parent);
  if (!folder) return full;
  const fs::path entry = *folder / std::string(name);
  struct stat st {};
  if (::lstat(entry.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return entry;
  return full;
}

Result<std::optional<std::string>> resolve_shell_cwd(const Params& params) {
  const std::string cwd(utils::trim_whitespace(get_opt_str(params, "cwd").value_or("")));
  if (cwd.empty()) {
    const std::string root = get_workspace_root(params);
    if (root.empty()) return std::optional<std::string>{};
    auto resolved = resolve_workspace_path(root, ".");
    if (!resolved) return std::unexpected(resolved.error());
    const std::string text = utils::utf8_lossy(resolved->string());
    if (!is_dir(*resolved)) return fail(fmt::format("workspace root is not a directory: {}", text));
    return std::optional<std::string>{text};
  }
  auto root = get_workspace_root_typed(params);
  if (!root) return fail(root.error());
  auto resolved = resolve_workspace_path(*root, cwd);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string text = utils::utf8_lossy(resolved->string());
  if (!is_dir(*resolved)) return fail(fmt::format("cwd is not a directory: {}", text));
  return std::optional<std::string>{text};
}

}  // namespace quillmere::editor_plugin
