#include <fmt/format.h>

#include "app/log.h"
#include "crypto/digest.h"
#include "layout/data_folders.h"
#include "mail_bridge/bridge.h"
#include "mail_duty/thread_claims.h"
#include "mail_tools/compose.h"
#include "mail_tools/tools.h"

namespace quillmere::mail_tools {

using nlohmann::json;

namespace {

std::string reply_mode(const json& p) {
  if (p.is_object() && p.contains("reply") && p["reply"].is_string()) {
    const auto& r = p["reply"].get_ref<const std::string&>();
    if (r == "all") return "replyToAll";
    if (r == "list") return "replyToList";
  }
  return "replyToSender";
}

struct Opened {
  Granted granted;
  ComposeContext ctx;
};

Result<Opened> open_call(const MailCall& call, Tier tier) {
  auto agent = resolve_agent(call);
  if (!agent) return fail(agent.error());
  auto account = str_param(call.params, "account_id");
  if (!account) return fail(account.error());
  auto g = require_tier(call, *account, tier);
  if (!g) return fail(g.error());
  ComposeContext ctx{g->data, g->agent, call.session_id, g->account_id};
  return Opened{std::move(*g), std::move(ctx)};
}

json draft_result(const json& answer, std::string_view default_note, bool addon_note) {
  json out{{"draft", answer.is_object() && answer.contains("draft") ? answer["draft"] : json()}};
  if (addon_note && answer.is_object() && answer.contains("note") && answer["note"].is_string() &&
      !answer["note"].get_ref<const std::string&>().empty())
    out["note"] = answer["note"];
  else
    out["note"] = std::string(default_note);
  return out;
}

// The same send asked twice (a retry after a time-out) carries the same key, so the add-on sends
// it once and answers the retry with the first send's result.
std::string send_key(const std::string& account, const json& what) {
  const auto digest = crypto::sha256(account + "\n" + what.dump());
  return crypto::hex_lower(std::span<const std::uint8_t>(digest.data(), 16));
}

// A send whose frame may have reached the add-on is never told to retry blindly.
Result<json> send_command(std::string_view cmd, const json& params) {
  auto r = mail_bridge::command_detailed(cmd, params);
  if (r) return std::move(*r);
  if (r.error().failure == mail_bridge::CommandFailure::kMaybeDelivered)
    return fail(fmt::format(
        "{} \xE2\x80\x94 the mail may have been sent: check the account's Sent folder before retrying (a retry of this "
        "exact call is recognised and not sent twice, a changed call would be)",
        r.error().text));
  return fail(std::move(r.error().text));
}

constexpr std::string_view kLogTarget = "quillmere_engine::mail_tools";

// After a send the sending agent owns the thread, so later mail on it reaches the same agent. A
// thread that is already another agent's stays theirs; the mail is sent either way.
void claim(const Opened& o, const std::string& root, std::string_view what) {
  auto claimed = mail_duty::claim_thread(o.ctx.data, root, o.ctx.agent);
  if (!claimed) app::log_info(kLogTarget, "[497-D] {}'s {} was refused the thread: {}", o.ctx.agent, what, claimed.error().text());
}

std::string non_blank_at(const json& result, const char* pointer) {
  const json::json_pointer ptr(pointer);
  if (!result.is_object() || !result.contains(ptr) || !result[ptr].is_string()) return "";
  const auto& s = result[ptr].get_ref<const std::string&>();
  return s.find_first_not_of(" \t\r\n\v\f") == std::string::npos ? "" : s;
}

// The thread a sent mail belongs to: the message it answers, else the sent message itself.
void claim_from_result(const Opened& o, const Result<json>& sent) {
  if (!sent) return;
  std::string root = non_blank_at(*sent, "/copies/0/in_reply_to");
  if (root.empty()) root = non_blank_at(*sent, "/header_message_id");
  if (!root.empty()) claim(o, root, "send");
}

// The draft a write tool asks the add-on for: the call's compose object under the granted
// account, with the command's own fields, answered with the tool's note.
Result<json> write_draft(const Opened& o, const MailCall& call, std::string_view command, json fields,
                         std::string_view default_note, bool addon_note) {
  auto compose = compose_params(call.params, o.ctx);
  if (!compose) return fail(compose.error());
  fields["account_id"] = o.granted.account_id;
  fields["compose"] = *compose;
  fields["expected_account_id"] = o.granted.account_id;
  auto answer = mail_bridge::command(command, fields);
  if (!answer) return answer;
  return draft_result(*answer, default_note, addon_note);
}

}  // namespace

Result<json> mail_save_draft(const MailCall& call) {
  auto o = open_call(call, Tier::kWrite);
  if (!o) return fail(o.error());
  auto subject = str_param(call.params, "subject");
  if (!subject) return fail(subject.error());
  if (!call.params.contains("to") || call.params["to"].is_null()) return fail(missing_param("to"));
  return write_draft(*o, call, "save_draft", {{"subject", *subject}},
                     "the draft was saved to the account's Drafts folder \xE2\x80\x94 nothing was sent; send it with mail_send",
                     true);
}

Result<json> mail_reply(const MailCall& call) {
  auto o = open_call(call, Tier::kWrite);
  if (!o) return fail(o.error());
  auto id = int_param(call.params, "message_id");
  if (!id) return fail(missing_param("message_id"));
  return write_draft(*o, call, "reply_draft", {{"message_id", *id}, {"reply", reply_mode(call.params)}},
                     "the reply was saved as a draft (threaded; your text rides above the quoted original) \xE2\x80\x94 "
                     "nothing was sent; send it with mail_send",
                     false);
}

Result<json> mail_forward(const MailCall& call) {
  auto o = open_call(call, Tier::kWrite);
  if (!o) return fail(o.error());
  auto id = int_param(call.params, "message_id");
  if (!id) return fail(missing_param("message_id"));
  return write_draft(*o, call, "forward_draft", {{"message_id", *id}},
                     "the forward was saved as a draft (the forwarded content rides below your text) \xE2\x80\x94 nothing "
                     "was sent; send it with mail_send",
                     false);
}

Result<json> mail_send(const MailCall& call) {
  auto o = open_call(call, Tier::kFull);
  if (!o) return fail(o.error());
  const json& p = call.params;
  const auto draft_id = int_param(p, "draft_id");
  const bool compose_form = p.is_object() && (p.contains("to") || p.contains("subject"));
  if (draft_id.has_value() == compose_form)
    return fail(
        "mail_send takes EXACTLY ONE form: a draft_id (send an existing draft) OR the compose fields to/subject/\xE2\x80\xA6 "
        "(compose-and-send in one call) \xE2\x80\x94 never both, never neither.");
  const std::string& account = o->granted.account_id;
  if (compose_form) {
    auto compose = compose_params(p, o->ctx);
    if (!compose) return fail(compose.error());
    const std::string key = send_key(account, json{{"compose", p}, {"form", "direct"}});
    auto sent = send_command("send_direct", {{"account_id", account}, {"compose", *compose}, {"expected_account_id", account},
                                             {"send_key", key}});
    claim_from_result(*o, sent);
    return sent;
  }
  json params{{"draft_id", *draft_id}, {"expected_account_id", account}};
  std::optional<std::int64_t> replied_to;
  if (p.contains("reply_context") && p["reply_context"].is_object() && int_param(p["reply_context"], "message_id")) {
    const json& rc = p["reply_context"];
    json compose = nullptr;
    const json args = rc.contains("compose_args") ? rc["compose_args"] : json::object();
    if (args.is_object()) {
      auto c = compose_params(args, o->ctx);
      if (!c) return fail(c.error());
      compose = std::move(*c);
    }
    replied_to = *int_param(rc, "message_id");
    params["reply_context"] = {{"compose", compose}, {"message_id", *replied_to}, {"reply", reply_mode(rc)}};
  }
  params["send_key"] = send_key(account, json{{"draft", params}, {"form", "draft"}});
  auto sent = send_command("send_draft", params);
  if (sent && replied_to) {
    claim(*o, fmt::format("tb:{}", *replied_to), "reply");
    // The client's id of the mail answered lasts only until the client restarts, and no later mail
    // names it; the reply's own Message-ID is what the thread's next mail answers.
    if (std::string own = non_blank_at(*sent, "/header_message_id"); !own.empty()) claim(*o, own, "reply");
  } else {
    claim_from_result(*o, sent);
  }
  return sent;
}

}  // namespace quillmere::mail_tools
