/*
 * Carries out the UI's edits to custom providers and hand-added models. Each command body first
 * locates the data directory; the changing ones then trim or normalize their input and hand the
 * change as a lambda to update_custom_providers or update_custom_models, which load the list, run
 * the lambda and save. Duplicates are looked for inside that lambda, on the list about to be
 * saved. Creating a provider also touches the key store and the icon folder, so its order of steps
 * matters. New model rows go through RowParts, make_row and append_model_row.
 */
#include "providers/custom_commands.h"

#include <chrono>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "fsio/file_io.h"
#include "i18n/messages.h"
#include "providers/api_keys.h"
#include "providers/custom_store.h"
#include "providers/registry.h"
#include "utils/data_dir.h"
#include "utils/log.h"
#include "utils/path_parts.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::providers {

namespace {

namespace fs = std::filesystem;
using Row = nlohmann::ordered_json;
constexpr std::string_view kLogTarget = "quillmere_engine::providers";

Result<layout::DataDir> data_dir() { return layout::DataDir::locate(kDataDirMissingBare); }

std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

// Admits Unicode letters and digits, '-' and '_'. With '.' and '/' shut out, the name stays a
// single path component. Used for bundled icon names and for the ids of save_custom_provider.
bool is_icon_name(std::string_view name) {
  if (name.empty()) return false;
  for (char32_t cp : utils::code_points(name))
    if (!(utils::is_unicode_alnum(cp) || cp == '-' || cp == '_')) return false;
  return true;
}

// Compares both ids exactly. value() covers a missing key but throws on one that is not a string;
// parse_models refuses such rows, so a list loaded for a change does not hold them.
bool row_matches(const Row& row, std::string_view provider, std::string_view model) {
  return row.value("provider_id", std::string()) == provider && row.value("model_id", std::string()) == model;
}

std::string duplicate_model(std::string_view model, std::string_view provider) {
  return fmt::format("Model '{}' already exists for provider '{}'.", model, provider);
}

// A catalogue model row with the keys in the catalogue's written order; absent optional fields
// are left out (company and description are written as null).
struct RowParts {
  std::string model_id, provider_id, label, category;
  std::vector<std::string> input_modalities{"text"};
  std::vector<std::string> capabilities{"streaming"};
  std::optional<std::uint64_t> context_window, max_output_tokens;
  std::optional<std::string> released_at, default_reasoning_effort;
};
// Insertion order is the order in the file, because Row is an ordered_json; moving a line here
// moves the key in newly saved rows.
Row make_row(const RowParts& p) {
  Row r = Row::object();
  r["model_id"] = p.model_id;
  r["provider_id"] = p.provider_id;
  r["company"] = nullptr;
  r["label"] = p.label;
  r["description"] = nullptr;
  r["category"] = p.category;
  r["input_modalities"] = p.input_modalities;
  r["output_modalities"] = std::vector<std::string>{"text"};
  if (p.context_window) r["context_window"] = *p.context_window;
  if (p.max_output_tokens) r["max_output_tokens"] = *p.max_output_tokens;
  r["capabilities"] = p.capabilities;
  r["status"] = "active";
  if (p.released_at) r["released_at"] = *p.released_at;
  if (p.default_reasoning_effort) r["default_reasoning_effort"] = *p.default_reasoning_effort;
  return r;
}

Status append_model_row(const layout::DataDir& data, Row row) {
  const std::string provider = row["provider_id"];
  const std::string model = row["model_id"];
  return update_custom_models(data, [&](CustomModelInventory& inv) -> Status {
    for (const auto& r : inv.models)
      if (row_matches(r, provider, model)) return fail(duplicate_model(model, provider));
    inv.models.push_back(std::move(row));
    return {};
  });
}

}  // namespace

