/*
 * Loads and saves the user's file associations as one JSON list. Reading merges: stored entries
 * come first and in their order, then each built-in default whose key is not stored. Saving
 * replaces the whole list, so a default key left out of it reappears on the next read. Both hold
 * the file's update lock from start to finish, which keeps the merge and its write-back from
 * overwriting a save made in between.
 */
#include "user/file_associations.h"

#include <set>

#include <fmt/format.h>

#include "codec/codec.h"
#include "fsio/file_io.h"
#include "user/file_lock.h"
#include "layout/fs_helpers.h"
#include "user/records.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"

namespace quillmere::user {
namespace fs = std::filesystem;



namespace {

// One stored element by the record's reading rules; nothing when they reject it.
template <class Json>
std::optional<FileAssociation> element_from_json(const Json& value) {
  if (value.is_array()) {
    // The array form is exactly two strings, the MIME type or extension key first and the app id
    // second.
    if (value.size() != 2 || !value[0].is_string() || !value[1].is_string()) return std::nullopt;
    return FileAssociation{value[0].template get<std::string>(), value[1].template get<std::string>()};
  }
  if (!value.is_object()) return std::nullopt;
  auto mime = value.find("mime_type");
  auto app = value.find("app_id");
  if (mime == value.end() || app == value.end() || !mime->is_string() || !app->is_string()) return std::nullopt;
  return FileAssociation{mime->template get<std::string>(), app->template get<std::string>()};
}

// The whole list replaces the file atomically (its folder made first): a failed write keeps the
// previous list.
Status write_list(const fs::path& path, const std::vector<FileAssociation>& list) {
  const std::string text = codec::write_pretty(list);
  if (auto written = fsio::atomic_replace(path, text); !written)
    return fail(fmt::format("Failed to write {}: {}", path.string(), written.error()));
  return {};
}

}  // namespace

std::vector<FileAssociation> get_file_associations_in(const layout::DataDir& data) {
  const fs::path path = utils::file_associations_path(data.path());
  FileUpdateLock lock(path);
  const auto stored = layout::read_json_file(path);
  if (!stored || !stored->is_array()) {
    // A missing or unusable file is answered with the defaults. The result of the write is ignored
    // on purpose, here and below, so the caller gets a list even when the folder cannot be
    // written.
    auto defaults = default_file_associations();
    (void)write_list(path, defaults);
    return defaults;
  }
  std::vector<FileAssociation> list;
  std::set<std::string, std::less<>> keys;
  for (const auto& element : *stored) {
    if (auto a = element_from_json(element)) {
      // The key has to be copied before the next line moves the association away.
      keys.insert(a->mime_type);
      list.push_back(std::move(*a));
    }
  }
  bool appended = false;
  for (auto& a : default_file_associations()) {
    // The stored choice wins: if image/png is stored with another app, the default for image/png
    // is skipped.
    if (keys.contains(a.mime_type)) continue;
    list.push_back(std::move(a));
    appended = true;
  }
  // Only an added default triggers a write; elements that element_from_json rejected are left out
  // of the result but do not cause one by themselves.
  if (appended) {
    (void)write_list(path, list);
  }
  return list;
}

Status save_file_associations_in(const layout::DataDir& data, const std::vector<FileAssociation>& associations) {
  const fs::path path = utils::file_associations_path(data.path());
  FileUpdateLock lock(path);
  return write_list(path, associations);
}

Result<std::vector<FileAssociation>> get_file_associations() {
  auto data = layout::DataDir::locate(utils::kDataDirNotFound);
  if (!data) return fail(data.error());
  return get_file_associations_in(*data);
}

Status save_file_associations(const std::vector<FileAssociation>& associations) {
  auto data = layout::DataDir::locate(utils::kDataDirNotFound);
  if (!data) return fail(data.error());
  return save_file_associations_in(*data, associations);
}

}  // namespace quillmere::user
