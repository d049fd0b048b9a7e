#include "editor_plugin/paths.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "layout/data_folders.h"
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

// With `identity`, the object reached is also described there (fstat of the descriptor).
Reached reach(const fs::path& p, int extra_flags = 0, struct stat* identity = nullptr) {
  Reached out;
  const int fd = ::open(p.c_str(), O_PATH | O_CLOEXEC | extra_flags);
  if (fd < 0) return out;
  out.present = true;
  if (identity && ::fstat(fd, identity) != 0) *identity = {};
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

// The canonical form of the folders paths are resolved in (the workspace roots, the data
// directory), kept between calls so a call asks about its root once (a stat) instead of
// canonicalising it again. A kept form is used only while the path still reaches the folder it
// was taken of (same device and inode) and that canonical path still names that folder (it is
// the path as given, or a stat of it says so). A folder moved while its old path leads to it
// through a new link passes that test with an outdated form: the resolution then fails its
// containment test and is decided again with the folder reached afresh (resolve_in below).
struct FolderIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FolderIdentity&) const = default;
};

struct KeptFolder {
  FolderIdentity identity;
  fs::path canonical;
};

struct KeptFolders {
  std::mutex mutex;
  std::unordered_map<std::string, KeptFolder> folders;
};

KeptFolders& kept_folders() {
  static KeptFolders k;
  return k;
}

// One per root in use; reaching it means the roots changed, and the next calls fill it again.
constexpr std::size_t kMaxKeptFolders = 256;

FolderIdentity identity_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// A folder reached (links followed), as reach() gives it; `kept` when the canonical form is the
// one kept from an earlier call.
struct Folder {
  Reached reached;
  bool kept = false;
};

Folder reach_folder(const fs::path& path, bool use_kept) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  const FolderIdentity identity = identity_of(st);
  KeptFolders& kept = kept_folders();
  if (use_kept) {
    std::optional<fs::path> canonical;
    {
      std::lock_guard lock(kept.mutex);
      auto it = kept.folders.find(path.native());
      if (it != kept.folders.end() && it->second.identity == identity) canonical = it->second.canonical;
    }
    struct stat at {};
    if (canonical && (*canonical == path || (::stat(canonical->c_str(), &at) == 0 && identity_of(at) == identity)))
      return {Reached{.present = true, .canonical = std::move(*canonical)}, true};
  }
  Folder out{reach(path, O_DIRECTORY, &st), false};
  if (out.reached.present && !out.reached.ec && S_ISDIR(st.st_mode)) {
    std::lock_guard lock(kept.mutex);
    if (kept.folders.size() >= kMaxKeptFolders && !kept.folders.contains(path.native())) kept.folders.clear();
    kept.folders[path.native()] = KeptFolder{identity_of(st), out.reached.canonical};
  }
  return out;
}

// The path without ".", ".." or empty components and without a separator at its end: the
// kernel's name of the object an absolute path reaches when no link is on the way.
fs::path normal_form(const fs::path& p) {
  const std::string& t = p.native();
  auto ends_component = [&](std::size_t i) { return i == t.size() || t[i] == '/'; };
  bool plain = t.size() == 1 || !t.ends_with('/');
  for (std::size_t i = 0; plain && i + 1 < t.size(); ++i) {
    if (t[i] != '/') continue;
    const bool dot = t[i + 1] == '.' && ends_component(i + 2);
    const bool dots = t[i + 1] == '.' && i + 2 < t.size() && t[i + 2] == '.' && ends_component(i + 3);
    plain = t[i + 1] != '/' && !dot && !dots;
  }
  if (plain) return p;
  fs::path out = p.lexically_normal();
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

// `out /= part` of the library on the texts: a part that is absolute replaces what is there,
// any other is added after one separator (none after an empty path or one ending in one).
void append_part(std::string& out, std::string_view part) {
  if (part.starts_with('/')) {
    out.assign(part);
    return;
  }
  if (!out.empty() && !out.ends_with('/')) out += '/';
  out += part;
}

// The path's normal form when it is reached (links not followed) with one open that meets no
// link on the way, as a folder when `folder`; none when it is not reached so.
std::optional<fs::path> reach_without_links(std::string&& p, bool folder) {
  if (!p.starts_with('/')) return std::nullopt;
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC | (folder ? O_DIRECTORY : 0);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, p.c_str(), &how, sizeof how);
  if (fd < 0) return std::nullopt;
  ::close(static_cast<int>(fd));
  return normal_form(fs::path(std::move(p)));
}

