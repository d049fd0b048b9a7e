// The trace of every duty decision: one line in <data>/thunderbird/DUTY_LOG.jsonl (compact JSON,
// appended, oldest first, never trimmed) and one `duty-event` to every window, both carrying the
// same DutyEvent. The log is read from its end, so the newest entries of a long log come back
// without reading the rest of it. A duty session's verdict on its mail is read back from the
// session's action log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "base/result.h"
#include "codec/record.h"
#include "layout/data_folders.h"

namespace quillmere::mail_duty {

struct DutyEvent {
  std::string kind;  // "routed" or "escalated"
  std::string mailbox;
  std::string from;
  std::string subject;
  std::optional<std::uint64_t> message_id;
  std::optional<std::string> agent;
  std::string outcome;
  bool notify = false;  // the mailbox's chat escalation at decision time; false outside reply hours
  std::optional<std::string> thread_root;
  std::uint64_t ts = 0;  // seconds since the epoch
  bool operator==(const DutyEvent&) const = default;
};

struct DutySessionOutcome {
  std::string verdict;
  std::optional<std::string> statement;
  bool operator==(const DutySessionOutcome&) const = default;
};

std::filesystem::path duty_log_path(const layout::DataDir& data);

// Appends the event as one line (line and newline in one append, so concurrent decisions never
// interleave). Never fails its caller: a failure is logged.
void duty_log_line(const layout::DataDir& data, const DutyEvent& event);
// `duty-event` to every window; a failure is logged.
void emit_duty_event(const app::AppHandlePtr& app, const DutyEvent& event);

// The newest entries, newest first: at most `limit` (default 50, clamped to 1..200), only those of
// `account` when given. Lines that do not parse are skipped and do not count. An empty list when
// there is no log; "cannot read {}: {}" or "duty log is not UTF-8: {}" otherwise.
Result<std::vector<nlohmann::ordered_json>> read_duty_log(const layout::DataDir& data,
                                                          const std::optional<std::string>& account,
                                                          std::optional<std::uint64_t> limit);

// The last duty outcome recorded in the session's action log, or none.
std::optional<DutySessionOutcome> read_session_duty_outcome(const std::filesystem::path& session);
// The agent reference is checked first (its text is the error); the session is the one the id
// resolves to, or the agent's folder for it; an id that is no plain path component is refused.
Result<std::optional<DutySessionOutcome>> read_duty_outcome(const layout::DataDir& data, const std::string& session_id,
                                                            const std::string& agent);

}  // namespace quillmere::mail_duty

namespace quillmere::codec {

template <>
struct RecordTraits<mail_duty::DutyEvent> {
  using R = mail_duty::DutyEvent;
  static constexpr std::string_view name = "DutyEvent";
  static constexpr auto fields = std::tuple{
      field("kind", &R::kind),
      field("mailbox", &R::mailbox),
      field("from", &R::from),
      field("subject", &R::subject),
      field("message_id", &R::message_id).optional().omit_when_absent(),
      field("agent", &R::agent).optional().omit_when_absent(),
      field("outcome", &R::outcome),
      field("notify", &R::notify),
      field("thread_root", &R::thread_root).optional().omit_when_absent(),
      field("ts", &R::ts),
  };
};

template <>
struct RecordTraits<mail_duty::DutySessionOutcome> {
  using R = mail_duty::DutySessionOutcome;
  static constexpr std::string_view name = "DutySessionOutcome";
  static constexpr auto fields =
      std::tuple{field("verdict", &R::verdict), field("statement", &R::statement).optional().omit_when_absent()};
};

}  // namespace quillmere::codec
