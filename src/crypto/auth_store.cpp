/*
 * Reads and writes the account record as JSON. Reading first lets recover_interrupted_rekey
 * finish, then loads the text and has parse_auth check it field by field; one bad field rejects
 * the whole record. Writing serializes completely before atomic_write_to_path touches the disk, so
 * a record that cannot be serialized leaves the stored file alone.
 */
#include "crypto/auth_store.h"

#include <limits>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "crypto/atomic_write.h"
#include "crypto/rekey_journal.h"
#include "fsio/file_io.h"

namespace quillmere::crypto {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// False means only a wrong type. A missing key and null both succeed and leave `out` as it was.
bool read_optional(const json& obj, const char* key, std::optional<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

fs::path auth_path(const fs::path& data_dir) { return data_dir / "user" / "settings" / "auth.json"; }

std::optional<AuthStore> parse_auth(std::string_view text) {
  bool duplicate = false;
  // Keys of the record object itself must be unique; values of unknown keys are not examined.
  std::set<std::string> top_keys;
  // The parser itself accepts a repeated key and lets one value replace the other, so repeats must
  // be caught while parsing. Depth 1 is the outermost object; returning true keeps every value.
  auto callback = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1) {
      if (!top_keys.insert(parsed.get<std::string>()).second) duplicate = true;
    }
    return true;
  };
  json doc = json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  if (doc.is_discarded() || duplicate || !doc.is_object()) return std::nullopt;

  AuthStore auth;
  auto version = doc.find("version");
  // Negative numbers and fractions are refused, and so is 1.0, which parses as a float.
  if (version == doc.end() || !version->is_number_unsigned()) return std::nullopt;
  auto v = version->get<std::uint64_t>();
  // Checked before narrowing, since 4294967296 would otherwise turn into version 0.
  if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  auth.version = static_cast<std::uint32_t>(v);

  auto hash = doc.find("password_hash");
  auto salt = doc.find("key_salt");
  auto done = doc.find("onboarding_complete");
  if (hash == doc.end() || !hash->is_string()) return std::nullopt;
  if (salt == doc.end() || !salt->is_string()) return std::nullopt;
  if (done == doc.end() || !done->is_boolean()) return std::nullopt;
  auth.password_hash = hash->get<std::string>();
  auth.key_salt = salt->get<std::string>();
  auth.onboarding_complete = done->get<bool>();
  if (!read_optional(doc, "stay_logged_in_device_id", auth.stay_logged_in_device_id) ||
      !read_optional(doc, "onboarding_bridge_device_id", auth.onboarding_bridge_device_id) ||
      !read_optional(doc, "username", auth.username) || !read_optional(doc, "first_name", auth.first_name)) {
    return std::nullopt;
  }
  return auth;
}

// An unreadable file and a damaged record both give nothing; account_exists can tell a present
// file from an absent one.
std::optional<AuthStore> read_auth(const fs::path& data_dir) {
  recover_interrupted_rekey(data_dir);
  auto text = fsio::read_file(auth_path(data_dir));
  if (!text) return std::nullopt;
  return parse_auth(*text);
}

Result<std::string> serialize_auth(const AuthStore& auth) {
  auto opt = [](const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); };
  ordered_json doc;
  doc["version"] = auth.version;
  doc["password_hash"] = auth.password_hash;
  doc["key_salt"] = auth.key_salt;
  doc["onboarding_complete"] = auth.onboarding_complete;
  doc["stay_logged_in_device_id"] = opt(auth.stay_logged_in_device_id);
  doc["onboarding_bridge_device_id"] = opt(auth.onboarding_bridge_device_id);
  doc["username"] = opt(auth.username);
  doc["first_name"] = opt(auth.first_name);
  // dump throws when a string is not valid UTF-8; here that becomes an ordinary failure.
  try {
    return doc.dump(2);
  } catch (const json::exception& e) {
    return fail(fmt::format("Failed to serialize auth.json: {}", e.what()));
  }
}

Status write_auth(const fs::path& data_dir, const AuthStore& auth) {
  auto bytes = serialize_auth(auth);
  if (!bytes) return fail(bytes.error());
  return atomic_write_to_path(auth_path(data_dir), *bytes);
}

// The error_code overload does not throw. A path that cannot be examined counts as no account.
bool account_exists(const fs::path& data_dir) {
  std::error_code ec;
  return fs::exists(auth_path(data_dir), ec);
}

}  // namespace quillmere::crypto
