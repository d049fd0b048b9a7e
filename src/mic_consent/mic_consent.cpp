/*
 * Holds the consent recorded for each web view and clears the web engine's stored permissions on
 * request. set_mic_consent checks the scope and writes one entry per web view label into the
 * shared state, which is_granted and entry read under the same mutex. The reset works apart from
 * that state: it takes the folder last given to set_website_data_dir and removes files below its
 * "storage" folder, leaving the entries in memory as they are.
 */
#include "mic_consent/mic_consent.h"

#include <system_error>

#include <spdlog/spdlog.h>

#include "app/command_args.h"

namespace quillmere::mic_consent {

namespace fs = std::filesystem;

namespace {

struct DataDir {
  std::mutex mutex;
  std::optional<fs::path> dir;
};
// Created on first use and not destroyed, so the mutex and path stay usable even for code that
// runs while the process's static objects are torn down.
DataDir& website_data() {
  static auto* d = new DataDir;
  return *d;
}

// Counts UTF-8 characters, not bytes, by reading each lead byte's length, so well-formed text is
// not cut inside a character. With "héllo" and n = 2, "h" takes one byte and "é" two, so i ends at
// 3. The min covers a last character whose bytes are cut short.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    ++count;
  }
  return std::string(text.substr(0, std::min(i, text.size())));
}

// A real folder, not reached through a link.
bool plain_dir(const fs::directory_entry& e) {
  std::error_code ec;
  return e.is_directory(ec) && !e.is_symlink(ec);
}
// Whatever is not a real folder, which includes a link to a folder. Removing such an entry takes
// away the link itself and leaves its target alone.
bool plain_file(const fs::directory_entry& e) {
  std::error_code ec;
  return !e.is_directory(ec) || e.is_symlink(ec);
}

}  // namespace

bool MicConsentState::is_granted(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(std::string(label));
  // A label without an entry reads the same as one whose consent was refused.
  return it != entries_.end() && it->second.granted;
}

void MicConsentState::set(std::string_view label, MicConsentEntry entry) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::string(label), std::move(entry));
}

std::optional<MicConsentEntry> MicConsentState::entry(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(std::string(label));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<MicConsentState> process_consent_state() {
  static auto state = std::make_shared<MicConsentState>();
  return state;
}

utils::ApiResponse set_mic_consent(std::string webview, std::shared_ptr<MicConsentState> state, bool granted,
                                   std::string scope, std::optional<std::string> chat_session_id,
                                   std::optional<std::string> agentname) {
  if (scope != "agent" && scope != "chat")
    return utils::api_error("VALIDATION_ERROR", "scope must be 'agent' or 'chat'.", utils::Json{{"field", "scope"}});
  if (scope == "chat" && !chat_session_id)
    return utils::api_error("VALIDATION_ERROR", "the chat scope carries its session id.",
                            utils::Json{{"field", "chat_session_id"}});
  spdlog::info("[670] mic consent: webview={} granted={} scope={}{}", webview, granted, scope,
               chat_session_id ? " chat=" + first_chars(*chat_session_id, 8) : std::string());
  // Stored for granted = false too, so a refusal replaces an earlier consent of the same web view.
  // The moves must come after the log line, which still reads the scope and the session id.
  state->set(webview, MicConsentEntry{std::move(scope), std::move(chat_session_id), std::move(agentname), granted});
  return utils::api_ok(utils::Json{{"set", true}});
}

void set_website_data_dir(std::optional<fs::path> dir) {
  std::lock_guard lock(website_data().mutex);
  website_data().dir = std::move(dir);
}

Result<std::uint64_t> purge_permission_store_at(const fs::path& root) {
  std::error_code ec;
  // symlink_status looks at the link and not its target, so a dangling link counts as present and
  // reaches the refusal below instead of being reported as nothing to remove.
  if (!fs::exists(fs::symlink_status(root, ec))) return 0;
  if (fs::is_symlink(fs::symlink_status(root, ec))) return fail("the permission store is a link: " + root.string());
  fs::directory_iterator level1(root, ec);
  if (ec) return fail(ec.message());
  std::uint64_t count = 0;
  auto remove = [&](const fs::path& p) {
    std::error_code ignored;
    fs::remove(p, ignored);
    ++count;
  };
  for (const auto& site : level1) {
    if (!plain_dir(site)) continue;
    std::error_code e2;
    fs::directory_iterator level2(site.path(), e2);
    // A site folder that cannot be opened is passed over and the other sites are still cleared;
    // only a root that cannot be opened fails the purge at this point.
    if (e2) continue;
    for (const auto& entry : level2) {
      if (plain_file(entry)) {
        remove(entry.path());
        continue;
      }
      // What reaches this point is a real folder, since links were handled as files above. Its
      // files are removed, but its subfolders are not entered.
      std::error_code e3;
      fs::directory_iterator level3(entry.path(), e3);
      if (e3) continue;
      for (const auto& file : level3)
        if (plain_file(file)) remove(file.path());
    }
  }
  return count;
}

Result<std::uint64_t> purge_webkit_permission_store() {
  std::optional<fs::path> dir;
  {
    // The lock covers only the copy of the path, so the removals on disk do not hold up
    // set_website_data_dir.
    std::lock_guard lock(website_data().mutex);
    dir = website_data().dir;
  }
  if (!dir) return 0;
  return purge_permission_store_at(*dir / "storage");
}

utils::ApiResponse reset_mic_permission_store(std::string webview) {
  auto purged = purge_webkit_permission_store();
  if (!purged) {
    spdlog::warn("[670] permission store purge FAILED for webview={}: {} (best-effort)", webview, purged.error());
    // A failed purge is still answered as an ok response; the caller has to look at "purged" to
    // tell the two apart.
    return utils::api_ok(utils::Json{{"purged", false}, {"error", purged.error()}});
  }
  spdlog::info("[670] permission store purged for webview={} (entries: {})", webview, *purged);
  return utils::api_ok(utils::Json{{"purged", true}, {"removed", *purged}});
}

void register_state(app::ManagedState& state) { state.manage("microphone consent (voice loop)", process_consent_state()); }

void register_commands(app::CommandTable& table) {
  // The sources after the function stand in the order of set_mic_consent's parameters; a change to
  // one list needs the same change in the other.
  table.add("set_mic_consent", &set_mic_consent, app::webview(), app::state<MicConsentState>("state"),
            app::arg<bool>("granted"), app::arg<std::string>("scope"), app::opt<std::string>("chatSessionId"),
            app::opt<std::string>("agentname"));
  table.add("reset_mic_permission_store", &reset_mic_permission_store, app::webview());
}

}  // namespace quillmere::mic_consent
