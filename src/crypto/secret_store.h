// EncryptedStore: the named secrets of one instance, the file <data>/user/settings/secrets.enc.
// The file is one sealed blob of a compact JSON object from name to string value; an empty
// plaintext is an empty store. The store has no plain form. Names and values are stored as
// given. set and a successful remove change the map first and then rewrite the whole file
// through the atomic write; when that write fails the map keeps the change.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/master_key.h"
#include "utils/result.h"

namespace quillmere::crypto {

std::filesystem::path secrets_path(const std::filesystem::path& data_dir);

class EncryptedStore {
 public:
  using Map = std::map<std::string, std::string, std::less<>>;

  EncryptedStore(std::filesystem::path path, Map secrets) : path_(std::move(path)), secrets_(std::move(secrets)) {}

  // A missing file gives an empty store and creates nothing. Failures: "Failed to read
  // secrets.enc: {}", the blob decoder's text unchanged, "Failed to parse secrets JSON: {}".
  static Result<EncryptedStore> load(const std::filesystem::path& data_dir, KeyView key);

  // Opens the bytes of a secret file (as load does, without touching the disk).
  static Result<Map> open(std::string_view file_bytes, KeyView key);

  // The sealed bytes save would write. Failure: "Failed to serialize secrets JSON: {}".
  Result<std::string> seal(KeyView key) const;

  // Failure: the serialisation text or the atomic write's text unchanged.
  Status save(KeyView key) const;

  std::optional<std::string_view> get(std::string_view name) const;
  Status set(std::string_view name, std::string_view value, KeyView key);
  // True when a secret was removed (and the file rewritten), false when the name was absent.
  Result<bool> remove(std::string_view name, KeyView key);

  const std::filesystem::path& path() const { return path_; }
  const Map& secrets() const { return secrets_; }

 private:
  std::filesystem::path path_;
  Map secrets_;
};

// "••••" for six characters or fewer, else the first three characters, "••••" and the last
// three. Counts Unicode characters, never cutting one.
std::string mask_secret(std::string_view text);

}  // namespace quillmere::crypto
