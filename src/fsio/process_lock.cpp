#include "fsio/process_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <fmt/format.h>

namespace quillmere::fsio {

namespace fs = std::filesystem;

namespace {

// The folders this process holds, each with the descriptor that keeps its lock (never closed).
class HeldFolders {
 public:
  static HeldFolders& instance() {
    static HeldFolders* held = new HeldFolders();  // lives until the process ends, as the locks do
    return *held;
  }

  Status hold(const fs::path& folder, std::string_view lock_name, std::string_view busy_text) {
    std::error_code ec;
    fs::path key = fs::weakly_canonical(folder, ec);
    if (ec) key = fs::absolute(folder, ec).lexically_normal();
    std::lock_guard lock(mutex_);
    if (held_.contains(key)) return {};
    const fs::path file = key / std::string(lock_name);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(fmt::format("Failed to lock {}: {}", key.string(), std::strerror(errno)));
    int rc;
    do {
      rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) {
        std::string text(busy_text);
        if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, key.string());
        return fail(std::move(text));
      }
      return fail(fmt::format("Failed to lock {}: {}", key.string(), std::strerror(err)));
    }
    held_.emplace(std::move(key), fd);
    return {};
  }

 private:
  std::mutex mutex_;
  std::map<fs::path, int> held_;
};

}  // namespace

Status hold_folder_for_process(const fs::path& folder, std::string_view lock_name, std::string_view busy_text) {
  return HeldFolders::instance().hold(folder, lock_name, busy_text);
}

}  // namespace quillmere::fsio
