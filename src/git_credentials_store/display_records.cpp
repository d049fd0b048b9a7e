#include "git_credentials_store/display_records.h"

#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "fsio/file_io.h"
#include "git_identities/store.h"
#include "layout/data_folders.h"

namespace quillmere::git_credentials_store {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool read_text(const json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool read_count(const json& v, std::uint64_t& out) {
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) return false;
  out = v.get<std::uint64_t>();
  return true;
}

bool read_texts(const json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return false;
  out.clear();
  for (const json& e : v) {
    if (!e.is_string()) return false;
    out.push_back(e.get<std::string>());
  }
  return true;
}

}  // namespace

nlohmann::ordered_json to_json(const PatDisplayEntry& e) {
  nlohmann::ordered_json out = {{"forge", e.forge},           {"name", e.name},
                                {"account", e.account},       {"access", e.access},
                                {"scopes", e.scopes},         {"created_at", e.created_at},
                                {"last_used_at", e.last_used_at}, {"verified_at", e.verified_at}};
  if (!e.expires_at.empty()) out["expires_at"] = e.expires_at;
  return out;
}

std::optional<PatDisplayEntry> display_entry_from_json(const json& value) {
  PatDisplayEntry e;
  static constexpr const char* kKeys[] = {"forge",  "name",       "account",      "access",     "scopes",
                                          "created_at", "last_used_at", "verified_at", "expires_at"};
  auto member = [&](size_t i, const json& v) -> bool {
    switch (i) {
      case 0: return read_text(v, e.forge);
      case 1: return read_text(v, e.name);
      case 2: return read_text(v, e.account);
      case 3: return read_text(v, e.access);
      case 4: return read_texts(v, e.scopes);
      case 5: return read_count(v, e.created_at);
      case 6: return read_count(v, e.last_used_at);
      case 7: return read_count(v, e.verified_at);
      default: return read_text(v, e.expires_at);
    }
  };
  if (value.is_object()) {
    for (size_t i = 0; i < std::size(kKeys); ++i) {
      auto it = value.find(kKeys[i]);
      if (it != value.end() && !member(i, *it)) return std::nullopt;
    }
    return e;
  }
  if (value.is_array() && value.size() <= std::size(kKeys)) {
    for (size_t i = 0; i < value.size(); ++i)
      if (!member(i, value[i])) return std::nullopt;
    return e;
  }
  return std::nullopt;
}

nlohmann::ordered_json to_json(const DisplayMap& map) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [key, entry] : map) out[key] = to_json(entry);
  return out;
}

nlohmann::ordered_json to_json(const CredentialsView& view) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const MaskedCredential& m : view.credentials) list.push_back(to_json(m));
  return {{"credentials", std::move(list)}, {"display", to_json(view.display)}};
}

std::string display_key(std::string_view host, std::string_view username) {
  return fmt::format("{}|{}", host, username);
}

Result<layout::DataDir> data_base() {
  std::optional<layout::DataDir> data = layout::DataDir::find();
  if (!data) return fail("QuillmereData directory not found");
  return *data;
}

fs::path display_cache_path(const layout::DataDir& data) { return data / "git" / "pat_display.json"; }

DisplayMap load_display_cache_at(const layout::DataDir& data) {
  Result<std::string> text = fsio::read_file(display_cache_path(data));
  if (!text) return {};
  json doc = json::parse(*text, nullptr, false);
  if (!doc.is_object()) return {};
  DisplayMap map;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    std::optional<PatDisplayEntry> entry = display_entry_from_json(it.value());
    if (!entry) return {};
    map.emplace(it.key(), std::move(*entry));
  }
  return map;
}

Result<DisplayMap> load_display_cache() {
  Result<layout::DataDir> data = data_base();
  if (!data) return fail(data.error());
  return load_display_cache_at(*data);
}

Status save_display_cache_at(const layout::DataDir& data, const DisplayMap& map) {
  if (std::error_code ec = fsio::create_private_dirs(data / "git"))
    return fail(fmt::format("git credentials: mkdir failed: {}", ec.message()));
  std::string text;
  try {
    text = to_json(map).dump(2);
  } catch (const std::exception& e) {
    return fail(fmt::format("git credentials: {}", e.what()));
  }
  if (Status st = fsio::atomic_replace(display_cache_path(data), text); !st)
    return fail(fmt::format("git credentials: write failed: {}", st.error()));
  return {};
}

Status save_display_cache(const DisplayMap& map) {
  Result<layout::DataDir> data = data_base();
  if (!data) return fail(data.error());
  return save_display_cache_at(*data, map);
}

std::string host_for_forge(std::string_view forge) {
  if (forge == "github" || forge == "gitlab" || forge == "codeberg") {
    if (std::optional<std::string> host = git_identities::default_host(forge)) return *host;
  }
  return std::string(forge);
}

std::string forge_for_host(std::string_view host) { return git_identities::derive_forge(std::string(host)); }

std::uint64_t now_secs_for_display() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace quillmere::git_credentials_store
