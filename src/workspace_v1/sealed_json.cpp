#include "workspace_v1/sealed_json.h"

#include "layout/record_file.h"

namespace quillmere::workspace_v1 {

namespace detail {

namespace {
layout::RecordFile sealed_record(const std::filesystem::path& path) {
  return layout::RecordFile{.path = path, .sealed = true, .pretty = false};
}
}  // namespace

Status write_sealed_text(const std::filesystem::path& path, std::string_view text) {
  auto st = layout::write_record_text(sealed_record(path), text);
  if (!st) return fail(fmt::format("write encrypted {}: {}", path.string(), st.error()));
  return {};
}

Result<std::string> read_sealed_text(const std::filesystem::path& path, std::string_view default_text) {
  auto text = layout::read_record_text(sealed_record(path));
  if (!text) return fail(text.error());
  return text->value_or(std::string(default_text));
}

}  // namespace detail

}  // namespace quillmere::workspace_v1
