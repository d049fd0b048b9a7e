// The catalog-refresh tool's regeneration: a forced synchronisation against the developer's data
// directory whose catalogue is written over the resource catalogue of the source tree, followed
// by a boxed summary of what changed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "model_catalog/catalog_records.h"
#include "utils/result.h"

namespace quillmere::catalog_sync {

inline constexpr std::string_view kRefreshNoDataDir =
    "QuillmereData directory not found. Set QUILLMERE_DATA_DIR or run from the project root.";

// The summary of `after` against `before` (none when there was no resource catalogue), its
// last line naming `written_to`.
std::string refresh_summary(const model_catalog::ModelCatalog* before, const model_catalog::ModelCatalog& after,
                            const std::filesystem::path& written_to);

// Runs the regeneration with `source_dir` as the resource folder; prints the summary to standard
// output and answers the new catalogue's model count.
Result<std::size_t> catalog_refresh_for_dev(const std::filesystem::path& source_dir);

}  // namespace quillmere::catalog_sync
