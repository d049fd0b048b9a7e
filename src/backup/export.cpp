/*
 * Packs the regular files under a data directory into a ZIP archive, behind a manifest of their
 * sizes and digests. create_backup_core drives it: collect_entries gives a sorted list, a first
 * pass hashes each file into the manifest, and the files are then only registered with libzip.
 * Their second read happens inside zip_close, which calls entry_callback for each of them. The
 * callbacks share one WriteState, which carries progress, the cancel check and the reason for a
 * stop. The list, the manifest, its text and the sources must therefore outlive zip_close.
 */
#include "backup/export.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <zip.h>

#include "app/log.h"
#include "backup/identity.h"
#include "backup/manifest.h"
#include "backup/recent_exports.h"
#include "backup/workspace_heal.h"
#include "crypto/digest.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"
#include "utils/path_parts.h"

namespace quillmere::backup {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quillmere_engine::backup";
constexpr std::size_t kChunk = 1 << 20;
// Deflate's usual level (zlib's default, and that of the common zip tools). libzip's own default
// is the slowest level, 9, which costs about twice the time for a few per cent of size.
constexpr zip_uint32_t kDeflateLevel = 6;

std::string os_text(int err) { return std::strerror(err); }

// Opens a listed file for reading without following a link put at its place since the listing.
// Nor is a FIFO put there waited on (O_NONBLOCK changes nothing for a regular file).
Result<int> open_listed(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(os_text(errno));
  // fstat looks at the open descriptor, not the path, so the file checked is the very one read
  // later. On success the caller owns the descriptor and must close it.
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = errno ? errno : EINVAL;
    ::close(fd);
    return fail(S_ISREG(st.st_mode) ? os_text(err) : "not a regular file any more");
  }
  return fd;
}

