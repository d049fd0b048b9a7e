/*
 * Tests the action log from the JSON form of single events up to the stored file, which has a
 * header line followed by one sealed, base64-coded line for each event. Events are built from JSON
 * text, appended to a session's log and loaded back, with the raw file inspected or damaged in
 * between. Locking and unlocking the vault around these calls shows what still works without the
 * key. The common rule is that a rewrite may drop what it was told to drop, but not a line it
 * cannot read.
 */
#include "chat_store/action_log.h"

#include <gtest/gtest.h>

#include "codec/codec.h"
#include "crypto/base64.h"
#include "crypto/blob.h"
#include "store_fixture.h"

namespace quillmere::chat_store {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::write_file;

ActionLogEvent event(std::string_view json) {
  auto e = codec::decode_text<ActionLogEvent>(json);
  EXPECT_TRUE(e.has_value()) << json << ": " << (e ? "" : e.error());
  // A decoding failure is already recorded above, so an empty event lets the test run on without
  // dereferencing an error.
  return e ? *e : ActionLogEvent{};
}

std::string texts(const std::vector<ActionLogEvent>& events) {
  std::string out;
  // One event per line lets a whole log be compared as a single string.
  for (const auto& e : events) out += codec::write_compact(e) + "\n";
  return out;
}

class ActionLog : public testing::StoreTest {};

TEST(ActionLogEvent, ReadsBothFormsAndWritesKindFirst) {
  struct Case {
    std::string text;
    std::string expect;
  };
  // Fields may come in any order or as an array by position, and unknown ones are dropped. A
  // missing ts becomes 0 and a null statement is left out, but a null step is kept, since a
  // missing step is an error. The largest u64 must survive exactly, which a double could not
  // manage, and 4294967296 is one past the largest u32.
  const Case cases[] = {
      {R"({"step":{"type":"text","turnId":"t"},"turn_id":"t","kind":"step_appended","extra":1})",
       R"({"kind":"step_appended","turn_id":"t","step":{"turnId":"t","type":"text"}})"},
      {R"({"kind":"duty_outcome","verdict":"pass","statement":null})", R"({"kind":"duty_outcome","verdict":"pass","ts":0})"},
      {R"(["duty_outcome","none"])", R"({"kind":"duty_outcome","verdict":"none","ts":0})"},
      {R"({"kind":"duty_outcome","verdict":"v","ts":18446744073709551615})",
       R"({"kind":"duty_outcome","verdict":"v","ts":18446744073709551615})"},
      {R"({"kind":"thinking_chip_markers","turn_id":"t","markers":[["c",3],{"offset":4,"call_id":"d"}]})",
       R"({"kind":"thinking_chip_markers","turn_id":"t","markers":[{"call_id":"c","offset":3},{"call_id":"d","offset":4}]})"},
      {R"({"kind":"step_appended","turn_id":"t","step":null})", R"({"kind":"step_appended","turn_id":"t","step":null})"},
      {R"({"kind":"step_appended","turn_id":"t"})", "error: missing field `step`"},
      {R"({"kind":"thinking_chip_markers","turn_id":"t","markers":[["c",4294967296]]})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"duty_outcome","verdict":"v","ts":1.5})", "error: invalid type: floating point `1.5`, expected u64"},
      {R"({"kind":"Step_appended"})",
       "error: unknown variant `Step_appended`, expected one of `step_appended`, `call_updated`, `file_change_added`, "
       "`file_change_resolved`, `approval_resolved`, `permission_rule_added`, `thinking_chip_markers`, `duty_outcome`"},
      {R"(["file_change_resolved","k"])",
       "error: invalid length 1, expected struct variant ActionLogEvent::FileChangeResolved with 2 elements"},
      {"3", "error: invalid type: integer `3`, expected internally tagged enum ActionLogEvent"},
  };
  for (const Case& c : cases) {
    auto e = codec::decode_text<ActionLogEvent>(c.text);
    const std::string got = e ? codec::write_compact(*e) : "error: " + e.error();
    // Only an error may carry extra text, and that must be the position starting with " at line".
    // A decoded event must match in full.
    EXPECT_TRUE(got == c.expect || (!e && got.starts_with(c.expect + " at line"))) << c.text << "\n" << got;
  }
}

TEST_F(ActionLog, LinesAreSealedOneByOneAndReadBack) {
  const std::vector<ActionLogEvent> events = {
      event(R"({"kind":"step_appended","turn_id":"t1","step":{"type":"tool_calls","calls":[{"id":"c1","name":"ls"}]}})"),
      event(R"({"kind":"call_updated","call_id":"c1","patch":{"status":"done","result":"line\nbreak"}})"),
  };
  append_action_log_events(session_, events);
  // A second append must add to the file without writing another header; a repeated header would
  // fail the base64 check below.
  append_action_log_events(session_, {event(R"({"kind":"duty_outcome","verdict":"pass","ts":5})")});
  const std::string bytes = read_file(action_log_path(session_));
  ASSERT_TRUE(bytes.starts_with("QUILLMERE_ACTION_LOG_V2\n"));
  int lines = 0;
  // Starts behind the header and steps from line feed to line feed, which relies on the last line
  // ending with one.
  for (std::size_t p = bytes.find('\n') + 1; p < bytes.size(); p = bytes.find('\n', p) + 1) {
    const std::string line = bytes.substr(p, bytes.find('\n', p) - p);
    auto blob = crypto::base64_decode(line);
    ASSERT_TRUE(blob && crypto::looks_sealed(*blob)) << line;
    ++lines;
  }
  // Two events from the first append and one from the second: events passed together are still
  // sealed separately.
  EXPECT_EQ(lines, 3);
  auto back = load_action_log(session_);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0], events[0]);
  EXPECT_EQ(back[1], events[1]);
}

