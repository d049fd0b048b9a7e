// A flat, bounded list of the files with chosen extensions below a folder (normally a workspace
// root), for the interface's file pickers. The walk goes at most 12 levels deep, keeps at most
// 500 entries, never follows links, and skips hidden folders and node_modules, target, dist and
// build. The result is sorted by lower-cased relative path (stable).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/result.h"

namespace quillmere::workspace_v1 {

struct CatalogEntry {
  std::string path;           // the root as passed joined with the path below it
  std::string name;           // last component
  std::string relative_path;  // below the root
  std::string ext;            // lower-cased, without the dot
  uint64_t modified_ms = 0;   // 0 when unknown or before the epoch
};

inline constexpr size_t kCatalogMaxEntries = 500;
inline constexpr int kCatalogMaxDepth = 12;

// Each extension trimmed, leading dots removed, lower-cased; empty ones dropped.
std::vector<std::string> normalize_catalog_extensions(const std::vector<std::string>& exts);

// "workspace root not found: {root}" when the root is not an existing directory.
Result<std::vector<CatalogEntry>> catalog_blocking(std::string_view root, const std::vector<std::string>& exts);

nlohmann::ordered_json to_json(const CatalogEntry& entry);

}  // namespace quillmere::workspace_v1
