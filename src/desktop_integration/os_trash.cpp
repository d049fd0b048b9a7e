/*
 * Moves files and folders into the desktop's trash by rename, so nothing is copied.
 * move_to_os_trash picks the trash folder on the item's own file system, and move_into claims a
 * name there and renames the item to it. move_paths_to_trash puts the permission checks in front
 * of that step; move_to_os_trash makes none itself, so a new caller has to decide first what may
 * be moved. The start-up migration calls it directly on the entries of the old private trash.
 */
#include "desktop_integration/os_trash.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "app/log.h"
#include "fsio/file_io.h"
#include "layout/canonical_path.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"
#include "workspace_v1/registry.h"

namespace quillmere::desktop_integration {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTrashTarget = "quillmere_engine::trash";

// Works byte by byte and keeps the slashes: "/a b" becomes "/a%20b", and a UTF-8 é becomes
// "%C3%A9". The unsigned type matters, since a negative char would index outside the hex table.
std::string percent_encode_path(const std::string& path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string deletion_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  return buf;
}

// Compares whole components, so /data/ab is not under /data/a; the root itself counts as under it.
bool under(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p)
    if (p == path.end() || *p != *r) return false;
  return true;
}

// Describes a link itself and not its target, matching the rename, which moves the link. On
// failure errno is left set for the caller's message.
std::optional<dev_t> device_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

// The highest folder above `path` still on its file system.
fs::path top_of_file_system(const fs::path& path) {
  // With a file system mounted at /mnt/usb, the item /mnt/usb/docs/a.txt starts the climb at
  // /mnt/usb/docs and ends it at /mnt/usb, because /mnt is on another device.
  fs::path top = path.parent_path();
  const auto dev = device_of(top);
  while (top.has_parent_path() && top != top.root_path()) {
    const auto up = top.parent_path();
    if (device_of(up) != dev) break;
    top = up;
  }
  return top;
}

// A trash folder usable for items of this user: a real folder (not a link) of this user that
// nobody else can write to.
Status ensure_trash_dirs(const fs::path& trash) {
  // The parent comes first so that the two subfolders can be created in it. An existing entry is
  // accepted by mkdir and then judged by lstat, which reports a link as a link, so a link to a
  // folder fails the directory test.
  for (const fs::path& dir : {trash, trash / "files", trash / "info"}) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return fail(fmt::format("cannot create {}: {}", dir.string(), std::strerror(errno)));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
      return fail(fmt::format("{} is not a private folder of this user", dir.string()));
  }
  return {};
}

// Each round claims a name by creating its info file and only then renames the item. If the rename
// fails, the info file is removed again, so that no entry is left describing an item that is not
// there.
Status move_into(const fs::path& trash, const fs::path& item) {
  if (auto st = ensure_trash_dirs(trash); !st) return st;
  const std::string info_text = fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n",
                                            percent_encode_path(item.string()), deletion_date());
  const std::string stem = item.filename().string();
  // The search starts at index 1 so that a leading dot is not taken for an extension. The second
  // "a.tar.gz" becomes "a.2.tar.gz", and the second ".bashrc" becomes ".bashrc.2".
  const auto dot = stem.find('.', 1);
  for (int n = 1; n < 100000; ++n) {
    std::string name = n == 1 ? stem
                              : (dot == std::string::npos ? fmt::format("{}.{}", stem, n)
                                                          : fmt::format("{}.{}{}", stem.substr(0, dot), n, stem.substr(dot)));
    const fs::path info = trash / "info" / (name + ".trashinfo");
    const fs::path target = trash / "files" / name;
    auto created = fsio::create_new_unsynced(info, info_text);
    if (!created) return fail(created.error());
    // False means that the name is already taken, which calls for the next number; a real error
    // has ended the loop above.
    if (!*created) continue;
    if (::renameat2(AT_FDCWD, item.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
    // Saved before the info file is removed, since that call may change errno.
    const int err = errno;
    (void)fsio::remove_file(info);
    if (err == EEXIST) continue;  // a stray file without its info: take the next name
    return fail(fmt::format("rename into {}: {}", trash.string(), std::strerror(err)));
  }
  return fail("no free name in the trash");
}

void log_line(spdlog::level::level_enum level, const std::string& text) { app::log_record(kTrashTarget, level, text); }

}  // namespace

fs::path home_trash_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as the base directory specification asks, and the default
  // under HOME is used.
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "Trash";
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/") / ".local" / "share" / "Trash";
}

Status move_to_os_trash(const fs::path& path) {
  const fs::path item = fs::absolute(path).lexically_normal();
  if (!device_of(item)) return fail(fmt::format("{}: {}", item.string(), std::strerror(errno)));
  const fs::path home = home_trash_dir();
  std::error_code ec;
  // The parent has to exist for its device to be read. If it cannot be created, device_of gives
  // nothing, the comparison below fails and the item goes to the trash at the top of its own file
  // system.
  fs::create_directories(home.parent_path(), ec);
  // A rename cannot cross file systems, so the home trash serves only items on its own device.
  if (device_of(home.parent_path()) == device_of(item)) return move_into(home, item);
  // Another file system: its own per-user trash at its top.
  return move_into(top_of_file_system(item) / fmt::format(".Trash-{}", ::geteuid()), item);
}

