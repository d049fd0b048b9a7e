#include "chat_store/session_paths.h"

#include <sys/stat.h>

#include <chrono>

#include "agents/agent_folders.h"
#include "codec/text_reader.h"
#include "crypto/encrypted_file.h"
#include "utils/utf8.h"

namespace quillmere::chat_store {

namespace fs = std::filesystem;

bool is_plain_session_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

fs::path session_dir(const fs::path& data, std::string_view agent, std::string_view id) {
  return data / "agents" / fs::path(agent) / "Chats" / fs::path(id);
}

fs::path user_side_session_dir(const fs::path& data, std::string_view id) {
  return data / "user" / "SESSIONS" / fs::path(id);
}

fs::path manifest_path(const fs::path& session) { return session / "manifest.json"; }
fs::path messages_path(const fs::path& session) { return session / "messages.jsonl"; }
fs::path session_settings_path(const fs::path& session) { return session / "settings.json"; }
fs::path generated_files_path(const fs::path& session) { return session / "generated_files.json"; }

namespace {
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}
}  // namespace

std::optional<fs::path> resolve_session_dir(const fs::path& data, std::string_view id) {
  if (!is_plain_session_id(id)) return std::nullopt;
  const fs::path legacy = user_side_session_dir(data, id);
  auto bytes = crypto::read_encrypted_file(legacy / "manifest.json");
  if (!bytes || !utils::is_valid_utf8(*bytes)) return std::nullopt;
  auto value = codec::parse(*bytes);
  const codec::Value* agent = value ? value->find("agentname") : nullptr;
  if (agent && agent->is_string()) {
    const std::string& name = agent->as_string();
    // The agent comes from a stored file: it names a folder only when it passes the agent
    // reference check, so it stays below agents/.
    auto checked = agents::validate_agent_reference(name);
    if (checked && *checked == name) {
      if (fs::path p = session_dir(data, name, id); path_exists(p)) return p;
      if (name == "system/ivra") {
        if (fs::path p = session_dir(data, "ivra", id); path_exists(p)) return p;
      }
      if (fs::path p = data / "agents" / fs::path(name) / "assets" / "chats" / fs::path(id); path_exists(p)) return p;
    }
  }
  if (path_exists(legacy)) return legacy;
  return std::nullopt;
}

std::string generate_session_id() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return "chat-" + std::to_string(ms);
}

std::optional<FileStamp> file_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                   static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace quillmere::chat_store
