// Browsing the data directory one folder at a time, and the small data summary of the instance.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>


#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::user {

struct DirectoryEntry {
  std::string name;  // lossy UTF-8
  bool is_dir = false;  // the entry itself; a link to a folder is not a folder
  std::uint64_t size = 0;
};

struct DirectoryListing {
  std::string path;  // the relative path exactly as passed
  std::vector<DirectoryEntry> entries;
};


// The visible entries of <data>/<relative_path>: hidden names left out, folders first, then by
// lower-cased name (stable). Absolute paths and ".." components are refused with the translated
// "errors.path.traversal_absolute"; a missing target or a file gives an empty listing. A folder
// reached through a link is listed only when it lies inside the data directory, else
// "errors.path.outside_data".
Result<DirectoryListing> list_instance_directory_in(const layout::DataDir& data,
                                                     const std::string& relative_path);

// The command: finds the data directory first.
Result<DirectoryListing> list_instance_directory(const std::string& relative_path);

struct InstanceDataSummary {
  std::string quillmere_data_dir;
  bool has_profile_md = false;
  bool has_user_config = false;
};


Result<InstanceDataSummary> get_instance_data_summary();

}  // namespace quillmere::user
