/*
 * Turns an agent's plugin binding file into answers about mail access: which accounts it holds and
 * at what tier, which agents share an account, and which account has focus. Each lookup rereads
 * the file through bindings_of, so nothing is cached and an edit counts from the next call. The
 * grant and sharing lookups drop foreign and disabled bindings before reading accounts; the focus
 * lookup skips the enabled test. Grants::require then works on the loaded map alone.
 */
#include "mail_tools/grants.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"

namespace quillmere::mail_tools {

using nlohmann::json;

namespace {

// The parse runs with exceptions off: broken text yields a discarded value, which fails is_object
// and ends as an empty array, just as a missing file does.
json bindings_of(const layout::DataDir& data, std::string_view agent) {
  auto text = fsio::read_file(utils::agent_plugin_bindings_path(data, agent));
  if (!text) return json::array();
  json doc = json::parse(*text, nullptr, false);
  if (!doc.is_object()) return json::array();
  auto b = doc.find("bindings");
  if (b == doc.end() || !b->is_array()) return json::array();
  return *b;
}

// The is_object test has to come first, because value() throws on other JSON types.
bool is_mail_binding(const json& b) { return b.is_object() && b.value("plugin_id", json()) == "thunderbird"; }
// A missing or non-boolean "enabled" counts as off.
bool is_enabled(const json& b) {
  auto e = b.find("enabled");
  return e != b.end() && e->is_boolean() && e->get<bool>();
}
// The pointer refers into b, so it is valid only while the caller's binding array lives.
const json* accounts_of(const json& b) {
  auto c = b.find("config");
  if (c == b.end() || !c->is_object()) return nullptr;
  auto a = c->find("accounts");
  if (a == c->end() || !a->is_object()) return nullptr;
  return &*a;
}

}  // namespace

std::optional<Tier> parse_tier(std::string_view text) {
  if (text == "read") return Tier::kRead;
  if (text == "write") return Tier::kWrite;
  if (text == "full") return Tier::kFull;
  return std::nullopt;
}

std::string_view tier_text(Tier tier) {
  switch (tier) {
    case Tier::kRead: return "read";
    case Tier::kWrite: return "write";
    case Tier::kFull: return "full";
  }
  return "read";
}

std::optional<Tier> Grants::tier_of(std::string_view account) const {
  auto it = accounts.find(std::string(account));
  if (it == accounts.end()) return std::nullopt;
  return it->second;
}

Result<Tier> Grants::require(std::string_view account, Tier needed) const {
  auto t = tier_of(account);
  if (!t)
    return fail(fmt::format(
        "No Quillmere grant for the Thunderbird account '{}' \xE2\x80\x94 the user grants mail accounts (each with a "
        "read/write/full tier) in this agent's Thunderbird plugin settings.",
        account));
  // With a grant of write (2) and a need of full (3), 2 >= 3 is false and the call is refused.
  // Success returns the granted tier, not the needed one.
  if (!covers(*t, needed))
    return fail(fmt::format(
        "The Thunderbird account '{}' is granted at tier '{}' \xE2\x80\x94 this action needs '{}'. Ask the user to raise "
        "the tier in the Thunderbird plugin settings.",
        account, tier_text(*t), tier_text(needed)));
  return *t;
}

Grants load_grants(const layout::DataDir& data, std::string_view agent) {
  Grants g;
  for (const auto& b : bindings_of(data, agent)) {
    if (!is_mail_binding(b) || !is_enabled(b)) continue;
    const json* accounts = accounts_of(b);
    if (!accounts) continue;
    for (const auto& [key, value] : accounts->items()) {
      std::optional<std::string> text;
      if (value.is_string()) text = value.get<std::string>();
      else if (value.is_object() && value.contains("tier") && value["tier"].is_string()) text = value["tier"].get<std::string>();
      if (!text) continue;
      // An unknown tier text is skipped: it adds no grant and leaves one that an earlier binding
      // gave the same account.
      if (auto t = parse_tier(*text)) g.accounts[key] = *t;
    }
  }
  return g;
}

std::map<std::string, std::vector<std::string>> compute_sharing(const layout::DataDir& data) {
  std::map<std::string, std::vector<std::string>> out;
  std::error_code ec;
  fs::directory_iterator it(utils::agents_root_path(data), ec);
  if (ec) return out;
  for (const auto& entry : it) {
    std::error_code e2;
    if (!entry.is_directory(e2)) continue;
    const std::string agent = entry.path().filename().string();
    for (const auto& b : bindings_of(data, agent)) {
      if (!is_mail_binding(b) || !is_enabled(b)) continue;
      const json* accounts = accounts_of(b);
      if (!accounts) continue;
      // Only the keys count here, so an account whose tier text load_grants would skip is still
      // listed.
      for (const auto& [key, _] : accounts->items()) {
        auto& list = out[key];
        // Two bindings of one agent may name the same account; the search keeps the agent listed
        // once.
        if (std::find(list.begin(), list.end(), agent) == list.end()) list.push_back(agent);
      }
    }
  }
  return out;
}

std::optional<std::string> focused_account(const layout::DataDir& data, std::string_view agent) {
  for (const auto& b : bindings_of(data, agent)) {
    // The first mail binding decides even when it has no focus; later ones are not tried.
    if (!is_mail_binding(b)) continue;
    auto c = b.find("config");
    if (c == b.end() || !c->is_object()) return std::nullopt;
    auto f = c->find("focused_account");
    if (f != c->end() && f->is_string() && !f->get_ref<const std::string&>().empty()) return f->get<std::string>();
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace quillmere::mail_tools
