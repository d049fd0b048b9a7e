#include "desktop_assistant/protected_roots.h"

#include <cstdlib>
#include <string>

#include "layout/data_folders.h"

namespace quillmere::desktop_assistant {

namespace {

// The credential stores under HOME. Beside the SSH, GnuPG, cloud and container keys these hold
// the forge tokens ("~/.git-credentials", the GitHub client's folder), the password store and the
// browsers' profiles, whose saved passwords and session cookies are as good as a login.
constexpr std::string_view kHomeRoots[] = {
    ".ssh",
    ".gnupg",
    ".netrc",
    ".aws",
    ".kube",
    ".docker",
    ".local/share/keyrings",
    ".git-credentials",
    ".config/gh",
    ".password-store",
    ".mozilla",
    ".librewolf",
    ".config/google-chrome",
    ".config/chromium",
    ".config/BraveSoftware",
    ".config/microsoft-edge",
    ".config/vivaldi",
    ".config/opera",
    "snap/firefox",
    "snap/chromium",
    ".var/app/org.mozilla.firefox",
    ".var/app/com.google.Chrome",
    ".var/app/org.chromium.Chromium",
};

std::optional<fs::path> home_env() {
  const char* home = std::getenv("HOME");
  if (!home) return std::nullopt;
  return fs::path(home);
}

fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

// `path` equals `root` or lies below it, compared component by component.
bool starts_with(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

fs::path expand_tilde(const fs::path& path) {
  const std::string& text = path.native();
  auto home = home_env();
  if (!home) return path;
  if (text == "~") return *home;
  if (text.starts_with("~/")) return *home / text.substr(2);
  return path;
}

std::vector<fs::path> protected_root_paths() {
  std::vector<fs::path> roots;
  if (auto home = home_env()) {
    for (std::string_view rel : kHomeRoots) roots.push_back(canonical_or_same(*home / rel));
  }
  if (auto vault = vault_dir()) roots.push_back(canonical_or_same(*vault));
  return roots;
}

bool path_is_denied(const fs::path& path) {
  const fs::path expanded = canonical_or_same(expand_tilde(path));
  // A path that cannot be resolved as a whole (it does not exist yet) is still compared with its
  // existing parent resolved, so a link in a parent cannot walk it into a root unseen.
  fs::path resolved = expanded;
  if (resolved == expand_tilde(path) && expanded.has_parent_path()) {
    std::error_code ec;
    fs::path parent = fs::weakly_canonical(expanded, ec);
    if (!ec) resolved = parent;
  }
  for (const fs::path& root : protected_root_paths()) {
    if (starts_with(expanded.lexically_normal(), root) || starts_with(resolved.lexically_normal(), root)) return true;
  }
  return false;
}

std::optional<fs::path> vault_dir() { return layout::DataDir::find(); }

bool path_is_agent_files_writable(const fs::path& path, std::string_view agent_id) {
  auto data = vault_dir();
  if (!data || agent_id.empty() || agent_id.find('/') != std::string_view::npos ||
      agent_id.find("..") != std::string_view::npos)
    return false;
  const fs::path area = canonical_or_same(*data / "agents" / std::string(agent_id) / "Files");
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(expand_tilde(path), ec);
  return starts_with(ec ? expand_tilde(path).lexically_normal() : target, area);
}

bool path_is_writable_for_agent(const fs::path& path, std::string_view agent_id) {
  return path_is_agent_files_writable(path, agent_id) || !path_is_denied(path);
}

}  // namespace quillmere::desktop_assistant
