#include "mail_bridge/token.h"

#include <mutex>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "app/log.h"
#include "fsio/file_io.h"
#include "layout/data_folders.h"

namespace quillmere::mail_bridge {

namespace fs = std::filesystem;

namespace {

bool is_token_text(std::string_view t) {
  if (t.size() != 64) return false;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::mutex& token_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

fs::path token_path(const layout::DataDir& data) { return data / "thunderbird" / "bridge_token"; }

std::optional<std::string> load_or_create_token(const layout::DataDir& data) {
  std::lock_guard lock(token_mutex());
  const fs::path file = token_path(data);
  if (auto text = fsio::read_file(file)) {
    std::string t = *text;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
    if (is_token_text(t)) return t;
  }
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    app::log_warn(app::kEngineTarget, "[Thunderbird bridge] no bridge token: the random source failed");
    return std::nullopt;
  }
  std::string token;
  token.reserve(64);
  for (unsigned char b : bytes) token += fmt::format("{:02x}", b);
  OPENSSL_cleanse(bytes, sizeof bytes);
  if (auto st = fsio::atomic_replace_owner_only(file, token); !st) {
    app::log_warn(app::kEngineTarget, "[Thunderbird bridge] no bridge token: {}", st.error());
    return std::nullopt;
  }
  return token;
}

std::optional<std::string> current_token() {
  auto data = layout::DataDir::find();
  if (!data) return std::nullopt;
  return load_or_create_token(*data);
}

bool token_matches(std::string_view expected, std::string_view given) {
  if (expected.empty() || expected.size() != given.size()) return false;
  return CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

}  // namespace quillmere::mail_bridge
