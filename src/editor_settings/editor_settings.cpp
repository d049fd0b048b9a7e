/*
 * Reads and updates the editor's settings file. Nothing is cached: each reader goes through
 * read_editor_settings and loads the file afresh, so a write shows at the next read. Writers hold
 * one process-wide lock across load, merge and replace. The single-key readers at the end treat a
 * failure like an absent value.
 */
#include "editor_settings/editor_settings.h"

#include <mutex>

#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "utils/utf8.h"

namespace quillmere::editor_settings {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoDataDir = "QuillmereData directory not found";

// The parsed file, or null for a missing, unreadable, non-UTF-8 or malformed one.
nlohmann::json load(const fs::path& path) {
  auto text = fsio::read_file(path);
  if (!text || !utils::is_valid_utf8(*text)) return nullptr;
  // Malformed text gives a discarded value, which is not the same as null, so callers must test
  // for both.
  return nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
}

// A read, a merge and a rewrite: two writes of this process never interleave.
std::mutex& write_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

Result<fs::path> editor_settings_path() {
  auto data = layout::DataDir::find();
  if (!data) return fail(std::string(kNoDataDir));
  return *data / "editor_settings.json";
}

Result<nlohmann::json> read_editor_settings() {
  auto path = editor_settings_path();
  if (!path) return std::unexpected(path.error());
  nlohmann::json value = load(*path);
  return value.is_discarded() ? nlohmann::json() : value;
}

Status write_editor_settings(const nlohmann::json& patch) {
  auto path = editor_settings_path();
  if (!path) return std::unexpected(path.error());
  // Taken before the load: with the lock around the replace alone, two patches could start from
  // the same content and the later one would drop the earlier one's keys.
  std::lock_guard lock(write_mutex());
  nlohmann::json stored = load(*path);
  if (stored.is_null() || stored.is_discarded()) stored = nlohmann::json::object();
  if (stored.is_object() && patch.is_object()) {
    // The merge is one level deep. Stored {"a":1,"b":{"x":1}} with the patch {"b":{"y":2}} becomes
    // {"a":1,"b":{"y":2}}; "x" is gone.
    for (const auto& [key, value] : patch.items()) stored[key] = value;
  }
  // nlohmann::json keeps object keys in byte order at every level.
  if (auto written = fsio::atomic_replace(*path, stored.dump(2)); !written)
    return fail("Failed to write editor settings: " + written.error());
  return {};
}

std::optional<nlohmann::json> read_editor_settings_sync() {
  auto value = read_editor_settings();
  // A stored JSON null counts as no value here, just like a missing file.
  if (!value || value->is_null()) return std::nullopt;
  return std::move(*value);
}

std::optional<std::string> read_text_setting(std::string_view key) {
  std::optional<nlohmann::json> stored = read_editor_settings_sync();
  if (!stored || !stored->is_object()) return std::nullopt;
  auto found = stored->find(key);
  if (found == stored->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::string> active_theme() { return read_text_setting("activeTheme"); }

std::string device_preview_flavor() {
  // An empty optional compares unequal to the text, so an absent setting ends in "default" as
  // well.
  return read_text_setting("devicePreviewFlavor") == "google_apis" ? "google_apis" : "default";
}

}  // namespace quillmere::editor_settings
