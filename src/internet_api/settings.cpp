/*
 * Reads and writes the web-search settings, and keeps the search keys in the secret store under
 * names built in one place. The command bodies at the end sit on top of the load, save and key
 * functions and answer through response_for, which joins the settings with the keys present.
 * Loading passes on the error of an unusable file; only internet_get_settings goes further and
 * rescues the keys that can be read, for display. The provider in use is not stored but worked out
 * from the choice and the keys at each call.
 */
#include "internet_api/settings.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "crypto/secret_commands.h"
#include "i18n/messages.h"
#include "layout/data_folders.h"
#include "layout/record_file.h"
#include "settings/settings_file.h"
#include "utils/text.h"

namespace quillmere::internet_api {

// The stored form of the hosts: every key optional, an absent one meaning the live host.
struct StoredSearchHosts {
  // Kept apart from SearchHosts so that an absent key can be told from a given one;
  // load_search_hosts lays these over the defaults.
  std::optional<std::string> brave, serper, duckduckgo;
};

}  // namespace quillmere::internet_api

namespace quillmere::codec {

template <>
struct RecordTraits<internet_api::StoredSearchHosts> {
  using T = internet_api::StoredSearchHosts;
  static constexpr std::string_view name = "SearchHosts";
  static constexpr auto fields = std::tuple{
      field("brave", &T::brave).optional().omit_when_absent(),
      field("serper", &T::serper).optional().omit_when_absent(),
      field("duckduckgo", &T::duckduckgo).optional().omit_when_absent(),
  };
};

}  // namespace quillmere::codec

namespace quillmere::internet_api {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoDataDir = "QuillmereData directory not found";
constexpr std::string_view kUnknownKeyedProvider = "Unknown provider. Use 'brave' or 'serper'.";

layout::RecordFile settings_record(const fs::path& path) { return layout::RecordFile{.path = path}; }

// Guards the two key commands, so a name other than these two does not reach the secret store
// through them.
bool is_keyed(std::string_view provider) { return provider == "brave" || provider == "serper"; }

InternetSettingsResponse response_for(const InternetSettings& settings) {
  InternetSettingsResponse r;
  r.search_provider = settings.search_provider;
  r.max_results = settings.max_results;
  r.active_provider = resolve_active_provider(settings);
  r.has_brave_key = has_api_key("brave");
  r.has_serper_key = has_api_key("serper");
  // The masked form is asked for only when the key is present; if that fails, the flag stays true
  // and the masked text is none.
  if (r.has_brave_key) r.brave_key_masked = masked_api_key("brave");
  if (r.has_serper_key) r.serper_key_masked = masked_api_key("serper");
  return r;
}

}  // namespace

// The same values stand as initialisers in InternetSettings and must be changed together with
// these.
std::string default_provider() { return "auto"; }
std::uint32_t default_max_results() { return 5; }

Result<fs::path> settings_path() {
  auto data = layout::DataDir::find();
  if (!data) return fail(std::string(kNoDataDir));
  return *data / "internet_settings.json";
}

Result<InternetSettings> load_internet_settings() {
  auto path = settings_path();
  // No data directory means nothing was ever stored, so the defaults apply. A failed load below is
  // handed on as it is, not replaced by defaults.
  if (!path) return InternetSettings{};
  settings::SettingsFile<InternetSettings> file("internet", settings_record(*path));
  return file.load();
}

Status save_internet_settings(const InternetSettings& settings) {
  auto path = settings_path();
  if (!path) return fail(path.error());
  const layout::RecordFile record = settings_record(*path);
  // Taken before the write and held until the function returns, so the record is written under the
  // lock.
  layout::RecordUpdateLock lock(record);
  if (Status saved = layout::save_record(record, settings); !saved)
    return fail(fmt::format("Failed to write settings: {}", saved.error()));
  return {};
}

std::string normalize_provider(std::string_view name) {
  for (std::string_view known : {"brave", "serper", "duckduckgo", "none"})
    if (name == known) return std::string(known);
  return default_provider();
}

// The checks for a named provider come first, so the keys decide only for "auto" and unknown
// names. With just a Serper key, "brave" gives "duckduckgo" while "auto" gives "serper".
std::string resolve_provider(std::string_view name, bool has_brave, bool has_serper) {
  if (name == "brave") return has_brave ? "brave" : "duckduckgo";
  if (name == "serper") return has_serper ? "serper" : "duckduckgo";
  if (name == "duckduckgo" || name == "none") return std::string(name);
  if (has_brave) return "brave";
  if (has_serper) return "serper";
  return "duckduckgo";
}

std::string resolve_active_provider(const InternetSettings& settings) {
  const bool brave = has_api_key("brave");
  const bool serper = has_api_key("serper");
  return resolve_provider(settings.search_provider, brave, serper);
}

// All key functions build the name here. A changed format would leave keys that are already stored
// out of reach.
std::string websearch_secret_key(std::string_view provider) { return fmt::format("websearch:provider:{}", provider); }

Result<std::string> get_api_key(std::string_view provider) {
  auto stored = crypto::get_secret_sync(websearch_secret_key(provider));
  // Two layers: the outer one says whether the store answered, the inner one whether it holds the
  // key. Each has its own failure text.
  if (!stored) return fail(stored.error());
  if (!*stored) return fail(fmt::format("No API key stored for websearch provider: {}", provider));
  return std::move(**stored);
}

