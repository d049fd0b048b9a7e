#include "git_credentials_store/credential_file.h"

#include <algorithm>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "fsio/file_io.h"
#include "utils/utf8.h"

namespace quillmere::git_credentials_store {

namespace fs = std::filesystem;

namespace {

// One lock for every read-and-rewrite of this process, so two commands never interleave.
std::mutex& file_mutex() {
  static std::mutex m;
  return m;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool reserved(unsigned char c) { return std::strchr(":/?#[]@!$&'()*+,;=", c) != nullptr && c != '\0'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The file as it stands: a missing file is empty; one that exists but cannot be read, or is not
// text, is an error, so that no rewrite replaces what git had with nothing.
Result<Reading> load(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return Reading{};  // (a dangling link too)
  Result<std::string> text = fsio::read_file(path);
  if (!text) return fail(fmt::format("git credentials: {} cannot be read, so it was left as it is: {}",
                                     path.string(), text.error()));
  if (!utils::is_valid_utf8(*text))
    return fail(fmt::format("git credentials: {} is not text, so it was left as it is", path.string()));
  return parse_credentials(*text);
}

// A linked file (a dotfile manager's) is written through to its target, never replaced by a
// plain file.
fs::path write_target(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
  fs::path target = fs::read_symlink(path, ec);
  if (ec) return path;
  if (target.is_relative()) target = path.parent_path() / target;
  return fs::weakly_canonical(target, ec);
}

}  // namespace

nlohmann::ordered_json to_json(const MaskedCredential& masked) {
  return {{"host", masked.host}, {"username", masked.username}, {"masked_hint", masked.masked_hint}};
}

std::string percent_encode(std::string_view text, bool url_chars) {
  std::string out;
  for (unsigned char c : text) {
    if (unreserved(c) || (url_chars && reserved(c))) out += static_cast<char>(c);
    else out += fmt::format("%{:02x}", c);
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

Result<fs::path> credentials_path() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return fail("git credentials: HOME is not set");
  return fs::path(home) / ".git-credentials";
}

Reading parse_credentials(std::string_view text) {
  Reading reading;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    constexpr std::string_view kScheme = "https://";
    if (!line.starts_with(kScheme)) {
      reading.others.emplace_back(raw);
      continue;
    }
    std::string_view rest = line.substr(kScheme.size());
    std::string_view user_part, host_part = rest;
    bool has_user = false;
    if (size_t at = rest.rfind('@'); at != std::string_view::npos) {
      user_part = rest.substr(0, at);
      host_part = rest.substr(at + 1);
      has_user = true;
    }
    const std::string host = percent_decode(trim(host_part.substr(0, host_part.find('/'))));
    if (host.empty()) {
      reading.others.emplace_back(raw);
      continue;
    }
    std::string username, token;
    if (has_user) {
      if (size_t colon = user_part.find(':'); colon != std::string_view::npos) {
        username = percent_decode(user_part.substr(0, colon));
        token = percent_decode(user_part.substr(colon + 1));
      } else {
        token = percent_decode(user_part);
      }
    }
    if (token.empty()) continue;
    reading.credentials.push_back({host, std::move(username), std::move(token)});
  }
  return reading;
}

std::string render_credentials(const std::vector<CredentialLine>& credentials, const std::vector<std::string>& others) {
  std::string out;
  for (const CredentialLine& c : credentials) {
    out += "https://";
    out += percent_encode(c.username);
    out += ':';
    out += percent_encode(c.token);
    out += '@';
    out += percent_encode(c.host, true);
    out += "/\n";
  }
  for (const std::string& other : others) {
    out += other;
    out += '\n';
  }
  return out;
}

Reading read_file_lines(const fs::path& path) {
  Result<Reading> reading = load(path);
  return reading ? std::move(*reading) : Reading{};
}

Status write_file_lines(const fs::path& path, const std::vector<CredentialLine>& credentials,
                        const std::vector<std::string>& others) {
  const fs::path target = write_target(path);
  if (std::error_code ec = fsio::create_private_dirs(target.parent_path()))
    return fail(fmt::format("git credentials: mkdir failed: {}", ec.message()));
  if (Status st = fsio::atomic_replace_owner_only(target, render_credentials(credentials, others)); !st)
    return fail(fmt::format("git credentials: write failed: {}", st.error()));
  return {};
}

Status upsert_at(const fs::path& path, std::string_view host, std::string_view username, std::string_view token) {
  std::lock_guard lock(file_mutex());
  Result<Reading> reading = load(path);
  if (!reading) return fail(reading.error());
  bool replaced = false;
  for (CredentialLine& c : reading->credentials) {
    if (c.host == host && c.username == username) {
      c.token = token;
      replaced = true;
      break;
    }
  }
  if (!replaced) reading->credentials.push_back({std::string(host), std::string(username), std::string(token)});
  return write_file_lines(path, reading->credentials, reading->others);
}

Result<bool> remove_at(const fs::path& path, std::string_view host, std::string_view username) {
  std::lock_guard lock(file_mutex());
  Result<Reading> reading = load(path);
  if (!reading) return fail(reading.error());
  const size_t before = reading->credentials.size();
  std::erase_if(reading->credentials,
                [&](const CredentialLine& c) { return c.host == host && c.username == username; });
  if (reading->credentials.size() == before) return false;
  if (Status st = write_file_lines(path, reading->credentials, reading->others); !st) return fail(st.error());
  return true;
}

std::optional<CredentialLine> find_at(const fs::path& path, std::string_view host, std::string_view username) {
  for (CredentialLine& c : read_file_lines(path).credentials)
    if (c.host == host && c.username == username) return std::move(c);
  return std::nullopt;
}

Result<bool> make_default_at(const fs::path& path, std::string_view host, std::string_view username) {
  std::lock_guard lock(file_mutex());
  Result<Reading> reading = load(path);
  if (!reading) return fail(reading.error());
  auto& list = reading->credentials;
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const CredentialLine& c) { return c.host == host && c.username == username; });
  if (it == list.end()) return false;
  CredentialLine taken = std::move(*it);
  list.erase(it);
  auto first = std::find_if(list.begin(), list.end(), [&](const CredentialLine& c) { return c.host == host; });
  list.insert(first == list.end() ? list.begin() : first, std::move(taken));
  if (Status st = write_file_lines(path, reading->credentials, reading->others); !st) return fail(st.error());
  return true;
}

std::optional<CredentialLine> default_for_host_at(const fs::path& path, std::string_view host) {
  for (CredentialLine& c : read_file_lines(path).credentials)
    if (c.host == host) return std::move(c);
  return std::nullopt;
}

std::vector<MaskedCredential> masked_view_at(const fs::path& path) {
  std::vector<MaskedCredential> out;
  for (const CredentialLine& c : read_file_lines(path).credentials)
    out.push_back({c.host, c.username, mask_credential(c.token)});
  return out;
}

Status upsert(std::string_view host, std::string_view username, std::string_view token) {
  Result<fs::path> path = credentials_path();
  if (!path) return fail(path.error());
  return upsert_at(*path, host, username, token);
}

Result<bool> remove(std::string_view host, std::string_view username) {
  Result<fs::path> path = credentials_path();
  if (!path) return fail(path.error());
  return remove_at(*path, host, username);
}

Result<bool> make_default(std::string_view host, std::string_view username) {
  Result<fs::path> path = credentials_path();
  if (!path) return fail(path.error());
  return make_default_at(*path, host, username);
}

Result<std::optional<CredentialLine>> default_for_host(std::string_view host) {
  Result<fs::path> path = credentials_path();
  if (!path) return fail(path.error());
  return default_for_host_at(*path, host);
}

Result<std::vector<MaskedCredential>> masked_view() {
  Result<fs::path> path = credentials_path();
  if (!path) return fail(path.error());
  return masked_view_at(*path);
}

std::string mask_credential(std::string_view token) {
  const std::string_view t = trim(token);
  // Byte offsets of each character's start.
  std::vector<size_t> starts;
  for (size_t i = 0; i < t.size(); ++i)
    if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) starts.push_back(i);
  constexpr std::string_view kBullets = "\u2022\u2022\u2022\u2022";
  if (starts.size() <= 6) return std::string(kBullets);
  std::string out(t.substr(0, starts[3]));
  out += kBullets;
  out += t.substr(starts[starts.size() - 3]);
  return out;
}

}  // namespace quillmere::git_credentials_store