std::string utc_now_iso() {
  using namespace std::chrono;
  auto secs = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  if (secs < 0) secs = 0;
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0: 124 and 0 give "2024-01".
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

Result<std::vector<CustomProvider>> list_custom_providers() {
  auto data = data_dir();
  if (!data) return fail(data.error());
  return load_custom_providers(*data).providers;
}

Status save_custom_provider(const SaveCustomProviderInput& input) {
  auto data = data_dir();
  if (!data) return fail(data.error());
  const std::string id = normalize_provider_id(input.provider_id);
  // The '/' of a "custom/" id fails this test, so ids made here cannot collide with those of
  // create_custom_provider.
  if (!is_icon_name(id)) return fail("Invalid provider_id. Use only letters, numbers, '-' or '_'.");
  return update_custom_providers(*data, [&](CustomProviderInventory& inv) -> Status {
    for (const auto& p : inv.providers)
      if (p.provider_id == id) return fail(i18n::translate_message("errors.workspace.provider_exists", {{"id", id}}));
    inv.providers.push_back({id, std::string(utils::trim_whitespace(input.label)),
                             without_trailing_slashes(utils::trim_whitespace(input.base_url)), false, utc_now_iso(),
                             "openai", std::nullopt});
    return {};
  });
}

// Checks name, API and base URL before the first write, then stores the key, copies the icon and
// adds the record last. The record is what makes the provider show up in the list, so a listed
// provider already has its key and icon in place.
Result<CustomProvider> create_custom_provider(const CreateCustomProviderInput& input) {
  auto data = data_dir();
  if (!data) return fail(data.error());
  const std::string name(utils::trim_whitespace(input.provider_name));
  if (name.empty()) return fail("provider_name cannot be empty");
  // " My Shop! " becomes "my-shop", hence the id "custom/my-shop"; a name such as "!!!" leaves an
  // empty slug.
  const std::string slug = slugify_provider_name(name);
  if (slug.empty()) return fail("provider_name must contain at least one alphanumeric character");
  const std::string api(utils::trim_whitespace(input.compatible_api));
  if (api != "openai" && api != "anthropic")
    return fail(fmt::format("Invalid compatible_api: '{}'. Expected 'openai' or 'anthropic'.", api));
  const std::string id = "custom/" + slug;
  const std::string base = without_trailing_slashes(utils::trim_whitespace(input.base_url));
  if (base.empty()) return fail("base_url cannot be empty");
  // Has to come before the key is stored: a second provider with this slug would overwrite the key
  // of the first. Names that differ only in ASCII case or punctuation meet here, as "My Shop" and
  // "my-shop" do.
  for (const auto& p : load_custom_providers(*data).providers)
    if (p.provider_id == id)
      return fail(i18n::translate_message("errors.workspace.custom_provider_exists", {{"id", id}}));

  if (auto st = set_provider_api_key_in_store(id, utils::trim_whitespace(input.api_key)); !st) return fail(st.error());
  // From here on a failure takes the stored key back out, so no key outlives a failed creation.
  auto undo_key = [&](std::string error) -> Result<CustomProvider> {
    // A failed cleanup is only logged, so the caller still gets the error that stopped the
    // creation.
    if (auto st = delete_provider_api_key_if_stored(id); !st)
      utils::log_warn(kLogTarget, "Failed to remove the key of the unfinished provider {}: {}", id, st.error());
    return fail(std::move(error));
  };

  std::optional<std::string> icon;
  const std::string bundled = input.bundled_icon ? std::string(utils::trim_whitespace(*input.bundled_icon)) : "";
  if (!bundled.empty()) {
    if (!is_icon_name(bundled)) return undo_key(fmt::format("Invalid bundled_icon: '{}'.", bundled));
    icon = "bundled:" + bundled;
  } else if (input.icon_path) {
    const fs::path source(std::string(utils::trim_whitespace(*input.icon_path)));
    std::error_code ec;
    // A blank path or a missing source file is no error; the provider is then created without an
    // icon.
    if (!source.empty() && fs::exists(source, ec)) {
      const fs::path folder = *data / "system" / "icons" / "providers" / "custom";
      ec = fsio::create_private_dirs(folder);
      if (ec) return undo_key(fmt::format("Create icons dir: {}", ec.message()));
      std::string ext = source.filename().string();
      const auto dot = ext.rfind('.');
      // "logo.svg" gives "svg" and "a.tar.gz" gives "gz"; "logo", "logo." and ".png" give nothing
      // and fall back to "png" below.
      ext = (dot == std::string::npos || dot == 0) ? "" : ext.substr(dot + 1);
      if (ext.empty() || !utils::is_valid_utf8(ext)) ext = "png";
      // Named after the slug, not the source file. Slugs hold no dot, so two different slugs
      // cannot end up with the same file name.
      const std::string file_name = slug + "." + ext;
      auto bytes = fsio::read_file(source);
      if (!bytes) return undo_key(fmt::format("Copy icon: {}", bytes.error()));
      if (auto st = fsio::atomic_replace(folder / file_name, *bytes); !st)
        return undo_key(fmt::format("Copy icon: {}", st.error()));
      // Only the name is stored; get_custom_provider_icon_url puts the folder in front.
      icon = file_name;
    }
  }

  CustomProvider record{id, name, base, true, utc_now_iso(), api, icon};
  auto st = update_custom_providers(*data, [&](CustomProviderInventory& inv) -> Status {
    for (const auto& p : inv.providers)
      if (p.provider_id == id)
        return fail(i18n::translate_message("errors.workspace.custom_provider_exists", {{"id", id}}));
    inv.providers.push_back(record);
    return {};
  });
  if (!st) return undo_key(st.error());
  return record;
}

Status remove_custom_provider(const RemoveCustomProviderInput& input) {
  auto data = data_dir();
  if (!data) return fail(data.error());
  const std::string id = normalize_provider_id(input.provider_id);
  // Ids outside the "custom/" form keep their stored key.
  if (is_custom_provider_id(id)) {
    // The key goes first: when the store cannot delete it (a locked vault), nothing is removed.
    if (auto st = delete_provider_api_key_if_stored(id); !st) return st;
  }
  if (auto st = update_custom_providers(*data,
                                        [&](CustomProviderInventory& inv) -> Status {
                                          std::erase_if(inv.providers,
                                                        [&](const CustomProvider& p) { return p.provider_id == id; });
                                          return {};
                                        });
      !st)
    return st;
  // Runs after the provider list is saved and under the other file's lock, so the two saves are
  // not one step. When this one fails the provider is already gone, and a repeated call can still
  // clear the rows, because erasing an absent provider succeeds.
  return update_custom_models(*data, [&](CustomModelInventory& inv) -> Status {
    std::erase_if(inv.models, [&](const Row& r) { return r.value("provider_id", std::string()) == id; });
    return {};
  });
}

// Gives two kinds of string: a site path such as "/icons/providers/x.png" for a bundled icon and a
// file system path for a copied one.
Result<std::optional<std::string>> get_custom_provider_icon_url(const std::string& provider_id) {
  auto data = data_dir();
  if (!data) return fail(data.error());
  const std::string id(utils::trim_whitespace(provider_id));
  auto provider = find_custom_provider(*data, id);
  if (!provider || !provider->icon_filename) return std::optional<std::string>{};
  std::string_view icon = *provider->icon_filename;
  // Repeated prefixes are all stripped, so "bundled:bundled:x" gives "x"; a bare "bundled:" leaves
  // nothing and counts as no icon.
  if (icon.starts_with("bundled:")) {
    while (icon.starts_with("bundled:")) icon.remove_prefix(8);
    if (icon.empty()) return std::optional<std::string>{};
    return std::optional(fmt::format("/icons/providers/{}.png", icon));
  }
  // A stored name that is not one plain file name would point outside the icon folder.
  if (!utils::is_plain_file_name(icon)) return std::optional<std::string>{};
  const fs::path path = *data / "system" / "icons" / "providers" / "custom" / std::string(icon);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return std::optional<std::string>{};
  return std::optional(utils::utf8_lossy(path.string()));
}

// The provider is not looked up, so a row may name one with no entry in the custom list. Optional
// fields stay unset and are left out of the row.
Status add_custom_model(const AddCustomModelInput& input) {
  auto data = data_dir();
  if (!data) return fail(data.error());
  RowParts p;
  p.provider_id = normalize_provider_id(input.provider_id);
  p.model_id = std::string(utils::trim_whitespace(input.model_id));
  if (p.model_id.empty()) return fail("model_id is required");
  p.label = std::string(utils::trim_whitespace(input.label));
  p.category = input.category;
  return append_model_row(*data, make_row(p));
}

Status remove_custom_model(const RemoveCustomModelInput& input) {
  auto data = data_dir();
  if (!data) return fail(data.error());
  const std::string provider = normalize_provider_id(input.provider_id);
  const std::string model(utils::trim_whitespace(input.model_id));
  return update_custom_models(*data, [&](CustomModelInventory& inv) -> Status {
    std::erase_if(inv.models, [&](const Row& r) { return row_matches(r, provider, model); });
    return {};
  });
}

Status add_custom_model_to_provider(const AddCustomModelToProviderInput& input) {
  auto data = data_dir();
  if (!data) return fail(data.error());
  RowParts p;
  p.provider_id = normalize_provider_id(input.provider_id);
  p.model_id = std::string(utils::trim_whitespace(input.model_name));
  if (p.model_id.empty()) return fail("model_name cannot be empty");
  p.label = p.model_id;
  p.category = "chat";
  if (input.supports_vision) p.input_modalities.push_back("image");
  // Drops the default so that "streaming" ends up last: tools and vision together give
  // function_calling, vision, streaming.
  p.capabilities.clear();
  if (input.supports_tools) p.capabilities.push_back("function_calling");
  if (input.supports_vision) p.capabilities.push_back("vision");
  if (input.supports_thinking) p.capabilities.push_back("reasoning");
  p.capabilities.push_back("streaming");
  // max_tokens wins when both are given: 8000 and 4000 store 8000. max_completion_tokens counts
  // only without it.
  p.context_window = input.max_tokens ? input.max_tokens : input.max_completion_tokens;
  p.max_output_tokens = input.max_output_tokens;
  if (input.default_reasoning_effort) {
    std::string effort(utils::trim_whitespace(*input.default_reasoning_effort));
    // A blank effort leaves the key out of the row instead of storing an empty string.
    if (!effort.empty()) p.default_reasoning_effort = std::move(effort);
  }
  p.released_at = utc_now_iso();
  return append_model_row(*data, make_row(p));
}

}  // namespace quillmere::providers
