#include "utils/path_parts.h"

namespace quillmere::utils {

namespace fs = std::filesystem;

std::vector<std::string> path_components(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    const std::string& s = part.native();
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}

bool same_path_components(const fs::path& a, const fs::path& b) { return path_components(a) == path_components(b); }

bool path_starts_with(const fs::path& path, const fs::path& base) {
  auto p = path_components(path);
  auto b = path_components(base);
  if (b.size() > p.size()) return false;
  for (size_t i = 0; i < b.size(); ++i)
    if (p[i] != b[i]) return false;
  return true;
}

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace quillmere::utils
