#include "user/wipe.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "crypto/auth_store.h"
#include "crypto/key_cache.h"
#include "crypto/vault.h"
#include "user/io_text.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"

namespace quillmere::user {
namespace fs = std::filesystem;

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

namespace {

bool is_preserved(const std::string& relative) {
  for (auto keep : kWipePreserved)
    if (relative == keep) return true;
  return false;
}

struct Walk {
  std::vector<std::string> errors;

  void record(const std::string& shown, int err) { errors.push_back(shown + ": " + os_error_text(err)); }

  // Removes the entry `name` of the folder open at `dir_fd`; `relative` is its path below the
  // data directory and `shown` its full path for messages.
  void wipe_entry(int dir_fd, const std::string& name, const std::string& relative, const std::string& shown) {
    // The running process's lock on the data directory is no instance data: removing it would
    // let a second process take the folder while this one still uses it.
    if (relative == utils::kDataDirLockName) return;
    if (is_preserved(relative)) {
      spdlog::info("QUICKSPEC_642: wipe preserved the tracked scaffolding {}", relative);
      return;
    }
    struct stat st{};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) record(shown, errno);
      return;
    }
    if (S_ISDIR(st.st_mode)) {
      int unlisted = 0;  // why the folder's contents could not be listed, if they could not
      const int child = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) {
        unlisted = wipe_children(child, relative, shown);
        ::close(child);
      } else if (errno == ELOOP || errno == ENOTDIR) {
        // Swapped for a link or a file since the stat: remove whatever stands there now.
        if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) record(shown, errno);
        return;
      } else if (errno == ENOENT) {
        return;
      } else {
        unlisted = errno;
      }
      if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) {
        const int err = errno;
        // A folder left non-empty by a preserved file or by children already reported is no
        // new error; one whose contents could not even be listed is.
        if (err == ENOTEMPTY || err == EEXIST) {
          if (unlisted) record(shown, unlisted);
        } else if (err != ENOENT) {
          record(shown, err);
        }
      }
      return;
    }
    // Files, links (never followed) and everything else.
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) record(shown, errno);
  }

  // Wipes every entry of the folder open at `fd` (the descriptor stays owned by the caller).
  // Returns 0, or the error that kept the folder from being listed (whole or in part).
  int wipe_children(int fd, const std::string& relative, const std::string& shown) {
    const int dup_fd = ::dup(fd);
    if (dup_fd < 0) return errno;
    DIR* dir = ::fdopendir(dup_fd);
    if (!dir) {
      const int err = errno;
      ::close(dup_fd);
      return err;
    }
    std::vector<std::string> names;
    int unlisted = 0;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry) {
        unlisted = errno;
        break;
      }
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      names.push_back(name);
    }
    ::closedir(dir);
    for (const auto& name : names)
      wipe_entry(fd, name, relative.empty() ? name : relative + "/" + name, shown + "/" + name);
    return unlisted;
  }
};

}  // namespace

Status wipe_instance_contents(const layout::DataDir& data) {
  const int fd = ::open(data.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail("Failed to read QuillmereData dir: " + os_error_text(errno));
  Walk walk;
  const int unlisted = walk.wipe_children(fd, "", display_path(data.path()));
  ::close(fd);
  if (unlisted) return fail("Failed to read QuillmereData dir: " + os_error_text(unlisted));
  if (!walk.errors.empty()) {
    const std::string list = quoted_list(walk.errors);
    spdlog::warn("SPEC_165: wipe_instance completed with errors: {}", list);
    return fail(fmt::format("Failed to wipe {} entries: {}", walk.errors.size(), list));
  }
  return {};
}

void forget_session_keys(const layout::DataDir& data) {
  if (auto vault = crypto::global_vault()) vault->lock();
  // Only auth.json names the keyring entries, and the wipe removes it: clear them first.
  const auto clear_entry = [](const std::optional<std::string>& device_id, std::string_view what) {
    if (!device_id) return;
    if (auto cleared = crypto::clear_cached_master_key(*device_id))
      spdlog::info("[QUICKSPEC_628] {} keyring entry cleared before the wipe", what);
    else
      spdlog::warn("QUICKSPEC_628: failed to clear the {} keyring entry during wipe: {}", what, cleared.error());
  };
  if (auto record = crypto::read_auth(data.path())) {
    clear_entry(record->onboarding_bridge_device_id, "onboarding bridge");
    clear_entry(record->stay_logged_in_device_id, "stay-logged-in");
  }
}

Status wipe_instance_sync(const layout::DataDir& data) {
  forget_session_keys(data);
  auto wiped = wipe_instance_contents(data);
  spdlog::info("SPEC_165: wipe_instance completed — QuillmereData contents deleted");
  return wiped;
}

Status wipe_instance() {
  auto data = layout::DataDir::locate(utils::kDataDirNotFound);
  if (!data) return fail(data.error());
  return wipe_instance_sync(*data);
}

}  // namespace quillmere::user
