/*
 * Holds the gate the mail tools pass through and their shared parameter, text and path helpers.
 * The gate, require_tier, takes the agent from the call, finds the data directory, loads that
 * agent's grants, turns the account text into an id with the help of the bridge's snapshot and
 * then asks the grants for the needed tier; the first step to fail gives the error. The helpers
 * keep no state, and the folder functions use the same name cleaning as attachment names.
 */
#include "mail_tools/common.h"

#include <fmt/format.h>

#include "layout/data_folders.h"
#include "mail_bridge/bridge.h"
#include "utils/data_dir.h"

namespace quillmere::mail_tools {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string_view trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement is not scanned again: "..." with
  // ".." turned into "_" gives "_.". `from` must not be empty.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// Refuses ids that could lead out of a folder when used in a path. An inner '/' passes here, and
// the folder functions turn it into '_'.
bool agent_id_usable(std::string_view a) {
  return !a.empty() && a.front() != '/' && a.find("..") == std::string_view::npos &&
         a.find('\\') == std::string_view::npos && a.find('\0') == std::string_view::npos;
}

}  // namespace

Result<std::string> resolve_agent(const MailCall& call) {
  if (!call.agent_id || !agent_id_usable(*call.agent_id)) return fail(std::string(kNoAgent));
  return *call.agent_id;
}

std::string resolve_account_id(const Grants& grants, std::string_view account, const json& snapshot) {
  // Text that is itself a granted id wins before any address is compared.
  if (grants.tier_of(account)) return std::string(account);
  if (snapshot.is_array()) {
    const std::string wanted = ascii_lower(account);
    for (const auto& acc : snapshot) {
      if (!acc.is_object() || !acc.contains("id") || !acc["id"].is_string()) continue;
      const std::string id = acc["id"];
      // Only granted accounts are searched, so an address that belongs solely to other accounts
      // comes back unchanged and the tier check then judges it as it stands.
      if (!grants.tier_of(id)) continue;
      auto ids = acc.find("identities");
      if (ids == acc.end() || !ids->is_array()) continue;
      for (const auto& i : *ids)
        if (i.is_object() && i.contains("email") && i["email"].is_string() &&
            ascii_lower(i["email"].get<std::string>()) == wanted)
          return id;
    }
  }
  return std::string(account);
}

Result<Granted> require_tier(const MailCall& call, std::string_view account, Tier needed) {
  auto agent = resolve_agent(call);
  if (!agent) return fail(agent.error());
  auto data = layout::DataDir::find();
  if (!data) return fail(std::string(utils::kDataDirNotFound));
  // The account id starts empty because resolving it needs the grants loaded in this same step.
  Granted g{*data, *agent, load_grants(*data, *agent), {}};
  g.account_id = resolve_account_id(g.grants, account, mail_bridge::last_known_accounts());
  if (auto r = g.grants.require(g.account_id, needed); !r) return fail(r.error());
  return g;
}

std::string missing_param(std::string_view key) { return fmt::format("Missing required parameter: {}", key); }

Result<std::string> str_param(const json& params, std::string_view key) {
  if (params.is_object()) {
    auto it = params.find(key);
    // An empty string counts as missing; one made of spaces does not.
    if (it != params.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) return it->get<std::string>();
  }
  return fail(missing_param(key));
}

std::optional<std::int64_t> int_param(const json& params, std::string_view key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end() || !it->is_number_integer()) return std::nullopt;
  // Without this test an unsigned value such as 9223372036854775808, one above the signed maximum,
  // would be converted to a negative number.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return it->get<std::int64_t>();
}

std::optional<std::string> cap_refusal(std::optional<std::uint64_t> size) {
  // An unknown size is not refused here, and neither is a size exactly at the cap.
  if (!size || *size <= kDownloadCap) return std::nullopt;
  return fmt::format(
      "attachment too large: the listing says {} bytes and the download cap is {} \xE2\x80\x94 tell the user instead of "
      "downloading (the cap exists so the RAM never dives on an oversized attachment)",
      *size, kDownloadCap);
}

// Separators go first, then "..", then control characters, then outer spaces and dots:
// "../../a.txt" becomes ".._.._a.txt" and then "____a.txt". A name with nothing left gets a fixed
// one, so the result is never empty.
std::string sanitize(std::string_view name) {
  std::string s(name);
  for (auto& c : s)
    if (c == '/' || c == '\\') c = '_';
  replace_all(s, "..", "_");
  std::string kept;
  for (unsigned char c : s)
    if (c >= 0x20 && c != 0x7F) kept += static_cast<char>(c);
  std::string_view t = trim(kept);
  while (!t.empty() && t.front() == '.') t.remove_prefix(1);
  while (!t.empty() && t.back() == '.') t.remove_suffix(1);
  if (t.empty()) return "attachment.bin";
  return std::string(t);
}

std::string truncate_chars(std::string_view text, std::size_t count) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the cut falls
    // only where a new character begins. With count 2, "abc" becomes "ab" plus an ellipsis, while
    // "ab" is returned whole.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == count) return std::string(text.substr(0, i)) + "\xE2\x80\xA6";
    ++chars;
  }
  return std::string(text);
}

// Takes what stands between the first angle brackets, else the last word, so "Ann a@b" gives
// "a@b". The form of the address is not checked, and empty brackets give an empty string rather
// than none.
std::optional<std::string> email_address(std::string_view text) {
  const std::string_view t = trim(text);
  const auto lt = t.find('<');
  const auto gt = t.find('>');
  if (lt != std::string_view::npos && gt != std::string_view::npos && lt < gt)
    return std::string(trim(t.substr(lt + 1, gt - lt - 1)));
  if (t.empty()) return std::nullopt;
  const auto sp = t.find_last_of(" \t\r\n\v\f");
  return std::string(sp == std::string_view::npos ? t : t.substr(sp + 1));
}

std::string strip_html_to_plain(std::string_view html) {
  std::string s(html);
  // Line ends must be put in before the tags are dropped, or the text of neighbouring blocks would
  // run together. Only these exact lower-case spellings count.
  for (std::string_view tag : {"</div>", "</p>", "<br>", "<br/>", "<br />"}) replace_all(s, tag, "\n");
  std::string text;
  bool in_tag = false;
  for (char c : s) {
    if (c == '<') in_tag = true;
    else if (c == '>') in_tag = false;
    else if (!in_tag) text += c;
  }
  // Entities are decoded after the tags are gone; done earlier, an escaped '<' in the text would
  // be taken for the start of a tag and swallow what follows.
  replace_all(text, "&amp;", "&");
  replace_all(text, "&lt;", "<");
  replace_all(text, "&gt;", ">");
  replace_all(text, "&nbsp;", " ");
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    // Blank lines are dropped and '\n' is put only between kept lines, so the result has no empty
    // line at either end.
    if (!line.empty()) {
      if (!out.empty()) out += '\n';
      out += line;
    }
    start = end + 1;
  }
  return out;
}

// Cleaning keeps the agent's id to a single folder name: "a/b" becomes "a_b".
fs::path received_dir(const layout::DataDir& data, std::string_view agent) {
  return utils::agents_root_path(data) / sanitize(agent) / "Files" / "Received";
}
fs::path quarantine_dir(const layout::DataDir& data, std::string_view agent) {
  return utils::agents_root_path(data) / sanitize(agent) / "Files" / "Quarantine";
}

}  // namespace quillmere::mail_tools
