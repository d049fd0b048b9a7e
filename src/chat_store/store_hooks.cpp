#include "chat_store/store_hooks.h"

#include "chat_store/frame_cache.h"
#include "agents/session_manifest.h"
#include "chat_store/messages_file.h"
#include "chat_store/session_files.h"
#include "crypto/rekey_registry.h"
#include "crypto/vault.h"
#include "fsio/file_io.h"

namespace quillmere::chat_store {

namespace fs = std::filesystem;

namespace {

void walk(const fs::path& folder, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    std::error_code sec;
    if (it->is_symlink(sec)) continue;
    if (it->is_directory(sec)) {
      // The user's and the agents' own files are never the store's.
      const std::string name = it->path().filename().string();
      if (name == "attachments" || name == "Files" || name == "References" || name == ".scratch") continue;
      walk(it->path(), out);
    } else if (it->path().filename() == "messages.jsonl" && it->is_regular_file(sec)) {
      auto bytes = fsio::read_file(it->path());
      if (bytes && bytes->starts_with(kFramedMagic)) out.push_back(it->path());
    }
  }
}

}  // namespace

std::vector<fs::path> collect_framed_messages_files(const fs::path& data) {
  std::vector<fs::path> out;
  walk(data / "agents", out);
  walk(data / "user" / "SESSIONS", out);
  return out;
}

void install_store_hooks() {
  agents::set_session_manifest_reader(read_index_entry);
  crypto::add_vault_lock_listener("chat_store.frame_cache", [] { FrameCache::instance().purge(); });
  crypto::register_rekey_participant({
      .name = "chat_store.messages",
      .collect = collect_framed_messages_files,
      .reseal = [](const fs::path& path, std::string_view contents, crypto::KeyView old_key,
                   crypto::KeyView new_key) { return reseal_framed_file(path, contents, old_key, new_key); },
  });
}

}  // namespace quillmere::chat_store
