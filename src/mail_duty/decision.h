// The duty decision, pure: who may answer on a mailbox (its duty candidates), whether the mailbox
// is inside its reply hours, how a rule matches a sender, and the ordered choice between a named
// agent, the thread's owner, the rules and the fallback. It writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "codec/record.h"
#include "layout/data_folders.h"
#include "mail_duty/routing.h"

namespace quillmere::mail_duty {

struct DutyCandidate {
  std::string agentname;
  std::string level;                   // "report", "draft", "trusted" or "full"
  std::optional<std::string> mandate;  // none when the mandate text is empty
  bool operator==(const DutyCandidate&) const = default;
};

// Nobody is chosen: the user decides.
struct Escalate {
  bool operator==(const Escalate&) const = default;
};
// Nobody is chosen by the rules: the candidates are offered.
struct AutoPick {
  bool operator==(const AutoPick&) const = default;
};
using RouteResult = std::variant<std::string, Escalate, AutoPick>;

// The agents of `sharing` (those the mailbox is shared with, in sharing order) whose remote
// instructions hold a duty level above off for the mailbox.
std::vector<DutyCandidate> duty_candidates(const layout::DataDir& data, std::string_view mailbox,
                                           const std::vector<std::string>& sharing);

// `sender_class`: "user_own", "trusted" and "known" are known contacts; anything else is unknown.
bool sender_matches(const RouteRule& rule, std::string_view sender, const std::optional<std::string>& sender_class);

RouteResult route_mail(std::string_view sender, const std::optional<std::string>& sender_class,
                       const std::optional<std::string>& named_agent, const std::optional<std::string>& thread_owner,
                       const DutyRouting& routing, const std::vector<std::string>& candidate_ids);

std::uint32_t local_minutes_of_day();
bool reply_hours_open(const ReplyHours& hours, std::uint32_t now_minutes);

}  // namespace quillmere::mail_duty

namespace quillmere::codec {
template <>
struct RecordTraits<mail_duty::DutyCandidate> {
  using R = mail_duty::DutyCandidate;
  static constexpr std::string_view name = "DutyCandidate";
  static constexpr auto fields = std::tuple{field("agentname", &R::agentname), field("level", &R::level),
                                            field("mandate", &R::mandate).optional().omit_when_absent()};
};
}  // namespace quillmere::codec
