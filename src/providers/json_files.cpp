#include "providers/json_files.h"

#include <system_error>

#include <fmt/format.h>

#include "fsio/file_io.h"
#include "utils/utf8.h"

namespace quillmere::providers {

Result<std::optional<std::string>> read_text_if_exists(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::symlink_status(path, ec);
  if (ec || !fs::exists(st)) return std::optional<std::string>{};
  auto text = fsio::read_file(path);
  if (!text) return fail(text.error());
  if (!utils::is_valid_utf8(*text))
    return fail(fmt::format("Failed to read {}: stream did not contain valid UTF-8", path.string()));
  return std::optional<std::string>(std::move(*text));
}

Status write_text_file(const fs::path& path, std::string_view text, const WriteTexts& texts) {
  const fs::path folder = path.parent_path();
  std::error_code ec;
  if (!folder.empty()) {
    ec = fsio::create_private_dirs(folder);
    if (ec) return fail(texts.create_failed(folder, path, ec.message()));
  }
  if (auto st = fsio::atomic_replace(path, text); !st) return fail(texts.write_failed(path, st.error()));
  return {};
}

const WriteTexts kStandardWriteTexts{
    [](const fs::path& folder, const fs::path&, std::string_view e) {
      return fmt::format("Failed to create {}: {}", folder.string(), e);
    },
    [](const fs::path& file, std::string_view e) { return fmt::format("Failed to write {}: {}", file.string(), e); },
};

}  // namespace quillmere::providers
