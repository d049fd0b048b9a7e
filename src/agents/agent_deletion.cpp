#include "agents/agent_deletion.h"

#include "layout/data_folders.h"
#include "utils/locked_value.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "agents/agent_folders.h"
#include "agents/session_manifest_reader.h"
#include "crypto/encrypted_file.h"
#include "fsio/file_io.h"
#include "fsio/tree_ops.h"
#include "i18n/messages.h"
#include "layout/fs_helpers.h"
#include "utils/api_response.h"
#include "utils/data_dir.h"
#include "utils/entity_text.h"
#include "utils/text.h"
#include "utils/utf8.h"
#include "workspace_v1/agent_index.h"

namespace quillmere::agents {
namespace fs = std::filesystem;

namespace {

std::mutex purgers_mutex;
AgentTracePurgers purgers_slot;

AgentTracePurgers current_purgers() {
  std::lock_guard lock(purgers_mutex);
  return purgers_slot;
}

// True when `dir` holds another agent: a folder below it that a reference can name (every step
// down a valid agent name, links not followed) and that holds a config.json. An agent's own
// sub-folders (IDENTITY, Files, .scratch, ...) never make a reference, so a config.json among its
// files does not count.
bool holds_other_agents(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return true;  // a tree we cannot fully see is not removed blindly
    std::error_code tec;
    if (it->symlink_status(tec).type() != fs::file_type::directory) continue;
    if (!utils::is_valid_agentname(it->path().filename().string())) continue;
    if (fs::exists(it->path() / "config.json", tec) || holds_other_agents(it->path())) return true;
  }
  return false;
}

bool is_session_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

void set_agent_trace_purgers(AgentTracePurgers purgers) {
  std::lock_guard lock(purgers_mutex);
  purgers_slot = std::move(purgers);
}

void delete_chat_cache_sync(const layout::DataDir& data, std::string_view session_id) {
  auto path = utils::chat_cache_path(data, session_id);
  if (!path) return;
  (void)fsio::remove_file(*path);
}

void purge_agent_bonds_sync(const layout::DataDir& data, std::string_view agentname) {
  const std::string_view name = utils::trim_whitespace(agentname);
  if (name.empty() || !std::all_of(name.begin(), name.end(), is_session_id_char)) return;
  const std::string md = std::string(name) + ".md";
  const std::string sharing = std::string(name) + "_sharing.json";
  const fs::path user_bonds = data / "user" / "USER" / "BONDS";
  (void)fsio::remove_file(user_bonds / md);
  (void)fsio::remove_file(user_bonds / sharing);
  for (const fs::path& agent : layout::list_subfolders(utils::agents_root_path(data))) {
    const fs::path bonds = agent / "IDENTITY" / "BONDS";
    (void)fsio::remove_file(bonds / md);
    (void)fsio::remove_file(bonds / sharing);
  }
}

namespace {
utils::LockedValue<std::function<void(const layout::DataDir&, std::string_view)>>& memory_release() {
  static auto* slot = new utils::LockedValue<std::function<void(const layout::DataDir&, std::string_view)>>();
  return *slot;
}
}  // namespace

void set_memory_release(std::function<void(const layout::DataDir& data, std::string_view agentname)> release) {
  memory_release().set(std::move(release));
}

void purge_agent_memory_sync(const layout::DataDir& data, std::string_view agentname) {
  if (!check_agent_path_contained(data, agentname)) return;  // never reached through a link
  if (auto release = memory_release().get()) release(data, agentname);
  const fs::path memory = agent_dir_path(data, agentname) / "memory";
  std::error_code ec;
  if (!fs::exists(memory, ec)) return;
  if (Status st = fsio::remove_tree(memory); !st) {
    spdlog::warn("[SPEC_611] memory purge failed for {}: {}", memory.string(), st.error());
  }
}

void purge_agent_sessions_sync(const layout::DataDir& data, std::string_view agentname) {
  const fs::path root = utils::sessions_root_path(data);
  std::error_code ec;
  if (!fs::exists(root, ec)) return;
  fs::directory_iterator it(root, ec);
  if (ec) {
    spdlog::warn("[QUICKSPEC_591] failed to read sessions root {}", root.string());
    return;
  }
  std::vector<fs::path> folders;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code tec;
    if (it->symlink_status(tec).type() == fs::file_type::directory) folders.push_back(it->path());
  }
  for (const fs::path& entry : folders) {
    const fs::path manifest_path = entry / "manifest.json";
    std::error_code tec;
    if (!fs::exists(manifest_path, tec)) continue;
    auto manifest = read_session_manifest(manifest_path);
    if (!manifest) continue;
    if (manifest->record.agentname == agentname) {
      if (Status st = fsio::remove_tree(entry); !st) {
        spdlog::warn("[QUICKSPEC_591] session purge failed for {}: {}", entry.string(), st.error());
        continue;
      }
      const std::string sid = utils::utf8_lossy(entry.filename().native());
      delete_chat_cache_sync(data, sid);
      spdlog::info("[QUICKSPEC_591] purged session '{}' of deleted agent '{}'", sid, agentname);
      continue;
    }
    const auto& members = manifest->record.agent_members;
    if (std::find(members.begin(), members.end(), agentname) == members.end()) continue;
    // The rewrite starts from the stored document, so keys of the session store that this code
    // does not read are kept.
    nlohmann::ordered_json doc = manifest->document;
    nlohmann::ordered_json kept = nlohmann::ordered_json::array();
    for (const auto& m : doc["agent_members"]) {
      if (!(m.is_string() && m.get<std::string>() == agentname)) kept.push_back(m);
    }
    if (kept.empty()) {
      doc.erase("agent_members");
    } else {
      doc["agent_members"] = std::move(kept);
    }
    auto now = utils::now_unix_timestamp_string();
    doc["updated_at"] = now ? *now : std::string();
    std::string text;
    try {
      text = doc.dump(2);
    } catch (const std::exception& e) {
      spdlog::warn("[QUICKSPEC_591] roster strike serialization failed for {}: {}", entry.string(), e.what());
      continue;
    }
    if (auto st = crypto::write_encrypted_file(manifest_path, text); !st) {
      spdlog::warn("[QUICKSPEC_591] roster strike failed for {}: {}", entry.string(), st.error());
    } else {
      spdlog::info("[QUICKSPEC_591] struck '{}' from session {} roster", agentname, entry.string());
    }
  }
}

