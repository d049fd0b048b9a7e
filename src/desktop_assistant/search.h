// The file searches of the desktop assistant: search_files (by name, and on request by content)
// and find_recent (the newest files), answered by the desktop's file index (the tracker3 client,
// for scopes inside the home folder) or else by a bounded walk of the folder tree. Protected
// places never appear in the hits, from either engine.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/result.h"

namespace quillmere::desktop_assistant {

struct SearchHit {
  std::string path;
  std::string name;
  std::optional<std::string> mtime;  // the index's date-time, or the walk's Unix seconds
};

struct WalkOutcome {
  std::vector<SearchHit> hits;
  bool truncated = false;
};

inline constexpr std::size_t kWalkFolders = 2000;
inline constexpr std::size_t kWalkHitCap = 200;

bool tracker_available();
// The scope lies in HOME, compared component by component.
bool scope_is_indexed(const std::filesystem::path& scope);

// Control characters dropped, '"' and '\' escaped.
std::string sparql_escape(std::string_view text);
std::string name_query(std::string_view query, std::string_view scope_uri, std::size_t limit);
std::string content_query(std::string_view query, std::string_view scope_uri, std::size_t limit);
std::string recent_query(std::string_view scope_uri, std::size_t limit);
// Rows of three lines (URI, name, date) after "Results:"; file URIs only, one hit per path.
Result<std::vector<SearchHit>> parse_rows(std::string_view output);
// A file URI's path, percent-decoded; any other text unchanged.
std::string uri_to_path(std::string_view uri);
Result<std::vector<SearchHit>> tracker_query(const std::string& sparql);

// Depth first, files before folders, hidden entries, links and protected places skipped; at most
// 2000 folders, 10 seconds and min(limit, 200) hits. Without a query the hits come newest first.
Result<WalkOutcome> bounded_walk(const std::filesystem::path& root, const std::optional<std::string>& query,
                                 std::size_t limit);

// {count, engine, results[{path, name, mtime}], truncated}.
Result<nlohmann::json> search_files(const nlohmann::json& params);
Result<nlohmann::json> find_recent(const nlohmann::json& params);

}  // namespace quillmere::desktop_assistant
