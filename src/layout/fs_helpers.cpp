/*
 * Reads JSON, lists folders and copies trees for the data directory. The three readers are lenient
 * and turn failure into an empty or partial answer, so their callers can't tell a missing folder
 * from an unreadable one. The copy is strict: it hands back the first error as a Status.
 */
#include "layout/fs_helpers.h"

#include <fmt/format.h>

#include <algorithm>

#include "fsio/file_io.h"
#include "layout/record_file.h"
#include "fsio/private_tree.h"
#include "fsio/tree_ops.h"
#include "utils/utf8.h"

namespace quillmere::layout {

namespace fs = std::filesystem;

std::optional<nlohmann::ordered_json> read_json_file(const fs::path& path) {
  // Invalid UTF-8 is replaced before parsing because the JSON parser rejects ill-formed bytes, and
  // one bad character would otherwise lose the whole document. The result has two layers: a read
  // error, or no file at the path.
  Result<std::optional<std::string>> text = read_record_text({.path = path, .sealed = true, .lossy_utf8 = true});
  if (!text || !*text) return std::nullopt;
  // With exceptions off, a syntax error comes back as a discarded value, which must be tested
  // before use.
  auto value = nlohmann::ordered_json::parse(**text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::vector<std::string> list_directory_ids(const fs::path& path) {
  std::vector<std::string> ids;
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return ids;
  // A read error ends the walk but keeps the names found so far. The type check has its own error
  // code, so one entry that can't be inspected is skipped without ending the loop.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // is_directory follows links, so the second test is what keeps a link to a folder out.
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    ids.push_back(utils::utf8_lossy(it->path().filename().native()));
  }
  // Directory order is unspecified; byte order makes the result repeatable and puts "B" before
  // "a".
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<fs::path> list_subfolders(const fs::path& path) {
  std::vector<fs::path> folders;
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return folders;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (it->is_directory(type_ec)) folders.push_back(it->path());
  }
  return folders;
}

Status copy_dir_recursive(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  // The destination comes first, so an unreadable source can still leave an empty folder behind.
  ec = fsio::create_private_dirs(destination);
  if (ec) return fail(fmt::format("Failed to create {}: {}", destination.string(), ec.message()));

  fs::directory_iterator it(source, ec);
  if (ec) return fail(fmt::format("Failed to read {}: {}", source.string(), ec.message()));
  for (fs::directory_iterator end; it != end;) {
    const fs::path entry = it->path();
    const fs::path target = destination / entry.filename();
    // The status is taken without following links. A link in the source is thus neither folder nor
    // regular file and falls through both branches below.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return fail(fmt::format("Failed to inspect {}: {}", entry.string(), ec.message()));
    // A link already at the target is replaced, not followed: the copy never writes outside the
    // destination through a link someone left there.
    const bool copied_kind = fs::is_directory(status) || fs::is_regular_file(status);
    // Limited to kinds that get copied, so a skipped source entry never costs the destination a
    // link of the same name.
    if (std::error_code lec; copied_kind && fs::is_symlink(fs::symlink_status(target, lec))) {
      if (Status st = fsio::remove_tree(target); !st) {
        return fail(fmt::format("Failed to copy {} -> {}: {}", entry.string(), target.string(), st.error()));
      }
    }
    if (fs::is_directory(status)) {
      // Nested errors already name their path and are passed up unwrapped.
      if (auto st = copy_dir_recursive(entry, target); !st) return st;
    } else if (fs::is_regular_file(status)) {
      if (Status st = fsio::copy_file(entry, target); !st) {
        return fail(fmt::format("Failed to copy {} -> {}: {}", entry.string(), target.string(), st.error()));
      }
      if (auto st = fsio::restrict_to_owner(target); !st) return st;
    }
    // Advanced here rather than in the loop header: a failed increment leaves the end iterator,
    // which would look like a finished copy if ec were not tested first.
    it.increment(ec);
    if (ec) return fail(fmt::format("Failed to read directory entry: {}", ec.message()));
  }
  return {};
}

}  // namespace quillmere::layout
