/*
 * Checks how chat session requests decode from JSON and how a page of messages is cut out of a
 * session. The request tables pair an input text with either the record written back or a text
 * starting with "error: ", so a row covers reading and writing together. Input may be an object or
 * a positional array, while the record is written as an object. The page tests work on plain
 * numbers: page_window turns offset, limit, tail and total into a start and end, and make_page
 * derives the older and newer flags from such a window.
 */
#include "ivra_chat/reading_requests.h"

#include <gtest/gtest.h>

#include "support/record_cases.h"

namespace quillmere::ivra_chat {
namespace {

// The two length errors differ in wording: too few elements name the struct and its size, too many
// say "expected fewer elements in array". Keys match exactly, so sessionId is skipped as unknown
// and the error is about the missing session_id.
TEST(SingleKeyReadingRequests, Cases) {
  testing::expect_value_cases<LoadChatSessionRequest>({
      {R"({"session_id":"abc"})", R"({"session_id":"abc"})"},
      {R"(["abc"])", R"({"session_id":"abc"})"},
      {"{}", "error: missing field `session_id`"},
      {R"({"sessionId":"abc"})", "error: missing field `session_id`"},
      {"[]", "error: invalid length 0, expected struct LoadChatSessionRequest with 1 element"},
      {R"(["a","b"])", "error: invalid length 2, expected fewer elements in array"},
  });
  testing::expect_value_cases<GetSessionUsageRequest>({
      {R"({"session_id":"abc"})", R"({"session_id":"abc"})"},
      {"[]", "error: invalid length 0, expected struct GetSessionUsageRequest with 1 element"},
      {"true", "error: invalid type: boolean `true`, expected struct GetSessionUsageRequest"},
  });
  testing::expect_value_cases<GetChatSessionForWorkspaceRequest>({
      {R"({"workspace_id":"w"})", R"({"workspace_id":"w"})"},
      {R"({"workspace_id":1})", "error: invalid type: integer `1`, expected a string"},
      {"[]", "error: invalid length 0, expected struct GetChatSessionForWorkspaceRequest with 1 element"},
  });
}

// A null agentname and an array that stops after session_id both read as null, but a blank "  " is
// kept as given, without trimming.
TEST(ReadSessionHandoffRequest, Cases) {
  testing::expect_value_cases<ReadSessionHandoffRequest>({
      {R"({"session_id":"s","agentname":null})", R"({"session_id":"s","agentname":null})"},
      {R"({"session_id":"s","agentname":"  "})", R"({"session_id":"s","agentname":"  "})"},
      {R"(["s"])", R"({"session_id":"s","agentname":null})"},
      {R"({"session_id":"s","agentname":1})", "error: invalid type: integer `1`, expected a string"},
      {"[]", "error: invalid length 0, expected struct ReadSessionHandoffRequest with 2 elements"},
      {R"(["s","a","x"])", "error: invalid length 3, expected fewer elements in array"},
  });
}

// Only tail has a default: left out it is false, yet an explicit null is refused. offset is
// required even when tail is true. A number written as 1e2 counts as floating point, so it fails
// for u64 although its value is whole.
TEST(LoadChatSessionPageRequest, Cases) {
  testing::expect_value_cases<LoadChatSessionPageRequest>({
      {R"({"session_id":"s","offset":0,"limit":20})", R"({"session_id":"s","offset":0,"limit":20,"tail":false})"},
      {R"(["s",0,20])", R"({"session_id":"s","offset":0,"limit":20,"tail":false})"},
      {R"({"session_id":"s","limit":20,"tail":true})", "error: missing field `offset`"},
      {R"({"session_id":"s","offset":0})", "error: missing field `limit`"},
      {R"({"session_id":"s","offset":null,"limit":1})", "error: invalid type: null, expected u64"},
      {R"({"session_id":"s","offset":-2,"limit":1})", "error: invalid value: integer `-2`, expected u64"},
      {R"({"session_id":"s","offset":1e2,"limit":1})", "error: invalid type: floating point `100.0`, expected u64"},
      {R"({"session_id":"s","offset":0,"limit":1,"tail":null})", "error: invalid type: null, expected a boolean"},
      {R"(["s",0])", "error: invalid length 2, expected struct LoadChatSessionPageRequest with 4 elements"},
      {R"(["s",0,1,true,1])", "error: invalid length 5, expected fewer elements in array"},
  });
}

// The window is half-open and the limit is held between 1 and 50: limit 0 at offset 3 gives 3 to
// 4, and limit 500 gives 0 to 50. With tail set the offset is ignored and the window ends at the
// total, so limit 20 of 45 gives 25 to 45.
TEST(PageWindow, FollowsOffsetTailAndTheLimitRange) {
  struct Case {
    std::uint64_t offset, limit;
    bool tail;
    std::uint64_t total, start, end;
  };
  // Edge rows: an offset past the total (100 of 45) gives the empty window 45 to 45, and a tail
  // limit above the total (20 of 7) starts at 0 instead of wrapping below it.
  const Case cases[] = {
      {0, 10, false, 45, 0, 10},   {0, 20, true, 45, 25, 45}, {0, 20, true, 7, 0, 7},
      {100, 10, false, 45, 45, 45}, {3, 0, false, 45, 3, 4},  {0, 500, false, 200, 0, 50},
      {0, 50, true, 50, 0, 50},     {9, 5, true, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const PageWindow w = page_window({.session_id = "s", .offset = c.offset, .limit = c.limit, .tail = c.tail}, c.total);
    EXPECT_EQ(w.start, c.start) << c.offset << " " << c.limit << " " << c.total;
    EXPECT_EQ(w.end, c.end) << c.offset << " " << c.limit << " " << c.total;
  }
}

// Window 25 to 27 of 45 has messages on both sides: 25 is above 0, so has_older is true, and 27 is
// below 45, so has_newer is true.
TEST(ChatMessagesPage, ValueFormHoldsEveryKeySorted) {
  std::vector<ChatMessage> messages(2, ChatMessage{.role = "user", .content = "c", .ts = "1"});
  const ChatMessagesPage page = make_page(std::move(messages), 45, PageWindow{25, 27});
  EXPECT_EQ(codec::write_ui_value(page),
            R"({"has_newer":true,"has_older":true,"messages":[{"content":"c","role":"user","ts":"1"},)"
            R"({"content":"c","role":"user","ts":"1"}],"total":45,"window_end":27,"window_start":25})");
  // An empty session still writes messages as [] and both flags as false.
  EXPECT_EQ(codec::write_ui_value(make_page({}, 0, PageWindow{})),
            R"({"has_newer":false,"has_older":false,"messages":[],"total":0,"window_end":0,"window_start":0})");
}

}  // namespace
}  // namespace quillmere::ivra_chat
