/*
 * Stores and reads back window rectangles as small JSON files named after the window's label. Both
 * commands locate the data directory and then pass the label through plain_label before a path is
 * built. window_rect_path checks nothing itself, so a direct caller must bring a label that is
 * already plain. On reading, one unusable field discards the whole rectangle.
 */
#include "desktop_integration/window_rect.h"

#include <limits>

#include <fmt/format.h>

#include "fsio/file_io.h"
#include "layout/data_folders.h"

namespace quillmere::desktop_integration {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Only an absent label becomes "main"; an empty one is refused. Dots and slashes are outside the
// allowed set, so "../x" cannot get into a path.
Result<std::string> plain_label(const std::optional<std::string>& label) {
  const std::string name = label.value_or("main");
  const bool plain = !name.empty() && name.size() <= 64 &&
                     name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_:-") ==
                         std::string::npos;
  if (!plain) return fail("Invalid window label: " + name);
  return name;
}

template <class Int>
std::optional<Int> field(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  // The parser holds non-negative integers as unsigned and negative ones as signed, so each kind
  // needs its own range check before narrowing. For a width, 4294967296 fails here and -1 fails in
  // the signed branch below. A value written as 10.0 is no integer and was refused above.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::nullopt;
    return static_cast<Int>(v);
  }
  const auto v = it->get<std::int64_t>();
  if (v < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
      v > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
    return std::nullopt;
  return static_cast<Int>(v);
}

json to_json(const SavedWindowRect& r) {
  json j = json::object();
  j["x"] = r.x;
  j["y"] = r.y;
  j["width"] = r.width;
  j["height"] = r.height;
  return j;
}

}  // namespace

fs::path window_rect_path(const layout::DataDir& data_dir, const std::string& label) {
  return data_dir / (".window_rect_" + label + ".json");
}

std::optional<SavedWindowRect> read_saved_rect(const layout::DataDir& data_dir, const std::string& label) {
  auto text = fsio::read_file(window_rect_path(data_dir, label));
  if (!text) return std::nullopt;
  const json j = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  auto x = field<std::int32_t>(j, "x");
  auto y = field<std::int32_t>(j, "y");
  auto width = field<std::uint32_t>(j, "width");
  auto height = field<std::uint32_t>(j, "height");
  if (!x || !y || !width || !height) return std::nullopt;
  return SavedWindowRect{*x, *y, *width, *height};
}

Status save_window_rect(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                        const std::optional<std::string>& label) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  auto name = plain_label(label);
  if (!name) return fail(name.error());
  // The key order of the record: x, y, width, height.
  nlohmann::ordered_json j;
  j["x"] = x;
  j["y"] = y;
  j["width"] = width;
  j["height"] = height;
  const fs::path path = window_rect_path(*data, *name);
  if (auto st = fsio::atomic_replace(path, j.dump(2)); !st)
    return fail(fmt::format("Failed to write {}: {}", path.string(), st.error()));
  return {};
}

Result<json> read_window_rect(const std::optional<std::string>& label) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  auto name = plain_label(label);
  if (!name) return fail(name.error());
  auto rect = read_saved_rect(*data, *name);
  // A missing or malformed record is a successful null, which lets the page tell it from a real
  // error.
  return rect ? to_json(*rect) : json(nullptr);
}

}  // namespace quillmere::desktop_integration
