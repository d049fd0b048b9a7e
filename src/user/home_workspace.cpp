#include "user/home_workspace.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include <fmt/format.h>

#include "crypto/encrypted_file.h"
#include "crypto/password.h"
#include "fsio/file_io.h"
#include "user/file_lock.h"
#include "user/io_text.h"
#include "user/user_config.h"
#include "utils/api_response.h"
#include "utils/data_dir.h"
#include "utils/text.h"

namespace quillmere::user {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

fs::path registry_path(const fs::path& data) { return data / "recent_workspaces.json"; }
fs::path agent_index_path(const fs::path& data) { return data / "agent_workspace_index.json"; }
fs::path marker_dir(const fs::path& folder) { return folder / ".quillmere"; }

std::optional<fs::path> home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

// Registry entries in file order; unreadable or locked reads as none.
Json read_recent(const fs::path& data) {
  auto bytes = crypto::read_or_default_encrypted_file(registry_path(data), R"({"version":1,"entries":[]})");
  if (!bytes) return Json::array();
  Json file = Json::parse(*bytes, nullptr, false);
  if (!file.is_object() || !file.contains("entries") || !file["entries"].is_array()) return Json::array();
  // One bad entry makes the whole registry unreadable.
  for (const auto& e : file["entries"]) {
    if (!e.is_object()) return Json::array();
    for (const char* key : {"workspace_id", "last_known_path", "last_accessed"}) {
      auto it = e.find(key);
      if (it == e.end() || !it->is_string()) return Json::array();
    }
  }
  return file["entries"];
}

Status write_encrypted_json(const fs::path& path, const Json& value) {
  if (auto written = crypto::write_encrypted_file(path, value.dump(-1, ' ', false, Json::error_handler_t::replace)); !written)
    return fail(fmt::format("write encrypted {}: {}", path.string(), written.error()));
  return {};
}

Status write_json(const fs::path& path, const Json& value) {
  return fsio::atomic_replace(path, value.dump(2, ' ', false, Json::error_handler_t::replace));
}

Json optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? *it : Json(nullptr);
}

// Registers or refreshes the marker's entry in the registry.
Status touch_recent(const fs::path& data, const Json& marker, const std::string& folder) {
  auto now = utils::now_unix_timestamp_string();
  if (!now) return fail(now.error());
  FileUpdateLock lock(registry_path(data));
  Json entries = read_recent(data);
  Json* found = nullptr;
  for (auto& e : entries)
    if (e["workspace_id"] == marker["workspace_id"]) {
      found = &e;
      break;
    }
  Json entry;
  entry["workspace_id"] = marker["workspace_id"];
  entry["last_known_path"] = folder;
  entry["name"] = optional_text(marker, "name");
  entry["type"] = optional_text(marker, "type");
  entry["last_accessed"] = *now;
  if (marker.contains("parent_workspace_id") && marker["parent_workspace_id"].is_string())
    entry["parent_workspace_id"] = marker["parent_workspace_id"];
  if (found) *found = std::move(entry);
  else entries.push_back(std::move(entry));
  Json file;
  file["version"] = 1;
  file["entries"] = std::move(entries);
  return write_encrypted_json(registry_path(data), file);
}

std::optional<Json> read_json_object(const fs::path& path) {
  auto bytes = fsio::read_file(path);
  if (!bytes) return std::nullopt;
  Json value = Json::parse(*bytes, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  return value;
}

std::optional<Json> read_marker(const fs::path& folder) {
  auto marker = read_json_object(marker_dir(folder) / "workspace.json");
  if (!marker || !marker->contains("version") || !(*marker)["workspace_id"].is_string()) return std::nullopt;
  if (!marker->contains("type")) (*marker)["type"] = "generic";
  return marker;
}

// Member names in file order; a missing or unreadable file has none.
Json read_members(const fs::path& folder) {
  auto file = read_json_object(marker_dir(folder) / "members.json");
  if (!file || !file->contains("version")) return Json::array();
  if (!file->contains("members") || !(*file)["members"].is_array()) return Json::array();
  Json members = Json::array();
  for (const auto& m : (*file)["members"]) {
    if (m.is_string()) members.push_back({{"agentname", m}, {"access", "read_write"}});
    else if (m.is_object() && m.contains("agentname") && m["agentname"].is_string())
      members.push_back({{"agentname", m["agentname"]},
                         {"access", m.contains("access") && m["access"].is_string() ? m["access"] : Json("read_write")}});
    else return Json::array();
  }
  return members;
}

Status rebuild_agent_index(const fs::path& data) {
  Json by_agent = Json::object();
  for (const auto& entry : read_recent(data)) {
    if (!entry["last_known_path"].is_string()) continue;
    for (const auto& member : read_members(fs::path(entry["last_known_path"].get<std::string>())))
      by_agent[member["agentname"].get<std::string>()].push_back(entry["workspace_id"]);
  }
  Json index;
  index["version"] = 1;
  index["by_agent"] = std::move(by_agent);
  FileUpdateLock lock(agent_index_path(data));
  return write_encrypted_json(agent_index_path(data), index);
}

Result<Json> create_home_marker(const fs::path& folder, const std::string& name) {
  auto now = utils::now_unix_timestamp_string();
  if (!now) return fail(now.error());
  std::error_code ec;
  fs::create_directories(marker_dir(folder), ec);
  if (ec) return fail("create .quillmere dir: " + os_error_text(ec));
  fs::create_directories(marker_dir(folder) / "IDENTITY", ec);
  if (ec) return fail("create IDENTITY dir: " + os_error_text(ec));
  Json marker;
  marker["version"] = 1;
  marker["workspace_id"] = uuid_v4_string();
  marker["type"] = "home";
  marker["name"] = name;
  marker["description"] = nullptr;
  marker["template"] = "home";
  marker["created_at"] = *now;
  if (auto w = write_json(marker_dir(folder) / "workspace.json", marker); !w) return fail(w.error());
  Json members;
  members["version"] = 1;
  members["members"] = Json::array();
  if (auto w = write_json(marker_dir(folder) / "members.json", members); !w) return fail(w.error());
  if (auto w = fsio::atomic_replace(marker_dir(folder) / "IDENTITY" / "ENTITY_PROFILE.md", ""); !w)
    return fail("write ENTITY_PROFILE.md: " + w.error());
  if (auto w = fsio::atomic_replace(marker_dir(folder) / "IDENTITY" / "ENTITY_PROFILE.json", "{}"); !w)
    return fail("write ENTITY_PROFILE.json: " + w.error());
  return marker;
}

}  // namespace

