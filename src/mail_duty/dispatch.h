// The duty dispatch: one incoming mail's routing. It loads the mailbox's routing, checks the reply
// hours, gathers the candidates, runs the decision, records it in the duty log and as a
// `duty-event`, and when nobody is chosen and mail escalation is on, sends the user an escalation
// mail from the mailbox itself through the mail add-on.
//
// The mail side comes in through MailPorts: who shares a mailbox (the mail tools' sharing view)
// and the add-on's command round trip (the mail bridge). Until the program installs them, no
// agent shares any mailbox and no escalation mail can be sent (the send is logged as failed).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "base/result.h"
#include "codec/record.h"
#include "layout/data_folders.h"
#include "mail_duty/decision.h"

namespace quillmere::mail_duty {

struct MailPorts {
  // The agents the mailbox is shared with, in sharing order.
  std::function<std::vector<std::string>(const layout::DataDir&, std::string_view mailbox)> sharing;
  // One add-on command and its answer's data, or the bridge's error text.
  std::function<Result<nlohmann::json>(std::string_view cmd, const nlohmann::json& params)> bridge_command;
};
// Installs the mail side (the program at start-up; tests).
void set_mail_ports(MailPorts ports);
MailPorts mail_ports();

struct DutyMailFacts {
  std::string account_id;
  std::string from;
  std::optional<std::string> named_agent;
  std::optional<std::string> thread_root;
  std::optional<std::string> from_class;
  std::optional<std::string> subject;
  std::optional<std::uint64_t> message_id;
  // The other Message-IDs the mail names: its References, oldest first, then the mail it answers.
  std::vector<std::string> thread_ids;
};

struct DutyRoutingDecision {
  std::string action;  // "agent", "escalate" or "auto_pick"
  std::optional<std::string> agent;
  std::string outcome;
  std::optional<std::string> thread_owner;
  std::vector<DutyCandidate> candidates;  // only for "auto_pick"
  bool operator==(const DutyRoutingDecision&) const = default;
};

// The compose object of the escalation mail (its body under the compose key the add-on reads).
nlohmann::json escalation_compose(const std::string& address, const DutyMailFacts& facts);

// `now_minutes`: the local minute of the day (local_minutes_of_day() in the command).
DutyRoutingDecision route_duty_mail(const layout::DataDir& data, const app::AppHandlePtr& app,
                                    const DutyMailFacts& facts, std::uint32_t now_minutes, const MailPorts& ports);

}  // namespace quillmere::mail_duty

namespace quillmere::codec {
template <>
struct RecordTraits<mail_duty::DutyRoutingDecision> {
  using R = mail_duty::DutyRoutingDecision;
  static constexpr std::string_view name = "DutyRoutingDecision";
  static constexpr auto fields = std::tuple{
      field("action", &R::action),
      field("agent", &R::agent).optional().omit_when_absent(),
      field("outcome", &R::outcome),
      field("thread_owner", &R::thread_owner).optional().omit_when_absent(),
      field("candidates", &R::candidates)
          .defaulted()
          .omit_if(+[](const std::vector<mail_duty::DutyCandidate>& v) { return v.empty(); }),
  };
};
}  // namespace quillmere::codec
