/*
 * Keeps one inotify watch per folder below the watched roots and turns the kernel's events into
 * handler calls on a single thread. watch and unwatch edit the watch tables from the caller's
 * thread, and the delivery thread edits the same tables as folders appear, move or vanish, so both
 * sides take State's mutex. An event names only a watch descriptor and an entry; handle looks up
 * the folder under the lock, releases it, and then calls the handler. Shutdown runs through an
 * eventfd that wakes the poll, and the join comes before the descriptors are closed.
 */
#include "workspace_v1/recursive_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "workspace_v1/paths.h"
#include "utils/path_probe.h"

namespace quillmere::workspace_v1 {

namespace fs = std::filesystem;

namespace {

// IN_ONLYDIR makes the call fail for anything but a folder, so a path replaced by a file between
// the check and the registration gets no watch.
constexpr uint32_t kMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE |
                           IN_DELETE_SELF | IN_DONT_FOLLOW | IN_ONLYDIR;

}  // namespace

// The descriptors and the handler are set before the thread starts and stay unchanged while it
// runs, so they are used without the lock.
struct RecursiveWatcher::State {
  int ifd = -1;
  int stopfd = -1;
  Handler handler;
  std::thread thread;

  // Guards wd_path, path_wd and roots.
  mutable std::mutex mutex;
  // wd_path and path_wd mirror each other; a change to one needs the matching change to the other.
  std::map<int, fs::path> wd_path;
  std::map<fs::path, int> path_wd;
  std::set<fs::path> roots;

  ~State() {
    if (ifd >= 0) ::close(ifd);
    if (stopfd >= 0) ::close(stopfd);
  }

  // Registers one folder (through a link only when `follow`); the caller holds the lock.
  int add_one(const fs::path& dir, bool follow = false) {
    int wd = ::inotify_add_watch(ifd, dir.c_str(), follow ? kMask & ~IN_DONT_FOLLOW : kMask);
    // Watch descriptors are positive, so a negative result can carry the errno.
    if (wd < 0) return -errno;
    // inotify returns the existing descriptor for a folder it already watches, even when reached
    // by another path. The earlier path is then forgotten, so that one descriptor maps to one
    // path.
    auto old = wd_path.find(wd);
    if (old != wd_path.end() && old->second != dir) path_wd.erase(old->second);
    wd_path[wd] = dir;
    path_wd[dir] = wd;
    return wd;
  }

  // Registers dir and every folder below it; entries found below are appended to `found`
  // when given. Gives the error of dir's own watch; sub-folders that fail are skipped. Only dir
  // itself is reached through a link, when `follow_top`; links below it are never followed.
  Status add_tree(const fs::path& dir, std::vector<fs::path>* found, bool follow_top = false) {
    // The watch comes before the listing: an entry created in between is seen by the listing, the
    // watch or both, where the other order could miss it.
    int rc = add_one(dir, follow_top);
    if (rc < 0) return fail(std::strerror(-rc));
    std::vector<fs::path> stack{dir};
    while (!stack.empty()) {
      fs::path cur = std::move(stack.back());
      stack.pop_back();
      std::error_code ec;
      fs::directory_iterator it(cur, ec);
      if (ec) continue;
      for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        if (found) found->push_back(p);
        std::error_code sec;
        // symlink_status looks at the link itself, so a link to a folder is listed in `found` but
        // not entered, which also rules out endless loops through links.
        if (!fs::is_directory(it->symlink_status(sec)) || sec) continue;
        if (add_one(p) >= 0) stack.push_back(p);
      }
    }
    return {};
  }

  bool covered_by_root(const fs::path& p) const {
    for (const auto& r : roots)
      if (path_starts_with(p, r)) return true;
    return false;
  }

  // Drops the watches of dir and everything below it that no root covers any more (all of
  // them when `force`); the caller holds the lock.
  void drop_tree(const fs::path& dir, bool force) {
    for (auto it = path_wd.begin(); it != path_wd.end();) {
      // `force` is for a folder that was moved away: its old path is stale although a root still
      // covers it by name.
      if (path_starts_with(it->first, dir) && (force || !covered_by_root(it->first))) {
        ::inotify_rm_watch(ifd, it->second);
        wd_path.erase(it->second);
        it = path_wd.erase(it);
      } else {
        ++it;
      }
    }
  }

  void run() {
    alignas(inotify_event) char buf[64 * 1024];
    pollfd fds[2] = {{ifd, POLLIN, 0}, {stopfd, POLLIN, 0}};
    for (;;) {
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The stop signal is tested before the events, so events still queued at shutdown are not
      // delivered.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      ssize_t len = ::read(ifd, buf, sizeof buf);
      // The descriptor is non-blocking, so a read with nothing to give returns at once and the
      // loop polls again.
      if (len <= 0) continue;
      for (char* p = buf; p < buf + len;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        // Records vary in length: the name that follows the fixed part takes ev->len bytes,
        // padding included.
        p += sizeof(inotify_event) + ev->len;
        handle(*ev);
      }
    }
  }

  void deliver(FsEventKind kind, fs::path path) { handler(Result<FsEvent>(FsEvent{kind, {std::move(path)}})); }

