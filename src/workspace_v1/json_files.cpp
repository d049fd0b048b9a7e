#include "workspace_v1/json_files.h"

#include <cerrno>
#include <cstring>

#include "fsio/file_io.h"
#include "user/io_text.h"

namespace quillmere::workspace_v1 {

namespace fs = std::filesystem;

namespace {

// The operating system's text behind the file module's "<prefix><path>: " wording.
std::string reason_after(const std::string& error, const std::string& prefix) {
  if (error.starts_with(prefix)) return error.substr(prefix.size());
  auto colon = error.rfind(": ");
  return colon == std::string::npos ? error : error.substr(colon + 2);
}

}  // namespace

std::string os_error_text(const std::error_code& ec) { return user::os_error_text(ec); }

std::string with_os_error_code(std::string_view text) {
  for (int err = 1; err < 256; ++err)
    if (text == std::strerror(err)) return user::os_error_text(err);
  return std::string(text);
}

fs::path json_temp_path(const fs::path& target) {
  fs::path tmp = target;
  tmp.replace_extension("json.tmp");
  return tmp;
}

std::string refuse_unreadable(const fs::path& path, std::string_view why) {
  return fmt::format("Refusing to overwrite {}: the file exists but could not be read ({}).", path.string(), why);
}

Status write_document_atomically(const fs::path& path, std::string_view bytes) {
  auto st = fsio::atomic_replace(path, bytes, fsio::TempNaming::kDotTmp);
  if (st) return {};
  const std::string tmp = fsio::temp_path_for(path, fsio::TempNaming::kDotTmp).string();
  for (const std::string& named : {tmp, path.string(), path.parent_path().string()}) {
    auto at = st.error().find(named + ": ");
    if (at != std::string::npos) return fail(with_os_error_code(st.error().substr(at + named.size() + 2)));
  }
  return fail(st.error());
}

namespace detail {

Status write_json_text(const fs::path& path, std::string_view text) {
  const fs::path tmp = json_temp_path(path);
  fs::path parent = path.parent_path();
  std::error_code ec;
  if (!parent.empty() && !fs::is_directory(parent, ec))
    return fail(fmt::format("write {}: {}", tmp.string(), user::os_error_text(ENOENT)));
  auto st = fsio::atomic_replace(path, text, fsio::TempNaming::kDotTmp);
  if (st) return {};
  const std::string& e = st.error();
  const std::string rename_prefix = fmt::format("Failed to rename temp file to {}: ", path.string());
  if (e.starts_with(rename_prefix))
    return fail(fmt::format("rename {} \u2192 {}: {}", tmp.string(), path.string(),
                            with_os_error_code(e.substr(rename_prefix.size()))));
  for (const char* p : {"Failed to write temp file ", "Failed to sync temp file "}) {
    std::string prefix = fmt::format("{}{}: ", p, fsio::temp_path_for(path, fsio::TempNaming::kDotTmp).string());
    if (e.starts_with(prefix))
      return fail(fmt::format("write {}: {}", tmp.string(), with_os_error_code(e.substr(prefix.size()))));
  }
  return fail(fmt::format("write {}: {}", tmp.string(), with_os_error_code(reason_after(e, ""))));
}

Result<std::string> read_plain_bytes(const fs::path& path) {
  auto bytes = fsio::read_file(path);
  if (bytes) return bytes;
  return fail(fmt::format("read {}: {}", path.string(),
                          with_os_error_code(reason_after(bytes.error(), fmt::format("Failed to read {}: ", path.string())))));
}

}  // namespace detail

}  // namespace quillmere::workspace_v1