std::string uuid_v4_string() {
  std::uint8_t b[16];
  crypto::secure_random(b, sizeof b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                     b[15]);
}

Result<Json> ensure_home_workspace_sync(const std::string& username, const std::optional<std::string>& display_name) {
  auto data = utils::find_quillmere_data_dir();
  if (!data) return fail(std::string(utils::kDataDirNotFound));
  for (const auto& entry : read_recent(*data)) {
    if (entry["type"] != "home") continue;
    const fs::path folder(entry["last_known_path"].get<std::string>());
    if (auto marker = read_marker(folder)) return *marker;
    // The registered Home lost its marker: write it again under the registered id.
    auto marker = create_home_marker(folder, entry["name"].is_string() ? entry["name"].get<std::string>() : username);
    if (!marker) return fail(marker.error());
    (*marker)["workspace_id"] = entry["workspace_id"];
    if (auto w = write_json(marker_dir(folder) / "workspace.json", *marker); !w) return fail(w.error());
    (void)touch_recent(*data, *marker, folder.string());
    return *marker;
  }
  auto home = home_directory();
  if (!home) return fail("Cannot resolve the user home directory.");
  const fs::path receptacle = *home / "Quillmere";
  std::error_code ec;
  fs::create_directories(receptacle, ec);
  if (ec) return fail("create ~/Quillmere: " + os_error_text(ec));
  if (auto marker = read_marker(receptacle)) {
    if ((*marker)["type"] == "home") {
      (void)touch_recent(*data, *marker, receptacle.string());
      (void)rebuild_agent_index(*data);
      return *marker;
    }
    const Json& name = (*marker)["name"];
    const std::string which = name.is_string() ? std::string(utils::trim_whitespace(name.get<std::string>()))
                                               : (*marker)["workspace_id"].get<std::string>();
    return fail(fmt::format(
        "Cannot create the Home workspace at {}: the folder already hosts another workspace ({}).",
        receptacle.string(), which));
  }
  std::string name;
  if (display_name) name = std::string(utils::trim_whitespace(*display_name));
  if (name.empty()) name = std::string(utils::trim_whitespace(load_user_config(*data).display_name));
  if (name.empty()) name = username;
  auto marker = create_home_marker(receptacle, name);
  if (!marker) return fail(marker.error());
  (void)touch_recent(*data, *marker, receptacle.string());
  (void)rebuild_agent_index(*data);
  return *marker;
}

Result<bool> add_member_to_workspace_by_type_sync(const fs::path& data_dir, const std::string& workspace_type,
                                                  const std::string& agentname) {
  for (const auto& entry : read_recent(data_dir)) {
    if (entry["type"] != workspace_type) continue;
    const fs::path folder(entry["last_known_path"].get<std::string>());
    const fs::path members_path = marker_dir(folder) / "members.json";
    {
      FileUpdateLock lock(members_path);
      Json members = read_members(folder);
      for (const auto& m : members)
        if (m["agentname"] == agentname) return false;
      members.push_back({{"agentname", agentname}, {"access", "read_write"}});
      Json file;
      file["version"] = 1;
      file["members"] = std::move(members);
      if (auto w = write_json(members_path, file); !w) return fail(w.error());
    }
    (void)rebuild_agent_index(data_dir);
    return true;
  }
  return fail(fmt::format("No {} workspace is registered yet.", workspace_type));
}

}  // namespace quillmere::user