// Walks `dir` depth first and appends to `out`, passing the same `root` down so that names stay
// relative to the data directory. A folder adds no item of its own, so an empty one leaves no
// trace in the backup.
Status list_into(const fs::path& root, const fs::path& dir, std::vector<ListedFile>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(fmt::format("Failed to read {}: {}", dir.string(), ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(fmt::format("Failed to read {}: {}", dir.string(), ec.message()));
    const fs::path path = it->path();
    auto name = entry_name(root, path);
    if (!name) return fail(fmt::format("Path escapes the data dir: {}", path.string()));
    // Tested before the folder check below, so a denied folder such as `runtimes` is skipped
    // whole, without descending into it.
    if (is_denied(*name)) continue;
    // The running process's lock on the folder is no instance data.
    if (dir == root && *name == utils::kDataDirLockName) continue;
    std::error_code sec;
    // symlink_status describes the link itself; status would describe its target and let the walk
    // leave the data directory.
    const auto status = it->symlink_status(sec);
    if (sec) continue;
    if (fs::is_symlink(status)) {
      app::log_info(kTarget, "backup: left out the link {} (links are never followed)", *name);
      continue;
    }
    if (fs::is_directory(status)) {
      if (auto st = list_into(root, path, out); !st) return st;
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    // This size only feeds the progress total. The manifest takes its size from the bytes read in
    // the hash phase, so an unreadable size can count as 0 here.
    std::error_code zec;
    std::uint64_t size = it->file_size(zec);
    if (zec) size = 0;
    out.push_back({std::move(*name), path, size});
  }
  return {};
}

// One archived file as libzip reads it during the write: streamed from disk, hashed again, and
// held to the size and digest the manifest gave it.
struct WriteState;
// Its address is the callback's user data, so it must not move or die before libzip sends
// ZIP_SOURCE_FREE.
struct EntrySource {
  WriteState* state = nullptr;
  const ListedFile* file = nullptr;
  const BackupManifestEntry* entry = nullptr;
  int fd = -1;
  std::uint64_t read = 0;
  std::uint64_t reported = 0;
  std::optional<crypto::Sha256> hash;
  zip_error_t error{};
};

// Shared by all entries of one export. The hash phase uses the same figures and report(), so the
// byte count runs on from one phase to the next.
struct WriteState {
  const ProgressSink* progress = nullptr;
  const CancelCheck* is_cancelled = nullptr;
  BackupProgress figures;
  // Why the write stopped, in the export's own words (empty: libzip's error is the reason).
  std::string failure;
  bool cancelled = false;

  void report() {
    if (*progress) (*progress)(figures);
  }
};

// Answers libzip's commands for one file. A failure returns -1 and leaves its code in src->error,
// which libzip fetches with ZIP_SOURCE_ERROR; the readable reason goes to state.failure, where the
// first one stays and create_backup_core finds it after zip_close.
zip_int64_t entry_callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* src = static_cast<EntrySource*>(user);
  WriteState& state = *src->state;
  const auto fail_with = [&](std::string why, int code) -> zip_int64_t {
    if (state.failure.empty()) state.failure = std::move(why);
    zip_error_set(&src->error, code, 0);
    return -1;
  };
  switch (cmd) {
    case ZIP_SOURCE_OPEN: {
      if (*state.is_cancelled && (*state.is_cancelled)()) {
        state.cancelled = true;
        return fail_with(std::string(kExportCancelled), ZIP_ER_CANCELLED);
      }
      auto fd = open_listed(src->file->path);
      if (!fd)
        return fail_with(fmt::format("Failed to write the archive entry {}: {}", src->file->name, fd.error()),
                         ZIP_ER_READ);
      src->fd = *fd;
      src->read = 0;
      src->reported = 0;
      src->hash.emplace();
      return 0;
    }
    case ZIP_SOURCE_READ: {
      if (*state.is_cancelled && (*state.is_cancelled)()) {
        state.cancelled = true;
        return fail_with(std::string(kExportCancelled), ZIP_ER_CANCELLED);
      }
      // Never more than the manifest's size plus one byte: a file that grew is caught without
      // reading all of it.
      const std::uint64_t room = src->entry->size - std::min(src->entry->size, src->read) + 1;
      // With a size of 100 and 40 bytes read, `room` is 61; with all 100 read it is 1, so a grown
      // file yields one extra byte and `read` becomes 101. The inner min keeps the unsigned
      // subtraction from wrapping.
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(len, room));
      ssize_t n;
      do n = ::read(src->fd, data, want);
      while (n < 0 && errno == EINTR);
      if (n < 0)
        return fail_with(fmt::format("Failed to write the archive entry {}: {}", src->file->name, os_text(errno)),
                         ZIP_ER_READ);
      src->hash->update(std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(n)));
      src->read += static_cast<std::uint64_t>(n);
      state.figures.bytes_done += static_cast<std::uint64_t>(n);
      const bool changed = src->read > src->entry->size;
      if (n == 0 || changed) {
        // The size tests come first, so the digest is finished and compared only when the byte
        // count agrees. The 0 below tells libzip that the file has ended; a mismatch returns an
        // error instead, which makes zip_close fail.
        if (changed || src->read != src->entry->size ||
            crypto::hex_lower(src->hash->finish()) != src->entry->sha256)
          return fail_with(fmt::format("{} changed while the backup was being made — the partial archive was "
                                       "deleted; make the backup again.",
                                       src->file->name),
                           ZIP_ER_INCONS);
        state.figures.done += 1;
        state.report();
        return 0;
      }
      if (src->read - src->reported >= kProgressStride) {
        src->reported = src->read;
        state.report();
      }
      return n;
    }
    case ZIP_SOURCE_CLOSE:
      if (src->fd >= 0) ::close(src->fd);
      src->fd = -1;
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      // This is the manifest's size, the one ZIP_SOURCE_READ holds the file to. If lstat fails,
      // the modification time is left out and the entry still goes ahead.
      st->size = src->entry->size;
      st->valid |= ZIP_STAT_SIZE;
      struct stat info{};
      if (::lstat(src->file->path.c_str(), &info) == 0) {
        st->mtime = info.st_mtime;
        st->valid |= ZIP_STAT_MTIME;
      }
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&src->error, data, len);
    case ZIP_SOURCE_FREE:
      if (src->fd >= 0) ::close(src->fd);
      src->fd = -1;
      zip_error_fini(&src->error);
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&src->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// A failed zip_open gives back a number and no archive to ask, so a temporary error object makes
// the text. It is copied before zip_error_fini, which may free it.
std::string zip_open_error(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

Result<std::vector<ListedFile>> collect_entries(const fs::path& root) {
  std::vector<ListedFile> files;
  if (auto st = list_into(root, root, files); !st) return fail(st.error());
  // Sorting sets the order of the archive's entries and also puts equal names side by side, which
  // std::unique needs to find them.
  std::sort(files.begin(), files.end(), [](const ListedFile& a, const ListedFile& b) { return a.name < b.name; });
  // Two paths can give one entry name (a backslash, or bytes that are not UTF-8): the first stays.
  auto dup = std::unique(files.begin(), files.end(), [](const ListedFile& a, const ListedFile& b) {
    if (a.name != b.name) return false;
    app::log_warn(kTarget, "backup: left out {}, whose entry name {} another file already has", b.path.string(), b.name);
    return true;
  });
  files.erase(dup, files.end());
  return files;
}

// Runs in the calling thread until the archive is finished, and calls `progress` and
// `is_cancelled` there; either may be empty. Failures before zip_open have no archive to undo;
// each one after it must discard the archive.
Result<BackupResult> create_backup_core(const layout::DataDir& data_dir, const fs::path& target, const ProgressSink& progress,
                                        const CancelCheck& is_cancelled) {
  const auto started = std::chrono::steady_clock::now();
  const fs::path parent = target.parent_path();
  if (parent.empty()) return fail("The backup archive path has no parent directory.");
  const fs::path file_name = target.filename();
  if (file_name.empty() || file_name == "." || file_name == "..") return fail("The backup archive path has no file name.");
  std::error_code ec;
  // Only the folder is resolved, as the archive need not exist yet; the folder must. With links
  // resolved on both sides, the prefix test below compares real locations, so a linked folder does
  // not hide a destination inside the data directory.
  const fs::path folder = fs::canonical(parent, ec);
  if (ec) return fail(fmt::format("Cannot resolve the backup destination: {}", ec.message()));
  const fs::path destination = folder / file_name;
  const fs::path root = fs::canonical(data_dir, ec);
  if (ec) return fail(fmt::format("Cannot resolve the data dir: {}", ec.message()));
  if (utils::path_starts_with(destination, root))
    return fail("The backup archive must be saved outside the Quillmere data directory.");

  auto files = collect_entries(root);
  if (!files) return fail(files.error());

  BackupManifest manifest;
  manifest.format_version = kFormatVersion;
  manifest.app_version = std::string(kAppVersion);
  manifest.created_at = rfc3339_now();
  // The records are read under the data directory's resolved name, the one the archive is made of.
  const layout::DataDir resolved = layout::DataDir::adopt(root);
  manifest.identity = collect_identity(resolved);
  if (auto markers = collect_workspace_markers(resolved); !markers.empty()) manifest.workspace_markers = std::move(markers);

  WriteState state;
  state.progress = &progress;
  state.is_cancelled = &is_cancelled;
  state.figures.total = files->size();
  // Each file is read twice, once to hash and once to write: 10 MiB of files give a total of 20
  // MiB, and the hash phase ends at half.
  for (const auto& f : *files) state.figures.bytes_total += 2 * f.size;

  // Hash phase: nothing is on disk yet.
  state.figures.phase = "hash";
  manifest.entries.reserve(files->size());
  std::string buffer(kChunk, '\0');
  for (const auto& f : *files) {
    if (is_cancelled && is_cancelled()) return fail(std::string(kExportCancelled));
    auto fd = open_listed(f.path);
    if (!fd) return fail(fmt::format("Failed to read {}: {}", f.path.string(), fd.error()));
    crypto::Sha256 hash;
    std::uint64_t size = 0, reported = 0;
    for (;;) {
      ssize_t n;
      do n = ::read(*fd, buffer.data(), buffer.size());
      while (n < 0 && errno == EINTR);
      if (n < 0) {
        const int err = errno;
        ::close(*fd);
        return fail(fmt::format("Failed to read {}: {}", f.path.string(), os_text(err)));
      }
      if (n == 0) break;
      hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      size += static_cast<std::uint64_t>(n);
      state.figures.bytes_done += static_cast<std::uint64_t>(n);
      // A 100 MiB file read in 1 MiB chunks reports at 32, 64 and 96 MiB and once more when done.
      // Cancelling is checked at the same points, so it need not wait for the end of a large file.
      if (size - reported >= kProgressStride) {
        reported = size;
        if (is_cancelled && is_cancelled()) {
          ::close(*fd);
          return fail(std::string(kExportCancelled));
        }
        state.report();
      }
    }
    ::close(*fd);
    // `size` counts the bytes hashed, so size and digest describe the same read. One entry per
    // file in list order keeps entries[i] paired with files[i], which the write phase relies on.
    manifest.entries.push_back({f.name, size, crypto::hex_lower(hash.finish())});
    state.figures.done += 1;
    state.report();
  }

  auto manifest_text = write_manifest_text(manifest);
  if (!manifest_text) return fail(manifest_text.error());

  int code = 0;
  // ZIP_TRUNCATE ignores the entries of an older archive of this name instead of adding to them;
  // the file itself stays until zip_close.
  zip* archive = zip_open(destination.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) return fail(fmt::format("Failed to create {}: {}", destination.string(), zip_open_error(code)));
  const auto abandon = [&](std::string why) -> Result<BackupResult> {
    zip_discard(archive);
    return fail(std::move(why));
  };

  // The final 0 leaves the buffer owned by manifest_text. libzip reads it during zip_close, so the
  // string must stay unchanged until then.
  zip_source_t* manifest_source = zip_source_buffer(archive, manifest_text->data(), manifest_text->size(), 0);
  if (!manifest_source) return abandon(fmt::format("Failed to write the manifest: {}", zip_strerror(archive)));
  const zip_int64_t manifest_index = zip_file_add(archive, "manifest.json", manifest_source, ZIP_FL_ENC_UTF_8);
  if (manifest_index < 0) {
    // zip_file_add takes over a source only on success; after a failure it must be freed here.
    zip_source_free(manifest_source);
    return abandon(fmt::format("Failed to write the manifest: {}", zip_strerror(archive)));
  }
  if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(manifest_index), ZIP_CM_DEFLATE, kDeflateLevel) != 0)
    return abandon(fmt::format("Failed to write the manifest: {}", zip_strerror(archive)));

  // A deque keeps the addresses of earlier elements valid as it grows; a vector could move them
  // and break the pointers libzip holds.
  std::deque<EntrySource> sources;
  for (std::size_t i = 0; i < files->size(); ++i) {
    EntrySource& src = sources.emplace_back();
    src.state = &state;
    src.file = &(*files)[i];
    src.entry = &manifest.entries[i];
    zip_error_init(&src.error);
    zip_source_t* source = zip_source_function(archive, &entry_callback, &src);
    if (!source)
      return abandon(fmt::format("Failed to write the archive entry {}: {}", src.file->name, zip_strerror(archive)));
    const zip_int64_t index = zip_file_add(archive, src.file->name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return abandon(fmt::format("Failed to write the archive entry {}: {}", src.file->name, zip_strerror(archive)));
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, kDeflateLevel) != 0)
      return abandon(fmt::format("Failed to write the archive entry {}: {}", src.file->name, zip_strerror(archive)));
  }

  // Write phase: libzip streams every entry into a temporary sibling of the destination and
  // renames it into place at the end; on any failure the temporary file is removed.
  state.figures.phase = "write";
  state.figures.done = 0;
  if (zip_close(archive) != 0) {
    // The text is made before zip_discard, because zip_strerror reads from the archive. zip_close
    // frees the archive only on success, so a failed one still has to be discarded.
    std::string why = state.failure.empty() ? fmt::format("Failed to finalize the archive: {}", zip_strerror(archive))
                                            : state.failure;
    zip_discard(archive);
    return fail(std::move(why));
  }
  ::chmod(destination.c_str(), 0600);

  std::uint64_t total_bytes = 0;
  for (const auto& e : manifest.entries) total_bytes += e.size;
  // Both byte figures are set to the total, since it came from the listed sizes and a file may
  // have changed size before it was hashed.
  state.figures = {"done", files->size(), files->size(), state.figures.bytes_total, state.figures.bytes_total};
  state.report();

  // The archive is already in place, so a failure to record it is only logged and the export still
  // succeeds.
  if (auto recorded = record_recent_export(destination.string(), files->size(), total_bytes); !recorded)
    app::log_warn(kTarget, "SPEC_705: failed to record the recent export: {}", recorded.error());

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  return BackupResult{files->size(), total_bytes, static_cast<std::uint64_t>(elapsed.count()), destination.string()};
}

}  // namespace quillmere::backup
