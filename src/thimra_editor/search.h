// Searching the text of every file below a folder of the data directory, and the coarse
// classification of a file by its extension.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quillmere::thimra_editor {

// Files larger than this are not searched.
inline constexpr std::uint64_t kSearchMaxFileBytes = 2'000'000;
inline constexpr std::uint32_t kSearchDefaultCap = 500;

// One occurrence: the file relative to the canonical data directory (a file outside it by its
// absolute path), the line (from 1), the line
// as stored, and the byte offsets of the occurrence in the compared (lower-cased unless the
// search is case-sensitive) line.
struct SearchMatch {
  std::string relative_path;
  std::uint32_t line_number = 0;
  std::string line_content;
  std::uint32_t col_start = 0;
  std::uint32_t col_end = 0;
};

struct SearchResult {
  std::string query;
  std::string directory;
  std::vector<SearchMatch> matches;
  bool truncated = false;
};

nlohmann::ordered_json to_json(const SearchResult& result);

// Walks `folder` depth-first (entries in byte order of their names, hidden names skipped, folder
// links followed once each) and appends every non-overlapping occurrence of `needle` in the
// readable UTF-8 files of at most kSearchMaxFileBytes, until `cap`
// matches are held; reaching the cap with more to look at sets `truncated`. Never fails.
void search_dir_recursive(const std::filesystem::path& folder, std::string_view needle, bool case_sensitive,
                          std::uint32_t cap, std::vector<SearchMatch>& matches, bool& truncated,
                          const std::filesystem::path& data_root);

// The command: resolves `text`, and searches it when it is a folder (else an empty result). An
// empty query matches nothing.
Result<SearchResult> search_in_directory(std::string_view text, std::string_view query,
                                         std::optional<bool> case_sensitive, std::optional<std::uint32_t> cap);

// (kind, MIME type) of a lower-case extension without its dot: "image", "video", "compressed",
// "document" or "other".
std::pair<std::string, std::string> classify_file_type(std::string_view extension);

}  // namespace quillmere::thimra_editor
