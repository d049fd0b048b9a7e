#include "thimra_editor/safe_path.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "layout/data_folders.h"
#include "utils/data_dir.h"
#include "utils/path_parts.h"
#include "utils/utf8.h"

namespace quillmere::thimra_editor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEscapes = "Path escapes data directory.";

// Existence as the rest of the window sees it: links are followed, so a dangling link is missing.
bool exists_following(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

bool is_link_entry(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::vector<std::string_view> segments(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
}

// The nearest ancestor of `path` (itself excluded) that exists, or empty when none does.
fs::path nearest_existing_ancestor(const fs::path& path) {
  fs::path p = path.parent_path();
  while (!p.empty()) {
    if (exists_following(p)) return p;
    if (p == p.parent_path()) break;
    p = p.parent_path();
  }
  return {};
}

// Where a link that leads nowhere (yet) points, its chain of links followed; empty when that
// cannot be told (a loop, an unreadable link).
fs::path dangling_link_target(fs::path link) {
  std::error_code ec;
  for (int hops = 0; hops < 40; ++hops) {
    fs::path next = fs::read_symlink(link, ec);
    if (ec) return {};
    if (next.is_relative()) next = link.parent_path() / next;
    const fs::path parent = fs::weakly_canonical(next.parent_path(), ec);
    if (ec) return {};
    link = parent / next.filename();
    if (!is_link_entry(link)) return link;
  }
  return {};
}

}  // namespace

Result<fs::path> resolve_safe_path(std::string_view text) {
  if (text.find("..") != std::string_view::npos) return fail("Invalid path: '..' is not allowed.");

  // Only "/" separates on this system: a text beginning with "\" is an ordinary relative name,
  // kept inside the data directory like any other, never a place relative to the working folder.
  if (text.starts_with('/')) {
    const fs::path path{std::string(text)};
    if (exists_following(path)) return path;
    const fs::path parent = path.parent_path();
    if (!parent.empty() && parent != path && exists_following(parent)) return path;
    return fail(fmt::format("No such directory: {}", text));
  }

  auto data = layout::DataDir::find();
  if (!data) return fail(std::string(utils::kDataDirNotFound));
  const fs::path full = text.empty() ? *data : *data / std::string(text);

  std::error_code ec;
  const fs::path base = fs::canonical(*data, ec);
  if (ec) return fail(fmt::format("Base dir error: {}", ec.message()));

  if (exists_following(full)) {
    const fs::path canonical = fs::canonical(full, ec);
    if (ec) return fail(fmt::format("Path error: {}", ec.message()));
    if (!utils::path_starts_with(canonical, base)) return fail(std::string(kEscapes));
    return canonical;
  }

  // A dangling link would be followed by the write that creates its target: where it leads must
  // lie inside the data directory too.
  if (is_link_entry(full)) {
    const fs::path target = dangling_link_target(full);
    if (target.empty() || !utils::path_starts_with(target, base)) return fail(std::string(kEscapes));
  }

  const fs::path parent = full.parent_path();
  if (!parent.empty() && exists_following(parent)) {
    const fs::path canonical_parent = fs::canonical(parent, ec);
    if (ec) return fail(fmt::format("Parent path error: {}", ec.message()));
    if (!utils::path_starts_with(canonical_parent, base)) return fail(std::string(kEscapes));
    return full;
  }

  // The missing folders are created by the writing commands: the folder they would be created in
  // must not be reached through a link that leads outside.
  const fs::path ancestor = nearest_existing_ancestor(full);
  if (!ancestor.empty()) {
    const fs::path canonical_ancestor = fs::canonical(ancestor, ec);
    if (ec) return fail(fmt::format("Parent path error: {}", ec.message()));
    if (!utils::path_starts_with(canonical_ancestor, base)) return fail(std::string(kEscapes));
  }
  return full;
}

Status refuse_protected_path(const fs::path& path) {
  std::error_code ec;
  fs::path target = fs::weakly_canonical(path, ec);
  if (ec) target = path.lexically_normal();
  auto same = [&](const fs::path& p) { return utils::same_path_components(target, p); };
  auto refuse = [&] {
    return fail(fmt::format("Refusing to change a protected folder: {}", utils::utf8_lossy(path.native())));
  };
  if (utils::path_components(target).empty()) return refuse();  // "/"
  if (auto data = layout::DataDir::find()) {
    fs::path base = fs::weakly_canonical(*data, ec);
    if (ec) base = *data;
    // The data directory, and every folder that holds it.
    if (utils::path_starts_with(base, target)) return refuse();
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    fs::path h = fs::weakly_canonical(fs::path(home), ec);
    if (ec) h = fs::path(home);
    if (same(h)) return refuse();
  }
  return {};
}

bool is_workspace_root(std::string_view text) {
  const auto parts = segments(text);
  return parts.size() >= 3 && parts[0] == "workspaces" &&
         (parts[1] == "home" || parts[1] == "worlds" || parts[1] == "organizations");
}

bool is_org_level_path(std::string_view text) {
  const auto parts = segments(text);
  return parts.size() == 3 && parts[0] == "workspaces" && parts[1] == "organizations";
}

}  // namespace quillmere::thimra_editor
