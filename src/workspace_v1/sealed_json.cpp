#include "workspace_v1/sealed_json.h"

#include "crypto/encrypted_file.h"

namespace quillmere::workspace_v1 {

namespace detail {

Status write_sealed_text(const std::filesystem::path& path, std::string_view text) {
  auto st = crypto::write_encrypted_file(path, text);
  if (!st) return fail(fmt::format("write encrypted {}: {}", path.string(), st.error()));
  return {};
}

Result<std::string> read_sealed_text(const std::filesystem::path& path, std::string_view default_text) {
  return crypto::read_or_default_encrypted_file(path, default_text);
}

}  // namespace detail

}  // namespace quillmere::workspace_v1
