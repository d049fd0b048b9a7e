/*
 * Looks up the base address of one source kind in a JSON settings file, reading the file anew on
 * each call so that an edit counts from the next one.
 */
#include "model_store_core/sources/endpoints.h"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fsio/file_io.h"

namespace quillmere::model_store::sources {

namespace fs = std::filesystem;

fs::path endpoints_file(const layout::DataDir& data_dir) { return data_dir / "user" / "settings" / "model_sources.json"; }

Result<std::string> endpoint_base_in(const layout::DataDir& data_dir, std::string_view kind) {
  const fs::path file = endpoints_file(data_dir);
  const std::string missing =
      fmt::format("model_store: no address is set for the {} source (user/settings/model_sources.json)", kind);
  std::error_code ec;
  // With an error code, exists does not throw; a path that cannot be checked is reported as a
  // missing address.
  if (!fs::exists(file, ec)) return fail(missing);
  auto text = fsio::read_file(file);
  if (!text) return fail(text.error());
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(*text);
  } catch (const std::exception& e) {
    return fail(fmt::format("model_store: {} is not JSON: {}", file.string(), e.what()));
  }
  // The order matters: looking up a key in something other than an object would throw.
  if (!j.is_object() || !j.contains(std::string(kind)) || !j[std::string(kind)].is_string()) return fail(missing);
  std::string base = j[std::string(kind)].get<std::string>();
  while (base.ends_with('/')) base.pop_back();
  if (!base.starts_with("http://") && !base.starts_with("https://"))
    return fail(fmt::format("model_store: the address of the {} source is not an http or https address", kind));
  return base;
}

}  // namespace quillmere::model_store::sources
