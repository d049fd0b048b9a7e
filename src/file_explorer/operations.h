// The file explorer's changes to the data directory: copy, move, rename, permanent delete, and the
// import of a file or folder from anywhere on the machine. Every path passes the confinement
// check first; canonical entries are never changed and never receive anything.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "base/result.h"

namespace quillmere::file_explorer {

// The payload of "fs-changed": the operation ("copy", "move", "rename", "delete") and the confined
// paths it touched, as text.
struct FsChanged {
  static constexpr std::string_view kName = "fs-changed";
  std::string operation;
  std::vector<std::string> affected_paths;
  nlohmann::json payload() const;
};

// What one request did: the items done (each with its affected paths) and, when it stopped, why.
// The items done before a failure stay done, and are reported as such.
struct Outcome {
  std::size_t count = 0;
  std::vector<std::string> affected_paths;
  std::optional<std::string> error;
};

// Copies a folder tree, following links (a link is copied as what it points to). A folder met again
// on its own way down (a link back to an ancestor) is refused rather than copied without end.
// Failures: "Cannot create dir: {}", "Cannot read dir: {}", "Dir entry error: {}", "Cannot copy
// file: {}", "Cannot copy a folder into itself: {}".
Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

Outcome copy_files(const std::vector<std::string>& paths, const std::string& destination);
Outcome move_files(const std::vector<std::string>& paths, const std::string& destination);
// Deletes each entry itself: a symbolic link is removed, never what it points to.
Outcome delete_files(const std::vector<std::string>& paths);

struct Renamed {
  std::string new_path;
  std::vector<std::string> affected_paths;  // old path, new path
};
Result<Renamed> rename_file(const std::string& path, const std::string& new_name);

struct Imported {
  std::string name;
  std::string target;
};
// Brings `source` (any path, used as given) into the confined `dest_folder`. An existing entry of
// the chosen name is refused with "FILE_EXISTS:<name>" unless `overwrite`; it is never replaced
// when it is the source itself or holds it.
Result<Imported> copy_host_file_to_folder(const std::string& source, const std::string& dest_folder, bool overwrite,
                                          const std::optional<std::string>& renamed_filename);

// Emits "fs-changed" on `app` (which may be null); a failure to emit is ignored.
void announce(const app::AppHandlePtr& app, std::string operation, std::vector<std::string> affected_paths);

}  // namespace quillmere::file_explorer