TEST_F(ActionLog, ATornLastLineIsCutAndTheCacheIsPurgedOnLock) {
  append_action_log_events(session_, {event(R"({"kind":"file_change_resolved","key":"a","reverted_on_disk":true})")});
  // A tail without a line feed stands for a write that was interrupted. If the next append simply
  // continued there, its line would be glued to the tail and event "b" could not be read.
  write_file(action_log_path(session_), read_file(action_log_path(session_)) + "QUVOQ0l");
  append_action_log_events(session_, {event(R"({"kind":"file_change_resolved","key":"b","reverted_on_disk":false})")});
  auto back = load_action_log(session_);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(std::get<FileChangeResolved>(back[1]).key, "b");
  relock();
  EXPECT_TRUE(load_action_log(session_).empty());  // sealed lines do not read, and no cached copy answers
  unlock();
  // Locking hides the events but does not change the file, so both are back after unlocking.
  EXPECT_EQ(load_action_log(session_).size(), 2u);
}

TEST_F(ActionLog, AnAppendAfterALastLineWithoutLineFeedKeepsTheHeader) {
  // The first line is the header with nothing after it, or with the start of a line glued to it.
  for (const std::string stored : {"QUILLMERE_ACTION_LOG_V2", "QUILLMERE_ACTION_LOG_V2QUVOQ0l"}) {
    write_file(action_log_path(session_), stored);
    append_action_log_events(session_, {event(R"({"kind":"file_change_resolved","key":"a","reverted_on_disk":true})")});
    EXPECT_TRUE(read_file(action_log_path(session_)).starts_with("QUILLMERE_ACTION_LOG_V2\n")) << stored;
    auto back = load_action_log(session_);
    // The glued remainder is given up, and the one event is the one just appended.
    ASSERT_EQ(back.size(), 1u) << stored;
    EXPECT_EQ(std::get<FileChangeResolved>(back[0]).key, "a");
  }
}

TEST_F(ActionLog, TruncationDropsRemovedTurnsAndCarriesLinesItCannotRead) {
  // A call update names no turn, so its turn has to be found through the step that lists the call
  // id. Removing t2 therefore also takes the update of c2, while the update of "orphan" matches no
  // step and stays.
  append_action_log_events(session_, {
      event(R"({"kind":"step_appended","turn_id":"t1","step":{"calls":[{"id":"c1"}]}})"),
      event(R"({"kind":"step_appended","turn_id":"t2","step":{"calls":[{"id":"c2"}],"runId":"r2"}})"),
      event(R"({"kind":"call_updated","call_id":"c1","patch":{}})"),
      event(R"({"kind":"call_updated","call_id":"c2","patch":{}})"),
      event(R"({"kind":"call_updated","call_id":"orphan","patch":{}})"),
      event(R"({"kind":"thinking_chip_markers","turn_id":"t2","markers":[]})"),
      event(R"({"kind":"duty_outcome","verdict":"none"})"),
  });
  // A line sealed under another key: this vault cannot read it, so truncation must keep it.
  crypto::MasterKey other;
  // Built the same way as the log's own lines, so it differs from them in its key alone.
  const std::string foreign = crypto::base64_encode(crypto::encrypt_bytes(
      codec::write_compact(event(R"({"kind":"permission_rule_added","rule":1})")), other.view()));
  write_file(action_log_path(session_), read_file(action_log_path(session_)) + foreign + "\n");
  // While the vault is locked no sealed line reads: a truncation then keeps every one of them.
  relock();
  truncate_action_log(session_, {"t1"}, {});
  unlock();
  // The file now has eight sealed lines, of which seven read with this key. The t1 events are
  // among them, because the locked truncation could not tell which lines belonged to t1.
  EXPECT_EQ(load_action_log(session_).size(), 7u);
  truncate_action_log(session_, {"t2"}, {});
  EXPECT_EQ(texts(load_action_log(session_)),
            "{\"kind\":\"step_appended\",\"turn_id\":\"t1\",\"step\":{\"calls\":[{\"id\":\"c1\"}]}}\n"
            "{\"kind\":\"call_updated\",\"call_id\":\"c1\",\"patch\":{}}\n"
            "{\"kind\":\"call_updated\",\"call_id\":\"orphan\",\"patch\":{}}\n"
            "{\"kind\":\"duty_outcome\",\"verdict\":\"none\",\"ts\":0}\n");
  // The foreign line must be carried over byte for byte, since it cannot be opened and sealed
  // again.
  EXPECT_NE(read_file(action_log_path(session_)).find(foreign), std::string::npos);
}

TEST_F(ActionLog, TruncatingAnOlderPlainLogWhileLockedKeepsWhatStays) {
  // The older form has no header and stores each event as bare JSON.
  write_file(action_log_path(session_),
             "{\"kind\":\"step_appended\",\"turn_id\":\"t1\",\"step\":{}}\n"
             "{\"kind\":\"step_appended\",\"turn_id\":\"t2\",\"step\":{}}\n");
  // Nothing can be sealed now: the rewrite must still hold the event that stays.
  relock();
  // Plain lines can be read without the key, so t2 is recognised and removed even now, unlike the
  // sealed lines in the test above.
  truncate_action_log(session_, {"t2"}, {});
  unlock();
  EXPECT_EQ(texts(load_action_log(session_)), "{\"kind\":\"step_appended\",\"turn_id\":\"t1\",\"step\":{}}\n");
}

}  // namespace
}  // namespace quillmere::chat_store