bool has_api_key(std::string_view provider) { return crypto::has_secret_sync(websearch_secret_key(provider)); }

std::optional<std::string> masked_api_key(std::string_view provider) {
  auto masked = crypto::get_masked_secret_sync(websearch_secret_key(provider));
  // A failure of the store looks the same to the caller as a key that is not stored.
  if (!masked) return std::nullopt;
  return std::move(*masked);
}

Status set_api_key(std::string_view provider, std::string_view key) {
  return crypto::set_secret_sync(websearch_secret_key(provider), key);
}

Status delete_api_key(std::string_view provider) {
  auto removed = crypto::delete_secret_sync(websearch_secret_key(provider));
  if (!removed) return fail(removed.error());
  // Deleting a key that is not there is an error, not a silent success.
  if (!*removed) return fail(fmt::format("No API key to delete for websearch provider: {}", provider));
  return {};
}

fs::path search_hosts_file(const layout::DataDir& data_dir) { return data_dir / "system" / "internet" / "hosts.json"; }

Result<SearchHosts> load_search_hosts() {
  SearchHosts hosts;
  auto data = layout::DataDir::find();
  // Without a data directory there can be no file, so the live hosts are used. A file that fails
  // to load is an error instead, and no host is assumed.
  if (!data) return hosts;
  settings::SettingsFile<StoredSearchHosts> file("internet_hosts", layout::RecordFile{.path = search_hosts_file(*data)});
  auto stored = file.load();
  if (!stored) return fail(std::move(stored.error()));
  if (stored->brave) hosts.brave = *stored->brave;
  if (stored->serper) hosts.serper = *stored->serper;
  if (stored->duckduckgo) hosts.duckduckgo = *stored->duckduckgo;
  return hosts;
}

namespace {

// What the page is shown of a stored file that does not read as the settings: the keys that read
// keep their values, the others their defaults, and the warning says which and why. Unreadable
// text (or no file, which cannot fail) is no case for this: nothing is shown then.
std::optional<InternetSettingsResponse> shown_despite_unusable_file(const fs::path& path, const std::string& error) {
  const layout::RecordFile record = settings_record(path);
  auto text = layout::read_record_text(record);
  if (!text || !*text) return std::nullopt;
  auto tree = codec::parse(**text);
  codec::Value kept = codec::Value::object();
  std::vector<std::string> unusable;
  if (tree && tree->is_object()) {
    for (const auto& [key, value] : tree->as_object()) {
      codec::Value alone = codec::Value::object();
      alone.set(key, value);
      // An object with a single key can be decoded because the fields of InternetSettings are
      // defaulted.
      if (auto read = codec::decode<InternetSettings>(alone); read) {
        kept.set(key, value);
      } else {
        unusable.push_back(fmt::format("\"{}\" cannot be used ({})", key, read.error()));
      }
    }
  }
  auto shown = codec::decode<InternetSettings>(kept);
  // When no single key is to blame, as with a torn file or one that is not an object, the plain
  // defaults are shown and the warning carries the load error.
  InternetSettingsResponse r = response_for(shown && !unusable.empty() ? *shown : InternetSettings{});
  if (unusable.empty()) {
    r.warning = fmt::format("{}; the defaults are shown, and the file is replaced when you save", error);
  } else {
    r.warning = fmt::format("Settings file {}: {}; {} shown, and the file is replaced when you save", path.string(),
                            fmt::join(unusable, "; "), unusable.size() == 1 ? "its default is" : "their defaults are");
  }
  return r;
}

}  // namespace

Result<InternetSettingsResponse> internet_get_settings() {
  auto settings = load_internet_settings();
  if (settings) return response_for(*settings);
  // Only a failed load gets here. If the file cannot be shown in part either, the caller receives
  // the first error, from the load.
  if (auto path = settings_path())
    if (auto shown = shown_despite_unusable_file(*path, settings.error())) return std::move(*shown);
  return fail(std::move(settings.error()));
}

Result<InternetSettingsResponse> internet_save_settings(const SaveInternetSettingsInput& input) {
  // The input is brought into range before it is saved: an unknown provider becomes "auto", a
  // max_results of 0 becomes 1, and 50 becomes 20. The answer is built from these values, so the
  // page shows what was stored.
  InternetSettings settings{.search_provider = normalize_provider(input.search_provider),
                            .max_results = std::clamp<std::uint32_t>(input.max_results, 1, 20)};
  if (Status saved = save_internet_settings(settings); !saved) return fail(saved.error());
  return response_for(settings);
}

Status internet_set_api_key(const SetInternetApiKeyInput& input) {
  if (!is_keyed(input.provider)) return fail(std::string(kUnknownKeyedProvider));
  // A view into input.api_key, with the white space around a pasted key cut off.
  const std::string_view key = utils::trim_whitespace(input.api_key);
  // A blank key means removal, so a blank key when none is stored fails like any other delete.
  if (key.empty()) return delete_api_key(input.provider);
  return set_api_key(input.provider, key);
}

Status internet_remove_api_key(std::string_view provider) {
  // Here the refusal is a translated message, unlike the fixed English text of
  // internet_set_api_key.
  if (!is_keyed(provider)) return fail(i18n::translate_message("errors.workspace.unknown_search_provider"));
  return delete_api_key(provider);
}

}  // namespace quillmere::internet_api
