#include "thimra_editor/file_commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "app/event_catalog.h"
#include "crypto/base64.h"
#include "fsio/file_io.h"
#include "fsio/tree_ops.h"
#include "i18n/messages.h"
#include "layout/canonical_path.h"
#include "thimra_editor/safe_path.h"
#include "utils/task_guard.h"
#include "utils/utf8.h"
#include "workspace_v1/paths.h"

namespace quillmere::thimra_editor {

namespace fs = std::filesystem;

nlohmann::json FsChanged::payload() const {
  return {{"operation", operation}, {"affected_paths", affected_paths}};
}

namespace {

// Files of the workspace areas that belong to the system, not to the user's tree.
constexpr std::array<std::string_view, 16> kReservedNames = {
    "user",          "jobdescription.md",  "jobdescription.json",  "jobdescription.meta.json",
    "JOBDESCRIPTION.meta.json", "mission.md", "mission.json",     "MISSION.md",
    "MISSION.meta.json", "entity_profile.md", "entity_profile.json", "authority.json",
    "display_preferences.json", "metadata.json", "RELATIONSHIPS.md", "ENTITY_PROFILE.md",
};

std::string shown(const fs::path& p) { return utils::utf8_lossy(p.native()); }

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

bool exists_following(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

bool exists_entry(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

void announce(const app::AppHandlePtr& app, std::string operation, std::vector<fs::path> paths) {
  FsChanged event{std::move(operation), {}};
  for (const auto& p : paths) event.affected_paths.push_back(shown(p));
  try {
    app::emit_event(app, event);
  } catch (...) {
    // A window that cannot be told does not undo a change that happened.
  }
}

// The resolved path of a change, refused when it names a protected folder.
Result<fs::path> resolve_for_change(std::string_view text) {
  auto path = resolve_safe_path(text);
  if (!path) return path;
  if (auto guard = refuse_protected_path(*path); !guard) return std::unexpected(guard.error());
  return path;
}

Status make_parent(const fs::path& path, std::string_view message) {
  const fs::path parent = path.parent_path();
  if (parent.empty() || exists_following(parent)) return {};
  if (std::error_code ec = fsio::create_private_dirs(parent); ec) return fail(fmt::format("{}: {}", message, ec.message()));
  return {};
}

Status write_bytes(const app::AppHandlePtr& app, std::string_view text, std::string_view bytes) {
  auto path = resolve_for_change(text);
  if (!path) return std::unexpected(path.error());
  if (auto made = make_parent(*path, "Failed to create directories"); !made) return made;
  // In place, so the file keeps its permissions, owner and hard links.
  if (auto written = fsio::rewrite_in_place(*path, bytes); !written)
    return fail(fmt::format("Failed to write file: {}", written.error()));
  announce(app, "write", {*path});
  return {};
}

}  // namespace

Result<nlohmann::ordered_json> list_directory(std::string_view text) {
  return utils::run_guarded([&]() -> Result<nlohmann::ordered_json> {
    auto path = resolve_safe_path(text);
    if (!path) return std::unexpected(path.error());
    nlohmann::ordered_json result;
    result["path"] = std::string(text);
    result["entries"] = nlohmann::ordered_json::array();
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return result;

    const bool workspace_area = is_workspace_root(text);
    const bool org_level = is_org_level_path(text);

    DIR* dir = ::opendir(path->c_str());
    if (!dir) return fail(fmt::format("Failed to read dir: {}", errno_text(errno)));
    struct Entry {
      std::string name;
      std::string lower;
      bool is_dir;
      std::uint64_t size;
    };
    std::vector<Entry> kept;
    while (true) {
      errno = 0;
      const dirent* d = ::readdir(dir);
      if (!d) {
        const int err = errno;
        if (err != 0) {
          ::closedir(dir);
          return fail(fmt::format("Dir entry error: {}", errno_text(err)));
        }
        break;
      }
      const std::string_view raw = d->d_name;
      if (raw == "." || raw == "..") continue;
      struct stat es {};
      if (::fstatat(::dirfd(dir), d->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        ::closedir(dir);
        return fail(fmt::format("Metadata error: {}", errno_text(err)));
      }
      std::string name = utils::utf8_lossy(raw);
      if (name.starts_with('.')) continue;
      if (workspace_area && std::find(kReservedNames.begin(), kReservedNames.end(), name) != kReservedNames.end())
        continue;
      if (org_level && name == "sub_organizations") continue;
      std::string lower = workspace_v1::unicode_lowercase(name);
      kept.push_back({std::move(name), std::move(lower), S_ISDIR(es.st_mode), static_cast<std::uint64_t>(es.st_size)});
    }
    ::closedir(dir);
    std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) {
      if (a.is_dir != b.is_dir) return a.is_dir;
      return a.lower < b.lower;
    });
    for (auto& e : kept) {
      nlohmann::ordered_json entry;
      entry["name"] = std::move(e.name);
      entry["is_dir"] = e.is_dir;
      entry["size"] = e.size;
      result["entries"].push_back(std::move(entry));
    }
    return result;
  });
}

Result<std::string> read_text_file(std::string_view text) {
  return utils::run_guarded([&]() -> Result<std::string> {
    auto path = resolve_safe_path(text);
    if (!path) return std::unexpected(path.error());
    struct stat st {};
    if (!exists_entry(*path) || ::stat(path->c_str(), &st) != 0) return fail(fmt::format("File not found: {}", text));
    if (!S_ISREG(st.st_mode)) return fail(fmt::format("Not a file: {}", text));
    auto bytes = fsio::read_file(*path);
    if (!bytes) return fail(fmt::format("Failed to read file: {}", bytes.error()));
    if (!utils::is_valid_utf8(*bytes)) return fail("Failed to read file: stream did not contain valid UTF-8");
    return std::move(*bytes);
  });
}

Status write_text_file(const app::AppHandlePtr& app, std::string_view text, std::string_view content) {
  return utils::run_guarded([&]() -> Status { return write_bytes(app, text, content); });
}

Status write_binary_file(const app::AppHandlePtr& app, std::string_view text, std::string_view content_base64) {
  return utils::run_guarded([&]() -> Status {
    auto bytes = crypto::base64_decode(content_base64);
    if (!bytes) return fail(fmt::format("Invalid base64: {}", bytes.error()));
    return write_bytes(app, text, *bytes);
  });
}

Status create_file(const app::AppHandlePtr& app, std::string_view text) {
  return utils::run_guarded([&]() -> Status {
    auto path = resolve_for_change(text);
    if (!path) return std::unexpected(path.error());
    if (exists_following(*path)) return fail(fmt::format("Already exists: {}", text));
    if (auto made = make_parent(*path, "Failed to create directories"); !made) return made;
    // Never replaces an entry that appeared meanwhile (or a dangling link at the name).
    auto created = fsio::create_new(*path, "");
    if (!created) return fail(fmt::format("Failed to create file: {}", created.error()));
    if (!*created) return fail(fmt::format("Already exists: {}", text));
    announce(app, "create", {*path});
    return {};
  });
}

Status create_directory(const app::AppHandlePtr& app, std::string_view text) {
  return utils::run_guarded([&]() -> Status {
    auto path = resolve_for_change(text);
    if (!path) return std::unexpected(path.error());
    if (exists_following(*path)) return fail(fmt::format("Already exists: {}", text));
    if (std::error_code ec = fsio::create_private_dirs(*path); ec)
      return fail(fmt::format("Failed to create directory: {}", ec.message()));
    announce(app, "create", {*path});
    return {};
  });
}

Status delete_file(const app::AppHandlePtr& app, std::string_view text) {
  return utils::run_guarded([&]() -> Status {
    auto path = resolve_for_change(text);
    if (!path) return std::unexpected(path.error());
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) return fail(fmt::format("File not found: {}", text));
    if (layout::is_canonical_path(*path)) return fail(fmt::format("Cannot delete canonical path: {}", shown(*path)));
    struct stat own {};
    const bool is_dir = ::lstat(path->c_str(), &own) == 0 && S_ISDIR(own.st_mode);
    if (auto removed = fsio::remove_tree(*path); !removed)
      return fail(fmt::format("{}: {}", is_dir ? "Failed to delete directory" : "Failed to delete file", removed.error()));
    announce(app, "delete", {*path});
    return {};
  });
}

Status rename_file(const app::AppHandlePtr& app, std::string_view text, std::string_view new_name) {
  return utils::run_guarded([&]() -> Status {
    auto path = resolve_for_change(text);
    if (!path) return std::unexpected(path.error());
    if (!exists_following(*path)) return fail(fmt::format("File not found: {}", text));
    if (new_name.find('/') != std::string_view::npos || new_name.find('\\') != std::string_view::npos ||
        new_name.find("..") != std::string_view::npos)
      return fail("Invalid new name.");
    const fs::path parent = path->parent_path();
    if (parent.empty() || parent == *path) return fail("Cannot determine parent directory.");
    const fs::path target = new_name.empty() ? parent : parent / std::string(new_name);
    // Any entry at the new name counts, a dangling link too: a rename never replaces one.
    if (new_name.empty() || exists_entry(target))
      return fail(i18n::translate_message("errors.workspace.file_exists", {{"name", new_name}}));
    if (auto moved = fsio::rename_dir(*path, target); !moved) return fail(fmt::format("Failed to rename: {}", moved.error()));
    announce(app, "rename", {*path, target});
    return {};
  });
}

}  // namespace quillmere::thimra_editor
