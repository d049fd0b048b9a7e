/*
 * Checks ChatMessage through its text, pretty, array and JSON value forms, and checks the
 * timestamp helper now_ts. Most cases go through round_trip, which folds success and failure into
 * one string, so a table needs only one expected text per input. Text output follows the record's
 * own key order, while the value form sorts its keys, and that changes which error is found first.
 * Errors from text carry a line and column; errors from a value don't.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ivra_chat/chat_message.h"

namespace quillmere::ivra_chat {
namespace {

// Reads `text` and writes it back as compact text, or gives the read error.
std::string round_trip(const std::string& text) {
  auto m = codec::decode_text<ChatMessage>(text);
  return m ? codec::write_compact(*m) : "error: " + m.error();
}

// The array form with all 21 values, without its closing bracket: the flags false, the rest null.
std::string full_array() {
  // The three required strings fill positions 0 to 2 and the loop adds 18 more values, for 21 in
  // total. Positions 9 and 10 are compacted and error, which accept only a boolean, so a null
  // there would make the whole array fail.
  std::string text = R"(["u","c","1")";
  for (int i = 3; i < 21; ++i) text += (i == 9 || i == 10) ? ",false" : ",null";
  return text;
}

// Sets every one of the 21 keys, in the order the writer uses, because the text is compared with
// its own output. Objects inside free-form values must have their keys sorted here, or the
// comparison fails. A new field of ChatMessage belongs here at its written position, and in the
// sorted key list further down.
constexpr const char* kFull =
    R"({"role":"assistant","content":"Done.\nSee \"x\" \\ é😀","ts":"1767139200","id":"m-1",)"
    R"("usage":{"prompt_tokens":120,"completion_tokens":45,"reasoning_tokens":7},"turn_id":"t-1","run_id":"r-1",)"
    R"("generated_files":[{"name":"a.txt","size":3},null],)"
    R"("attachments":[{"filename":"a.ogg","file_type":"other","mime_type":"audio/ogg","size":12,"path":"/s/attachments/a.ogg"}],)"
    R"("compacted":true,"error":true,)"
    R"("transcript":[{"role":"assistant","content":null,"tool_calls":[{"id":"c1","name":"ls","arguments":{"path":"."}}]},)"
    R"({"role":"tool","tool_call_id":"c1","name":"ls","content":"a.txt","error":false}],)"
    R"("mail_instruction":{"from":"x@y"},"task_run":{"id":7},"ask_user":false,"workflow_proposal":0,)"
    R"("ssh_setup":"","forge_release":[],"git_identity":{"a":{"b":[1.5,-2]}},"proposal":{"state":"open"},)"
    R"("sources":[{"url":"https://e.org"}]})";

TEST(ChatMessage, FullMessageRoundTripsByteForByte) {
  // Equality of bytes also fixes some finer points: é and the emoji are written unescaped, a null
  // inside generated_files stays, and a transcript entry keeps "content":null and "error":false
  // although the message itself drops null optionals and false flags.
  EXPECT_EQ(round_trip(kFull), kFull);
  auto m = codec::decode_text<ChatMessage>(kFull);
  ASSERT_TRUE(m.has_value());
  // The detour through the value form reorders the keys, so this shows that decoding doesn't
  // depend on key order.
  EXPECT_EQ(codec::decode<ChatMessage>(codec::to_value(*m)), *m);
  EXPECT_EQ(codec::decode_text<ChatMessage>(codec::write_pretty(*m)), *m);
}

TEST(ChatMessage, RoundTrips) {
  struct Case {
    std::string text;
    std::string written;
  };
  // In the last case the nested usage is itself in array form: [1,2] fills prompt_tokens and
  // completion_tokens, and the third count stays absent and isn't written. The true at position 9
  // sets compacted, and the later positions take their defaults.
  const Case cases[] = {
      // The smallest message is written back as exactly its three keys.
      {R"({"ts":"1","content":"hi","role":"user"})", R"({"role":"user","content":"hi","ts":"1"})"},
      // False flags and null optionals are left out; empty lists stay.
      {R"({"role":"user","content":"c","ts":"1","compacted":false,"error":false,"id":null,"usage":null,"ask_user":null})",
       R"({"role":"user","content":"c","ts":"1"})"},
      {R"({"role":"u","content":"c","ts":"1","transcript":[],"attachments":[],"generated_files":[]})",
       R"({"role":"u","content":"c","ts":"1","generated_files":[],"attachments":[],"transcript":[]})"},
      {R"({"role":"u","content":"c","ts":"1","transcript":null,"attachments":null,"generated_files":null})",
       R"({"role":"u","content":"c","ts":"1"})"},
      // compacted sits after attachments and before error and transcript.
      {R"({"transcript":[],"error":true,"compacted":true,"attachments":[],"role":"u","content":"c","ts":"1"})",
       R"({"role":"u","content":"c","ts":"1","attachments":[],"compacted":true,"error":true,"transcript":[]})"},
      // Card states keep false, 0 and empty text as values; unknown keys are gone.
      {R"({"role":"u","content":"c","ts":"1","ask_user":false,"proposal":0,"sources":"","extra":{"deep":[1,{"x":2}]}})",
       R"({"role":"u","content":"c","ts":"1","ask_user":false,"proposal":0,"sources":""})"},
      // Any-value trees are written with sorted keys.
      {R"({"role":"u","content":"c","ts":"1","task_run":{"z":1,"a":2.0}})",
       R"({"role":"u","content":"c","ts":"1","task_run":{"a":2.0,"z":1}})"},
      // The array form: three values read like the matching object.
      {R"(["user","hi","1"])", R"({"role":"user","content":"hi","ts":"1"})"},
      {R"(["user","hi","1","id-1",[1,2],null,null,null,null,true])",
       R"({"role":"user","content":"hi","ts":"1","id":"id-1","usage":{"prompt_tokens":1,"completion_tokens":2},"compacted":true})"},
  };
  for (const Case& c : cases) EXPECT_EQ(round_trip(c.text), c.written) << c.text;
}

// The column tells where reading stopped. A wrong scalar is reported at its last character, such
// as column 44 for the final digit of the number in ts, but a wrong map at its opening brace,
// column 26. A missing field is reported at the closing brace of the record that lacks it, and the
// first one in record order is named: with only role given, that is content, not ts.
TEST(ChatMessage, RefusesWithTheRecordErrors) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"role":"user","role":"user","content":"c","ts":"1"})", "duplicate field `role` at line 1 column 21"},
      {R"({"role":"user"})", "missing field `content` at line 1 column 15"},
      {R"({"role":"user","content":"c"})", "missing field `ts` at line 1 column 29"},
      {R"({"role":"user","content":"c","ts":1767139200})",
       "invalid type: integer `1767139200`, expected a string at line 1 column 44"},
      {R"({"role":"user","content":{},"ts":"1"})", "invalid type: map, expected a string at line 1 column 26"},
      {R"({"role":null,"content":"c","ts":"1"})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"role":"u","content":"c","ts":"1","compacted":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 53"},
      {R"({"role":"u","content":"c","ts":"1","error":null})", "invalid type: null, expected a boolean at line 1 column 47"},
      {R"({"role":"u","content":"c","ts":"1","attachments":{}})", "invalid type: map, expected a sequence at line 1 column 50"},
      {R"({"role":"u","content":"c","ts":"1","usage":{"prompt_tokens":1}})",
       "missing field `completion_tokens` at line 1 column 62"},
      {R"({"role":"u","content":"c","ts":"1","transcript":[{"role":"user"}]})",
       "unknown variant `user`, expected `assistant` or `tool` at line 1 column 63"},
      {R"(["user","hi"])", "invalid length 2, expected struct ChatMessage with 21 elements at line 1 column 13"},
      {R"("hello")", "invalid type: string \"hello\", expected struct ChatMessage at line 1 column 7"},
      {R"({"role":"u","content":"c","ts":"1"} {})", "trailing characters at line 1 column 37"},
      {R"({"role":"u","content":"c\x","ts":"1"})", "invalid escape at line 1 column 26"},
      {"{\"role\":\"u\",\"content\":\"\xff\",\"ts\":\"1\"}", "invalid UTF-8 in string at line 1 column 24"},
  };
  for (const Case& c : cases) EXPECT_EQ(round_trip(c.text), "error: " + c.error) << c.text;
  // More than 21 elements in the array form.
  EXPECT_EQ(round_trip(full_array() + "]"), R"({"role":"u","content":"c","ts":"1"})");
  // The 21 values without a closing bracket take 12 + 16*5 + 2*6 = 104 characters, so the extra
  // comma is column 105 and the refused value starts at 106. Changing full_array or the number of
  // fields moves this column.
  EXPECT_EQ(round_trip(full_array() + ",null]"), "error: trailing characters at line 1 column 106");
}

TEST(ChatMessage, ValueFormHoldsTheKeysSortedByBytes) {
  auto m = codec::decode_text<ChatMessage>(kFull);
  ASSERT_TRUE(m.has_value());
  const codec::Value v = codec::to_value(*m);
  // Joining the keys into one string checks their order and their completeness in a single
  // comparison.
  std::string keys;
  for (const auto& [k, _] : v.as_object()) keys += k + " ";
  EXPECT_EQ(keys,
            "ask_user attachments compacted content error forge_release generated_files git_identity id "
            "mail_instruction proposal role run_id sources ssh_setup task_run transcript ts turn_id usage "
            "workflow_proposal ");
  // Nested records in the Value form are sorted too.
  EXPECT_EQ(codec::write_compact(*v.find("usage")), R"({"completion_tokens":45,"prompt_tokens":120,"reasoning_tokens":7})");
}

// The same bad message gives two different errors. Text is read in the order written, so ts fails
// first, at column 7. The parsed value hands over its keys sorted, so content comes before ts and
// its null is reported.
TEST(ChatMessage, ReadFromAValueKeysComeSortedSoTheFirstBadKeyByBytesFails) {
  auto v = codec::parse(R"({"ts":5,"content":null,"role":"u"})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(codec::decode<ChatMessage>(*v).error(), "invalid type: null, expected a string");
  EXPECT_EQ(codec::decode_text<ChatMessage>(R"({"ts":5,"content":null,"role":"u"})").error(),
            "invalid type: integer `5`, expected a string at line 1 column 7");
  EXPECT_EQ(codec::decode<ChatMessage>(codec::Value(true)).error(), "invalid type: boolean `true`, expected struct ChatMessage");
  // A parsed array knows its full length, so the error can say 22, where the text reader only
  // reports trailing characters at the first surplus element.
  EXPECT_EQ(codec::decode<ChatMessage>(*codec::parse(full_array() + ",null]")).error(),
            "invalid length 22, expected fewer elements in array");
}

}  // namespace
}  // namespace quillmere::ivra_chat

namespace quillmere::ivra_chat {
namespace {

TEST(ChatMessage, NowTsIsDecimalUnixSeconds) {
  // Taken before the call and cut to whole seconds, so it can serve as the lower bound for the
  // timestamp.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string ts = now_ts();
  // Stops here on an empty string, because std::stoll throws when it finds no digits.
  ASSERT_FALSE(ts.empty());
  EXPECT_EQ(ts.find_first_not_of("0123456789"), std::string::npos) << ts;
  EXPECT_GE(std::stoll(ts), before);
  // The five seconds leave room for a slow test run between the two clock reads.
  EXPECT_LE(std::stoll(ts), before + 5);
}

}  // namespace
}  // namespace quillmere::ivra_chat
