// Reading a backup archive through libzip: opening it (from a file or from bytes), finding an
// entry by name and streaming an entry's bytes in chunks, so no entry is ever held whole.
// libzip checks each entry's CRC-32 as its last bytes are read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backup/manifest.h"
#include "utils/result.h"

struct zip;

namespace quillmere::backup {

class ZipReader {
 public:
  // Failures: "Failed to open the archive: {}" with the system's error, "Not a valid backup
  // archive: {}" with the ZIP reader's.
  static Result<ZipReader> open(const std::filesystem::path& path);
  // The same over bytes held by the caller (they must outlive the reader).
  static Result<ZipReader> open_bytes(std::string_view bytes);

  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  // The manifest, read and checked. Failures: "The archive carries no manifest — it is either
  // corrupt or not a Quillmere backup. Refusing.", "Failed to read the manifest: {}" and those of
  // parse_manifest.
  Result<BackupManifest> read_manifest() const;

  // The index of the entry with exactly this name.
  std::optional<std::uint64_t> locate(std::string_view name) const;

  // Streams the entry's bytes to `sink` in chunks, and at most `limit` + 1 bytes of it (so a
  // caller can tell an entry longer than it should be without reading all of it). The sink's
  // error ends the read and is returned. A read error is the reader's text alone.
  using Sink = std::function<Status(std::string_view)>;
  Status read_entry(std::uint64_t index, std::uint64_t limit, const Sink& sink) const;

 private:
  explicit ZipReader(zip* archive) : archive_(archive) {}
  zip* archive_ = nullptr;
};

}  // namespace quillmere::backup
