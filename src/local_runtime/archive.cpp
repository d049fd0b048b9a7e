/*
 * Fetches a pinned runtime archive and unpacks it below a runtime folder. The two steps are
 * separate calls: download_archive leaves the file at the pin's asset name, and extract_archive
 * takes a path and checks no digest itself, so it relies on the download having succeeded.
 * Unpacking maps each member name to a relative path, walks to the parent folder through directory
 * descriptors and creates the entry relative to the last one. Nothing is rolled back: an error
 * midway leaves the members written so far in place.
 */
#include "local_runtime/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "download/download.h"

namespace quillmere::local_runtime {

namespace fs = std::filesystem;

namespace {

std::string os_error(int e) { return std::strerror(e); }

// Owned descriptor.
struct Dirfd {
  int fd = -1;
  explicit Dirfd(int f = -1) : fd(f) {}
  ~Dirfd() { if (fd >= 0) ::close(fd); }
  Dirfd(Dirfd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  // Swapping hands the old descriptor to the source object, whose destructor closes it.
  Dirfd& operator=(Dirfd&& o) noexcept { std::swap(fd, o.fd); return *this; }
};

// Opens (creating when missing) each folder of `rel` below `root` without following a link at
// any step. Errors name the folder: "Failed to create {path}: {e}".
Result<Dirfd> open_folders(const fs::path& root, const fs::path& rel) {
  // The root is opened, not created, so it has to exist already.
  Dirfd at(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (at.fd < 0) return fail(fmt::format("Failed to create {}: {}", root.string(), os_error(errno)));
  fs::path shown = root;
  // An empty `rel` skips the loop and yields the root itself, which is what a file directly below
  // the top folder needs for its parent.
  for (const auto& part : rel) {
    shown /= part;
    // EEXIST is accepted whatever holds the name; the open below then refuses anything that is not
    // a real folder.
    if (::mkdirat(at.fd, part.c_str(), 0755) != 0 && errno != EEXIST)
      return fail(fmt::format("Failed to create {}: {}", shown.string(), os_error(errno)));
    // Opened relative to the descriptor already held, so renaming or replacing an upper folder
    // during the walk cannot redirect it.
    Dirfd next(::openat(at.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) {
      int e = errno == ELOOP ? ENOTDIR : errno;  // a link where a folder belongs
      return fail(fmt::format("Failed to create {}: {}", shown.string(), os_error(e)));
    }
    // The parent's descriptor moves into `next` and is closed at the end of this round, so a deep
    // path does not pile up descriptors.
    at = std::move(next);
  }
  return at;
}

// Removes whatever non-folder entry holds `name` in `dirfd` (a file, a link), never following it.
void clear_entry(int dirfd, const char* name) { ::unlinkat(dirfd, name, 0); }

Status write_regular(struct archive* a, int dirfd, const char* name, const fs::path& target,
                     std::optional<mode_t> mode) {
  // Removing the old entry first lets O_EXCL demand a brand-new file. If the name is still held,
  // by a folder for instance, the open fails and nothing is overwritten.
  clear_entry(dirfd, name);
  int fd = ::openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(fmt::format("Failed to create {}: {}", target.string(), os_error(errno)));
  Dirfd owned(fd);
  const void* block;
  size_t size;
  la_int64_t offset;
  // The position in the output file, holes included, not the count of bytes actually stored.
  la_int64_t written = 0;
  for (;;) {
    int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    // Results from ARCHIVE_WARN upwards still deliver usable data, so only the more severe codes
    // end the extraction.
    if (r < ARCHIVE_WARN) return fail(fmt::format("Failed to extract {}: {}", target.string(), archive_error_string(a)));
    // With 4096 bytes written and the next block at 10240, the seek leaves a gap of 6144 bytes
    // that reads back as zeros.
    if (offset > written) {  // a hole of a sparse member
      if (::lseek(fd, offset, SEEK_SET) < 0) return fail(fmt::format("Failed to extract {}: {}", target.string(), os_error(errno)));
      written = offset;
    }
    const char* p = static_cast<const char*>(block);
    // write may take fewer bytes than asked, so the rest is offered again until the block is used
    // up.
    while (size > 0) {
      ssize_t n = ::write(fd, p, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(fmt::format("Failed to extract {}: {}", target.string(), os_error(errno)));
      p += n;
      size -= static_cast<size_t>(n);
      written += n;
    }
  }
  // A seek alone does not lengthen a file, so the length is set to the last position reached.
  if (::ftruncate(fd, written) != 0) return fail(fmt::format("Failed to extract {}: {}", target.string(), os_error(errno)));
  // The mask drops the set-user-id, set-group-id and sticky bits. Unlike the mode given to openat,
  // this one is not reduced by the umask; a failure is ignored.
  if (mode) (void)::fchmod(fd, *mode & 0777);
  return {};
}

}  // namespace

Status download_archive(const fs::path& dir, const RuntimePin& pin, const ArchiveDownload& options) {
  if (auto ok = check_pin(pin); !ok) return ok;
  const auto report = options.report ? options.report : process_status_report();
  report(pin.kind, "downloading", 0, std::nullopt);

  download::DownloadRequest request;
  request.url = pin.url;
  request.target = dir / pin.asset;
  request.max_bytes = pin.size;
  request.expected_size = pin.size;
  request.sha256 = pin.sha256;
  request.idle_timeout = options.idle_timeout;
  request.ca_file = options.ca_file;
  request.max_redirects = 10;  // release downloads answer with a redirect to their storage
  std::uint8_t last_pct = 0;
  auto last_report = std::chrono::steady_clock::now();
  request.on_piece = [&](std::uint64_t done, std::optional<std::uint64_t>) {
    // The cap keeps the value at 100 or below, so it fits the byte: 50 of 200 bytes gives 25.
    auto pct = static_cast<std::uint8_t>(std::min(done, pin.size) * 100 / pin.size);
    auto now = std::chrono::steady_clock::now();
    // A step from 41 to 42 after 200 ms is held back, and a later piece reports whatever
    // percentage holds once 500 ms have passed. 100 skips the wait so the end is always shown.
    if (pct == 100 || (pct != last_pct && now - last_report >= std::chrono::milliseconds(500))) {
      report(pin.kind, "downloading", pct, std::nullopt);
      last_pct = pct;
      last_report = now;
    }
  };

  std::optional<jobs::Job> own_job;
  jobs::Job* job = options.job;
  // Without a caller's job a registered one is made and settled below. A job passed in is left for
  // its owner to settle.
  if (!job) job = &own_job.emplace(jobs::job_registry().start("runtime_download", nullptr));
  auto done = download::download_file(request, *job);
  if (own_job) {
    if (done) own_job->succeed();
    else own_job->fail(done.error().message);
  }
  if (done) return {};
  using Kind = download::DownloadError::Kind;
  const auto& e = done.error();
  switch (e.kind) {
    case Kind::kSizeMismatch:
    case Kind::kTooLarge:
      return fail(fmt::format("{} archive does not match its pinned size — aborting: {}", pin.kind, e.message));
    case Kind::kIntegrity:
      return fail(fmt::format("{} archive failed integrity ({} bytes, expected {}; digest {})", pin.kind, pin.size,
                              pin.size, e.actual_sha256));
    case Kind::kInterrupted:
      return fail(fmt::format("{} download interrupted: {}", pin.kind, e.message));
    case Kind::kCancelled:
      return fail(fmt::format("{} download was cancelled", pin.kind));
    default:
      return fail(e.message);
  }
}

// Drops the first path component and cleans the rest: "top/bin//./server" becomes "bin/server". An
// empty result tells extract_archive to skip the member.
Result<std::optional<fs::path>> relative_member_path(std::string_view member, std::string_view kind) {
  if (member.starts_with('/')) return fail(fmt::format("{} archive member is absolute: {}", kind, member));
  std::vector<std::string_view> parts;
  std::string_view rest = member;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    auto part = rest.substr(0, slash);
    // Empty pieces come from doubled or trailing slashes, so "top/lib/" and "top/lib" give the
    // same path.
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // A plain file lying beside the top folder also has a single part and is skipped as well.
  if (parts.size() <= 1) return std::optional<fs::path>();  // the top folder itself
  fs::path out;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (parts[i] == "..") return fail(fmt::format("{} archive member escapes the runtime dir: {}", kind, member));
    if (parts[i] != ".") out /= std::string(parts[i]);
  }
  // Reached by names such as "top/.", which mean the top folder again.
  if (out.empty()) return std::optional<fs::path>();
  return std::optional<fs::path>(out);
}

Status extract_archive(const fs::path& archive_path, const fs::path& dir, const RuntimePin& pin) {
  struct archive* a = archive_read_new();
  // Frees the reader on each of the many early returns below.
  struct Closer {
    struct archive* a;
    ~Closer() { archive_read_free(a); }
  } closer{a};
  // Just this filter and this format are enabled, so an archive of another kind produces an error
  // instead of being unpacked.
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("Failed to open {}: {}", archive_path.string(), os_error(errno)));
  // archive_read_open_fd leaves closing the descriptor to its opener, hence the owner here.
  Dirfd archive_fd(fd);
  if (archive_read_open_fd(a, fd, 256 * 1024) != ARCHIVE_OK)
    return fail(fmt::format("Failed to read archive {}: {}", archive_path.string(), archive_error_string(a)));

  for (;;) {
    struct archive_entry* entry;
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail(fmt::format("Failed to iterate archive: {}", archive_error_string(a)));
    const char* raw = archive_entry_pathname(entry);
    if (!raw) return fail("Failed to read archive member path: the member has no path");
    std::string member(raw);
    auto rel = relative_member_path(member, pin.kind);
    if (!rel) return std::unexpected(rel.error());
    // Moving on without reading the data is fine: the next header call passes over what is left of
    // this member.
    if (!*rel) continue;
    const fs::path target = dir / **rel;

    // Tested before the type, because a hard link in a tar archive can present itself as a regular
    // file.
    if (archive_entry_hardlink(entry))
      return fail(fmt::format("{} archive carries an unsupported member kind: {}", pin.kind, member));
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR: {
        // Folders get 0755 less the umask; the mode stored in the archive is not applied to them.
        auto folders = open_folders(dir, **rel);
        if (!folders) return std::unexpected(folders.error());
        break;
      }
      case AE_IFREG: {
        auto parent = open_folders(dir, (*rel)->parent_path());
        if (!parent) return std::unexpected(parent.error());
        std::optional<mode_t> mode;
        mode = archive_entry_perm(entry);
        auto name = (*rel)->filename();
        if (auto st = write_regular(a, parent->fd, name.c_str(), target, mode); !st) return st;
        break;
      }
      case AE_IFLNK: {
        auto parent = open_folders(dir, (*rel)->parent_path());
        if (!parent) return std::unexpected(parent.error());
        // The link's target is stored as written and not resolved. Later members are kept from
        // passing through it by O_NOFOLLOW in open_folders.
        const char* dest = archive_entry_symlink(entry);
        if (!dest || !*dest) return fail("symlink entry without a target");
        auto name = (*rel)->filename();
        clear_entry(parent->fd, name.c_str());
        if (::symlinkat(dest, parent->fd, name.c_str()) != 0)
          return fail(fmt::format("Failed to symlink {} → {}: {}", target.string(), dest, os_error(errno)));
        break;
      }
      default:
        return fail(fmt::format("{} archive carries an unsupported member kind: {}", pin.kind, member));
    }
  }

  // A server program packed without its execute bits still has to run.
  struct stat st {};
  auto binary = dir / pin.binary_name;
  // lstat leaves a link alone, and one execute bit is enough to skip the change. A file of mode
  // 0644 becomes 0755.
  if (::lstat(binary.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) == 0)
    (void)::chmod(binary.c_str(), (st.st_mode & 07777) | 0755);
  return {};
}

}  // namespace quillmere::local_runtime
