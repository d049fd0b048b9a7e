/*
 * Watches a target through one inotify descriptor, turning kernel records into path and kind
 * pairs, and separately groups such pairs by parent folder. watch_changes places the watches,
 * calls the caller's hook, then alternates short polls with reads until the deadline or a stop.
 * Inotify maps each watch descriptor back to its path, since a kernel record carries just the
 * descriptor and an entry name. The output of to_json has the shape coalesce_events takes, and
 * neither of these touches the file system.
 */
#include "path_watch/watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "utils/log.h"
#include "utils/utf8.h"

namespace quillmere::path_watch {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "path_watch";

// Changes only: no IN_ACCESS, IN_OPEN or IN_CLOSE_*, so reading a file is never reported.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_MOVE_SELF | IN_DONT_FOLLOW;

std::string os_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// Owns the descriptor: closing it drops every watch with it, so each return path of watch_changes
// cleans up. Copying is deleted because two owners would close the same descriptor twice.
class Inotify {
 public:
  explicit Inotify(int fd) : fd_(fd) {}
  ~Inotify() { ::close(fd_); }
  Inotify(const Inotify&) = delete;
  Inotify& operator=(const Inotify&) = delete;

  int fd() const { return fd_; }

  // Watches `dir`; with `below`, every folder under it too (links are not followed). Only the
  // first, the target itself, may fail the call. `found`, when given, receives every entry below
  // the folder (a folder that appeared during the window: what it already holds was made since).
  Status add(const fs::path& path, bool below, std::vector<fs::path>* found = nullptr) {
    int wd = ::inotify_add_watch(fd_, path.c_str(), kMask);
    if (wd < 0) return fail(os_text(errno));
    // inotify returns the same descriptor for an inode already watched, so adding a folder again
    // under a new name overwrites its old path here.
    watched_[wd] = path;
    if (!below) return {};
    std::error_code ec;
    fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (found) found->push_back(it->path());
      std::error_code type_ec;
      if (it->symlink_status(type_ec).type() != fs::file_type::directory) continue;
      // IN_ONLYDIR makes the call fail if the entry has been swapped for something other than a
      // folder since the type test.
      int sub = ::inotify_add_watch(fd_, it->path().c_str(), kMask | IN_ONLYDIR);
      if (sub >= 0) watched_[sub] = it->path();
    }
    return {};
  }

  const fs::path* folder_of(int wd) const {
    auto it = watched_.find(wd);
    return it == watched_.end() ? nullptr : &it->second;
  }
  void forget(int wd) { watched_.erase(wd); }

 private:
  int fd_;
  std::map<int, fs::path> watched_;
};

const char* kind_of(uint32_t mask) {
  if (mask & IN_CREATE) return "create";
  if (mask & (IN_DELETE | IN_DELETE_SELF)) return "remove";
  if (mask & (IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) return "modify";
  return nullptr;
}

}  // namespace

