/*
 * Provides a local copy of the mirroring server jar whose SHA-256 equals the one in the user's
 * settings. ensure_server_jar works out the path, reads the pin, and accepts the stored file if
 * its digest matches; otherwise it downloads, checks the bytes in memory, and only then replaces
 * the file. The pin is read anew on each call, so a changed setting takes effect without a
 * restart.
 */
#include "device_stream/server_jar.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "crypto/digest.h"
#include "fsio/file_io.h"
#include "http_client/http_client.h"
#include "layout/data_folders.h"
#include "toolchain_env/toolchain_env.h"
#include "toolchain_sdk_bootstrap/inventory.h"
#include "utils/utf8.h"

namespace quillmere::device_stream {

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& p) { return fmt::format("\"{}\"", utils::utf8_lossy(p.native())); }

// Upper-case digits are refused because the digest is later compared as plain text with lower-case
// output.
bool is_hex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

// Does not report errors: a missing folder, unreadable file or invalid JSON gives a pin with empty
// fields, which ensure_server_jar then rejects in words.
ServerPin server_pin() {
  ServerPin pin;
  std::optional<layout::DataDir> data = layout::DataDir::find();
  if (!data) return pin;
  Result<std::string> text = fsio::read_file(*data / "user" / "settings" / "device_mirror.json");
  if (!text) return pin;
  // With exceptions turned off, bad JSON yields a discarded value, which fails the is_object test
  // below.
  nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object()) return pin;
  // A key that is missing or holds something other than a string reads as empty.
  auto str = [&](const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  pin.url = str("server_url");
  pin.sha256 = str("server_sha256");
  pin.main_class = str("server_class");
  pin.socket_prefix = str("socket_prefix");
  return pin;
}

std::string sha256_hex(std::string_view bytes) { return crypto::hex_lower(crypto::sha256(bytes)); }

Result<fs::path> server_jar_path() {
  // The adb path itself is not used; the call only makes a missing adb fail here, before any
  // download.
  if (auto adb = toolchain_sdk_bootstrap::platform_tools_adb(); !adb) return fail(adb.error());
  std::optional<fs::path> cache = toolchain_env::toolchain_cache_root();
  if (!cache) return fail("the toolchain cache root is unresolvable: no QuillmereData dir");
  return *cache / "android-sdk" / fmt::format("mirror-server-{}.jar", kServerRelease);
}

Result<fs::path> ensure_server_jar() {
  auto path = server_jar_path();
  if (!path) return fail(path.error());
  const ServerPin pin = server_pin();
  // Checked before the stored file is looked at, so even an existing copy is not returned without
  // a complete digest to compare.
  if (pin.url.empty() || !is_hex64(pin.sha256))
    return fail(
        "the mirroring server is not pinned: set server_url and server_sha256 (64 lower-case hex digits) in "
        "user/settings/device_mirror.json — nothing is fetched or pushed without a digest to check it against");
  std::error_code ec;
  if (fs::exists(*path, ec)) {
    Result<std::string> bytes = fsio::read_file(*path);
    if (!bytes) return fail(fmt::format("failed to read the mirroring server jar at {}: {}", quoted(*path), bytes.error()));
    // A copy with another digest is no error: control falls through to the download, which
    // replaces it. A file that exists but cannot be read does stop here.
    if (sha256_hex(*bytes) == pin.sha256) return *path;
  }
  http_client::Request request;
  request.url = pin.url;
  request.headers = {{"User-Agent", "Quillmere"}};
  request.total_timeout = std::chrono::seconds(120);
  request.max_redirects = 10;
  // 64 << 20 is 67,108,864 bytes (64 MiB), which bounds the memory used, as the whole body is held
  // for hashing.
  request.max_body_bytes = std::size_t{64} << 20;
  auto answer = http_client::perform(request);
  if (!answer)
    return fail(fmt::format("the mirroring server jar download failed ({} — the pinned server_url): {}", pin.url,
                            answer.error().message));
  if (answer->status < 200 || answer->status > 299)
    return fail(fmt::format("the mirroring server jar download failed ({} — the pinned server_url): HTTP status {}",
                            pin.url, answer->status));
  const std::string got = sha256_hex(answer->body);
  if (got != pin.sha256)
    return fail(fmt::format("the mirroring server jar failed the sha256 check (expected {}, got {}) — refusing to push "
                            "a jar the pinned release does not vouch for",
                            pin.sha256, got));
  // Reached only after the digest matched, so a failed or wrong download leaves an earlier file as
  // it was.
  if (Status st = fsio::atomic_replace(*path, answer->body); !st)
    return fail(fmt::format("failed to place the mirroring server jar at {}: {}", quoted(*path), st.error()));
  return *path;
}

}  // namespace quillmere::device_stream
