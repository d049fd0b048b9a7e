/*
 * Exercises the duty log, a file of one JSON object per line, and the commands that read duty
 * results back. Entries go in through duty_log_line, or as raw text where a test needs a line of
 * another shape, and come out newest first through get_duty_log. gtest builds a new fixture for
 * each test, so each starts without a log. read_duty_outcome takes another path: it reads the
 * action log of one chat session, so its test appends events there instead.
 */
#include "mail_duty/duty_log.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/headless_app_handle.h"
#include "chat_store/action_log.h"
#include "chat_store/session_paths.h"
#include "mail_duty/commands.h"
#include "support/command_driver.h"
#include "support/temp_dir.h"

namespace quillmere::mail_duty {
namespace {

using testing::TempDataDir;

// The fixed ts keeps the stored bytes predictable, so a test can compare whole lines.
DutyEvent event(std::string mailbox, std::string subject) {
  return DutyEvent{.kind = "routed", .mailbox = std::move(mailbox), .from = "a@x.org", .subject = std::move(subject),
                   .outcome = "drafted", .ts = 1};
}

class DutyLog : public ::testing::Test, public testing::CommandDriver {
 protected:
  DutyLog() {
    app::ModuleRegistration scope(table_, "mail_duty", {39});
    register_commands(table_);
  }
  // Subjects count up from 0, so the newest entry of log_n(250) is "249". subject_bytes pads each
  // one with 's' to make long lines.
  void log_n(int n, const std::string& mailbox = "m", std::size_t subject_bytes = 0) {
    for (int i = 0; i < n; ++i) duty_log_line(dir_.located(), event(mailbox, std::to_string(i) + std::string(subject_bytes, 's')));
  }
  // Writes the old content back with the text behind it; the text must bring its own newline, or
  // the next entry would join its line.
  void append_raw(const std::string& text) {
    const std::string old = std::filesystem::exists(duty_log_path(dir_.located()))
                                ? testing::read_file(duty_log_path(dir_.located()))
                                : std::string();
    testing::write_file(duty_log_path(dir_.located()), old + text);
  }
  // The subjects the command lists, newest first.
  std::vector<std::string> subjects(const Json& args = Json::object()) {
    std::vector<std::string> out;
    // A missing subject shows as "?". The cut to four characters turns a padded subject into
    // "1sss" and "nobox" into "nobo".
    for (const Json& e : ok("get_duty_log", args)) out.push_back(e.value("subject", std::string("?")).substr(0, 4));
    return out;
  }
  TempDataDir dir_;
};

TEST_F(DutyLog, NoLogIsAnEmptyList) { EXPECT_EQ(ok("get_duty_log"), Json::array()); }

// Absent optionals leave no key at all, while an empty subject and a false notify are still
// written.
TEST_F(DutyLog, AnEntryIsTheEventAsStoredLeavingOutWhatIsAbsent) {
  DutyEvent full = event("m", "hi");
  full.message_id = 7;
  full.agent = "ann";
  full.thread_root = "<r@x>";
  full.notify = true;
  duty_log_line(dir_.located(), event("m", ""));
  duty_log_line(dir_.located(), full);
  // Compared as text rather than as JSON, because that also pins the order of the keys.
  EXPECT_EQ(testing::read_file(duty_log_path(dir_.located())),
            R"({"kind":"routed","mailbox":"m","from":"a@x.org","subject":"","outcome":"drafted","notify":false,"ts":1})"
            "\n"
            R"({"kind":"routed","mailbox":"m","from":"a@x.org","subject":"hi","message_id":7,"agent":"ann","outcome":"drafted","notify":true,"thread_root":"<r@x>","ts":1})"
            "\n");
  emit_duty_event(handle_, full);
  ASSERT_EQ(events(), std::vector<std::string>{"duty-event"});
  const Json payload = handle_->records()[0].payload;
  // The emitted payload must equal the newest stored entry, so a listener and a reader of the log
  // see the same shape.
  EXPECT_EQ(payload, ok("get_duty_log")[0]);
  EXPECT_EQ(payload["message_id"], 7);
}

TEST_F(DutyLog, TheLimitDefaultsTo50AndIsClampedTo1Through200) {
  log_n(250);
  const struct {
    Json args;
    std::size_t count;
    std::string newest;
  } cases[] = {
      {Json::object(), 50, "249"}, {{{"limit", 0}}, 1, "249"}, {{{"limit", 500}}, 200, "249"}, {{{"limit", 3}}, 3, "249"},
  };
  // The oldest entry returned is 250 minus the count: limit 3 ends at "247", and limit 500, cut to
  // 200, ends at "50".
  for (const auto& c : cases) {
    std::vector<std::string> got = subjects(c.args);
    ASSERT_EQ(got.size(), c.count) << c.args.dump();
    EXPECT_EQ(got.front(), c.newest);
    EXPECT_EQ(got.back(), std::to_string(250 - c.count)) << c.args.dump();
  }
}

// Lines longer than one read of the log's end, so entries straddle the reads.
TEST_F(DutyLog, DamagedLinesAndOtherMailboxesDoNotCountAcrossReadsFromTheEnd) {
  log_n(3, "m", 40000);
  // A broken line, an empty line, an array and an object without a mailbox: the first three are no
  // entries, the last is one that matches no mailbox filter.
  append_raw("{not json\n\n[1,2]\n" R"({"kind":"routed","subject":"nobox"})" "\n");
  log_n(2, "other", 40000);
  append_raw(R"({"mailbox": 5, "subject": "num"})" "\n");
  log_n(2, "m", 70000);
  // Going back from the end: the two newest entries of m, then "num", "other" and the damaged
  // lines passed over without using up the limit, then 2 and 1 of the first batch.
  EXPECT_EQ(subjects({{"accountId", "m"}, {"limit", 4}}), (std::vector<std::string>{"1sss", "0sss", "2sss", "1sss"}));
  // Without a filter, the entries with a numeric or missing mailbox are listed too.
  EXPECT_EQ(subjects({{"limit", 6}}), (std::vector<std::string>{"1sss", "0sss", "num", "1sss", "0sss", "nobo"}));
  EXPECT_EQ(subjects({{"accountId", "m"}}).size(), 5u);
}

// Unlike a line that is not JSON, a bad byte fails the whole read, even with a good entry before
// it.
TEST_F(DutyLog, BytesThatAreNotUtf8AreAnError) {
  log_n(1);
  append_raw("{\"subject\": \"\xff\"}\n");
  EXPECT_EQ(error("get_duty_log").rfind("duty log is not UTF-8: ", 0), 0u);
}

TEST_F(DutyLog, TheSessionsLastDutyOutcomeIsRead) {
  const std::filesystem::path session = chat_store::session_dir(dir_.located(), "ann", "chat-1");
  std::filesystem::create_directories(session);
  // A session directory without any events yields null, not an error.
  EXPECT_EQ(ok("read_duty_outcome", {{"sessionId", "chat-1"}, {"agentname", "ann"}}), nullptr);
  // The last duty outcome wins, and the event of another kind between the two is passed over. The
  // second has no text, and that of the first must not be carried over to it.
  chat_store::append_action_log_events(
      session, {chat_store::DutyOutcome{"replied", "sent the answer", 1},
                chat_store::FileChangeResolved{"k", false}, chat_store::DutyOutcome{"escalated", std::nullopt, 2}});
  EXPECT_EQ(ok("read_duty_outcome", {{"sessionId", "chat-1"}, {"agentname", "ann"}}), (Json{{"verdict", "escalated"}}));
  EXPECT_EQ(read_session_duty_outcome(session), (DutySessionOutcome{"escalated", std::nullopt}));
  EXPECT_EQ(ok("read_duty_outcome", {{"sessionId", "chat-2"}, {"agentname", "ann"}}), nullptr);
}

TEST_F(DutyLog, AnOutcomeIsReadOnlyForAValidAgentAndAPlainSessionId) {
  // The agent name's message is not spelled out here, just that there is one.
  EXPECT_FALSE(error("read_duty_outcome", {{"sessionId", "chat-1"}, {"agentname", "../ann"}}).empty());
  EXPECT_EQ(error("read_duty_outcome", {{"sessionId", "../../x"}, {"agentname", "ann"}}),
            "session_id must be a single plain path component.");
}

}  // namespace
}  // namespace quillmere::mail_duty
