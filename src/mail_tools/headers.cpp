/*
 * Judges a message's sender from its raw headers and returns a verdict with the checks behind it.
 * mail_analyze_headers checks the account grant, fetches the headers over the mail bridge and
 * hands them to analyze_headers, which does no I/O. That function first picks the one
 * Authentication-Results value to believe, reads the spf, dkim and dmarc results from it, then
 * compares sender domains and looks for a Message-ID. The fail and warn counts and the mismatch
 * flags gathered on the way decide the verdict at the end.
 */
#include <fmt/format.h>

#include "mail_bridge/bridge.h"
#include "mail_tools/tools.h"

namespace quillmere::mail_tools {

using nlohmann::json;

namespace {

// Accepts a header given as one string or as an array of strings, keeps their order and drops
// other types. Names are matched exactly, so the keys must be lower case as the callers write
// them. The contains test is required: operator[] on a const object must not be used with an
// absent key.
std::vector<std::string> header_values(const json& headers, const char* name) {
  std::vector<std::string> out;
  if (!headers.is_object() || !headers.contains(name)) return out;
  const json& v = headers[name];
  if (v.is_string()) out.push_back(v.get<std::string>());
  else if (v.is_array())
    for (const auto& e : v)
      if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// Changes ASCII letters only, independent of the locale, so the bytes of UTF-8 text stay intact.
std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Text of whitespace alone returns early; otherwise substr would be given npos as its start and
// throw.
std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// Lists lower-case letters only, so the text must go through lower() first, as received_by does.
bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// The server id an Authentication-Results value starts with (before the first ';').
std::string authserv_id(const std::string& value) {
  // "Mail.A 1; spf=pass" is cut to "mail.a 1" here and to "mail.a" below, which drops the version
  // number. Without a ';' find gives npos and the whole value is used.
  std::string head = lower(trim(value.substr(0, value.find(';'))));
  const auto sp = head.find_first_of(" \t\r\n");
  return sp == std::string::npos ? head : head.substr(0, sp);
}

// The host after "by" in a Received value.
std::optional<std::string> received_by(const std::string& value) {
  const std::string l = lower(value);
  // In "from a by mail.b with x" the match is at 7, the host starts at 10 and ends at the next
  // space, giving "mail.b".
  for (std::size_t at = l.find("by"); at != std::string::npos; at = l.find("by", at + 2)) {
    const bool starts = at == 0 || l[at - 1] == ' ' || l[at - 1] == '\t' || l[at - 1] == '\n' || l[at - 1] == '(' ||
                        l[at - 1] == '\r';
    // "by" must stand as its own word: after whitespace, an opening bracket or the start, and
    // before a space or tab. This passes over words such as "ruby" or "bypass".
    if (!starts || at + 2 >= l.size() || (l[at + 2] != ' ' && l[at + 2] != '\t')) continue;
    std::size_t s = l.find_first_not_of(" \t\r\n", at + 2);
    if (s == std::string::npos) return std::nullopt;
    std::size_t e = s;
    while (e < l.size() && token_char(l[e])) ++e;
    // A first character outside token_char, such as the '[' of an address literal, leaves e == s;
    // the search then ends without a host and does not try a later "by".
    if (e > s) return l.substr(s, e - s);
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> email_domain(const std::string& text) {
  auto addr = email_address(text);
  if (!addr) return std::nullopt;
  const auto at = addr->rfind('@');
  if (at == std::string::npos) return std::nullopt;
  // The part after the last '@' may still carry the closing bracket of "Name <user@host>", so
  // trailing '>' characters are dropped before the domain is compared.
  std::string d = trim(addr->substr(at + 1));
  while (!d.empty() && d.back() == '>') d.pop_back();
  d = lower(d);
  if (d.empty()) return std::nullopt;
  return d;
}

// A missing token is "info", so an unstamped method adds nothing to the counts. Results outside
// the named ones, "softfail" or "neutral" for instance, become "warn".
std::string status_of(const std::optional<std::string>& token) {
  if (!token) return "info";
  if (*token == "pass") return "pass";
  if (*token == "fail") return "fail";
  if (*token == "none" || *token == "unknown") return "info";
  return "warn";
}

}  // namespace

// The value is lowered before the search, so method must be given in lower case. For "mail.a;
// spf=pass smtp.mailfrom=b" and "spf" the needle "spf=" matches and the token is "pass". No match,
// or nothing after the '=', yields no token.
std::optional<std::string> auth_verdict(const std::string& value, std::string_view method) {
  const std::string l = lower(value);
  const std::string needle = std::string(method) + "=";
  std::optional<std::string> token;
  for (std::size_t at = l.find(needle); at != std::string::npos; at = l.find(needle, at + needle.size())) {
    // Only the method itself, not a longer word ending in it (a "header.spf=" property).
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(l[at - 1])) || l[at - 1] == '.' || l[at - 1] == '-')) continue;
    std::size_t e = at + needle.size();
    while (e < l.size() && (std::isalnum(static_cast<unsigned char>(l[e])) || l[e] == '-')) ++e;
    if (e > at + needle.size()) token = l.substr(at + needle.size(), e - at - needle.size());
  }
  return token;
}

// Both the received and the authentication-results values must come in message order, newest
// first, because the choice of stamp relies on the first entry of each.
json analyze_headers(const json& headers, const std::vector<std::string>& trusted_ids) {
  const auto from_domain = email_domain(join(header_values(headers, "from")));
  const auto results = header_values(headers, "authentication-results");
  const auto received = header_values(headers, "received");

  // Whose stamps count: the receiving server's. Its id is the "by" host of the topmost Received
  // (the hop the user's own server added last) or an id the add-on reported for the account.
  std::vector<std::string> trusted;
  for (const auto& t : trusted_ids) trusted.push_back(lower(trim(t)));
  if (!received.empty())
    if (auto by = received_by(received.front())) trusted.push_back(*by);
  const std::string* stamp = nullptr;
  for (const auto& r : results) {
    const std::string id = authserv_id(r);
    // The empty-id test keeps a value that begins with ';' from matching a blank entry in the id
    // list.
    if (!id.empty() && std::find(trusted.begin(), trusted.end(), id) != trusted.end()) {
      stamp = &r;
      break;  // the topmost trusted stamp: anything below it was written before it arrived
    }
  }
  // Keeps two cases apart: no stamp at all, which is only informational, and stamps from other
  // servers alone, which warn and make the mail suspicious.
  const bool untrusted_only = !results.empty() && stamp == nullptr;

  std::map<std::string, std::optional<std::string>> tokens;
  json checks = json::array();
  int fails = 0, warns = 0;
  for (const char* m : {"spf", "dkim", "dmarc"}) {
    // Without an accepted stamp no value is parsed, so a "pass" written by another server never
    // reaches the tokens.
    std::optional<std::string> token = stamp ? auth_verdict(*stamp, m) : std::nullopt;
    tokens[m] = token;
    std::string detail;
    if (token) detail = fmt::format("{}={}", m, *token);
    else if (results.empty())
      detail = fmt::format("{}: no Authentication-Results header \xE2\x80\x94 the message was never stamped (or a hop stripped it)", m);
    else if (untrusted_only)
      detail = fmt::format("{}: no Authentication-Results from your own server", m);
    else
      detail = fmt::format("{}: not present in the Authentication-Results", m);
    const std::string status = status_of(token);
    if (status == "fail") ++fails;
    if (status == "warn") ++warns;
    checks.push_back({{"check", m}, {"detail", detail}, {"status", status}});
  }
  if (untrusted_only) {
    ++warns;
    checks.push_back({{"check", "authentication_origin"},
                      {"detail",
                       "Authentication-Results are present, but none was added by your own receiving server \xE2\x80\x94 a "
                       "sender can write such headers, so they were ignored"},
                      {"status", "warn"}});
  }
  // A Reply-To mismatch sets both flags and is suspicious by itself. A Return-Path mismatch sets
  // only identity_mismatch, since mailing lists cause it too. Domains are compared whole, so
  // "news.a" and "a" differ, and a missing domain on either side skips the check.
  bool reply_mismatch = false, identity_mismatch = false;
  if (auto rt = email_domain(join(header_values(headers, "reply-to"))); rt && from_domain && *rt != *from_domain) {
    reply_mismatch = identity_mismatch = true;
    ++warns;
    checks.push_back({{"check", "reply_to_alignment"},
                      {"detail", fmt::format("Reply-To ({}) does not match the From domain ({}) \xE2\x80\x94 replies would go "
                                             "elsewhere; a classic phishing shape",
                                             *rt, *from_domain)},
                      {"status", "warn"}});
  }
  if (auto rp = email_domain(join(header_values(headers, "return-path"))); rp && from_domain && *rp != *from_domain) {
    identity_mismatch = true;
    ++warns;
    checks.push_back({{"check", "return_path_alignment"},
                      {"detail", fmt::format("Return-Path ({}) does not match the From domain ({}) \xE2\x80\x94 common with "
                                             "mailing lists; weigh it with the authentication",
                                             *rp, *from_domain)},
                      {"status", "warn"}});
  }
  // The last Received value is the oldest hop, nearest the sender. Folded lines are joined and the
  // text shortened to keep the hint to one line; without hops it stays null.
  json origin = nullptr;
  if (!received.empty()) {
    std::string last = received.back();
    for (auto& c : last)
      if (c == '\n') c = ' ';
    origin = truncate_chars(last, 160);
  }
  // A Message-ID holding only whitespace counts as missing.
  bool has_id = false;
  for (const auto& v : header_values(headers, "message-id"))
    if (!trim(v).empty()) has_id = true;
  if (!has_id) {
    ++warns;
    checks.push_back({{"check", "message_id"},
                      {"detail", "No Message-ID header \xE2\x80\x94 typical of mass-generated spam or a forged message"},
                      {"status", "warn"}});
  }
  bool any_fail = false;
  for (const auto& [_, t] : tokens)
    if (t && *t == "fail") any_fail = true;
  std::string verdict = "clean";
  // Failed authentication is dangerous only together with a foreign reply or return domain.
  // Passing checks with just a Return-Path mismatch give warns = 1 and stay "clean"; a missing
  // Message-ID as well makes 2 and "suspicious"; spf=fail with that mismatch is "dangerous".
  if (any_fail && identity_mismatch) verdict = "dangerous";
  else if (fails > 0 || warns >= 2 || reply_mismatch || untrusted_only) verdict = "suspicious";
  std::string summary;
  if (verdict == "dangerous")
    summary = "Strong spoofing signals: authentication failed AND the reply/return identity points elsewhere \xE2\x80\x94 "
              "treat this mail as hostile until proven otherwise";
  else if (verdict == "suspicious")
    summary = fmt::format("Warning signals present ({} warn, {} fail) \xE2\x80\x94 verify the sender's authenticity before "
                          "acting on the content",
                          warns, fails);
  else
    summary = "No spoofing red flags in the headers \xE2\x80\x94 this does not certify the sender; weigh the content itself";
  json auth = json::object();
  // "not_stamped" covers both a stamp that lacks the method and no accepted stamp; the checks'
  // detail text tells them apart.
  for (const auto& [m, t] : tokens) auth[m] = t ? *t : "not_stamped";
  return json{{"authentication", auth},
              {"checks", checks},
              {"received", {{"hops", received.size()}, {"origin_hint", origin}}},
              {"summary", summary},
              {"verdict", verdict}};
}

Result<json> mail_analyze_headers(const MailCall& call) {
  auto account = str_param(call.params, "account_id");
  if (!account) return fail(account.error());
  auto g = require_tier(call, *account, Tier::kRead);
  if (!g) return fail(g.error());
  auto id = int_param(call.params, "message_id");
  if (!id) return fail(missing_param("message_id"));
  // Sends the account id from the grant check, not the raw parameter, which may have been an
  // address.
  auto answer = mail_bridge::command("get_raw_headers", {{"expected_account_id", g->account_id}, {"message_id", *id}});
  if (!answer) return fail(answer.error());
  // An answer without headers becomes an empty object, so the analysis still runs and reports the
  // stamps and the Message-ID as absent.
  const json headers = answer->is_object() && answer->contains("headers") ? (*answer)["headers"] : json::object();
  std::vector<std::string> trusted;
  if (answer->is_object() && answer->contains("trusted_authserv_ids") && (*answer)["trusted_authserv_ids"].is_array())
    for (const auto& t : (*answer)["trusted_authserv_ids"])
      if (t.is_string()) trusted.push_back(t.get<std::string>());
  return analyze_headers(headers, trusted);
}

}  // namespace quillmere::mail_tools
