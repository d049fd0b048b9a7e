#include "fsio/file_io.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "fsio/fault.h"
#include "fsio/path_lock.h"
#include "fsio/stream_writer.h"
#include "fsio/unique_fd.h"

namespace quillmere::fsio {

namespace fs = std::filesystem;

namespace {

std::string os_error(int err) { return std::strerror(err); }

using Fd = UniqueFd;

// Writes all bytes, retrying partial writes. Returns 0 or an errno value; an injected short
// write stores half the bytes and fails with its own text in `injected`.
int write_all(int fd, std::string_view bytes, const fs::path& path, std::string& injected) {
  if (auto st = detail::check_fault(FaultPoint::kShortWrite, path); !st) {
    size_t half = bytes.size() / 2;
    if (half > 0) (void)!::write(fd, bytes.data(), half);
    injected = st.error();
    return EIO;
  }
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

int sync_fd(int fd, const fs::path& path, std::string& injected) {
  if (auto st = detail::check_fault(FaultPoint::kFsync, path); !st) {
    injected = st.error();
    return EIO;
  }
  return ::fsync(fd) == 0 ? 0 : errno;
}

std::string describe(int err, const std::string& injected) {
  return injected.empty() ? os_error(err) : injected;
}

}  // namespace

namespace detail {

void sync_parent(const fs::path& path) {
  fs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace detail

namespace {

using detail::sync_parent;

struct WriteError {
  bool at_sync = false;  // the data was written but could not be synced
  std::string text;      // empty on success
};

// Writes and syncs an open file, then closes it.
WriteError write_and_close(Fd& fd, std::string_view bytes, const fs::path& path) {
  std::string injected;
  if (int err = write_all(fd.get(), bytes, path, injected)) return {false, describe(err, injected)};
  if (int err = sync_fd(fd.get(), path, injected)) return {true, describe(err, injected)};
  if (int err = fd.close_now()) return {true, os_error(err)};
  return {};
}

// Opens, writes and syncs one file.
WriteError write_file(const fs::path& path, std::string_view bytes, int flags, mode_t mode = 0666) {
  Fd fd(::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, mode));
  if (fd.get() < 0) return {false, os_error(errno)};
  return write_and_close(fd, bytes, path);
}

// Twelve hex digits from the kernel's random source (a clock-and-counter mix if it fails), so
// that no other writer, in this process or another, can guess or share a temporary name.
std::string unique_part() {
  static std::atomic<uint64_t> counter{0};
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    bits = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<uint64_t>(::getpid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  }
  return fmt::format("{:012x}", bits & 0xFFFFFFFFFFFFull);
}

// A fresh temporary file beside `name` in the open folder `dir`: created exclusively and never
// through a link, so nothing planted in the folder can receive the bytes.
struct TempFile {
  int fd = -1;
  std::string name;
  int error = 0;
};

TempFile create_temp_in(int dir, const fs::path& target, TempNaming naming, mode_t mode = 0666) {
  const std::string base = target.filename().string();
  const char* suffix = naming == TempNaming::kDotTmp ? ".tmp" : ".qmtmp";
  TempFile out;
  for (int attempt = 0; attempt < 16; ++attempt) {
    out.name = fmt::format("{}.{}{}", base, unique_part(), suffix);
    out.fd = ::openat(dir, out.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out.fd >= 0 || errno != EEXIST) break;
  }
  if (out.fd < 0) out.error = errno;
  return out;
}

}  // namespace

fs::path temp_path_for(const fs::path& target, TempNaming naming) {
  if (naming == TempNaming::kDotTmp) {
    fs::path tmp = target;
    tmp += ".tmp";
    return tmp;
  }
  std::string ext = target.has_extension() ? target.extension().string().substr(1) : std::string();
  fs::path tmp = target;
  tmp.replace_extension(ext + "qmtmp");
  return tmp;
}

std::error_code create_private_dirs(const fs::path& folder) {
  // Walks up to the nearest entry that exists, then makes the missing folders top down.
  std::vector<fs::path> missing;
  for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return {ENOTDIR, std::system_category()};
      break;
    }
    if (errno != ENOENT) return {errno, std::system_category()};
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) == 0) continue;
    const int err = errno;
    struct stat st{};
    // Another creator may have made it meanwhile; a trailing separator names the same folder.
    if (err == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return {err, std::system_category()};
  }
  return {};
}

