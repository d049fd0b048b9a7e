/*
 * Wraps a libzip handle in a move-only reader, opened from a path or from memory, with libzip's
 * consistency checks run at opening. Both open functions pass the handle to a ZipReader, which
 * discards it when destroyed. To read the manifest, locate turns its name into an index,
 * read_entry feeds the entry to a sink in chunks, and size and UTF-8 checks come before parsing.
 */
#include "backup/zip_archive.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <zip.h>

#include "utils/utf8.h"

namespace quillmere::backup {

namespace {

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // The text is copied before zip_error_fini, because the returned string belongs to the error
  // object.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

Result<ZipReader> ZipReader::open(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO at the path is refused below instead of waited on for a writer; it changes
  // nothing for a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("Failed to open the archive: {}", std::strerror(errno)));
  int code = 0;
  // On success the descriptor belongs to libzip and must not be closed here; on failure it is
  // still ours, hence the close below.
  zip* archive = zip_fdopen(fd, ZIP_CHECKCONS, &code);
  if (!archive) {
    ::close(fd);
    return fail(fmt::format("Not a valid backup archive: {}", zip_error_text(code)));
  }
  return ZipReader(archive);
}

Result<ZipReader> ZipReader::open_bytes(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(fmt::format("Not a valid backup archive: {}", text));
  }
  zip* archive = zip_open_from_source(source, ZIP_CHECKCONS | ZIP_RDONLY, &error);
  if (!archive) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    // A failed zip_open_from_source leaves the source with the caller, while a successful one
    // gives it to the archive. Freeing it after success would release it twice.
    zip_source_free(source);
    return fail(fmt::format("Not a valid backup archive: {}", text));
  }
  zip_error_fini(&error);
  return ZipReader(archive);
}

// Nulling the other handle leaves the moved-from reader nothing to discard, so the archive is
// released once.
ZipReader::ZipReader(ZipReader&& other) noexcept : archive_(other.archive_) { other.archive_ = nullptr; }
ZipReader& ZipReader::operator=(ZipReader&& other) noexcept {
  if (this != &other) {
    if (archive_) zip_discard(archive_);
    archive_ = other.archive_;
    other.archive_ = nullptr;
  }
  return *this;
}
ZipReader::~ZipReader() {
  if (archive_) zip_discard(archive_);
}

std::optional<std::uint64_t> ZipReader::locate(std::string_view name) const {
  const std::string text(name);
  const zip_int64_t index = zip_name_locate(archive_, text.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return std::nullopt;
  return static_cast<std::uint64_t>(index);
}

Status ZipReader::read_entry(std::uint64_t index, std::uint64_t limit, const Sink& sink) const {
  zip_file_t* file = zip_fopen_index(archive_, index, 0);
  if (!file) return fail(zip_strerror(archive_));
  std::string buffer(256 * 1024, '\0');
  std::uint64_t total = 0;
  Status outcome;
  for (;;) {
    // The extra byte reveals an entry that is too long. With limit 10, the first read may take 11
    // bytes; if it gives 10, room is 1, and one more byte makes total 11 and ends the loop.
    const std::uint64_t room = limit - std::min(limit, total) + 1;
    const zip_int64_t n = zip_fread(file, buffer.data(), std::min<std::uint64_t>(buffer.size(), room));
    if (n < 0) {
      outcome = fail(zip_file_strerror(file));
      break;
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (auto st = sink(std::string_view(buffer.data(), static_cast<std::size_t>(n))); !st) {
      outcome = st;
      break;
    }
    // Passing the limit is not an error here: the outcome stays a success, and the caller judges
    // by the bytes it received, as read_manifest does.
    if (total > limit) break;
  }
  zip_fclose(file);
  return outcome;
}

Result<BackupManifest> ZipReader::read_manifest() const {
  auto index = locate(kManifestName);
  if (!index)
    return fail("The archive carries no manifest — it is either corrupt or not a Quillmere backup. Refusing.");
  std::string text;
  auto read = read_entry(*index, kManifestLimit, [&](std::string_view chunk) -> Status {
    text.append(chunk);
    return {};
  });
  if (!read) return fail(fmt::format("Failed to read the manifest: {}", read.error()));
  if (text.size() > kManifestLimit)
    return fail(fmt::format("Failed to read the manifest: it is larger than {} MiB", kManifestLimit >> 20));
  if (!utils::is_valid_utf8(text)) return fail("Failed to read the manifest: stream did not contain valid UTF-8");
  return parse_manifest(text);
}

}  // namespace quillmere::backup
