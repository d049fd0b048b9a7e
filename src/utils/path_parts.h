// Comparing paths component by component, without touching the disk: the test behind every "does
// this path lie inside that folder" check.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::utils {

// The components of a path with empty and "." components dropped; ".." is kept as written and
// links are not resolved, so "/a//b/./c/" and "/a/b/c" have the same components.
std::vector<std::string> path_components(const std::filesystem::path& path);
// The same components of the path's text, as views into it (appended to `out`): "/" first for a
// path that begins with a separator, then the names between separators.
void path_component_views(std::string_view path, std::vector<std::string_view>& out);
// `path` is `base` or lies below it, as path_starts_with tells for the paths of these texts.
bool path_text_starts_with(std::string_view path, std::string_view base);
// Same components, in the same order.
bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b);
// `path` is `base` or lies below it, component by component ("/data/ab" is not below "/data/a").
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& base);
// `name` can stand as one entry of a folder: not empty, not "." or "..", no '/' and no NUL byte.
bool is_plain_file_name(std::string_view name);

}  // namespace quillmere::utils