Status create_parent_dirs(const fs::path& path) {
  fs::path parent = path.parent_path();
  if (parent.empty()) return {};
  if (std::error_code ec = create_private_dirs(parent))
    return fail(fmt::format("Failed to create dir {}: {}", parent.string(), ec.message()));
  return {};
}

namespace {

Status replace_whole(const fs::path& target, std::string_view bytes, TempNaming naming, mode_t mode) {
  if (auto st = detail::check_alive(); !st) return st;
  PathLock lock(target);
  if (auto st = create_parent_dirs(target); !st) return st;
  // The temporary file and the rename both work in the folder opened here (the target's real
  // folder), so they cannot drift apart even if a link on the way is swapped meanwhile.
  const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const fs::path name = target.filename();
  Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    return fail(fmt::format("Failed to write temp file {}: {}", temp_path_for(target, naming).string(),
                            os_error(errno)));
  }
  TempFile temp = create_temp_in(dir.get(), target, naming, mode);
  // The umask may leave more than asked; a file of secrets gets exactly its owner's bits.
  if (temp.fd >= 0 && mode != 0666) (void)::fchmod(temp.fd, mode);
  const fs::path tmp = target.parent_path() / temp.name;
  if (temp.fd < 0) return fail(fmt::format("Failed to write temp file {}: {}", tmp.string(), os_error(temp.error)));
  Fd tmp_fd(temp.fd);
  if (auto err = write_and_close(tmp_fd, bytes, tmp); !err.text.empty()) {
    if (err.at_sync) return fail(fmt::format("Failed to sync temp file {}: {}", tmp.string(), err.text));
    return fail(fmt::format("Failed to write temp file {}: {}", tmp.string(), err.text));
  }
  if (auto st = detail::check_fault(FaultPoint::kBeforeRename, target); !st) {
    // A crash here leaves the synced temporary file and the untouched target.
    return fail(fmt::format("Failed to rename temp file to {}: {}", target.string(), st.error()));
  }
  // A link at the target is replaced by the new file, never followed.
  if (::renameat(dir.get(), temp.name.c_str(), dir.get(), name.c_str()) != 0) {
    int err = errno;
    ::unlinkat(dir.get(), temp.name.c_str(), 0);
    return fail(fmt::format("Failed to rename temp file to {}: {}", target.string(), os_error(err)));
  }
  if (auto st = detail::check_fault(FaultPoint::kAfterRename, target); !st) {
    return fail(fmt::format("Failed to rename temp file to {}: {}", target.string(), st.error()));
  }
  (void)::fsync(dir.get());  // best effort: the rename itself has already taken effect
  return {};
}

}  // namespace

Status atomic_replace(const fs::path& target, std::string_view bytes, TempNaming naming) {
  return replace_whole(target, bytes, naming, 0666);
}

Status atomic_replace_owner_only(const fs::path& target, std::string_view bytes) {
  return replace_whole(target, bytes, TempNaming::kDotTmp, 0600);
}

Status append(const fs::path& path, std::string_view bytes) {
  if (auto st = detail::check_alive(); !st) return st;
  PathLock lock(path);
  if (auto st = create_parent_dirs(path); !st) return st;
  std::error_code ec;
  bool existed = fs::exists(path, ec);
  if (auto err = write_file(path, bytes, O_APPEND); !err.text.empty()) {
    return fail(fmt::format("Failed to append to {}: {}", path.string(), err.text));
  }
  if (!existed) sync_parent(path);
  return {};
}

Status append_unsynced(const fs::path& path, std::string_view bytes) {
  if (auto st = detail::check_alive(); !st) return st;
  PathLock lock(path);
  // The file is there on all but the first append: its folders are made only when it is not.
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (fd.get() < 0 && errno == ENOENT) {
    if (auto st = create_parent_dirs(path); !st) return st;
    fd = Fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  }
  if (fd.get() < 0) return fail(fmt::format("Failed to append to {}: {}", path.string(), os_error(errno)));
  // A file made here is synced with its folder at once, so a later sync_file finds the name.
  struct stat st {};
  const bool fresh = ::fstat(fd.get(), &st) == 0 && st.st_size == 0;
  std::string injected;
  if (int err = write_all(fd.get(), bytes, path, injected))
    return fail(fmt::format("Failed to append to {}: {}", path.string(), describe(err, injected)));
  if (fresh) {
    if (int err = sync_fd(fd.get(), path, injected))
      return fail(fmt::format("Failed to append to {}: {}", path.string(), describe(err, injected)));
    sync_parent(path);
  }
  if (int err = fd.close_now()) return fail(fmt::format("Failed to append to {}: {}", path.string(), os_error(err)));
  return {};
}

