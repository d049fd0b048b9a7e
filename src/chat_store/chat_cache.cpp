/*
 * Loads and stores one text per session id. Both calls first turn the id into a path through
 * path_for, which fails when there is no data directory or the id gives no path, and then go
 * through the sealed record that cache_file describes. Loading treats an unusable file as a miss,
 * while saving hands the writer's status back.
 */
#include "chat_store/chat_cache.h"

#include <exception>
#include <filesystem>

#include <fmt/format.h>

#include "layout/data_folders.h"
#include "layout/record_file.h"
#include "utils/data_dir.h"
#include "utils/utf8.h"

namespace quillmere::chat_store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInvalidId = "Invalid session_id for cache path.";

Result<fs::path> path_for(const std::string& session_id) {
  auto data = layout::DataDir::find();
  if (!data) return fail(std::string(utils::kDataDirNotFound));
  auto path = utils::chat_cache_path(*data, session_id);
  if (!path) return fail(std::string(kInvalidId));
  return *path;
}

// The cache is the page's own text, sealed like every chat file.
layout::RecordFile cache_file(const fs::path& path) { return layout::RecordFile{.path = path, .sealed = true}; }

}  // namespace

Result<std::optional<std::string>> load_chat_cache(const std::string& session_id) {
  try {
    auto path = path_for(session_id);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    // With an error_code a failed check yields false instead of throwing, so it also counts as a
    // miss.
    if (!fs::exists(*path, ec)) return std::optional<std::string>();
    auto bytes = layout::read_record_text(cache_file(*path));
    // A failed read, a record without text and text that is not UTF-8 all give the same empty
    // optional.
    if (!bytes || !*bytes || !utils::is_valid_utf8(**bytes)) return std::optional<std::string>();
    return std::move(*bytes);
  } catch (const std::exception& e) {
    return fail(fmt::format("load_chat_cache join failed: {}", e.what()));
  }
}

Status save_chat_cache(const std::string& session_id, const std::string& payload) {
  try {
    auto path = path_for(session_id);
    if (!path) return std::unexpected(path.error());
    return layout::write_record_text(cache_file(*path), payload);
  } catch (const std::exception& e) {
    return fail(fmt::format("save_chat_cache join failed: {}", e.what()));
  }
}

}  // namespace quillmere::chat_store
