/*
 * Builds the error envelopes and turns a raw session id into a checked folder. find_session
 * refuses in a fixed order: data directory, empty id, then folder. Each refusal tells the optional
 * listener its reason before the envelope is returned.
 */
#include "chat_store/command_support.h"

#include <system_error>

#include "chat_store/session_paths.h"
#include "utils/data_dir.h"
#include "utils/text.h"

namespace quillmere::chat_store {

namespace fs = std::filesystem;

utils::ApiResponse internal_error(std::string_view message) {
  return utils::api_error("INTERNAL", message, utils::Json::object());
}

utils::ApiResponse validation_error(std::string_view message, std::string_view field) {
  return utils::api_error("VALIDATION_ERROR", message, utils::Json{{"field", field}});
}

std::expected<FoundSession, utils::ApiResponse> find_session(
    std::string_view raw_id, std::string_view not_found_field,
    const std::function<void(NotFound, std::string_view)>& failed) {
  auto data = layout::DataDir::locate();
  if (!data) {
    if (failed) failed(NotFound::no_data_dir, {});
    return std::unexpected(internal_error(utils::kDataDirNotFound));
  }
  // Trimming comes before the empty check, so an id of blanks alone is refused as empty and later
  // steps see the trimmed id.
  std::string id(utils::trim_whitespace(raw_id));
  if (id.empty()) {
    if (failed) failed(NotFound::empty_id, {});
    return std::unexpected(validation_error("session_id cannot be empty.", "session_id"));
  }
  auto folder = resolve_session_folder(*data, id);
  std::error_code ec;
  if (!folder || !fs::exists(folder->path(), ec)) {
    // The listener can tell an id that did not resolve from a folder absent on disk; the answer
    // has the same text for both.
    if (failed) failed(folder ? NotFound::missing_dir : NotFound::not_resolved, id);
    const std::string message = fmt::format("Session '{}' not found.", id);
    if (not_found_field.empty()) {
      return std::unexpected(utils::api_error("VALIDATION_ERROR", message, utils::Json::object()));
    }
    return std::unexpected(validation_error(message, not_found_field));
  }
  return std::move(*folder);
}

}  // namespace quillmere::chat_store
