// Web-search settings and keys: which search provider to use and how many results a search
// gives (internet_settings.json in the data directory), the keys of the two keyed search services
// in the encrypted store of named secrets (sealed; only their masked form is ever shown), which
// provider is active from the choice and the keys present, and the hosts the services are reached
// at (system/internet/hosts.json; the live hosts unless it names others).
//
// Nothing is cached: every call reads the file and asks the secret store afresh, so a saved
// change or a stored key applies to the next search. A settings file that is there but cannot be
// used (unreadable, torn, a field of the wrong kind) is reported, never taken for the defaults:
// a user's "none" must not turn into a search.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "codec/record.h"
#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::internet_api {

struct InternetSettings {
  std::string search_provider = "auto";
  std::uint32_t max_results = 5;
  friend bool operator==(const InternetSettings&, const InternetSettings&) = default;
};

// The answer of the read and save commands.
struct InternetSettingsResponse {
  std::string search_provider;
  std::uint32_t max_results = 5;
  bool has_brave_key = false;
  bool has_serper_key = false;
  std::string active_provider;
  // The stored keys as the settings screen shows them ("abc••••xyz"), none when not stored.
  std::optional<std::string> brave_key_masked;
  std::optional<std::string> serper_key_masked;
  // Set when the stored file does not read as the settings: which keys are shown at their
  // defaults and why; the file stays as it is until the user saves.
  std::optional<std::string> warning;
};

struct SetInternetApiKeyInput {
  std::string provider;
  std::string api_key;
};

struct SaveInternetSettingsInput {
  std::string search_provider;
  std::uint32_t max_results = 0;
};

// Where the three search services are reached: scheme and host, no trailing slash.
struct SearchHosts {
  std::string brave = "https://api.search.brave.com";
  std::string serper = "https://google.serper.dev";
  std::string duckduckgo = "https://html.duckduckgo.com";
};

std::string default_provider();            // "auto"
std::uint32_t default_max_results();       // 5

// <data>/internet_settings.json; "QuillmereData directory not found" without a data directory.
Result<std::filesystem::path> settings_path();

// The stored settings; the defaults when there is no data directory or no file. A file that
// cannot be used fails with "Settings file {path} is unusable: {why}".
Result<InternetSettings> load_internet_settings();

// Writes the record whole (temporary file, sync, rename); "Failed to write settings: {e}".
Status save_internet_settings(const InternetSettings& settings);

// "brave", "serper", "duckduckgo" and "none" as they are; every other name is "auto".
std::string normalize_provider(std::string_view name);

// "brave", "serper", "duckduckgo" or "none": a chosen keyed provider without its key falls back
// to DuckDuckGo, never to the other keyed provider; "auto" (or any unknown name) takes Brave,
// then Serper, then DuckDuckGo by the keys present.
std::string resolve_provider(std::string_view name, bool has_brave, bool has_serper);
std::string resolve_active_provider(const InternetSettings& settings);

// "websearch:provider:" + provider.
std::string websearch_secret_key(std::string_view provider);

// The store's failure text, or "No API key stored for websearch provider: {provider}".
Result<std::string> get_api_key(std::string_view provider);
// False on every failure (no vault, a locked one).
bool has_api_key(std::string_view provider);
std::optional<std::string> masked_api_key(std::string_view provider);
Status set_api_key(std::string_view provider, std::string_view key);
// The store's failure text, or "No API key to delete for websearch provider: {provider}".
Status delete_api_key(std::string_view provider);

// <data>/system/internet/hosts.json: an object of "brave", "serper", "duckduckgo" to scheme and
// host; a service it leaves out (or no file) is reached at its live host. An unusable file is an
// error.
std::filesystem::path search_hosts_file(const layout::DataDir& data_dir);
Result<SearchHosts> load_search_hosts();

// The four settings commands' bodies. The read shows a stored file that does not read as the
// settings (a value of the wrong kind, a torn file) with every key that reads kept and the others
// at their defaults, and a warning naming them, so the page can show and save; the file itself
// is only replaced by a save (a search still refuses it, as load_internet_settings does). A file
// that cannot be read at all is an error.
Result<InternetSettingsResponse> internet_get_settings();
Result<InternetSettingsResponse> internet_save_settings(const SaveInternetSettingsInput& input);
Status internet_set_api_key(const SetInternetApiKeyInput& input);
Status internet_remove_api_key(std::string_view provider);

}  // namespace quillmere::internet_api

namespace quillmere::codec {

template <>
struct RecordTraits<internet_api::InternetSettings> {
  using T = internet_api::InternetSettings;
  static constexpr std::string_view name = "InternetSettings";
  static constexpr auto fields = std::tuple{
      field("search_provider", &T::search_provider).defaulted(),
      field("max_results", &T::max_results).defaulted(),
  };
};

template <>
struct RecordTraits<internet_api::InternetSettingsResponse> {
  using T = internet_api::InternetSettingsResponse;
  static constexpr std::string_view name = "InternetSettingsResponse";
  static constexpr auto fields = std::tuple{
      field("search_provider", &T::search_provider),
      field("max_results", &T::max_results),
      field("has_brave_key", &T::has_brave_key),
      field("has_serper_key", &T::has_serper_key),
      field("active_provider", &T::active_provider),
      field("brave_key_masked", &T::brave_key_masked).optional(),
      field("serper_key_masked", &T::serper_key_masked).optional(),
      field("warning", &T::warning).optional().omit_when_absent(),
  };
};

template <>
struct RecordTraits<internet_api::SetInternetApiKeyInput> {
  using T = internet_api::SetInternetApiKeyInput;
  static constexpr std::string_view name = "SetInternetApiKeyInput";
  static constexpr auto fields = std::tuple{field("provider", &T::provider), field("api_key", &T::api_key)};
};

template <>
struct RecordTraits<internet_api::SaveInternetSettingsInput> {
  using T = internet_api::SaveInternetSettingsInput;
  static constexpr std::string_view name = "SaveInternetSettingsInput";
  static constexpr auto fields =
      std::tuple{field("search_provider", &T::search_provider), field("max_results", &T::max_results)};
};

}  // namespace quillmere::codec
