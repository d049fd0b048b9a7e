/*
 * Serves the account, folder, message and search reads and the marking, tagging and moving of
 * messages. The usual path is to read account_id, have require_tier check the agent's grant,
 * validate the remaining parameters, send a bridge command and enrich the answer. Reads need the
 * read tier and changes the write tier. Two handlers differ: the account list filters by the
 * grants itself, and the identity list answers from the bridge's last known accounts without
 * sending a command.
 */
#include <algorithm>

#include "identity/known_sender.h"
#include "layout/data_folders.h"
#include "mail_bridge/bridge.h"
#include "mail_tools/tools.h"
#include "utils/data_dir.h"

namespace quillmere::mail_tools {

using nlohmann::json;

namespace {

Result<std::string> account_param(const MailCall& call) { return str_param(call.params, "account_id"); }

}  // namespace

// Joins the accounts Thunderbird reports with this agent's grants, and adds the tier, focus and
// sharing details to those that remain.
Result<json> mail_list_accounts(const MailCall& call) {
  auto agent = resolve_agent(call);
  if (!agent) return fail(agent.error());
  auto data = layout::DataDir::find();
  if (!data) return fail(std::string(utils::kDataDirNotFound));
  const Grants grants = load_grants(*data, *agent);
  // Answered before the bridge is asked, so an agent without grants gets this note, as a success,
  // even if the bridge command would fail.
  if (grants.empty())
    return json{{"accounts", json::array()},
                {"note",
                 "No Thunderbird accounts are granted to you. The user can grant accounts (each with a read/write/full "
                 "tier) in this agent's Thunderbird plugin settings."}};
  auto answer = mail_bridge::command("accounts_list", json::object());
  if (!answer) return fail(answer.error());
  // An answer of another shape counts as an empty list and ends in the "unreachable" note below.
  const json list = answer->is_array() ? *answer : json::array();
  const auto focused = focused_account(*data, *agent);
  const auto sharing = compute_sharing(*data);
  json kept = json::array();
  for (const auto& acc : list) {
    // Entries without a string id are skipped, since converting another type to std::string would
    // throw and lose the whole list.
    if (!acc.is_object() || !acc.contains("id") || !acc["id"].is_string()) continue;
    const std::string id = acc["id"];
    const auto tier = grants.tier_of(id);
    // No tier means no grant, so the account is left out without being mentioned.
    if (!tier) continue;
    json a = acc;
    a["tier"] = std::string(tier_text(*tier));
    if (focused && *focused == id) a["focused"] = true;
    // One listed agent gives dedicated_to as a single value, two or more give shared_by as a list,
    // and an empty list adds neither field.
    if (auto s = sharing.find(id); s != sharing.end()) {
      if (s->second.size() == 1) a["dedicated_to"] = s->second.front();
      else if (s->second.size() > 1) a["shared_by"] = s->second;
    }
    kept.push_back(std::move(a));
  }
  // The note key is present even when it is null, so both outcomes have the same shape.
  json out{{"accounts", kept}, {"note", nullptr}};
  if (kept.empty())
    out["note"] =
        "Your granted Thunderbird accounts are currently unreachable \xE2\x80\x94 is Thunderbird running with the "
        "Quillmere add-on loaded?";
  return out;
}

// An account that passes the grant check but is not in the snapshot gives an empty identity list,
// not an error.
Result<json> mail_list_identities(const MailCall& call) {
  auto account = account_param(call);
  if (!account) return fail(account.error());
  auto g = require_tier(call, *account, Tier::kRead);
  if (!g) return fail(g.error());
  json identities = json::array();
  const json snapshot = mail_bridge::last_known_accounts();
  if (snapshot.is_array())
    for (const auto& acc : snapshot)
      if (acc.is_object() && acc.value("id", json()) == g->account_id) {
        if (acc.contains("identities")) identities = acc["identities"];
        break;
      }
  return json{{"account_id", g->account_id}, {"identities", identities}};
}

// Sends the caller's account_id together with the id returned by the grant check as
// expected_account_id.
Result<json> mail_list_folders(const MailCall& call) {
  auto account = account_param(call);
  if (!account) return fail(account.error());
  auto g = require_tier(call, *account, Tier::kRead);
  if (!g) return fail(g.error());
  return mail_bridge::command("list_folders", {{"account_id", *account}, {"expected_account_id", g->account_id}});
}

Result<json> mail_list_messages(const MailCall& call) {
  auto account = account_param(call);
  if (!account) return fail(account.error());
  auto g = require_tier(call, *account, Tier::kRead);
  if (!g) return fail(g.error());
  auto folder = str_param(call.params, "folder_id");
  if (!folder) return fail(folder.error());
  std::int64_t limit = 25;
  // A missing or negative limit keeps 25; otherwise it is clamped, so 0 becomes 1 and 500 becomes
  // 100.
  if (auto l = int_param(call.params, "limit"); l && *l >= 0) limit = std::clamp<std::int64_t>(*l, 1, 100);
  return mail_bridge::command("list_messages",
                              {{"expected_account_id", g->account_id}, {"folder_id", *folder}, {"limit", limit}});
}

// Goes over the parameters twice: first to require a real criterion, then to copy the accepted
// keys, so unknown keys are not forwarded.
Result<json> mail_search(const MailCall& call) {
  auto account = account_param(call);
  if (!account) return fail(account.error());
  auto g = require_tier(call, *account, Tier::kRead);
  if (!g) return fail(g.error());
  const json& p = call.params;
  bool criterion = false;
  for (const char* k : {"query", "from", "to", "subject", "body", "from_date", "to_date"})
    if (p.contains(k) && p[k].is_string() && !p[k].get_ref<const std::string&>().empty()) criterion = true;
  // Presence counts, not the value: {"junk": false} is a valid search, while folder_id and limit
  // alone are refused.
  for (const char* k : {"junk", "flagged"})
    if (p.contains(k) && p[k].is_boolean()) criterion = true;
  if (!criterion)
    return fail(
        "mail_search needs at least one criterion (query/from/to/subject/body/from_date/to_date/junk/flagged) \xE2\x80\x94 "
        "use mail_list_messages to walk a folder instead.");
  json params{{"account_id", *account}, {"expected_account_id", g->account_id}};
  for (const char* k : {"query", "from", "to", "subject", "body", "from_date", "to_date", "junk", "flagged", "limit", "folder_id"})
    if (p.contains(k) && !p[k].is_null()) params[k] = p[k];
  auto answer = mail_bridge::command("search_messages", params);
  if (!answer) return answer;
  // Adds known_sender in place to messages with a string author; any other shape is returned as it
  // came.
  if (answer->is_object() && answer->contains("messages") && (*answer)["messages"].is_array())
    for (auto& m : (*answer)["messages"])
      if (m.is_object() && m.contains("author") && m["author"].is_string())
        m["known_sender"] = identity::resolve_author(g->data, m["author"].get<std::string>());
  return answer;
}

Result<json> mail_get_message(const MailCall& call) {
  auto account = account_param(call);
  if (!account) return fail(account.error());
  auto g = require_tier(call, *account, Tier::kRead);
  if (!g) return fail(g.error());
  auto id = int_param(call.params, "message_id");
  if (!id) return fail(missing_param("message_id"));
  auto answer = mail_bridge::command("get_message", {{"expected_account_id", g->account_id}, {"message_id", *id}});
  if (!answer) return answer;
  // The sender verdict is placed beside headers, not inside it, and is left out when there is no
  // string author.
  if (answer->is_object() && answer->contains("headers") && (*answer)["headers"].is_object()) {
    const json& h = (*answer)["headers"];
    if (h.contains("author") && h["author"].is_string())
      (*answer)["known_sender"] = identity::resolve_author(g->data, h["author"].get<std::string>());
  }
  return answer;
}

// ---- triage ----

namespace {

// A single message_id wins over the list: {"message_id": 7, "message_ids": [8, 9]} selects only 7.
// In a list, entries that are not integers are dropped, and having none left is an error.
Result<std::vector<std::int64_t>> selection(const json& p) {
  if (auto one = int_param(p, "message_id")) return std::vector<std::int64_t>{*one};
  std::vector<std::int64_t> ids;
  if (p.contains("message_ids") && p["message_ids"].is_array())
    for (const auto& v : p["message_ids"])
      if (v.is_number_integer()) ids.push_back(v.get<std::int64_t>());
  if (ids.empty()) return fail(missing_param("message_id"));
  return ids;
}

// Setting a string key on an array or scalar throws, so such answers are wrapped first: true
// becomes {"result": true, "account_id": ...}. An account_id already in the answer is overwritten.
json with_account(json answer, const std::string& account) {
  if (answer.is_null()) answer = json::object();
  else if (!answer.is_object()) answer = json{{"result", std::move(answer)}};
  answer["account_id"] = account;
  return answer;
}

}  // namespace

// The caller's update holds only the fields to change; the ids and account are added after the
// tier check, so no command leaves without a write grant.
Result<json> triage_update(const MailCall& call, json update) {
  auto account = account_param(call);
  if (!account) return fail(account.error());
  auto g = require_tier(call, *account, Tier::kWrite);
  if (!g) return fail(g.error());
  auto ids = selection(call.params);
  if (!ids) return fail(ids.error());
  update["message_ids"] = *ids;
  update["expected_account_id"] = g->account_id;
  auto answer = mail_bridge::command("update_messages", update);
  if (!answer) return answer;
  return with_account(std::move(*answer), g->account_id);
}

// Non-string tags are dropped, so ["work", 3] sends ["work"]; an empty array is accepted and sent.
// Account and tier checks are left to triage_update.
Result<json> mail_set_tags(const MailCall& call) {
  const json& p = call.params;
  if (!p.is_object() || !p.contains("tags") || !p["tags"].is_array()) return fail(missing_param("tags"));
  json tags = json::array();
  for (const auto& t : p["tags"])
    if (t.is_string()) tags.push_back(t);
  return triage_update(call, json{{"tags", tags}});
}

// Follows the same steps as triage_update, but the command name comes from the dispatcher and both
// account fields carry the granted id.
Result<json> mail_move(const MailCall& call, std::string_view command) {
  auto account = account_param(call);
  if (!account) return fail(account.error());
  auto g = require_tier(call, *account, Tier::kWrite);
  if (!g) return fail(g.error());
  auto ids = selection(call.params);
  if (!ids) return fail(ids.error());
  auto answer = mail_bridge::command(
      command, {{"account_id", g->account_id}, {"expected_account_id", g->account_id}, {"message_ids", *ids}});
  if (!answer) return answer;
  return with_account(std::move(*answer), g->account_id);
}

}  // namespace quillmere::mail_tools
