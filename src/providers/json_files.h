// Whole-file reads and writes of this module's plain JSON files (the provider registry, the
// agents' assignment files, the custom provider and custom model lists), on the record-file layer
// (layout/record_file.h) with this module's wording of errors. Writes replace the file
// atomically, so a reader never sees a torn file; changes run their load, change and save under
// the file's update lock (layout::RecordUpdateLock), so concurrent changes of one file all take
// effect.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace quillmere::providers {

namespace fs = std::filesystem;

// The file's text, or none when nothing exists at the path (a path whose existence cannot be
// determined counts as missing). A file that cannot be read, or whose bytes are not UTF-8,
// fails with "Failed to read {path}: {error}".
Result<std::optional<std::string>> read_text_if_exists(const fs::path& path);

// Creates the parent folder with its ancestors, then replaces the file with `text` atomically.
// `texts` words the two failures (each file kind has its own wording).
struct WriteTexts {
  std::string (*create_failed)(const fs::path& folder, const fs::path& file, std::string_view error);
  std::string (*write_failed)(const fs::path& file, std::string_view error);
};
Status write_text_file(const fs::path& path, std::string_view text, const WriteTexts& texts);

// The texts most files here use: "Failed to create {folder}: {e}" and "Failed to write {path}: {e}".
extern const WriteTexts kStandardWriteTexts;

}  // namespace quillmere::providers
