#include "git_identity/managed_config.h"

#include <cstdlib>

#include "layout/data_folders.h"
#include "utils/utf8.h"

namespace quillmere::git_identity {

namespace fs = std::filesystem;

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::optional<fs::path> managed_git_config_path() {
  std::optional<layout::DataDir> data = layout::DataDir::find();
  if (!data) return std::nullopt;
  return *data / "git" / "config";
}

std::vector<std::pair<std::string, std::string>> git_env() {
  std::optional<fs::path> path = managed_git_config_path();
  if (!path) return {};
  return {{std::string(kConfigGlobalVariable), utils::utf8_lossy(path->native())}};
}

std::string render_managed_config_opts(std::string_view name, std::string_view email, bool include_user,
                                       const std::optional<fs::path>& credential_file, bool keyring_helper) {
  std::string out;
  if (include_user) {
    out += "[user]\n\tname = ";
    out += name;
    out += "\n\temail = ";
    out += email;
    out += "\n";
  }
  out += "[init]\n\tdefaultBranch = main\n[pull]\n\trebase = false\n";
  // The path goes to git's shell in single quotes inside a quoted value; a path those cannot
  // carry gets no helper rather than a broken one.
  const std::string file = credential_file ? credential_file->string() : std::string();
  if (credential_file && file.find_first_of("'\"\\\n") == std::string::npos) {
    out += "[credential]\n\thelper =\n";
    if (keyring_helper) out += "\thelper = libsecret\n";
    out += "\thelper = \"store --file '" + file + "'\"\n";
  }
  return out;
}

bool keyring_helper_installed() {
  std::error_code ec;
  for (const char* dir : {"/usr/lib/git-core", "/usr/libexec/git-core"})
    if (fs::exists(fs::path(dir) / "git-credential-libsecret", ec)) return true;
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    if (!dir.empty() && fs::exists(fs::path(dir) / "git-credential-libsecret", ec)) return true;
  }
  return false;
}

ParsedGitIdentity parse_git_identity(std::string_view text) {
  ParsedGitIdentity found;
  std::optional<std::string> section;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      while (!line.empty() && line.front() == '[') line.remove_prefix(1);
      size_t end = 0;
      while (end < line.size() && line[end] != ']' && !is_space(line[end])) ++end;
      section = ascii_lower(trim(line.substr(0, end)));
      continue;
    }
    if (section != "user") continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = ascii_lower(trim(line.substr(0, eq)));
    std::string_view value = trim(line.substr(eq + 1));
    if (size_t cut = value.find_first_of("#;"); cut != std::string_view::npos) {
      value = value.substr(0, cut);
      while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
    }
    if (value.size() >= 2 && ((value.front() == '"' && value.back() == '"') ||
                              (value.front() == '\'' && value.back() == '\''))) {
      value = value.substr(1, value.size() - 2);
    }
    if (value.empty()) continue;
    if (key == "name" && !found.name) found.name = std::string(value);
    if (key == "email" && !found.email) found.email = std::string(value);
  }
  return found;
}

}  // namespace quillmere::git_identity
