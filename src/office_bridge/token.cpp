/*
 * Works out the connector's folder from the environment and keeps a random token in a file there.
 * bridge_token drives the rest: it returns what read_token_file finds, and otherwise stores a
 * value from generate_token by exclusive creation. Nothing is cached in memory, so the file is the
 * only shared state and decides which of two racing callers wins.
 */
#include "office_bridge/token.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "app/log.h"
#include "fsio/file_io.h"

namespace quillmere::office_bridge {

namespace fs = std::filesystem;

namespace {

std::string trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

// An unreadable file and a blank one both give none. Trimming keeps a trailing newline from
// becoming part of the token.
std::optional<std::string> read_token_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto t = trimmed(text);
  if (t.empty()) return std::nullopt;
  return t;
}

void warn_not_persisted(std::string_view why) {
  app::log_warn(app::kEngineTarget, "[OnlyOffice bridge] the bridge token cannot be persisted: {}", why);
}

}  // namespace

std::optional<fs::path> user_plugins_root() {
  fs::path base;
  // A relative XDG_DATA_HOME is passed over: "data" with HOME=/home/u still gives a base of
  // /home/u/.local/share. The path is only computed here, not created.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home && fs::path(home).is_absolute()) {
    base = fs::path(home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return base / "onlyoffice" / "desktopeditors" / "sdkjs-plugins";
}

std::optional<fs::path> connector_dest() {
  auto root = user_plugins_root();
  if (!root) return std::nullopt;
  return *root / std::string(kConnectorGuid);
}

std::optional<std::string> generate_token() {
  std::FILE* f = std::fopen("/dev/urandom", "rb");
  if (!f) return std::nullopt;
  unsigned char bytes[32];
  const std::size_t got = std::fread(bytes, 1, sizeof bytes, f);
  std::fclose(f);
  // A short read is refused, since the rest of the buffer would be uninitialised.
  if (got != sizeof bytes) return std::nullopt;
  std::string out;
  out.reserve(64);
  // The zero padding keeps two digits per byte (10 becomes "0a"), so the length stays 64.
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::optional<std::string> bridge_token() {
  auto dest = connector_dest();
  if (!dest) {
    warn_not_persisted("no XDG data directory");
    return std::nullopt;
  }
  const fs::path file = *dest / "bridge_token";
  if (auto token = read_token_file(file)) return token;
  auto fresh = generate_token();
  if (!fresh) {
    warn_not_persisted("the random source cannot be read");
    return std::nullopt;
  }
  // An empty or blank file counts as none: it is replaced by a fresh one. The fresh file is made
  // exclusively, so of two callers that race here one creates it and both read that one back.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Three outcomes: an error, true when this call made the file, false when one already existed.
    // The fresh token is returned only once stored, so callers do not get a value that the disk
    // lacks.
    auto created = fsio::create_new(file, *fresh, 0600);
    if (!created) {
      warn_not_persisted(created.error());
      return std::nullopt;
    }
    if (*created) return fresh;
    // Another caller's file takes precedence over `fresh`, so both end with the same token.
    if (auto token = read_token_file(file)) return token;
    // A blank file stands in the way: take it out and create again.
    if (auto st = fsio::remove_file(file); !st) {
      warn_not_persisted(st.error());
      return std::nullopt;
    }
  }
  warn_not_persisted("the token file keeps being replaced");
  return std::nullopt;
}

}  // namespace quillmere::office_bridge
