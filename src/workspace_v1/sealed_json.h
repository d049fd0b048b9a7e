// The instance-wide workspace files in the data directory (registry, agent index): compact JSON
// through the encrypted-file writer (sealed while the vault is unlocked), read back through the
// encrypted-file reader.
#pragma once

#include <filesystem>
#include <string_view>

#include <fmt/format.h>

#include "codec/codec.h"
#include "utils/result.h"

namespace quillmere::workspace_v1 {

namespace detail {
Status write_sealed_text(const std::filesystem::path& path, std::string_view text);
// The file's plain bytes, the default when it does not exist, or the reader's error.
Result<std::string> read_sealed_text(const std::filesystem::path& path, std::string_view default_text);
}  // namespace detail

// "write encrypted {path}: {e}" on failure.
template <class T>
Status write_encrypted_json(const std::filesystem::path& path, const T& record) {
  return detail::write_sealed_text(path, codec::write_compact(record));
}

// The record; the default text's record when the file is missing; an error when the file exists
// but cannot be read, opened or decoded.
template <class T>
Result<T> load_sealed_json(const std::filesystem::path& path, std::string_view default_text) {
  auto bytes = detail::read_sealed_text(path, default_text);
  if (!bytes) return fail(bytes.error());
  auto record = codec::decode_text<T>(*bytes);
  if (!record) return fail(fmt::format("parse {}: {}", path.string(), record.error()));
  return record;
}

}  // namespace quillmere::workspace_v1