void purge_agent_orphans_sync(const layout::DataDir& data, std::string_view agentname) {
  const AgentTracePurgers purgers = current_purgers();
  if (purgers.workspace_traces) {
    purgers.workspace_traces(data, agentname);
  } else {
    workspace_v1::purge_agent_workspace_traces(data, agentname);
  }
  purge_agent_sessions_sync(data, agentname);
  purge_agent_bonds_sync(data, agentname);
  purge_agent_memory_sync(data, agentname);
}

Status delete_agent(std::string_view agentname) {
  spdlog::info("[delete_agent] start agentname={}", agentname);
  return run_guarded([&]() -> Status {
    auto data = layout::DataDir::locate(kDataDirMissingShort);
    if (!data) return fail(data.error());
    const std::string_view trimmed = utils::trim_whitespace(agentname);
    if (trimmed.empty()) return fail("agentname cannot be empty.");
    auto ref = validate_agent_reference(trimmed);
    if (!ref) return fail(ref.error());
    const std::string& name = *ref;
    const fs::path dir = agent_dir_path(*data, name);
    std::error_code ec;
    // A link or a file at the agent's own folder is refused below as "not an agent folder"; a
    // link on the way to it would let the removal reach a folder outside the agents folder. A file
    // on the way means there is no such agent, as when nothing is there.
    if (!fs::is_symlink(fs::symlink_status(dir, ec))) {
      auto checked = layout::AgentFolder::of(*data, name);
      if (!checked && checked.error().kind != layout::Refusal::Kind::kNotAFolder) {
        if (auto st = check_agent_path_contained(*data, name); !st) return fail(st.error());
      }
    }
    if (!fs::exists(fs::symlink_status(dir, ec))) {
      spdlog::info("[delete_agent] agent already gone (idempotent ok) agentname={}", name);
      purge_agent_orphans_sync(*data, name);
      return {};
    }
    // Only a real agent folder is removed: never a reserved folder, a link, a folder without an
    // agent configuration, or a namespace folder that holds further agents.
    std::size_t start = 0;
    while (start <= name.size()) {
      const std::size_t slash = name.find('/', start);
      const std::string_view seg = std::string_view(name).substr(start, slash == std::string::npos ? name.npos : slash - start);
      if (is_non_agent_entry_name(seg)) return fail("Cannot delete '" + name + "': '" + std::string(seg) + "' is a reserved folder name.");
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    if (fs::symlink_status(dir, ec).type() != fs::file_type::directory) {
      return fail("Cannot delete '" + name + "': it is not an agent folder.");
    }
    const fs::path config = dir / "config.json";
    if (!fs::is_regular_file(config, ec)) {
      return fail("Cannot delete '" + name + "': the folder holds no agent config.json.");
    }
    if (holds_other_agents(dir)) {
      return fail("Cannot delete '" + name + "': the folder holds other agents.");
    }
    if (auto text = fsio::read_file(config)) {
      const auto doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
      if (doc.is_object()) {
        const auto role = doc.find("role");
        if (role != doc.end() && role->is_string() && role->get<std::string>() == "system") {
          return fail(i18n::translate_message("errors.workspace.delete_system_agent"));
        }
      }
    }
    if (Status st = fsio::remove_tree(dir); !st) {
      spdlog::warn("[delete_agent] remove_dir_all failed agentname={} err={}", name, st.error());
      return fail("Failed to delete agent '" + name + "': " + st.error());
    }
    const AgentTracePurgers purgers = current_purgers();
    if (purgers.thumbnails) {
      if (auto n = purgers.thumbnails(name); !n) {
        spdlog::warn("Failed to purge thumbnails for agent '{}': {}", name, n.error());
      }
    } else {
      spdlog::info("[delete_agent] thumbnail purge not available in this build; skipped for '{}'", name);
    }
    purge_agent_orphans_sync(*data, name);
    spdlog::info("[delete_agent] ok agentname={}", name);
    return {};
  });
}

namespace {
std::mutex& listener_mutex() {
  static std::mutex m;
  return m;
}
std::function<void(const std::string&)>& listener_slot() {
  static std::function<void(const std::string&)> f;
  return f;
}
}  // namespace

void set_session_deleted_listener(std::function<void(const std::string& session_id)> listener) {
  std::lock_guard lock(listener_mutex());
  listener_slot() = std::move(listener);
}

void notify_session_deleted(const std::string& session_id) {
  std::function<void(const std::string&)> listener;
  {
    std::lock_guard lock(listener_mutex());
    listener = listener_slot();
  }
  if (listener) listener(session_id);
}

Status delete_chat_session(std::string_view session_id) {
  return run_guarded([&]() -> Status {
    auto data = layout::DataDir::locate(kDataDirMissingShort);
    if (!data) return fail(data.error());
    const std::string id(utils::trim_whitespace(session_id));
    if (id.empty()) return fail("session_id cannot be empty.");
    // A NUL ends the name the system sees: "..\0" would name the parent of the sessions root.
    if (id.find('/') != std::string::npos || id.find('\0') != std::string::npos || id == "." || id == "..") {
      return fail("Session '" + id + "' not found.");
    }
    const fs::path root = utils::sessions_root_path(*data);
    const fs::path entry = root / id;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(entry, ec))) {
      if (Status st = fsio::remove_tree(entry); !st) return fail("Failed to delete session '" + id + "': " + st.error());
      delete_chat_cache_sync(*data, id);
      return {};
    }
    const fs::path file = root / (id + ".json");
    if (fs::exists(fs::symlink_status(file, ec))) {
      if (Status st = fsio::remove_tree(file); !st) return fail("Failed to delete session file: " + st.error());
      delete_chat_cache_sync(*data, id);
      return {};
    }
    return fail("Session '" + id + "' not found.");
  });
}

}  // namespace quillmere::agents
