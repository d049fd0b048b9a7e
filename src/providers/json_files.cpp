/*
 * Puts this module's error wording on top of the record-file layer. A read keeps three outcomes
 * apart: nothing there, text, or failure. A write makes the parent folder first and then hands
 * over the whole text.
 */
#include "providers/json_files.h"

#include <system_error>

#include <fmt/format.h>

#include "fsio/file_io.h"
#include "layout/record_file.h"
#include "utils/utf8.h"

namespace quillmere::providers {

Result<std::optional<std::string>> read_text_if_exists(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::symlink_status(path, ec);
  // The link itself is examined, not its target, so a dangling symlink counts as existing and goes
  // on to the read.
  if (ec || !fs::exists(st)) return std::optional<std::string>{};
  auto text = layout::read_record_text(layout::RecordFile{.path = path});
  // Errors and empty results leave here, because the double dereference below needs both layers
  // filled.
  if (!text || !*text) return text;
  if (!utils::is_valid_utf8(**text))
    return fail(fmt::format("Failed to read {}: stream did not contain valid UTF-8", path.string()));
  return text;
}

Status write_text_file(const fs::path& path, std::string_view text, const WriteTexts& texts) {
  const fs::path folder = path.parent_path();
  std::error_code ec;
  // A bare file name has no parent path, so there is nothing to create.
  if (!folder.empty()) {
    ec = fsio::create_private_dirs(folder);
    if (ec) return fail(texts.create_failed(folder, path, ec.message()));
  }
  if (auto st = layout::write_record_text(layout::RecordFile{.path = path}, text); !st)
    return fail(texts.write_failed(path, st.error()));
  return {};
}

const WriteTexts kStandardWriteTexts{
    [](const fs::path& folder, const fs::path&, std::string_view e) {
      return fmt::format("Failed to create {}: {}", folder.string(), e);
    },
    [](const fs::path& file, std::string_view e) { return fmt::format("Failed to write {}: {}", file.string(), e); },
};

}  // namespace quillmere::providers