UnsyncedAppender::UnsyncedAppender(fs::path path) : pinned_(std::move(path)) {}

UnsyncedAppender::~UnsyncedAppender() { drop(); }

void UnsyncedAppender::drop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  prepared_.reset();
}

// Only the file's identity is asked for, not its times: a query of a file's change or
// modification time makes kernels with fine-grained file times stamp the next write with a fresh
// fine-grained time, and so mark the inode dirty on every append; without the query, appends
// within one clock tick keep the coarse stamp (an append with this check costs about a third less
// on such a kernel). Where the identity cannot be had this way, a full stat tells it.
bool UnsyncedAppender::still_at_path() const {
  struct statx id {};
  if (::statx(AT_FDCWD, pinned_.path().c_str(), 0, STATX_INO, &id) == 0) {
    if (id.stx_mask & STATX_INO)
      return static_cast<std::uint64_t>(makedev(id.stx_dev_major, id.stx_dev_minor)) == dev_ &&
             static_cast<std::uint64_t>(id.stx_ino) == ino_;
  } else if (errno != ENOSYS) {
    return false;
  }
  struct stat now {};
  return ::stat(pinned_.path().c_str(), &now) == 0 && static_cast<std::uint64_t>(now.st_dev) == dev_ &&
         static_cast<std::uint64_t>(now.st_ino) == ino_;
}

// The check tells a file replaced by a rename, or removed, since the last append, so that the
// bytes do not go on into a file nobody reads. It never closed the window between its stat and
// the write: a file replaced by another process in that window gets the bytes, and the next
// append finds the new one. Made ahead of the append (while the caller waits for something
// else), it looks at the same thing a little earlier, and the window grows by that wait but
// stays the same kind of window: a replacement inside it is found by the next check, as before.
// What the check must not miss is a writer of this process that replaces the file under the
// path's lock (a rewrite, a restore): with that lock taken by anyone between prepare() and
// append(), the append checks again under its own hold, as it always did.
void UnsyncedAppender::prepare() {
  PathLock lock(pinned_);
  if (fd_ < 0) return;
  if (!still_at_path()) {
    drop();
    return;
  }
  prepared_ = lock.taken();
}

Status UnsyncedAppender::append(std::string_view bytes) {
  const fs::path& path_ = pinned_.path();
  if (auto st = detail::check_alive(); !st) return st;
  PathLock lock(pinned_);
  const bool prepared = prepared_ && lock.taken() == *prepared_ + 1;
  prepared_.reset();
  // Another file at the path now (or none): the next bytes go to the file the path names.
  if (fd_ >= 0 && !prepared && !still_at_path()) drop();
  std::string injected;
  if (fd_ < 0) {
    Fd fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (fd.get() < 0 && errno == ENOENT) {
      if (auto st = create_parent_dirs(path_); !st) return st;
      fd = Fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    }
    if (fd.get() < 0) return fail(fmt::format("Failed to append to {}: {}", path_.string(), os_error(errno)));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(fmt::format("Failed to append to {}: {}", path_.string(), os_error(errno)));
    if (st.st_size == 0) {
      // A file made here is synced with its folder at once, so a later sync_file finds the name.
      if (int err = write_all(fd.get(), bytes, path_, injected))
        return fail(fmt::format("Failed to append to {}: {}", path_.string(), describe(err, injected)));
      if (int err = sync_fd(fd.get(), path_, injected))
        return fail(fmt::format("Failed to append to {}: {}", path_.string(), describe(err, injected)));
      sync_parent(path_);
      bytes = {};
    }
    dev_ = static_cast<std::uint64_t>(st.st_dev);
    ino_ = static_cast<std::uint64_t>(st.st_ino);
    fd_ = fd.release();
    if (bytes.empty()) return {};
  }
  if (int err = write_all(fd_, bytes, path_, injected)) {
    drop();
    return fail(fmt::format("Failed to append to {}: {}", path_.string(), describe(err, injected)));
  }
  return {};
}

Status sync_file(const fs::path& path) {
  if (auto st = detail::check_alive(); !st) return st;
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (fd.get() < 0) return fail(fmt::format("Failed to sync {}: {}", path.string(), os_error(errno)));
  std::string injected;
  if (int err = sync_fd(fd.get(), path, injected))
    return fail(fmt::format("Failed to sync {}: {}", path.string(), describe(err, injected)));
  return {};
}

