/*
 * Reads the JSON file of pinned digests and sizes and hands its pins to the registry. Each entry
 * is checked for its shape and against the files the registry lists for that model, then
 * collected. The registry is changed only after the last entry has passed. Code that builds specs
 * with digests has to apply the pins first.
 */
#include "model_store/pins_file.h"

#include <cstdint>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "model_store_core/registry/suggested.h"

namespace quillmere::model_store {

namespace fs = std::filesystem;

fs::path pins_file(const layout::DataDir& data_dir) { return data_dir / "user" / "settings" / "model_pins.json"; }

Status apply_pins_file_in(const layout::DataDir& data_dir) {
  const fs::path file = pins_file(data_dir);
  std::error_code ec;
  if (!fs::exists(file, ec)) return {};
  auto text = fsio::read_file(file);
  if (!text) return fail(text.error());
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(*text);
  } catch (const std::exception& e) {
    return fail(fmt::format("model_store: {} is not JSON: {}", file.string(), e.what()));
  }
  if (!j.is_object()) return fail(fmt::format("model_store: {} is not JSON: not an object", file.string()));
  // Checked whole first, then applied, so a bad entry leaves every pin as it was.
  std::vector<std::tuple<std::string, std::string, std::string, std::uint64_t>> wanted;
  for (const auto& [id, files] : j.items()) {
    if (!files.is_object()) return fail(fmt::format("model_store: {} has a malformed pin for {}", file.string(), id));
    for (const auto& [name, pin] : files.items()) {
      const auto malformed = fmt::format("model_store: {} has a malformed pin for {}/{}", file.string(), id, name);
      if (!pin.is_object()) return fail(malformed);
      std::string sha;
      std::uint64_t size = 0;
      // Both keys are optional: a missing digest stays empty and a missing size stays 0, and the
      // pin is applied all the same.
      if (pin.contains("sha256")) {
        if (!pin["sha256"].is_string()) return fail(malformed);
        sha = pin["sha256"].get<std::string>();
      }
      if (pin.contains("size")) {
        // Only a whole number without a minus sign passes: 12 is taken, while -1, 1.5 and a quoted
        // "12" are malformed.
        if (!pin["size"].is_number_unsigned()) return fail(malformed);
        size = pin["size"].get<std::uint64_t>();
      }
      // Names are compared with the file's local name. An id without a spec leaves the file
      // unknown, so a misspelt model is refused as well.
      auto entry = registry::user_installable_spec(id, "");
      bool known = false;
      if (entry)
        for (const auto& f : entry->all_files()) known = known || f.local == name;
      if (!known) return fail(fmt::format("model_store: {} pins an unknown model file: {}/{}", file.string(), id, name));
      wanted.emplace_back(id, name, std::move(sha), size);
    }
  }
  for (auto& [id, name, sha, size] : wanted) registry::set_install_pin(id, name, std::move(sha), size);
  return {};
}

}  // namespace quillmere::model_store
