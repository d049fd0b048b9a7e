// Moving files between the editor window and the user's device: save dialogs that write text,
// Base64 bytes or a copy of a local file where the user chooses, pickers that read files for
// attachment or one document to open, reading any local file as Base64, and deleting one file of
// the data directory by its absolute path. Files are read whole; a cancelled dialog is no error
// (null, or an empty list for the attachment picker).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quillmere::thimra_editor {

using FilterList = std::optional<std::vector<std::vector<std::string>>>;
using MaybePath = std::optional<std::string>;

Result<MaybePath> pick_save_file_path(std::optional<std::string> default_name, const FilterList& filters,
                                      std::optional<std::string> default_dir);
Result<MaybePath> save_file_to_device(const std::string& content, std::optional<std::string> default_name,
                                      const FilterList& filters);
Result<MaybePath> save_binary_file_to_device(const std::string& content_base64, std::optional<std::string> default_name,
                                             const FilterList& filters);
Result<MaybePath> export_file_to_device(const std::string& source_path, std::optional<std::string> default_name);
Result<MaybePath> save_local_file_to_device(const std::string& path, std::optional<std::string> default_name);

// Lists of {"path", "fileName", "fileSize", "contentBase64", "fileType", "mimeType"}.
Result<nlohmann::ordered_json> pick_files_for_attach(std::optional<std::string> file_filter);
Result<nlohmann::ordered_json> read_host_files_for_attach(const std::vector<std::string>& paths);
// {"path", "fileName", "contentBase64"} or null.
Result<nlohmann::ordered_json> pick_and_read_document_file(const FilterList& filters,
                                                           std::optional<std::string> default_dir);

Result<std::string> read_local_file_base64(const std::string& path);
Status delete_local_file_by_path(const std::string& path);

}  // namespace quillmere::thimra_editor