Status rewrite_in_place(const fs::path& path, std::string_view bytes) {
  if (auto st = detail::check_alive(); !st) return st;
  PathLock lock(path);
  if (auto st = create_parent_dirs(path); !st) return st;
  if (auto err = write_file(path, bytes, O_TRUNC); !err.text.empty()) {
    return fail(fmt::format("Failed to write {}: {}", path.string(), err.text));
  }
  sync_parent(path);
  return {};
}

Status rename_replace(const fs::path& from, const fs::path& to) {
  if (auto st = detail::check_alive(); !st) return st;
  PathLock lock(to);
  auto describe_fail = [&](const std::string& why) {
    return fail(fmt::format("Failed to rename {} to {}: {}", from.string(), to.string(), why));
  };
  if (auto st = detail::check_fault(FaultPoint::kBeforeRename, to); !st) return describe_fail(st.error());
  if (::rename(from.c_str(), to.c_str()) != 0) return describe_fail(os_error(errno));
  if (auto st = detail::check_fault(FaultPoint::kAfterRename, to); !st) return describe_fail(st.error());
  sync_parent(to);
  return {};
}

Result<bool> create_new(const fs::path& target, std::string_view bytes, unsigned mode) {
  if (auto st = detail::check_alive(); !st) return std::unexpected(st.error());
  PathLock lock(target);
  if (auto st = create_parent_dirs(target); !st) return std::unexpected(st.error());
  // A temporary name of this process and call, so concurrent creators never share one.
  static std::atomic<unsigned> counter{0};
  fs::path tmp = target;
  tmp += fmt::format(".{}-{}.tmp", ::getpid(), counter.fetch_add(1));
  if (auto err = write_file(tmp, bytes, O_EXCL, static_cast<mode_t>(mode)); !err.text.empty()) {
    ::unlink(tmp.c_str());
    if (err.at_sync) return fail(fmt::format("Failed to sync temp file {}: {}", tmp.string(), err.text));
    return fail(fmt::format("Failed to write temp file {}: {}", tmp.string(), err.text));
  }
  if (auto st = detail::check_fault(FaultPoint::kBeforeRename, target); !st) {
    ::unlink(tmp.c_str());
    return fail(fmt::format("Failed to create {}: {}", target.string(), st.error()));
  }
  // link() refuses an existing name, file or link alike, and takes effect whole or not at all.
  const int rc = ::link(tmp.c_str(), target.c_str());
  const int err = errno;
  ::unlink(tmp.c_str());
  if (rc != 0) {
    if (err == EEXIST) return false;
    return fail(fmt::format("Failed to create {}: {}", target.string(), os_error(err)));
  }
  sync_parent(target);
  return true;
}

Result<std::optional<fs::path>> create_new_first_free(const fs::path& dir, const std::function<std::string(int)>& name_for,
                                                     int tries, std::string_view bytes, unsigned mode) {
  if (auto st = detail::check_alive(); !st) return std::unexpected(st.error());
  const fs::path first = dir / name_for(0);
  if (auto st = create_parent_dirs(first); !st) return std::unexpected(st.error());
  static std::atomic<unsigned> counter{0};
  fs::path tmp = first;
  tmp += fmt::format(".{}-{}.tmp", ::getpid(), counter.fetch_add(1));
  if (auto err = write_file(tmp, bytes, O_EXCL, static_cast<mode_t>(mode)); !err.text.empty()) {
    ::unlink(tmp.c_str());
    if (err.at_sync) return fail(fmt::format("Failed to sync temp file {}: {}", tmp.string(), err.text));
    return fail(fmt::format("Failed to write temp file {}: {}", tmp.string(), err.text));
  }
  for (int n = 0; n < tries; ++n) {
    const fs::path target = n == 0 ? first : dir / name_for(n);
    PathLock lock(target);
    if (auto st = detail::check_fault(FaultPoint::kBeforeRename, target); !st) {
      ::unlink(tmp.c_str());
      return fail(fmt::format("Failed to create {}: {}", target.string(), st.error()));
    }
    // link() refuses an existing name, file or link alike, and takes effect whole or not at all.
    if (::link(tmp.c_str(), target.c_str()) == 0) {
      ::unlink(tmp.c_str());
      sync_parent(target);
      return target;
    }
    const int err = errno;
    if (err != EEXIST) {
      ::unlink(tmp.c_str());
      return fail(fmt::format("Failed to create {}: {}", target.string(), os_error(err)));
    }
  }
  ::unlink(tmp.c_str());
  return std::optional<fs::path>();
}

