/*
 * Keeps named secrets as a map in memory and as one sealed JSON file on disk. load reads the file
 * and passes its bytes to open, which decrypts and parses them. set and remove change the map,
 * then go through save, which seals the whole map and writes it atomically. The store does not
 * keep the key, so each call that opens or seals data takes it as an argument.
 */
#include "crypto/secret_store.h"

#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "crypto/atomic_write.h"
#include "crypto/blob.h"
#include "fsio/file_io.h"

namespace quillmere::crypto {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path secrets_path(const fs::path& data_dir) { return data_dir / "user" / "settings" / "secrets.enc"; }

Result<EncryptedStore::Map> EncryptedStore::open(std::string_view file_bytes, KeyView key) {
  auto plain = decrypt_bytes(file_bytes, key);
  if (!plain) return fail(plain.error());
  Map map;
  // Tested before parsing, because empty text is not valid JSON and would be refused.
  if (plain->empty()) return map;
  json doc = json::parse(*plain, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail("Failed to parse secrets JSON: invalid JSON text");
  if (!doc.is_object()) return fail(fmt::format("Failed to parse secrets JSON: expected an object, found {}", doc.type_name()));
  for (auto& [name, value] : doc.items()) {
    // One wrong value rejects the whole file: {"a":"x","b":1} fails naming "b", and "a" is not
    // returned either.
    if (!value.is_string()) {
      return fail(fmt::format("Failed to parse secrets JSON: value of \"{}\" is {}, expected a string", name,
                              value.type_name()));
    }
    map.insert_or_assign(name, value.get<std::string>());
  }
  return map;
}

Result<EncryptedStore> EncryptedStore::load(const fs::path& data_dir, KeyView key) {
  fs::path path = secrets_path(data_dir);
  std::error_code ec;
  if (!fs::exists(path, ec)) return EncryptedStore(std::move(path), {});
  auto bytes = fsio::read_file(path);
  if (!bytes) {
    // fsio says "Failed to read <path>: <os text>"; this store names its file instead.
    const std::string& text = bytes.error();
    // Keeps what follows the last ": ", so "Failed to read /d/secrets.enc: Permission denied"
    // becomes "Failed to read secrets.enc: Permission denied".
    auto pos = text.rfind(": ");
    return fail("Failed to read secrets.enc: " + (pos == std::string::npos ? text : text.substr(pos + 2)));
  }
  auto map = open(*bytes, key);
  if (!map) return fail(map.error());
  return EncryptedStore(std::move(path), std::move(*map));
}

Result<std::string> EncryptedStore::seal(KeyView key) const {
  json doc = json::object();
  for (const auto& [name, value] : secrets_) doc[name] = value;
  std::string text;
  try {
    // dump throws when a name or value is not valid UTF-8; the catch turns that into an ordinary
    // error.
    text = doc.dump();
  } catch (const json::exception& e) {
    return fail(fmt::format("Failed to serialize secrets JSON: {}", e.what()));
  }
  return encrypt_bytes(text, key);
}

Status EncryptedStore::save(KeyView key) const {
  auto blob = seal(key);
  if (!blob) return fail(blob.error());
  return atomic_write_to_path(path_, *blob);
}

std::optional<std::string_view> EncryptedStore::get(std::string_view name) const {
  auto it = secrets_.find(name);
  if (it == secrets_.end()) return std::nullopt;
  // The view points into the map and is valid only until this entry is changed or removed.
  return std::string_view(it->second);
}

Status EncryptedStore::set(std::string_view name, std::string_view value, KeyView key) {
  secrets_.insert_or_assign(std::string(name), std::string(value));
  return save(key);
}

Result<bool> EncryptedStore::remove(std::string_view name, KeyView key) {
  auto it = secrets_.find(name);
  if (it == secrets_.end()) return false;
  secrets_.erase(it);
  if (auto st = save(key); !st) return fail(st.error());
  return true;
}

std::string mask_secret(std::string_view text) {
  static constexpr std::string_view kBullets = "\u2022\u2022\u2022\u2022";
  // Byte offsets of each character start (a byte that is not a continuation byte).
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so a two-byte character adds one start, not
    // two.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  // With seven or more characters the two visible ends cannot overlap: "abcdefgh" shows "abc",
  // four bullets and "fgh".
  if (starts.size() <= 6) return std::string(kBullets);
  std::string out(text.substr(0, starts[3]));
  out += kBullets;
  out += text.substr(starts[starts.size() - 3]);
  return out;
}

}  // namespace quillmere::crypto