// Purely lexical, so both paths must already be canonical. Under the root /d, the folder /d/agents
// is protected but /d/agents/x is not, while /d/.cache and everything below it are. A path outside
// the root gives false, which is no permission to move it.
bool is_protected_internal_path(const fs::path& path, const fs::path& data_root) {
  if (path == data_root) return true;
  if (!under(path, data_root)) return false;
  const fs::path rel = path.lexically_relative(data_root);
  auto it = rel.begin();
  if (it == rel.end()) return true;
  const std::string first = it->string();
  if (first == "agents" || first == "workspaces") return std::next(it) == rel.end();
  return first.starts_with(".");
}

Result<std::vector<std::string>> move_paths_to_trash(const std::vector<std::string>& paths) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  std::error_code ec;
  const fs::path root = fs::canonical(data->path(), ec);
  if (ec) return fail(fmt::format("Cannot canonicalise QuillmereData '{}': {}", data->path().string(), ec.message()));
  std::vector<std::string> moved;
  // Only the first failure is kept, and it is returned only when nothing was moved. After a
  // partial success the caller finds the refused paths by their absence from the result; an empty
  // list of paths counts as a failure.
  std::optional<std::string> first_error;
  auto note = [&](std::string e) {
    if (!first_error) first_error = std::move(e);
  };
  for (const auto& given : paths) {
    // The resolved path is the one checked, moved and reported, so for a link that is its target.
    const fs::path canonical = fs::canonical(given, ec);
    if (ec) {
      note(fmt::format("Cannot resolve path '{}': {}", given, ec.message()));
      continue;
    }
    const std::string shown = canonical.string();
    const bool inside_data = under(canonical, root);
    const bool in_workspace = !inside_data && workspace_v1::is_registered_workspace_path(*data, canonical);
    if (!inside_data && !in_workspace) {
      note(fmt::format("Path '{}' is outside QuillmereData and any registered workspace — cannot trash.", shown));
      continue;
    }
    if (inside_data && is_protected_internal_path(canonical, root)) {
      note(fmt::format("Path '{}' is a protected internal path — cannot trash.", shown));
      continue;
    }
    if (inside_data && layout::is_canonical_path_with_base(canonical, root)) {
      note(fmt::format("Path '{}' is a canonical item — cannot trash.", shown));
      continue;
    }
    if (in_workspace) {
      bool marker = false;
      // Any component counts, so the marker folder itself and everything below it are refused.
      for (const auto& part : canonical)
        if (part == ".quillmere") marker = true;
      if (marker) {
        note(fmt::format("Path '{}' is inside a workspace .quillmere/ marker — cannot trash.", shown));
        continue;
      }
    }
    if (auto st = move_to_os_trash(canonical); !st) {
      note(fmt::format("Cannot move '{}' to the OS trash: {}", shown, st.error()));
      continue;
    }
    moved.push_back(shown);
  }
  if (moved.empty()) return fail(first_error.value_or("No paths were trashed."));
  return moved;
}

Result<std::vector<std::string>> file_explorer_move_to_trash(const app::AppHandlePtr& app,
                                                             const std::vector<std::string>& paths) {
  auto moved = move_paths_to_trash(paths);
  // A successful result holds at least one path, so pages are not told about a request that moved
  // nothing.
  if (moved && app) {
    nlohmann::ordered_json payload;
    payload["operation"] = "move";
    payload["affected_paths"] = *moved;
    app->emit("trash-changed", payload);
  }
  return moved;
}

Status migrate_legacy_trash_to_os() {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  const fs::path legacy = *data / ".trash";
  std::error_code ec;
  const auto st = fs::symlink_status(legacy, ec);
  // No old trash folder is the ordinary case and ends quietly with success.
  if (ec || !fs::exists(st)) return {};
  if (!fs::is_directory(st)) {
    log_line(spdlog::level::warn, fmt::format("legacy .trash at {} is not a folder; left as it is", legacy.string()));
    return {};
  }
  bool kept = false;
  for (auto it = fs::directory_iterator(legacy, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().filename() == ".meta") continue;
    if (auto moved = move_to_os_trash(it->path()); !moved) {
      kept = true;
      log_line(spdlog::level::warn, fmt::format("legacy trash item '{}' could not be moved to the OS trash: {}",
                                                it->path().string(), moved.error()));
    }
  }
  // A listing that broke off may have missed items, so the folder must not be deleted below.
  if (ec) kept = true;
  if (kept) {
    log_line(spdlog::level::warn, "legacy .trash/ kept: the items left in it are tried again at the next start");
    return {};
  }
  fs::remove_all(legacy, ec);  // only .meta is left
  if (ec)
    log_line(spdlog::level::warn, fmt::format("failed to remove legacy .trash/: {}", ec.message()));
  else
    log_line(spdlog::level::info, "legacy .trash/ retired (items moved to the OS trash)");
  return {};
}

}  // namespace quillmere::desktop_integration