Result<bool> create_new_unsynced(const fs::path& target, std::string_view bytes) {
  if (auto st = detail::check_alive(); !st) return std::unexpected(st.error());
  Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    if (errno == EEXIST) return false;
    return fail(fmt::format("Failed to create {}: {}", target.string(), os_error(errno)));
  }
  std::string injected;
  int err = write_all(fd.get(), bytes, target, injected);
  if (!err) err = fd.close_now();
  if (err) {
    ::unlink(target.c_str());
    return fail(fmt::format("Failed to create {}: {}", target.string(), describe(err, injected)));
  }
  return true;
}

Status remove_file(const fs::path& path) {
  if (auto st = detail::check_alive(); !st) return st;
  PathLock lock(path);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail(fmt::format("Failed to remove {}: {}", path.string(), os_error(errno)));
  }
  return {};
}

Status truncate_file(const fs::path& path, std::uint64_t size) {
  if (auto st = detail::check_alive(); !st) return st;
  PathLock lock(path);
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("Failed to truncate {}: {}", path.string(), os_error(errno)));
  Fd guard(fd);
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0 || ::fsync(fd) != 0)
    return fail(fmt::format("Failed to truncate {}: {}", path.string(), os_error(errno)));
  return {};
}

Result<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("Failed to read {}: {}", path.string(), os_error(errno)));
  Fd guard(fd);
  // Read straight into the result, growing it when the file is longer than its stated size.
  std::string out;
  struct stat st {};
  size_t capacity = (::fstat(fd, &st) == 0 && st.st_size > 0) ? static_cast<size_t>(st.st_size) + 1 : 4096;
  out.resize(capacity);
  size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("Failed to read {}: {}", path.string(), os_error(errno)));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  out.resize(used);
  return out;
}

// ---- StreamWriter ----

struct StreamWriter::State {
  fs::path path;
  PathLock lock;
  int fd = -1;
  std::uint64_t size = 0;
  explicit State(const fs::path& p) : path(p), lock(p) {}
  ~State() {
    if (fd >= 0) ::close(fd);
  }
};

StreamWriter::StreamWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
StreamWriter::StreamWriter(StreamWriter&&) noexcept = default;
StreamWriter& StreamWriter::operator=(StreamWriter&&) noexcept = default;
StreamWriter::~StreamWriter() = default;

Result<StreamWriter> StreamWriter::open(const fs::path& path, Mode mode) {
  if (auto st = detail::check_alive(); !st) return std::unexpected(st.error());
  auto state = std::make_unique<State>(path);
  if (auto st = create_parent_dirs(path); !st) return std::unexpected(st.error());
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (mode == Mode::kTruncate ? O_TRUNC : O_APPEND);
  std::error_code ec;
  const bool existed = fs::exists(fs::symlink_status(path, ec));
  state->fd = ::open(path.c_str(), flags, 0600);
  if (state->fd < 0) return std::unexpected(fmt::format("Failed to open {}: {}", path.string(), os_error(errno)));
  struct stat st {};
  if (::fstat(state->fd, &st) != 0)
    return std::unexpected(fmt::format("Failed to open {}: {}", path.string(), os_error(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("Failed to open {}: not a regular file", path.string()));
  if (!existed) sync_parent(path);
  state->size = static_cast<std::uint64_t>(st.st_size);
  return StreamWriter(std::move(state));
}

Status StreamWriter::write(std::string_view bytes) {
  if (auto st = detail::check_alive(); !st) return st;
  std::string injected;
  if (int err = write_all(state_->fd, bytes, state_->path, injected))
    return fail(fmt::format("Failed to write {}: {}", state_->path.string(), describe(err, injected)));
  state_->size += bytes.size();
  return {};
}

Status StreamWriter::sync() {
  if (auto st = detail::check_alive(); !st) return st;
  std::string injected;
  if (int err = sync_fd(state_->fd, state_->path, injected))
    return fail(fmt::format("Failed to sync {}: {}", state_->path.string(), describe(err, injected)));
  return {};
}

std::uint64_t StreamWriter::size() const { return state_->size; }

}  // namespace quillmere::fsio
