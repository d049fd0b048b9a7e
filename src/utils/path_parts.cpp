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

namespace {

// The components of a path's text one at a time, allocating nothing.
class Components {
 public:
  explicit Components(std::string_view text) : text_(text), root_(text.starts_with('/')) {}
  // The next component, or false when there is none left.
  bool next(std::string_view& part) {
    if (root_) {
      root_ = false;
      // A text of separators alone is one component of them all, as the library splits it.
      part = text_.find_first_not_of('/') == std::string_view::npos ? text_ : text_.substr(0, 1);
      at_ = part.size();
      return true;
    }
    while (at_ < text_.size()) {
      const std::size_t slash = text_.find('/', at_);
      const std::size_t end = slash == std::string_view::npos ? text_.size() : slash;
      const std::string_view name = text_.substr(at_, end - at_);
      at_ = end + 1;
      if (!name.empty() && name != ".") {
        part = name;
        return true;
      }
    }
    return false;
  }

 private:
  std::string_view text_;
  bool root_;
  std::size_t at_ = 0;
};

}  // namespace

void path_component_views(std::string_view path, std::vector<std::string_view>& out) {
  Components parts(path);
  for (std::string_view part; parts.next(part);) out.push_back(part);
}

bool path_text_starts_with(std::string_view path, std::string_view base) {
  Components p(path), b(base);
  for (std::string_view want; b.next(want);) {
    std::string_view have;
    if (!p.next(have) || have != want) return false;
  }
  return true;
}

bool same_path_components(const fs::path& a, const fs::path& b) { return path_components(a) == path_components(b); }

bool path_starts_with(const fs::path& path, const fs::path& base) {
  return path_text_starts_with(path.native(), base.native());
}

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace quillmere::utils
