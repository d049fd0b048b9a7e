/*
 * Decides who answers a mail from values handed in, apart from loading each agent's remote
 * instructions and reading the clock. The caller first reduces the sharing agents to candidates,
 * then passes their ids to the routing choice, which returns an agent only if it is among them.
 * Times are compared as minutes since local midnight.
 */
#include "mail_duty/decision.h"

#include <algorithm>
#include <ctime>

#include "identity/unicode_case.h"
#include "mail_duty/remote_instructions.h"
#include "utils/text.h"

namespace quillmere::mail_duty {

std::vector<DutyCandidate> duty_candidates(const layout::DataDir& data, std::string_view mailbox,
                                           const std::vector<std::string>& sharing) {
  std::vector<DutyCandidate> out;
  for (const std::string& agent : sharing) {
    const RemoteInstructionsConfig config = load_remote_instructions(data, agent);
    const auto entry = config.mailboxes.find(std::string(mailbox));
    // An agent with no entry for this mailbox is treated like one whose level is off. The others
    // keep the order of sharing.
    if (entry == config.mailboxes.end() || entry->second.level == DutyLevel::kOff) continue;
    DutyCandidate c{agent, std::string(level_name(entry->second.level)), std::nullopt};
    if (!entry->second.mandate.empty()) c.mandate = entry->second.mandate;
    out.push_back(std::move(c));
  }
  return out;
}

bool sender_matches(const RouteRule& rule, std::string_view sender, const std::optional<std::string>& sender_class) {
  const std::string from = identity::unicode_lowercase(utils::trim_whitespace(sender));
  if (const auto* exact = std::get_if<ExactSender>(&rule.sender_match)) {
    const std::string want = identity::unicode_lowercase(utils::trim_whitespace(exact->address));
    // The empty check keeps a rule with a blank address from matching a mail with a blank sender.
    return !want.empty() && want == from;
  }
  if (const auto* domain = std::get_if<DomainSender>(&rule.sender_match)) {
    std::string_view d = utils::trim_whitespace(domain->domain);
    while (!d.empty() && d.front() == '@') d.remove_prefix(1);
    const std::string want = "@" + identity::unicode_lowercase(d);
    return want.size() > 1 && from.ends_with(want);
  }
  return sender_class && (*sender_class == "user_own" || *sender_class == "trusted" || *sender_class == "known");
}

RouteResult route_mail(std::string_view sender, const std::optional<std::string>& sender_class,
                       const std::optional<std::string>& named_agent, const std::optional<std::string>& thread_owner,
                       const DutyRouting& routing, const std::vector<std::string>& candidate_ids) {
  auto candidate = [&](std::string_view id) {
    return std::find(candidate_ids.begin(), candidate_ids.end(), id) != candidate_ids.end();
  };
  // The named agent comes before the thread's owner. One that is blank or no candidate is passed
  // over, not treated as an error.
  for (const std::optional<std::string>& given : {named_agent, thread_owner}) {
    if (!given) continue;
    const std::string_view id = utils::trim_whitespace(*given);
    if (!id.empty() && candidate(id)) return std::string(id);
  }
  // The first matching rule with a candidate agent wins; a matching rule whose agent is no
  // candidate does not stop later rules.
  for (const RouteRule& rule : routing.rules)
    if (sender_matches(rule, sender, sender_class) && candidate(rule.agent)) return rule.agent;
  switch (routing.fallback.mode) {
    case FallbackMode::kDesignated:
      if (routing.fallback.agent && candidate(*routing.fallback.agent)) return *routing.fallback.agent;
      return Escalate{};
    case FallbackMode::kEscalate: return Escalate{};
    case FallbackMode::kAutoPick: return AutoPick{};
  }
  return Escalate{};
}

std::uint32_t local_minutes_of_day() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return static_cast<std::uint32_t>(local.tm_hour * 60 + local.tm_min);
}

bool reply_hours_open(const ReplyHours& hours, std::uint32_t now) {
  if (!hours.enabled) return true;
  const std::optional<std::uint32_t> start = parse_hh_mm(hours.start), end = parse_hh_mm(hours.end);
  if (!start || !end || *start == *end) return true;
  // Both ends are included: 09:00 to 17:00 is 540 to 1020, so 1020 is open and 1021 closed.
  if (*start < *end) return *start <= now && now <= *end;
  // The span crosses midnight: with 22:00 to 06:00 (1320 and 360), 1380 is open and 720 closed.
  return now >= *start || now <= *end;
}

}  // namespace quillmere::mail_duty
