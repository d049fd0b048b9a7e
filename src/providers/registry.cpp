/*
 * Keeps the provider registry as one JSON file and turns a submitted form into a clean record for
 * it. Reading goes from path to text to decoded registry, and saving takes the same path the other
 * way. A change runs load, edit and save in that order under one lock. The form functions touch no
 * file: they trim, check and return a record, and leave storing it to the caller.
 */
#include "providers/registry.h"

#include <algorithm>

#include <fmt/format.h>

#include "codec/codec.h"
#include "layout/record_file.h"
#include "providers/json_files.h"
#include "utils/text.h"

namespace quillmere::providers {

fs::path provider_registry_path(const layout::DataDir& data) {
  return data / "system" / "providers" / "provider_registry.json";
}

Result<ProviderRegistry> load_provider_registry(const layout::DataDir& data) {
  const fs::path path = provider_registry_path(data);
  auto text = read_text_if_exists(path);
  // The read has two layers: an error here means the read failed, while an empty optional on the
  // next line means there is no file.
  if (!text) return fail(text.error());
  if (!*text) return ProviderRegistry{};
  auto registry = codec::decode_text<ProviderRegistry>(**text);
  if (!registry) return fail(fmt::format("Invalid provider registry at {}: {}", path.string(), registry.error()));
  return std::move(*registry);
}

Status save_provider_registry(const layout::DataDir& data, const ProviderRegistry& registry) {
  return write_text_file(provider_registry_path(data), codec::write_pretty(registry), kStandardWriteTexts);
}

Status update_provider_registry(const layout::DataDir& data, const std::function<Status(ProviderRegistry&)>& change) {
  // Taken before the load, so that no other holder of this lock can save between this load and
  // this save and have its change overwritten.
  layout::RecordUpdateLock lock(layout::RecordFile{.path = provider_registry_path(data)});
  auto registry = load_provider_registry(data);
  if (!registry) return fail(registry.error());
  if (auto st = change(*registry); !st) return st;
  return save_provider_registry(data, *registry);
}

bool is_valid_provider_id(std::string_view id) {
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::string normalize_provider_id(std::string_view id) { return utils::ascii_lowercase(utils::trim_whitespace(id)); }

Result<ProviderConfig> normalize_provider_config(SaveProviderConfigInput form) {
  ProviderConfig out;
  out.provider_id = normalize_provider_id(form.provider_id);
  // Checked after normalising, so " My-Host " passes as "my-host", while "my host" fails on its
  // inner space.
  if (!is_valid_provider_id(out.provider_id)) return fail(std::string(kInvalidProviderId));
  out.label = std::string(utils::trim_whitespace(form.label));
  if (out.label.empty()) return fail("label cannot be empty.");
  for (const auto& m : form.models) {
    std::string name(utils::trim_whitespace(m));
    // Blanks and repeats are skipped, the first occurrence keeps its place, and case counts: {" a
    // ", "a", "", "A"} becomes {"a", "A"}.
    if (name.empty() || std::find(out.models.begin(), out.models.end(), name) != out.models.end()) continue;
    out.models.push_back(std::move(name));
  }
  if (form.default_model) {
    std::string def(utils::trim_whitespace(*form.default_model));
    if (!def.empty()) {
      // Both sides are trimmed by now. With an empty model list any default is accepted.
      if (!out.models.empty() && std::find(out.models.begin(), out.models.end(), def) == out.models.end())
        return fail("default_model must exist in models list when models are provided.");
      out.default_model = std::move(def);
    }
  }
  if (form.base_url) {
    std::string url(utils::trim_whitespace(*form.base_url));
    if (!url.empty()) out.base_url = std::move(url);
  }
  out.enabled = form.enabled;
  return out;
}

}  // namespace quillmere::providers
