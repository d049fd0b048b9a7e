/*
 * Ties the session store to the vault and to the agents' manifest reader. When the vault locks,
 * the listeners empty the two plaintext caches. On a password change each participant first
 * collects its files by walking the data directory, then gets them back one at a time, with
 * contents and both keys, to seal them again. Both collectors share one recursive walk that picks
 * files by name and leading bytes.
 */
#include "chat_store/store_hooks.h"

#include "chat_store/action_log.h"
#include "chat_store/frame_cache.h"
#include "agents/session_manifest_reader.h"
#include "chat_store/messages_file.h"
#include "chat_store/session_files.h"
#include "crypto/rekey_registry.h"
#include "crypto/vault.h"
#include "fsio/file_io.h"

namespace quillmere::chat_store {

namespace fs = std::filesystem;

namespace {

void walk(const fs::path& folder, std::string_view name, std::string_view magic, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    std::error_code sec;
    // Tested before the directory and file checks because those follow links: a linked folder
    // would otherwise be walked, perhaps out of the data directory or round in a circle.
    if (it->is_symlink(sec)) continue;
    if (it->is_directory(sec)) {
      // The user's and the agents' own files are never the store's.
      const std::string folder_name = it->path().filename().string();
      if (folder_name == "attachments" || folder_name == "Files" || folder_name == "References" ||
          folder_name == ".scratch")
        continue;
      walk(it->path(), name, magic, out);
    } else if (it->path().filename() == name && it->is_regular_file(sec)) {
      // The name alone is not enough: a file that cannot be read or does not start with `magic`
      // stays out of the list, so a messages.jsonl without the frame never reaches
      // reseal_framed_file.
      auto bytes = fsio::read_file(it->path());
      if (bytes && bytes->starts_with(magic)) out.push_back(it->path());
    }
  }
}

}  // namespace

std::vector<fs::path> collect_files(const layout::DataDir& data, std::string_view name, std::string_view magic) {
  std::vector<fs::path> out;
  walk(data / "agents", name, magic, out);
  // Searched as well because in the oldest layout the session folder itself, with its messages and
  // action log, lay here.
  walk(data / "user" / "SESSIONS", name, magic, out);
  return out;
}

std::vector<fs::path> collect_framed_messages_files(const layout::DataDir& data) {
  return collect_files(data, "messages.jsonl", kFramedMagic);
}

void install_store_hooks() {
  agents::set_session_manifest_reader(read_index_entry);
  crypto::add_vault_lock_listener("chat_store.frame_cache", [] { FrameCache::instance().purge(); });
  crypto::add_vault_lock_listener("chat_store.action_log_cache", [] { purge_action_log_cache(); });
  // The vault below the layout hands the participants the data directory it was given, as a bare path.
  crypto::register_rekey_participant({
      .name = "chat_store.action_log",
      .collect = [](const fs::path& data) {
        return collect_files(layout::DataDir::adopt(data), "action_log.jsonl", kActionLogHeader);
      },
      .reseal = [](const fs::path& path, std::string_view contents, crypto::KeyView old_key,
                   crypto::KeyView new_key) { return reseal_action_log(path, contents, old_key, new_key); },
  });
  crypto::register_rekey_participant({
      .name = "chat_store.messages",
      .collect = [](const fs::path& data) { return collect_framed_messages_files(layout::DataDir::adopt(data)); },
      .reseal = [](const fs::path& path, std::string_view contents, crypto::KeyView old_key,
                   crypto::KeyView new_key) { return reseal_framed_file(path, contents, old_key, new_key); },
  });
}

}  // namespace quillmere::chat_store