Result<std::vector<WatchEvent>> watch_changes(const WatchRequest& request) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return fail(fmt::format("Failed to create file watcher: {}", os_text(errno)));
  Inotify inotify(fd);
  std::error_code ec;
  const bool is_dir = fs::is_directory(request.target, ec);
  if (Status added = inotify.add(request.target, request.recursive && is_dir); !added) {
    return fail(fmt::format("Failed to watch path: {}", added.error()));
  }
  if (request.on_ready) request.on_ready();

  std::vector<WatchEvent> events;
  const auto window = std::clamp(request.window, std::chrono::milliseconds(0), kMaxWatchWindow);
  const auto deadline = std::chrono::steady_clock::now() + window;
  alignas(struct inotify_event) char buffer[64 * 1024];
  while (!request.stop.stop_requested()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // Short waits, so the caller's stop is seen soon; the deadline alone ends a quiet window.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    struct pollfd pfd = {inotify.fd(), POLLIN, 0};
    // The cast to milliseconds rounds down, so with 0.4 ms left the count is 0; adding 1 makes
    // poll wait rather than spin until the deadline. With 5000 ms left the wait is 200.
    int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count() + 1, 200)));
    if (ready <= 0) continue;
    ssize_t n = ::read(inotify.fd(), buffer, sizeof buffer);
    if (n <= 0) continue;
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const struct inotify_event*>(buffer + off);
      // Advanced before any continue below, so a skipped record is not read again forever. Records
      // vary in length: len counts the name with its NUL padding.
      off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) {
        utils::log_warn(kLogTarget, "[SPEC_337] file watcher error: {}", "event queue overflowed, changes were lost");
        continue;
      }
      const fs::path* folder = inotify.folder_of(ev->wd);
      // The kernel sends IN_IGNORED once a watch is gone, as after its folder is deleted. The path
      // is dropped only then, so the delete records that come before it still resolve.
      if (ev->mask & IN_IGNORED) {
        inotify.forget(ev->wd);
        continue;
      }
      if (folder == nullptr) continue;
      const fs::path path = ev->len > 0 ? *folder / ev->name : *folder;
      // A folder that appears below a recursive watch is watched from now on.
      if (const char* kind = kind_of(ev->mask)) events.push_back({utils::utf8_lossy(path.native()), kind});
      if (request.recursive && is_dir && (ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO))) {
        std::vector<fs::path> found;
        (void)inotify.add(path, true, &found);
        for (const fs::path& entry : found) events.push_back({utils::utf8_lossy(entry.native()), "create"});
      }
    }
  }
  return events;
}

nlohmann::ordered_json coalesce_events(const nlohmann::json& events) {
  struct Row {
    std::string dir;
    uint32_t creates = 0, removes = 0, modifies = 0;
    std::vector<std::string> sample;
  };
  std::vector<Row> rows;
  std::map<std::string, size_t> index;
  if (events.is_array()) {
    for (const auto& event : events) {
      if (!event.is_object()) continue;
      auto path_it = event.find("path");
      const std::string path = path_it != event.end() && path_it->is_string() ? path_it->get<std::string>() : "";
      if (path.empty()) continue;
      auto kind_it = event.find("kind");
      const std::string kind = kind_it != event.end() && kind_it->is_string() ? kind_it->get<std::string>() : "other";
      const fs::path parent = fs::path(path).parent_path();
      // A bare "notes.txt" has no parent part and so becomes its own dir; "a/b.txt" goes under
      // "a".
      const std::string dir = parent.empty() ? path : utils::utf8_lossy(parent.native());
      // The map holds positions, not pointers, because rows can move when the vector grows. For a
      // new folder rows.size() is the position the push below fills; for a known one it is
      // ignored.
      auto [it, fresh] = index.try_emplace(dir, rows.size());
      if (fresh) rows.push_back(Row{dir});
      Row& row = rows[it->second];
      if (kind == "create") {
        ++row.creates;
      } else if (kind == "remove") {
        ++row.removes;
      } else if (kind == "modify") {
        ++row.modifies;
      } else {
        continue;
      }
      // Paths are not deduplicated, so three modifies of one file take three of the five places.
      if (row.sample.size() < 5) row.sample.push_back(path);
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    // Widened to 64 bits before adding, so the sum of three 32-bit counts cannot wrap.
    const uint64_t ta = uint64_t{a.creates} + a.removes + a.modifies;
    const uint64_t tb = uint64_t{b.creates} + b.removes + b.modifies;
    if (ta != tb) return ta > tb;
    return a.dir < b.dir;
  });
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Row& row : rows) {
    out.push_back({{"dir", row.dir},
                   {"creates", row.creates},
                   {"removes", row.removes},
                   {"modifies", row.modifies},
                   {"sample", row.sample}});
  }
  return out;
}

nlohmann::json to_json(const std::vector<WatchEvent>& events) {
  // Starts as an array so that an empty list gives [] rather than null.
  nlohmann::json out = nlohmann::json::array();
  for (const WatchEvent& e : events) out.push_back({{"path", e.path}, {"kind", e.kind}});
  return out;
}

}  // namespace quillmere::path_watch