// reach() for an absolute path, first asked with one open that meets no link on the way: when
// that succeeds the path is its own canonical form (normalised), and no name of the descriptor
// is needed. A missing component met before any link is missing for reach() too. Any other
// outcome (a link on the way, a kernel without openat2, a refusal) is left to reach().
Reached reach_quick(const fs::path& p) {
  if (!p.is_absolute()) return reach(p);
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, p.c_str(), &how, sizeof how);
  if (fd >= 0) {
    ::close(static_cast<int>(fd));
    return Reached{.present = true, .canonical = normal_form(p)};
  }
  if (errno == ENOENT) return {};
  return reach(p);
}

// Whether `p` lies in `base` (utils::path_starts_with), first told by the texts: a path that is
// the base or continues it after a separator is inside; only when that fails are the components
// compared, which also covers forms that are not normal.
bool inside(const fs::path& p, const fs::path& base) {
  const std::string& a = p.native();
  const std::string& b = base.native();
  if (a.starts_with(b) && (a.size() == b.size() || a[b.size()] == '/')) return true;
  return utils::path_starts_with(p, base);
}

// Steps shared by both root forms: the candidate must resolve inside the canonical base.
Result<fs::path> contain(const fs::path& candidate, const fs::path& base, std::string_view escape_text) {
  if (Reached target = reach_quick(candidate); target.present) {
    if (target.ec) return fail(fmt::format("Path error: {}", os_error_text(target.ec)));
    if (!inside(target.canonical, base)) return fail(std::string(escape_text));
    return std::move(target.canonical);
  }
  // A new entry: its nearest existing ancestor (the parent, usually) decides.
  fs::path ancestor = candidate.parent_path();
  Reached above = reach_quick(ancestor);
  while (!ancestor.empty() && !above.present && ancestor != ancestor.parent_path()) {
    ancestor = ancestor.parent_path();
    above = reach_quick(ancestor);
  }
  std::error_code ec;
  fs::path canonical = above.present ? std::move(above.canonical) : fs::canonical(ancestor, ec);
  if (above.present) ec = above.ec;
  if (ec) return fail(fmt::format("Parent path error: {}", os_error_text(ec)));
  if (!inside(canonical, base)) return fail(std::string(escape_text));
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

void collect_project_roots(const fs::path& folder, int depth, const layout::DataDir& data, std::vector<std::string>& list) {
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

Status validate_workspace_root(const layout::DataDir& data, std::string_view root) {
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
  return resolve_workspace_path(layout::DataDir::find(), root, path);
}

Result<fs::path> resolve_workspace_path(const std::optional<layout::DataDir>& data_dir, std::string_view root,
                                        std::string_view path) {
  if (root.empty()) return fail(missing_workspace_root_error());
  if (!data_dir) return fail(std::string(utils::kDataDirNotFound));
  const fs::path& data = data_dir->path();
  if (root.find("..") != std::string_view::npos) return fail("Invalid workspace_root: '..' is not allowed.");
  const bool absolute = is_absolute_root(root);
  const std::string_view base_text = absolute ? trim_trailing_slashes(root) : std::string_view();

  // An absolute path must name the root or something below it; what follows is the remainder.
  // Its errors come after the root's own (below).
  std::string_view remainder = path;
  std::optional<std::string> remainder_error;
  if (path.starts_with('/')) {
    const std::string_view trimmed = trim_trailing_slashes(root);
    if (path == trimmed) {
      remainder = {};
    } else if (path.size() > trimmed.size() && path.starts_with(trimmed) && path[trimmed.size()] == '/') {
      remainder = path.substr(trimmed.size() + 1);
    } else {
      remainder_error = fmt::format("Absolute path '{}' is outside the workspace root '{}'.", path, trimmed);
    }
  }
  if (!remainder_error && (remainder.find("..") != std::string_view::npos || remainder.starts_with('\\')))
    remainder_error = "Invalid path: absolute paths and '..' are not allowed.";

  // The usual call: the root, or the data directory and the root in it, and the path below it
  // are reached with one open that meets no link on the way. Then every one of those folders
  // is its own canonical form, so the target is its path (normalised) and lies inside; nothing
  // is left to check. Anything else (a link, a missing or odd entry) is decided below.
  if (!remainder_error && !remainder.starts_with('/') && (!absolute || !base_text.empty())) {
    // The same texts as the joins of the paths below, built without parsing them.
    std::string target;
    if (absolute) {
      target.reserve(base_text.size() + 1 + remainder.size());
      target = base_text;
    } else {
      const std::string_view trimmed = trim_trailing_slashes(root);
      target.reserve(data.native().size() + trimmed.size() + remainder.size() + 2);
      target = data.native();
      std::string below(trimmed);
      below += '/';
      below += remainder;
      append_part(target, below);
    }
    if (absolute) append_part(target, remainder);
    if (auto reached = reach_without_links(std::move(target), remainder.empty())) return std::move(*reached);
  }
  const fs::path base = absolute ? fs::path(std::string(base_text)) : fs::path();

  // Otherwise an absolute root is reached once, here: the folder it names, with its canonical form.
  const std::string unknown_root = absolute ? fmt::format("Unknown workspace_root \"{}\": no such directory.", root) : "";
  Folder folder;
  if (absolute) {
    if (!base.empty()) {
      folder = reach_folder(base, true);
      if (!folder.reached.present) return fail(unknown_root);
    }
  } else if (auto valid = validate_workspace_root(*data_dir, root); !valid) {
    return std::unexpected(valid.error());
  }
  if (remainder_error) return fail(std::move(*remainder_error));

  if (absolute) {
    if (base.empty()) return fail(unknown_root);
    // A remainder that is itself absolute (from "root//etc") replaces the base, and so fails the
    // containment test.
    const fs::path candidate = base / fs::path(remainder);
    auto in_root = [&](const Folder& f) -> Result<fs::path> {
      if (!f.reached.present) return fail(unknown_root);
      if (f.reached.ec) return fail(fmt::format("Workspace root error: {}", os_error_text(f.reached.ec)));
      return contain(candidate, f.reached.canonical, "Path escapes the workspace root.");
    };
    Result<fs::path> resolved = in_root(folder);
    // Refused against a kept form of the root: decided again against the root as it is now.
    if (!resolved && folder.kept) resolved = in_root(reach_folder(base, false));
    return resolved;
  }
  const fs::path candidate = data / fs::path(std::string(trim_trailing_slashes(root)) + "/" + std::string(remainder));
  auto in_data = [&](Folder f) -> Result<fs::path> {
    if (!f.reached.present) f.reached.canonical = fs::canonical(data, f.reached.ec);
    if (f.reached.ec) return fail(fmt::format("Base dir error: {}", os_error_text(f.reached.ec)));
    return contain(candidate, f.reached.canonical, "Path escapes data directory.");
  };
  Folder data_folder = reach_folder(data, true);
  const bool kept = data_folder.kept;
  Result<fs::path> resolved = in_data(std::move(data_folder));
  if (!resolved && kept) resolved = in_data(reach_folder(data, false));
  return resolved;
}

std::optional<fs::path> lexical_workspace_path(const std::optional<layout::DataDir>& data_dir, std::string_view root,
                                               std::string_view path) {
  // The texts as resolve_workspace_path reads them, up to its join without links.
  if (root.empty() || !data_dir || root.find("..") != std::string_view::npos) return std::nullopt;
  const bool absolute = is_absolute_root(root);
  const std::string_view trimmed = trim_trailing_slashes(root);
  if (absolute && trimmed.empty()) return std::nullopt;
  std::string_view remainder = path;
  if (path.starts_with('/')) {
    if (path == trimmed) remainder = {};
    else if (path.size() > trimmed.size() && path.starts_with(trimmed) && path[trimmed.size()] == '/')
      remainder = path.substr(trimmed.size() + 1);
    else return std::nullopt;
  }
  if (remainder.find("..") != std::string_view::npos || remainder.starts_with('\\') || remainder.starts_with('/'))
    return std::nullopt;
  const fs::path target = absolute ? fs::path(std::string(trimmed)) / fs::path(remainder)
                                   : *data_dir / fs::path(std::string(trimmed) + "/" + std::string(remainder));
  if (!target.is_absolute()) return std::nullopt;
  return normal_form(target);
}

Result<fs::path> resolve_entry_path(std::string_view root, std::string_view path) {
  if (root.empty()) return fail(missing_workspace_root_error());
  return resolve_entry_path(layout::DataDir::find(), root, path);
}

Result<fs::path> resolve_entry_path(const std::optional<layout::DataDir>& data_dir, std::string_view root,
                                    std::string_view path) {
  auto full = resolve_workspace_path(data_dir, root, path);
  const std::string_view trimmed = trim_trailing_slashes(path);
  const std::size_t slash = trimmed.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  if (!utils::is_plain_file_name(name) || path.find("..") != std::string_view::npos ||
      trimmed == trim_trailing_slashes(root)) {
    return full;
  }
  std::string parent = slash == std::string_view::npos ? std::string(".") : std::string(trimmed.substr(0, slash));
  if (parent.empty()) parent = "/";
  auto folder = resolve_workspace_path(data_dir, root, parent);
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
