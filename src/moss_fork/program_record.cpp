/*
 * Answers for a program's SHA-256 from a small JSON record when the file's stat fields still match
 * it, and by reading the file otherwise. recorded_digest compares the two and falls back to
 * hash_and_record, which hashes and rewrites the record. Failures come back as no digest, without
 * a reason.
 */
#include "moss_fork/program_record.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <system_error>

#include <nlohmann/json.hpp>

#include "fsio/file_io.h"
#include "local_runtime/file_hash.h"

namespace quillmere::moss_fork {

namespace fs = std::filesystem;

namespace {

// How long after the file's last change a record is trusted: longer than the coarsest clock
// tick of the file systems a data directory may sit on.
constexpr std::int64_t kSettledNanos = 1'000'000'000;

// Compared field by field through the defaulted operator. A field added here must also be written
// in hash_and_record and read in read_record, in this order.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t mtime_ns = 0, ctime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::int64_t nanos(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// The regular file `path` names (links followed, as the hash reads it).
std::optional<FileIdentity> identity_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size), nanos(st.st_mtim), nanos(st.st_ctim)};
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Record {
  std::string sha256;
  FileIdentity file;
  std::int64_t recorded_ns = 0;
};

std::optional<Record> read_record(const fs::path& path) {
  auto text = fsio::read_file(path);
  if (!text) return std::nullopt;
  // A missing key or a wrong type throws as broken JSON does, so a damaged record counts as none
  // and the program is hashed again.
  try {
    const auto doc = nlohmann::json::parse(*text);
    Record r;
    r.sha256 = doc.at("sha256").get<std::string>();
    r.file = {doc.at("device").get<std::uint64_t>(), doc.at("inode").get<std::uint64_t>(), doc.at("size").get<std::uint64_t>(),
              doc.at("mtime_ns").get<std::int64_t>(), doc.at("ctime_ns").get<std::int64_t>()};
    r.recorded_ns = doc.at("recorded_ns").get<std::int64_t>();
    return r;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> hash_and_record(const fs::path& program, const fs::path& record) {
  const auto before = identity_of(program);
  std::optional<std::string> digest;
  if (before)
    if (auto hashed = local_runtime::hash_file(program); hashed && *hashed) digest = std::move(**hashed);
  if (!digest) {
    std::error_code ec;
    fs::remove(record, ec);
    return std::nullopt;
  }
  // The identity is taken on both sides of the read. If it moved, the digest may mix old and new
  // contents: it is returned but not recorded.
  if (const auto after = identity_of(program); after && *after == *before) {
    const nlohmann::ordered_json doc = {{"sha256", *digest},          {"device", before->device},
                                        {"inode", before->inode},     {"size", before->size},
                                        {"mtime_ns", before->mtime_ns}, {"ctime_ns", before->ctime_ns},
                                        {"recorded_ns", now_ns()}};
    // A record that cannot be written only costs the next ask a read of the program.
    (void)fsio::atomic_replace(record, doc.dump(2));
  }
  return digest;
}

std::optional<std::string> recorded_digest(const fs::path& program, const fs::path& record) {
  const auto now = identity_of(program);
  if (!now) {
    std::error_code ec;
    fs::remove(record, ec);
    return std::nullopt;
  }
  // A file changed at 10.0 s and recorded at 10.4 s gives 0.4 s, under the limit, so it is hashed
  // again; recorded at 12.0 s it gives 2 s and the stored digest is returned. A clock set back
  // makes the difference negative, which also means a new read.
  if (auto r = read_record(record); r && r->file == *now && r->recorded_ns - now->ctime_ns >= kSettledNanos) return r->sha256;
  return hash_and_record(program, record);
}

}  // namespace quillmere::moss_fork
