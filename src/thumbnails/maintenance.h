// Keeping the thumbnail cache in step with its index and with the pictures it was made from.
//
// run_maintenance: drops ghost entries, deletes the files of the folder that the index does not
// list (orphans, and temporary files left by interrupted writes), and evicts beyond 500 entries;
// it starts from the index as the cache holds it (the waiting snapshot included), so a thumbnail
// made a moment ago is not taken for an orphan, and writes the index when anything changed or a
// snapshot was waiting. A missing folder is success and is not created. Subfolders stay.
// purge_thumbnail_cache: deletes every regular file of the folder (index.json included; links
// and subfolders stay) and drops the waiting snapshot, whose entries would all be ghosts; gives
// the number deleted.
// purge_thumbnails_for_agent: the thumbnails of sources whose path holds "/agents/<name>/";
// gives how many files went (the index is written only when an entry was selected).
// purge_thumbnails_for_source: the thumbnails of one source path (canonical when it still
// resolves, else as given).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "layout/data_folders.h"

namespace quillmere::thumbnails {

Status run_maintenance(const std::filesystem::path& folder);

// Failures: those of the cache folder, "Cannot read cache dir: {}", "Dir entry error: {}",
// "File type error: {}".
Result<std::size_t> purge_thumbnail_cache();
Result<std::size_t> purge_thumbnails_for_agent(std::string_view agentname);
Status purge_thumbnails_for_source(std::string_view source_path);

// The maintenance thread: a pass over <data>/.cache/thumbnails a minute after it starts and every
// six hours after; a failed pass is logged ("Thumbnail maintenance failed: {}") and the schedule
// goes on. Started once the data directory is known; stopped at exit.
void start_maintenance(const layout::DataDir& data);
void stop_maintenance();

}  // namespace quillmere::thumbnails
