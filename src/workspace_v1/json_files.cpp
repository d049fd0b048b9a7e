/*
 * Writes and reads plain workspace files through the record-file and file modules and rewords
 * their errors for workspace messages. Those modules report failures as text, so the helpers here
 * cut out the system's reason by matching known prefixes and paths, then with_os_error_code adds
 * the number back. The matching depends on the exact wording of the lower modules: if that
 * changes, operations still succeed or fail as before, but the messages lose detail.
 */
#include "workspace_v1/json_files.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "fsio/file_io.h"
#include "user/io_text.h"

namespace quillmere::workspace_v1 {

namespace fs = std::filesystem;

namespace {

// The operating system's text behind the file module's "<prefix><path>: " wording.
std::string reason_after(const std::string& error, const std::string& prefix) {
  if (error.starts_with(prefix)) return error.substr(prefix.size());
  // The last ": " is used because a path may contain one too: "open a: b: Access denied" gives
  // "Access denied".
  auto colon = error.rfind(": ");
  return colon == std::string::npos ? error : error.substr(colon + 2);
}

constexpr const char* kTempFailurePrefixes[] = {"Failed to write temp file ", "Failed to sync temp file "};

struct TempFailure {
  std::string temp;    // the temporary sibling the file module named
  std::string reason;  // the operating system's text after it
};

// Splits the file module's "<prefix><temporary sibling of path>: <reason>".
std::optional<TempFailure> split_temp_failure(const std::string& error, const fs::path& path) {
  for (const char* prefix : kTempFailurePrefixes) {
    // For /w/members.json, "Failed to write temp file /w/members.json.7.tmp: Disk full" splits
    // into the temp name /w/members.json.7.tmp and the reason "Disk full". The offsets 4 and 6
    // keep ".tmp" and skip the ": " after it.
    const std::string head = fmt::format("{}{}.", prefix, path.string());
    if (!error.starts_with(head)) continue;
    const auto end = error.find(".tmp: ", head.size());
    if (end == std::string::npos) continue;
    const size_t temp_start = std::string_view(prefix).size();
    return TempFailure{error.substr(temp_start, end + 4 - temp_start), error.substr(end + 6)};
  }
  return std::nullopt;
}

}  // namespace

std::string os_error_text(const std::error_code& ec) { return user::os_error_text(ec); }

std::string with_os_error_code(std::string_view text) {
  // Recovers the number by comparing the text with the system's wording for 1 to 255. The whole
  // text must match, and the lowest number wins if two share a wording.
  for (int err = 1; err < 256; ++err)
    if (text == std::strerror(err)) return user::os_error_text(err);
  return std::string(text);
}

fs::path json_temp_path(const fs::path& target) {
  fs::path tmp = target;
  // Gives members.json.tmp for members.json, and also notes.json.tmp for notes.md, as the old
  // extension is replaced.
  tmp.replace_extension("json.tmp");
  return tmp;
}

std::string refuse_unreadable(const fs::path& path, std::string_view why) {
  return fmt::format("Refusing to overwrite {}: the file exists but could not be read ({}).", path.string(), why);
}

Status write_document_atomically(const fs::path& path, std::string_view bytes) {
  auto st = fsio::atomic_replace(path, bytes, fsio::TempNaming::kDotTmp);
  if (st) return {};
  if (auto temp = split_temp_failure(st.error(), path)) return fail(with_os_error_code(temp->reason));
  // The full path is tried before its parent folder, because the error may name either one; if
  // neither is found, the error is returned unchanged.
  for (const std::string& named : {path.string(), path.parent_path().string()}) {
    auto at = st.error().find(named + ": ");
    if (at != std::string::npos) return fail(with_os_error_code(st.error().substr(at + named.size() + 2)));
  }
  return fail(st.error());
}

namespace detail {

layout::RecordFile plain_record(const fs::path& path) { return layout::RecordFile{.path = path, .sealed = false}; }

Status write_json_text(const fs::path& path, std::string_view text) {
  const fs::path tmp = json_temp_path(path);
  fs::path parent = path.parent_path();
  std::error_code ec;
  // Checked up front so that a missing folder gets a fixed "no such file" message. A bare file
  // name has an empty parent and skips the check.
  if (!parent.empty() && !fs::is_directory(parent, ec))
    return fail(fmt::format("write {}: {}", tmp.string(), user::os_error_text(ENOENT)));
  auto st = layout::write_record_text(plain_record(path), text);
  if (st) return {};
  const std::string& e = st.error();
  const std::string rename_prefix = fmt::format("Failed to rename temp file to {}: ", path.string());
  if (e.starts_with(rename_prefix))
    return fail(fmt::format("rename {} \u2192 {}: {}", tmp.string(), path.string(),
                            with_os_error_code(e.substr(rename_prefix.size()))));
  if (auto temp = split_temp_failure(e, path))
    return fail(fmt::format("write {}: {}", temp->temp, with_os_error_code(temp->reason)));
  return fail(fmt::format("write {}: {}", tmp.string(), with_os_error_code(reason_after(e, ""))));
}

Result<std::optional<std::string>> load_plain_bytes(const fs::path& path) {
  auto bytes = layout::read_record_text(plain_record(path));
  if (bytes) return bytes;
  return fail(fmt::format("read {}: {}", path.string(),
                          with_os_error_code(reason_after(bytes.error(), fmt::format("Failed to read {}: ", path.string())))));
}

Result<std::string> read_plain_bytes(const fs::path& path) {
  auto bytes = load_plain_bytes(path);
  if (!bytes) return fail(bytes.error());
  // Here a missing file becomes an error, while load_plain_bytes reports it as none.
  if (!*bytes) return fail(fmt::format("read {}: {}", path.string(), user::os_error_text(ENOENT)));
  return std::move(**bytes);
}

}  // namespace detail

}  // namespace quillmere::workspace_v1
