/*
 * Saves, lists and deletes an agent's picture files in two separate stores. Each public store call
 * first resolves its folder through reference_folder or pool_folder, which also check the agent
 * name, and goes on only if that succeeds. Both kinds of save meet in save_picture and differ just
 * in the accepted image kinds. Deleting a reference picture also runs the purge callback, the one
 * piece of shared state, which is guarded by purge_mutex.
 */
#include "agent_media/picture_stores.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "agent_media/media_folders.h"
#include "agent_media/media_kinds.h"
#include "fsio/file_io.h"
#include "utils/log.h"
#include "utils/utf8.h"

namespace quillmere::agent_media {

namespace fs = std::filesystem;

namespace {

// An empty string counts as blank, because all_of holds over no characters. The range '\t' to '\r'
// takes in tab, line feed, vertical tab, form feed and carriage return.
bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// The reference folder after every name in it passed the plain-name check.
Result<fs::path> reference_folder(std::string_view agent, std::string_view subfolder) {
  auto data = media_data_dir();
  if (!data) return std::unexpected(data.error());
  if (auto st = require_plain_name(agent); !st) return std::unexpected(st.error());
  // The check is made on the form pascal_subfolder returns, while the path builder below receives
  // the subfolder as the caller gave it.
  if (auto st = require_plain_name(pascal_subfolder(subfolder)); !st) return std::unexpected(st.error());
  return agent_pictures_references_dir(*data, agent, subfolder);
}

// An error from the folder lookup is reported ahead of a bad agent name, but no path reaches a
// caller until both have passed.
Result<fs::path> pool_folder(std::string_view agent, std::string_view asset_type) {
  auto data = media_data_dir();
  if (!data) return std::unexpected(data.error());
  auto folder = agent_wizard_pool_dir(*data, agent, asset_type);
  if (!folder) return folder;
  if (auto st = require_plain_name(agent); !st) return std::unexpected(st.error());
  return folder;
}

// The steps run from cheapest to most final: name, folder, source, write. A bad name leaves the
// disk untouched, while a source that fails later may leave a newly created empty folder but no
// picture.
Result<std::string> save_picture(const fs::path& folder, std::string_view filename, std::string_view source,
                                 MediaKind kind, const SourcePolicy& policy) {
  if (auto st = require_plain_name(filename); !st) return std::unexpected(st.error());
  if (auto st = create_folder(folder); !st) return std::unexpected(st.error());
  // The whole picture is in memory and accepted as the right kind before the target is touched, so
  // a failed download cannot damage an earlier file of that name.
  auto bytes = read_media_source(source, kind, policy);
  if (!bytes) return std::unexpected(bytes.error());
  const fs::path target = folder / std::string(filename);
  if (auto st = fsio::atomic_replace(target, *bytes); !st)
    return std::unexpected(fmt::format("Write failed: {}", st.error()));
  // The lossy conversion keeps the result valid UTF-8; if the path holds other bytes, the text no
  // longer spells the exact path on disk.
  return utils::utf8_lossy(target.native());
}

// Guards picture_purge, which one thread may replace while another is deleting a picture.
std::mutex purge_mutex;
std::function<Status(const std::string&)> picture_purge;

// The thumbnails of a deleted reference picture go with it; a failure there does not undo the
// deletion.
void purge_deleted_picture(const fs::path& canonical) {
  std::function<Status(const std::string&)> purge;
  {
    // The callback is copied under the lock and run after its release. A slow purge then does not
    // block set_deleted_picture_purge, and a purge that calls that setter does not deadlock. A
    // callback replaced in between may still run once more.
    std::lock_guard lock(purge_mutex);
    purge = picture_purge;
  }
  if (!purge) return;
  const std::string text = utils::utf8_lossy(canonical.native());
  if (Status st = purge(text); !st)
    utils::log_warn("quillmere_engine::fal_api", "Failed to purge thumbnail for {}: {}", text, st.error());
}

// Listing and clearing the pool pass this same filter, so a file of another type, such as
// "notes.txt", is outside both.
bool pool_ext(std::string_view ext) { return is_image_ext(ext); }
// Narrower than the pool's filter: "a.bmp" is listed in the pool but not among the references.
bool reference_ext(std::string_view ext) { return is_reference_image_ext(ext); }

}  // namespace

Result<std::string> save_reference_image_sync(std::string_view agent, std::string_view subfolder,
                                              std::string_view filename, std::string_view source,
                                              const SourcePolicy& policy) {
  auto folder = reference_folder(agent, subfolder);
  if (!folder) return std::unexpected(folder.error());
  return save_picture(*folder, filename, source, MediaKind::kReferenceImage, policy);
}

Result<std::vector<std::string>> list_reference_images_sync(std::string_view agent, std::string_view subfolder) {
  auto folder = reference_folder(agent, subfolder);
  if (!folder) return std::unexpected(folder.error());
  return list_files_by_ext(*folder, reference_ext);
}

Status delete_reference_image_sync(std::string_view agent, std::string_view subfolder, std::string_view filename) {
  auto folder = reference_folder(agent, subfolder);
  if (!folder) return std::unexpected(folder.error());
  // The removal hands back the canonical path, which could no longer be resolved from disk once
  // the file is gone; the purge needs it to find the thumbnails.
  auto removed = delete_inside(*folder, filename);
  if (!removed) return std::unexpected(removed.error());
  purge_deleted_picture(*removed);
  return {};
}

// Replaces any earlier callback; an empty function turns purging off.
void set_deleted_picture_purge(std::function<Status(const std::string& canonical_path)> purge) {
  std::lock_guard lock(purge_mutex);
  picture_purge = std::move(purge);
}

Result<std::string> save_wizard_image(std::string_view agent, std::string_view asset_type, std::string_view filename,
                                      std::string_view source, const SourcePolicy& policy) {
  auto folder = pool_folder(agent, asset_type);
  if (!folder) return std::unexpected(folder.error());
  // At 1700000000000 ms a blank name becomes "1700000000000_gen.png", whose extension lets
  // pool_ext list it later. A name that is only partly blank is passed on untrimmed.
  const std::string name = blank(filename) ? fmt::format("{}_gen.png", epoch_millis()) : std::string(filename);
  return save_picture(*folder, name, source, MediaKind::kPoolImage, policy);
}

Result<std::vector<std::string>> list_wizard_images(std::string_view agent, std::string_view asset_type) {
  auto folder = pool_folder(agent, asset_type);
  if (!folder) return std::unexpected(folder.error());
  return list_files_by_ext(*folder, pool_ext);
}

Status clear_wizard_images(std::string_view agent, std::string_view asset_type) {
  auto folder = pool_folder(agent, asset_type);
  if (!folder) return std::unexpected(folder.error());
  return clear_files_by_ext(*folder, pool_ext);
}

Status delete_wizard_image(std::string_view agent, std::string_view asset_type, std::string_view filename) {
  auto folder = pool_folder(agent, asset_type);
  if (!folder) return std::unexpected(folder.error());
  // Only success or failure matters here: the returned path is dropped, and no thumbnail purge
  // runs for pool pictures.
  auto removed = delete_inside(*folder, filename);
  if (!removed) return std::unexpected(removed.error());
  return {};
}

}  // namespace quillmere::agent_media
