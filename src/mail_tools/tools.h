// The mail tools of an agent, each one call: parameters and the calling agent in, the JSON the
// agent reads or an error text written for it out. Every tool but mail_status checks the
// agent's grant on the account it names before anything reaches the mail add-on.
#pragma once

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "layout/data_folders.h"
#include "mail_tools/common.h"

namespace quillmere::mail_tools {

using Json = nlohmann::json;

// Reading (tier read; the account list needs any grant).
Result<Json> mail_list_accounts(const MailCall& call);
Result<Json> mail_list_identities(const MailCall& call);
Result<Json> mail_list_folders(const MailCall& call);
Result<Json> mail_list_messages(const MailCall& call);
Result<Json> mail_search(const MailCall& call);
Result<Json> mail_get_message(const MailCall& call);

// Triage (tier write).
Result<Json> triage_update(const MailCall& call, Json update);
Result<Json> mail_set_tags(const MailCall& call);
Result<Json> mail_move(const MailCall& call, std::string_view command);

// Compose and send (write; send needs full).
Result<Json> mail_save_draft(const MailCall& call);
Result<Json> mail_reply(const MailCall& call);
Result<Json> mail_forward(const MailCall& call);
Result<Json> mail_send(const MailCall& call);

// Attachments into the agent's folders through the scanner.
Result<Json> mail_get_attachment(const MailCall& call);
Result<Json> mail_attachment_promote(const MailCall& call);

// Header authenticity.
Result<Json> mail_analyze_headers(const MailCall& call);
// Pure analysis of a raw header map (lower-case name -> text or list of texts, topmost first).
// The authentication stamps counted are those of the topmost Authentication-Results whose server
// id is the receiving server (the "by" host of the topmost Received, or one of `trusted_ids`).
Json analyze_headers(const Json& headers, const std::vector<std::string>& trusted_ids = {});

}  // namespace quillmere::mail_tools
