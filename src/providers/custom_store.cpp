/*
 * Reads, checks and saves the two JSON lists of custom providers and models, and makes and tests
 * the ids of custom providers. load_for_change is the common reader: update_* passes its error on,
 * while load_* turns it into an empty list. An update holds its RecordUpdateLock from load to
 * save; the save functions take no lock of their own, so a change to an existing list belongs in
 * update_*. Model rows travel as raw JSON objects, provider entries through the codec.
 */
#include "providers/custom_store.h"

#include <fmt/format.h>

#include "codec/codec.h"
#include "codec/utf8.h"
#include "layout/record_file.h"
#include "providers/json_files.h"
#include "utils/data_dir.h"
#include "utils/text.h"

namespace quillmere::providers {

namespace {

const WriteTexts kCustomWriteTexts{
    [](const fs::path&, const fs::path&, std::string_view e) { return fmt::format("mkdir: {}", e); },
    [](const fs::path&, std::string_view e) { return fmt::format("write: {}", e); },
};

std::string refused_change(const fs::path& path, std::string_view why) {
  return fmt::format("{} cannot be read ({}); it was left unchanged and the change was not saved.", path.string(),
                     why);
}

// The inventory of a text, or the reason it is not one.
Result<CustomModelInventory> parse_models(const std::string& text) {
  // With exceptions turned off, malformed text comes back as a discarded value; an existing but
  // empty file ends here too.
  auto doc = nlohmann::ordered_json::parse(text, nullptr, false);
  if (doc.is_discarded()) return fail("invalid JSON");
  if (!doc.is_object() || !doc.contains("models")) return fail("missing field `models`");
  const auto& models = doc["models"];
  if (!models.is_array()) return fail("`models` is not a list");
  CustomModelInventory out;
  for (const auto& row : models) {
    if (!row.is_object()) return fail("a model row is not an object");
    // One bad row refuses the whole list. Code that edits the rows reads the ids as strings, and
    // value() would throw on another type.
    for (const char* key : {"model_id", "provider_id", "label", "category"})
      if (!row.contains(key) || !row[key].is_string()) return fail(fmt::format("missing field `{}`", key));
    // The whole row is kept, so keys not checked here survive a load and save.
    out.models.push_back(row);
  }
  return out;
}

// The file's inventory for a change: empty when the file is missing, an error when it exists
// but does not read.
template <class Inventory, class Parse>
Result<Inventory> load_for_change(const fs::path& path, Parse parse) {
  auto text = read_text_if_exists(path);
  if (!text) return fail(refused_change(path, text.error()));
  if (!*text) return Inventory{};
  auto inv = parse(**text);
  if (!inv) return fail(refused_change(path, inv.error()));
  return std::move(*inv);
}

Result<CustomProviderInventory> parse_providers(const std::string& text) {
  return codec::decode_text<CustomProviderInventory>(text);
}

}  // namespace

fs::path custom_providers_path(const layout::DataDir& data) { return data / "system" / "catalog" / "custom_providers.json"; }
fs::path custom_models_path(const layout::DataDir& data) { return data / "system" / "catalog" / "custom_models.json"; }

CustomProviderInventory load_custom_providers(const layout::DataDir& data) {
  auto inv = load_for_change<CustomProviderInventory>(custom_providers_path(data), parse_providers);
  return inv ? std::move(*inv) : CustomProviderInventory{};
}

Status save_custom_providers(const layout::DataDir& data, const CustomProviderInventory& inventory) {
  return write_text_file(custom_providers_path(data), codec::write_pretty(inventory), kCustomWriteTexts);
}

Status update_custom_providers(const layout::DataDir& data, const std::function<Status(CustomProviderInventory&)>& change) {
  const fs::path path = custom_providers_path(data);
  // Must stay a named object: a temporary would let go of the lock at the end of this line, before
  // the load.
  layout::RecordUpdateLock lock(layout::RecordFile{.path = path});
  auto inv = load_for_change<CustomProviderInventory>(path, parse_providers);
  if (!inv) return fail(inv.error());
  // A refused change returns before the save, so the file keeps its content and edits made to the
  // list in memory are dropped.
  if (auto st = change(*inv); !st) return st;
  return save_custom_providers(data, *inv);
}

CustomModelInventory load_custom_models(const layout::DataDir& data) {
  auto inv = load_for_change<CustomModelInventory>(custom_models_path(data), parse_models);
  return inv ? std::move(*inv) : CustomModelInventory{};
}

Status save_custom_models(const layout::DataDir& data, const CustomModelInventory& inventory) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["models"] = nlohmann::ordered_json::array();
  for (const auto& row : inventory.models) doc["models"].push_back(row);
  std::string text;
  try {
    // Two-space indent, with non-ASCII text written as it is. Invalid UTF-8 becomes the
    // replacement character, where the default handler would throw.
    text = doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return fail(fmt::format("serialize: {}", e.what()));
  }
  return write_text_file(custom_models_path(data), text, kCustomWriteTexts);
}

Status update_custom_models(const layout::DataDir& data, const std::function<Status(CustomModelInventory&)>& change) {
  const fs::path path = custom_models_path(data);
  layout::RecordUpdateLock lock(layout::RecordFile{.path = path});
  auto inv = load_for_change<CustomModelInventory>(path, parse_models);
  if (!inv) return fail(inv.error());
  if (auto st = change(*inv); !st) return st;
  return save_custom_models(data, *inv);
}

std::vector<nlohmann::ordered_json> list_custom_models() {
  auto data = layout::DataDir::find();
  if (!data) return {};
  return load_custom_models(*data).models;
}

std::string slugify_provider_name(std::string_view name) {
  std::string lowered = utils::ascii_lowercase(utils::trim_whitespace(name));
  std::string out;
  // Goes by code point, so a letter of several bytes is kept whole and a symbol of several bytes
  // gives a single '-'.
  for (char32_t cp : utils::code_points(lowered)) {
    if (utils::is_unicode_alnum(cp)) {
      codec::append_utf8(out, cp);
    } else {
      out.push_back('-');
    }
  }
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of('-');
  // "-a--b-" has first 1 and last 4, so four characters from index 1 remain: "a--b".
  return out.substr(first, last - first + 1);
}

bool is_custom_provider_id(std::string_view id) {
  constexpr std::string_view prefix = "custom/";
  if (!id.starts_with(prefix)) return false;
  const std::string_view slug = id.substr(prefix.size());
  // A slug must come out of slugify_provider_name unchanged: "Acme" turns into "acme" and "a/b"
  // into "a-b", so both are refused. The empty slug would pass that comparison and needs its own
  // test.
  return !slug.empty() && slugify_provider_name(slug) == slug;
}

std::optional<CustomProvider> find_custom_provider(const layout::DataDir& data, std::string_view provider_id) {
  // The loop keeps the loaded inventory alive while it walks the list, so the match can be moved
  // out, not copied.
  for (auto& p : load_custom_providers(data).providers)
    if (p.provider_id == provider_id) return std::move(p);
  return std::nullopt;
}

}  // namespace quillmere::providers
