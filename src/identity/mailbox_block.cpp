/*
 * Writes the prompt section that lists an agent's granted mailboxes, each with its label, tier and
 * optional role note. Account ids and notes come from the agent's plugin bindings file, labels
 * from the accounts snapshot, and the tier callback in the grants decides which accounts appear.
 * If nothing remains to list, the result is an empty string, without the heading. The other public
 * functions forward to the one that builds the text.
 */
#include "identity/mailbox_block.h"

#include <algorithm>
#include <vector>

#include "layout/data_folders.h"
#include "fsio/file_io.h"
#include "utils/data_dir.h"
#include "utils/text.h"

namespace quillmere::identity {

namespace {

constexpr std::size_t kMaxNoteChars = 300;

// The first `n` code points of well-formed UTF-8, or none when it has no more than `n`.
std::optional<std::string> cut_code_points(std::string_view text, std::size_t n) {
  // Counts bytes that start a code point and skips continuation bytes (binary 10xxxxxx), so a cut
  // never splits a character. For "aéb" and n = 2, the third start is at byte 3 and the result is
  // "aé". A text of exactly n code points reaches the end and gives none.
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == n) return std::string(text.substr(0, i));
    ++count;
  }
  return std::nullopt;
}

// Null stands for every case without a usable configuration: unreadable file, malformed JSON, no
// matching binding, or a binding without "config". The first matching binding decides; later ones
// aren't looked at.
nlohmann::json mail_binding_config(const layout::DataDir& data, std::string_view agent) {
  auto text = fsio::read_file(utils::agent_plugin_bindings_path(data, agent));
  if (!text) return nullptr;
  const auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object() || !doc.contains("bindings") || !doc["bindings"].is_array()) return nullptr;
  for (const auto& binding : doc["bindings"]) {
    // The default is a JSON value, not a string, so a plugin_id of another type just compares
    // unequal instead of throwing.
    if (binding.is_object() && binding.value("plugin_id", nlohmann::json()) == "thunderbird")
      return binding.contains("config") ? binding["config"] : nlohmann::json();
  }
  return nullptr;
}

// Uses the email of the account's first identity. The account id is the fallback whenever the
// snapshot is no array or the account has no text email there, so a line always has a label.
std::string account_label(const nlohmann::json& snapshot, const std::string& account_id) {
  if (!snapshot.is_array()) return account_id;
  for (const auto& account : snapshot) {
    if (!account.is_object() || !account.contains("id") || account["id"] != account_id) continue;
    const auto identities = account.find("identities");
    if (identities == account.end() || !identities->is_array() || identities->empty()) continue;
    const auto& first = (*identities)[0];
    if (first.is_object() && first.contains("email") && first["email"].is_string()) return first["email"];
  }
  return account_id;
}

}  // namespace

std::string mailbox_identity_md(const layout::DataDir& data, std::string_view agent, const MailGrants& grants,
                                const nlohmann::json& accounts_snapshot) {
  // An unset tier_of must be caught here, because the loop below calls it for each account.
  if (grants.empty || !grants.tier_of) return {};
  const nlohmann::json config = mail_binding_config(data, agent);
  const nlohmann::json notes =
      config.is_object() && config.contains("mailbox_notes") && config["mailbox_notes"].is_object()
          ? config["mailbox_notes"]
          : nlohmann::json();
  std::vector<std::string> ids;
  // The contains tests come first because operator[] on a const JSON object requires the key to
  // exist.
  if (config.is_object() && config.contains("accounts") && config["accounts"].is_object())
    for (const auto& [id, _] : config["accounts"].items()) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> lines;
  for (const auto& id : ids) {
    const auto tier = grants.tier_of(id);
    // An account that is configured but has no tier in the grants is left out, its note included.
    if (!tier) continue;
    std::string line = "- " + account_label(accounts_snapshot, id) + " (account_id: " + id + ", tier: " + *tier + ")";
    if (notes.is_object() && notes.contains(id) && notes[id].is_string()) {
      std::string note(utils::trim_whitespace(notes[id].get<std::string>()));
      // The limit applies to the trimmed note, and the marker comes on top of the 300 code points.
      // Counting start bytes is valid here because the JSON parser rejects malformed UTF-8.
      if (auto cut = cut_code_points(note, kMaxNoteChars)) note = *cut + "\xE2\x80\xA6 [truncated]";
      // A note of only blanks is empty after trimming, so the account is listed without a role.
      if (!note.empty()) line += " \xE2\x80\x94 YOUR ROLE: " + note;
    }
    lines.push_back(std::move(line));
  }
  if (lines.empty()) return {};
  std::string out =
      "Your mailboxes (Thunderbird accounts the user granted to you). When you WRITE from one, the note after it is "
      "YOUR role there \xE2\x80\x94 write as that role, never impersonate the user beyond it:";
  for (const auto& line : lines) out += "\n" + line;
  return out;
}

std::string collect_mailbox_identity_md(const layout::DataDir& data, std::string_view agent) {
  return mailbox_identity_md(data, agent, MailGrants{}, nlohmann::json());
}

// Adopts a plain path as a DataDir and forwards, so callers holding either type get the same text.
std::string mailbox_identity_md(const fs::path& data, std::string_view agent, const MailGrants& grants,
                                const nlohmann::json& accounts_snapshot) {
  return mailbox_identity_md(layout::DataDir::adopt(data), agent, grants, accounts_snapshot);
}

std::string collect_mailbox_identity_md(const fs::path& data, std::string_view agent) {
  return collect_mailbox_identity_md(layout::DataDir::adopt(data), agent);
}

}  // namespace quillmere::identity
