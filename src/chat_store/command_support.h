// What the commands that work on one session share: finding the session from its id (its checked
// folder with the trimmed id and the data directory) with the answers that refuse the command, the
// INTERNAL and VALIDATION_ERROR envelopes, and the guard that answers an escaped exception as
// "Task panicked: {what}".
#pragma once

#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "layout/data_folders.h"
#include "utils/api_response.h"

namespace quillmere::chat_store {

// A session found by its trimmed id: its checked folder, with the id and the data directory.
using FoundSession = layout::SessionFolder;

// INTERNAL with empty details.
utils::ApiResponse internal_error(std::string_view message);
// VALIDATION_ERROR with details {"field": field}.
utils::ApiResponse validation_error(std::string_view message, std::string_view field);

// Why find_session found no session, for the callers that log it.
enum class NotFound { no_data_dir, empty_id, not_resolved, missing_dir };

// Refusals: no data directory ("QuillmereData directory not found.", INTERNAL), an id empty after
// trimming ("session_id cannot be empty."), no such session or folder ("Session '{id}' not
// found.", under `not_found_field`; empty details when that is empty).
// `failed`, when given, hears why (and the trimmed id once there is one).
std::expected<FoundSession, utils::ApiResponse> find_session(
    std::string_view raw_id, std::string_view not_found_field = "session_id",
    const std::function<void(NotFound, std::string_view)>& failed = {});

template <class F>
utils::ApiResponse guarded(F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return internal_error(fmt::format("Task panicked: {}", e.what()));
  } catch (...) {
    return internal_error("Task panicked: unknown error");
  }
}

}  // namespace quillmere::chat_store
