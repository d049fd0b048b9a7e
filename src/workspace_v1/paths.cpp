/*
 * Builds the paths of the workspace files, decides whether a path comes near the instance data,
 * and makes workspace ids and slugs. The data check compares paths twice, first as written and
 * then with links resolved, and answers yes when it cannot resolve the candidate. Resolving works
 * for paths that do not exist yet, so it can be asked before a folder is created. Ids come from
 * the system's random device, with a clock-seeded generator as the fallback.
 */
#include "workspace_v1/paths.h"

#include <fcntl.h>
#include <locale.h>
#include <pwd.h>
#include <unistd.h>
#include <wctype.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <fmt/format.h>

#include "codec/utf8.h"
#include "user/text_case.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::workspace_v1 {

fs::path quillmere_marker_dir(const fs::path& folder) { return folder / kMarkerDirName; }
fs::path marker_file_path(const fs::path& folder) { return quillmere_marker_dir(folder) / "workspace.json"; }
fs::path members_file_path(const fs::path& folder) { return quillmere_marker_dir(folder) / "members.json"; }
fs::path permissions_marker_path(const fs::path& folder) {
  return quillmere_marker_dir(folder) / "permissions.json";
}
fs::path display_preferences_path(const fs::path& folder) {
  return quillmere_marker_dir(folder) / "display_preferences.json";
}
fs::path identity_dir_path(const fs::path& folder) { return quillmere_marker_dir(folder) / kIdentityDirName; }
fs::path registry_path(const layout::DataDir& data) { return data.path() / "recent_workspaces.json"; }
fs::path agent_index_path(const layout::DataDir& data) { return data.path() / "agent_workspace_index.json"; }

namespace {

// The lexical test against a folder that stands for the data directory (it as found, or it
// with its links resolved).
bool touches_lexically(const fs::path& data_dir, std::string_view path) {
  if (path.empty()) return false;
  const fs::path p{std::string(path)};
  // Tests both directions, since a folder holding the data matters as much as one inside it. With
  // data in /d/app, both /d/app/x and /d touch it, while /d/other does not.
  return utils::path_starts_with(p, data_dir) || utils::path_starts_with(data_dir, p);
}

}  // namespace

bool path_touches_instance_data_lexical(const layout::DataDir& data_dir, std::string_view path) {
  return touches_lexically(data_dir.path(), path);
}

// If /a/link points to /b and x is missing, /a/link/x/y leaves rest as y, x. The link resolves to
// /b, and adding rest in reverse gives /b/x/y.
std::optional<fs::path> resolve_for_check(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  // Walk up to the deepest ancestor that exists, resolve it, append the rest.
  fs::path existing = abs;
  std::vector<fs::path> rest;
  while (true) {
    // Does not follow links, so a dangling link counts as existing and the walk stops at it
    // instead of treating its name as a missing folder.
    auto st = fs::symlink_status(existing, ec);
    if (!ec && st.type() != fs::file_type::not_found) break;
    if (!existing.has_relative_path()) break;
    rest.push_back(existing.filename());
    existing = existing.parent_path();
  }
  fs::path resolved = fs::canonical(existing, ec);
  if (ec) {
    // A dangling link at the deepest existing component: resolve its folder, keep its name.
    fs::path parent = fs::canonical(existing.parent_path(), ec);
    if (ec) return std::nullopt;
    resolved = parent / existing.filename();
  }
  for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
    // What ".." means below a missing component cannot be known yet, so there is no answer.
    if (*it == "..") return std::nullopt;
    // A trailing slash leaves an empty file name in rest.
    if (it->empty() || *it == ".") continue;
    resolved /= *it;
  }
  return resolved;
}

bool path_touches_instance_data(const layout::DataDir& data_dir, std::string_view path) {
  if (path.empty()) return false;
  // Both forms: a link to the data directory (or a parent of it) is caught as the kernel would
  // follow it, whether the caller then checks, creates or deletes.
  if (path_touches_instance_data_lexical(data_dir, path)) return true;
  std::optional<fs::path> cand = resolve_for_check(fs::path(std::string(path)));
  if (!cand) return true;  // what cannot be resolved cannot be shown to stay clear of the data
  std::optional<fs::path> data = resolve_for_check(data_dir);
  // The candidate is resolved by now, so the data directory must be too, or a link in its own path
  // would hide a match. Its path as found serves when that fails.
  return touches_lexically(data ? *data : data_dir.path(), cand->native());
}


fs::path normal_folder_path(const fs::path& folder) {
  fs::path p = folder.lexically_normal();
  // Normalising "/a/b/." leaves "/a/b/", which has no file name; its parent path is "/a/b". The
  // root is kept as it is.
  if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
  return p;
}

bool best_effort_is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

namespace {

constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ULL;

bool read_urandom(unsigned char* bytes, size_t n) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t got = 0;
  // A read may return fewer bytes than asked for, so it repeats until the buffer is full; end of
  // file or an error stops it, and the caller gets false.
  while (got < n) {
    ssize_t r = ::read(fd, bytes + got, n - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  return got == n;
}

void fill_xorshift(unsigned char* bytes, size_t n) {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  uint64_t x = since.count() < 0
                   ? kGolden
                   : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    bytes[i] = static_cast<unsigned char>(x & 0xFF);
    // Shifts and xors alone would keep a zero state at zero; the addition moves it on.
    x += kGolden;
  }
}

}  // namespace

std::string uuid_v4_string() {
  unsigned char b[16] = {0};
  // The fallback fills the buffer from the start, replacing the bytes of a partial read.
  if (!read_urandom(b, sizeof b)) fill_xorshift(b, sizeof b);
  // These two lines set the version and variant bits of a version 4 UUID: 0xAB becomes 0x4B here,
  // and 0xFF becomes 0xBF in byte 8.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    out += fmt::format("{:02x}", b[i]);
    if (i == 3 || i == 5 || i == 7 || i == 9) out.push_back('-');
  }
  return out;
}

bool is_workspace_id_form(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Four bytes make eight hex digits, so the first dash is at index 8. Upper-case digits are
    // refused, and the version bits are not looked at.
    const char c = text[i];
    const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<fs::path> quillmere_receptacle_root() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset, and the user's passwd entry is tried next.
  if (home && *home) return fs::path(home) / "Quillmere";
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return fs::path(pw->pw_dir) / "Quillmere";
  return fail("Cannot resolve the user home directory.");
}

std::string unicode_lowercase(std::string_view text) {
  std::string out;
  for (char32_t cp : user::unicode_lower(utils::utf8_lossy(text))) codec::append_utf8(out, cp);
  return out;
}

std::string slugify_label(std::string_view label) {
  std::string out;
  // Starting as true keeps a dash from coming first. "Foo & Bar!" gives "foo", one dash for the
  // three characters between, "bar" and a last dash that is trimmed: "foo-bar". A label without
  // letters or digits gives an empty slug.
  bool last_sep = true;
  for (char32_t cp : user::unicode_lower(utils::utf8_lossy(utils::trim_whitespace(label)))) {
    if (utils::is_unicode_alnum(cp)) {
      codec::append_utf8(out, cp);
      last_sep = false;
    } else {
      if (!last_sep) out.push_back('-');
      last_sep = true;
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

}  // namespace quillmere::workspace_v1
