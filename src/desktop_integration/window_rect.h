// The saved position and size of a window, by its label, so that the window opens where the user
// left it: the page saves the rectangle after the window is moved or resized and reads it back at
// start. One file per label, `.window_rect_<label>.json` directly in the data directory, holding
// {"x", "y", "width", "height"} in physical pixels as the page gives them.
//
// save_window_rect: stores what the page sends, unchecked, replacing the file (atomically). The
//   label defaults to "main"; a label that is not plain ([A-Za-z0-9_:-], at most 64) is refused
//   with "Invalid window label: {label}", so that it can never name a file outside the data
//   directory. Failures: "QuillmereData directory not found.", "Failed to write {path}: {error}".
// read_window_rect: the rectangle, or null when the file is missing, unreadable or malformed (a
//   missing field, a value out of range); never an error but the missing data directory and a
//   label that is not plain.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::desktop_integration {

struct SavedWindowRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const SavedWindowRect&) const = default;
};

std::filesystem::path window_rect_path(const layout::DataDir& data_dir, const std::string& label);
std::optional<SavedWindowRect> read_saved_rect(const layout::DataDir& data_dir, const std::string& label);

Status save_window_rect(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                        const std::optional<std::string>& label);
Result<nlohmann::json> read_window_rect(const std::optional<std::string>& label);

}  // namespace quillmere::desktop_integration