  void handle(const inotify_event& ev) {
    // This must come before the look-up, since an overflow event carries the descriptor -1 and
    // belongs to no folder.
    if (ev.mask & IN_Q_OVERFLOW) {
      // Events were lost, the creation of folders perhaps among them: register every folder
      // below the roots again, so that changes inside them are seen from now on.
      {
        std::lock_guard lock(mutex);
        for (const auto& root : roots) (void)add_tree(root, nullptr, true);
      }
      handler(Result<FsEvent>(std::unexpected(std::string("inotify event queue overflowed"))));
      return;
    }
    fs::path dir;
    bool dir_is_root = false;
    {
      std::lock_guard lock(mutex);
      auto it = wd_path.find(ev.wd);
      // Events already queued when drop_tree removed their watch arrive with an unknown descriptor
      // and are ignored.
      if (it == wd_path.end()) return;
      dir = it->second;
      dir_is_root = roots.count(dir) > 0;
      // The kernel sends IN_IGNORED once a watch is gone, for example after its folder was
      // deleted; the table entries go with it.
      if (ev.mask & IN_IGNORED) {
        path_wd.erase(dir);
        wd_path.erase(it);
        return;
      }
    }
    const bool is_dir = (ev.mask & IN_ISDIR) != 0;
    // An event about the watched folder itself has no name, so the path is the folder's own.
    fs::path full = ev.len > 0 && ev.name[0] != '\0' ? dir / ev.name : dir;
    if (ev.mask & IN_CREATE) {
      std::vector<fs::path> found;
      if (is_dir) {
        std::lock_guard lock(mutex);
        (void)add_tree(full, &found);
      }
      deliver(FsEventKind::Create, full);
      for (auto& f : found) deliver(FsEventKind::Create, std::move(f));
    } else if (ev.mask & IN_MOVED_FROM) {
      if (is_dir) {
        std::lock_guard lock(mutex);
        // A rename from a to b inside a root drops the watches under a here; the IN_MOVED_TO event
        // registers them again under b.
        drop_tree(full, true);
      }
      deliver(FsEventKind::Modify, full);
    } else if (ev.mask & IN_MOVED_TO) {
      if (is_dir && utils::is_folder_not_link(full)) {
        std::lock_guard lock(mutex);
        (void)add_tree(full, nullptr);
      }
      deliver(FsEventKind::Modify, full);
    } else if (ev.mask & (IN_MODIFY | IN_ATTRIB)) {
      deliver(FsEventKind::Modify, full);
    } else if (ev.mask & IN_DELETE) {
      deliver(FsEventKind::Remove, full);
    } else if ((ev.mask & IN_DELETE_SELF) && dir_is_root) {
      deliver(FsEventKind::Remove, dir);
    }
  }
};

RecursiveWatcher::RecursiveWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<RecursiveWatcher>> RecursiveWatcher::create(Handler handler) {
  auto state = std::make_unique<State>();
  state->handler = std::move(handler);
  state->ifd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->ifd < 0) return fail(fmt::format("inotify_init1: {}", std::strerror(errno)));
  state->stopfd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->stopfd < 0) return fail(fmt::format("eventfd: {}", std::strerror(errno)));
  // The State stays at the same heap address when its unique_ptr moves into the watcher, so the
  // thread's pointer remains valid.
  State* raw = state.get();
  try {
    state->thread = std::thread([raw] { raw->run(); });
  } catch (const std::system_error& e) {
    return fail(fmt::format("failed to start the watcher thread: {}", e.what()));
  }
  return std::unique_ptr<RecursiveWatcher>(new RecursiveWatcher(std::move(state)));
}

RecursiveWatcher::~RecursiveWatcher() {
  if (!state_) return;
  // A non-zero counter makes the eventfd readable, which ends the poll in run.
  uint64_t one = 1;
  (void)!::write(state_->stopfd, &one, sizeof one);
  if (state_->thread.joinable()) state_->thread.join();
}

Status RecursiveWatcher::watch(const fs::path& root_in) {
  const fs::path root = normal_folder_path(root_in);
  // The root may be reached through a link (a workspace registered under a linked path).
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return fail(fmt::format("not a directory: {}", root_in.string()));
  std::lock_guard lock(state_->mutex);
  if (auto st = state_->add_tree(root, nullptr, true); !st) return st;
  // The root is recorded only after its own watch succeeded. Watching it twice leaves one record,
  // so a single unwatch ends it.
  state_->roots.insert(root);
  return {};
}

Status RecursiveWatcher::unwatch(const fs::path& root_in) {
  const fs::path root = normal_folder_path(root_in);
  std::lock_guard lock(state_->mutex);
  // The root leaves the set before drop_tree runs, so only the others count as cover: with /w and
  // /w/a watched, unwatching /w drops /w but keeps /w/a and the folders below it.
  if (state_->roots.erase(root) == 0) return fail(fmt::format("not watched: {}", root_in.string()));
  state_->drop_tree(root, false);
  return {};
}

size_t RecursiveWatcher::watched_folder_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->path_wd.size();
}

}  // namespace quillmere::workspace_v1
