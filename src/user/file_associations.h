// The file associations: which app opens a file of a given MIME type or "ext:<extension>" key.
// The user's list lives in user/settings/file_associations.json (a plain JSON array); the built-in
// table of 97 associations fills in every default key that the stored list lacks.
#pragma once

#include <filesystem>
#include <string>
#include <vector>


#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::user {

struct FileAssociation {
  std::string mime_type;
  std::string app_id;
  bool operator==(const FileAssociation&) const = default;
};


// The association of a file-name extension: "ext:" + ext, unchanged.
FileAssociation ext_assoc(std::string_view ext, std::string_view app_id);

// A new copy of the 97 built-in associations, in table order.
std::vector<FileAssociation> default_file_associations();

// The stored list completed by the defaults it lacks (written back when it changed, or when the
// file held no array). Never fails on the file's account.
std::vector<FileAssociation> get_file_associations_in(const layout::DataDir& data);

// Replaces the stored list with `associations`, exactly as given. Errors:
// "Failed to serialize file_associations.json: {e}", "Failed to write {path}: {e}".
Status save_file_associations_in(const layout::DataDir& data,
                                 const std::vector<FileAssociation>& associations);

// The commands (they find the data directory; the save command's event is sent by its glue).
Result<std::vector<FileAssociation>> get_file_associations();
Status save_file_associations(const std::vector<FileAssociation>& associations);

}  // namespace quillmere::user
