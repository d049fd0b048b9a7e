/*
 * Takes one mail from its facts to a recorded decision. The mailbox's routing is loaded first;
 * outside reply hours the mail is logged and the work ends there. Otherwise the sharing agents
 * become candidates, the thread's owner is looked up, and the rule code chooses an agent, an
 * escalation or an automatic pick. The result goes to the log and the windows before any
 * escalation mail is sent, so a failing bridge cannot lose the record. The installed mail ports
 * are the shared state, guarded by one mutex.
 */
#include "mail_duty/dispatch.h"

#include <chrono>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "app/event_catalog.h"
#include "app/log.h"
#include "mail_duty/duty_log.h"
#include "mail_duty/routing.h"
#include "mail_duty/thread_claims.h"
#include "utils/text.h"

namespace quillmere::mail_duty {

namespace {

constexpr std::string_view kLogTarget = "quillmere_engine::mail_duty";

// Tells the windows the header id of an escalation mail that was sent; it is emitted only when the
// bridge's answer holds a non-empty id.
struct EscalationSent {
  static constexpr std::string_view kName = "duty-escalation-sent";
  std::string header_message_id;
  nlohmann::json payload() const { return {{"header_message_id", header_message_id}}; }
};

// The mutex and the ports are function-local statics, built on first use, so set_mail_ports does
// not depend on the initialization order of other files' globals.
std::mutex& ports_lock() {
  static std::mutex lock;
  return lock;
}
MailPorts& installed_ports() {
  static MailPorts ports;
  return ports;
}

std::uint64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A system clock set before 1970 gives a negative count, which would wrap to a huge unsigned
  // number; it becomes 0 instead.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

void record(const layout::DataDir& data, const app::AppHandlePtr& app, const DutyEvent& event) {
  // The append is tried before the event goes out, so a window that reacts by reading the log can
  // already find the line. Neither call reports failure to this function.
  duty_log_line(data, event);
  emit_duty_event(app, event);
}

void send_escalation(const app::AppHandlePtr& app, const MailPorts& ports, const std::string& address,
                     const DutyMailFacts& facts, std::uint64_t ts) {
  // The add-on sends from the mailbox's own identity, and sends one key once: a frame that reaches
  // it twice sends one mail.
  const nlohmann::json params = {
      {"account_id", facts.account_id},
      {"expected_account_id", facts.account_id},
      {"compose", escalation_compose(address, facts)},
      {"send_key", fmt::format("duty-escalation:{}:{}:{}", facts.account_id, facts.message_id.value_or(0), ts)}};
  // An uninstalled bridge_command is an empty std::function, and calling one throws
  // std::bad_function_call; the test turns that case into an ordinary failure that is logged
  // below.
  Result<nlohmann::json> sent = ports.bridge_command ? ports.bridge_command("send_direct", params)
                                                     : fail(std::string("the mail bridge is not available"));
  if (!sent) {
    app::log_warn(kLogTarget, "[497-F] escalation mail to {} failed (the chat channel carries it): {}", address,
                  sent.error());
    return;
  }
  // The answer's shape is checked step by step. If it is no object, or the id is missing or not a
  // string, header stays empty: the mail still counts as sent, but no event follows.
  std::string header;
  if (sent->is_object())
    if (auto id = sent->find("header_message_id"); id != sent->end() && id->is_string()) header = id->get<std::string>();
  app::log_info(kLogTarget, "[497-F] escalation mail sent to {} (header {})", address, header);
  if (header.empty()) return;
  // The mail is already out at this point, so an exception from the emit is logged and must not
  // make the routing look failed.
  try {
    app::emit_event(app, EscalationSent{header});
  } catch (const std::exception& e) {
    app::log_warn(kLogTarget, "[497-F] escalation-sent emit failed: {}", e.what());
  }
}

}  // namespace

void set_mail_ports(MailPorts ports) {
  std::lock_guard guard(ports_lock());
  installed_ports() = std::move(ports);
}

MailPorts mail_ports() {
  // The lock covers only the copy. The caller then works with its own ports, so a slow bridge call
  // does not hold the mutex and a later set_mail_ports does not change them midway.
  std::lock_guard guard(ports_lock());
  return installed_ports();
}

nlohmann::json escalation_compose(const std::string& address, const DutyMailFacts& facts) {
  // The fallback covers an absent subject only; a subject that is present but empty is used as it
  // is.
  const std::string subject = facts.subject.value_or("(no subject)");
  // The add-on takes a plain-text body only from `plainTextBody` (the client's compose key): under
  // any other key the mail would go out empty.
  return {{"to", nlohmann::json::array({address})},
          {"subject", fmt::format("[Quillmere] Duty escalation \xE2\x80\x94 {}", subject)},
          {"plainTextBody",
           fmt::format("Quillmere duty escalation.\n\nA mail on mailbox {} needs your decision.\nFrom: {}\nSubject: "
                       "{}\n\nNo agent was routed to it (the duty routing's escalation fallback). Open Quillmere to "
                       "handle it \xE2\x80\x94 the duty log (Thunderbird plugin \xE2\x86\x92 Duty) carries the full "
                       "timeline.",
                       facts.account_id, facts.from, subject)}};
}

DutyRoutingDecision route_duty_mail(const layout::DataDir& data, const app::AppHandlePtr& app,
                                    const DutyMailFacts& facts, std::uint32_t now_minutes, const MailPorts& ports) {
  const DutyRoutingConfig config = load_routing(data);
  const auto stored = config.mailboxes.find(facts.account_id);
  // A mailbox with no stored routing gets the defaults of DutyRouting, so it passes through the
  // same steps as a configured one.
  const DutyRouting routing = stored == config.mailboxes.end() ? DutyRouting{} : stored->second;
  DutyEvent event{.kind = "routed",
                  .mailbox = facts.account_id,
                  .from = facts.from,
                  .subject = facts.subject.value_or(""),
                  .message_id = facts.message_id,
                  .thread_root = facts.thread_root,
                  .ts = now_seconds()};

  // This check comes before candidates, owner and rules, so even a named agent is not chosen
  // outside the hours. The early return also skips the escalation mail.
  if (!reply_hours_open(routing.hours, now_minutes)) {
    event.outcome = "outside_duty_hours";
    event.notify = false;
    record(data, app, event);
    app::log_info(kLogTarget,
                  "[497-H] {} is outside its reply hours \xE2\x80\x94 the mail from {} stays unhandled (the log carries it)",
                  facts.account_id, facts.from);
    return DutyRoutingDecision{.action = "escalate", .outcome = "outside_duty_hours"};
  }

  // An uninstalled sharing port counts as a mailbox shared with nobody, which leaves no candidates
  // and therefore no agent to choose.
  const std::vector<std::string> sharing = ports.sharing ? ports.sharing(data, facts.account_id) : std::vector<std::string>{};
  const std::vector<DutyCandidate> candidates = duty_candidates(data, facts.account_id, sharing);
  std::vector<std::string> ids;
  for (const DutyCandidate& c : candidates) ids.push_back(c.agentname);
  std::optional<std::string> sender_class;
  // These are the three classes sender_matches accepts as known. Any other text is dropped and
  // treated like a missing class.
  if (facts.from_class && (*facts.from_class == "user_own" || *facts.from_class == "trusted" || *facts.from_class == "known"))
    sender_class = facts.from_class;
  std::vector<std::string> thread_ids;
  // The thread root goes first, followed by the other ids in the order the mail facts give them.
  if (facts.thread_root) thread_ids.push_back(*facts.thread_root);
  thread_ids.insert(thread_ids.end(), facts.thread_ids.begin(), facts.thread_ids.end());
  const std::optional<std::string> owner = thread_owner(data, thread_ids);
  const RouteResult result = route_mail(facts.from, sender_class, facts.named_agent, owner, routing, ids);

  DutyRoutingDecision decision;
  decision.thread_owner = owner;
  if (const auto* chosen = std::get_if<std::string>(&result)) {
    decision.action = "agent";
    decision.agent = *chosen;
    // The result holds only the agent's id, not the step that chose it, so the reason is worked
    // out by comparison. The order matters: an agent that is both named and the thread's owner is
    // reported as named.
    if (facts.named_agent && *facts.named_agent == *chosen) decision.outcome = "named";
    else if (owner && *owner == *chosen) decision.outcome = "thread_owner";
    else if (routing.fallback.mode == FallbackMode::kDesignated && routing.fallback.agent == *chosen)
      decision.outcome = "designated";
    else decision.outcome = "rule";
  } else if (std::holds_alternative<Escalate>(result)) {
    decision.action = "escalate";
    // The two outcomes let a reader of the log tell a mailbox with no agent on duty from one where
    // agents were available but none was chosen.
    decision.outcome = candidates.empty() ? "escalate_no_candidates" : "escalate";
  } else {
    decision.action = "auto_pick";
    decision.outcome = "auto_pick";
    decision.candidates = candidates;
  }

  event.kind = decision.action == "escalate" ? "escalated" : "routed";
  event.agent = decision.agent;
  event.outcome = decision.outcome;
  event.notify = routing.escalation.chat;
  // The time is taken again because the candidate and owner lookups ran since the event was built.
  // The same value goes into the escalation mail's send key: account a1, message 42 and time 1000
  // give duty-escalation:a1:42:1000.
  event.ts = now_seconds();
  record(data, app, event);

  if (decision.action == "escalate" && routing.escalation.mail && routing.escalation.mail_address)
    send_escalation(app, ports, std::string(utils::trim_whitespace(*routing.escalation.mail_address)), facts,
                    event.ts);
  return decision;
}

}  // namespace quillmere::mail_duty
