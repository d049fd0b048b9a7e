// The budget ladder on large transcripts, and the expansion of stored messages.
#include <gtest/gtest.h>

#include "chat_engine/history_trim.h"
#include "chat_engine/token_budget.h"

namespace quillmere::chat_engine {
namespace {

using Json = nlohmann::json;

// Checks how a chat history is cut to a token budget and how stored messages turn into provider
// messages. Small builders make messages of a chosen size, so each test decides by byte counts
// what fits; the trimmer then returns the kept messages with its counters. The ladder test feeds
// the kept messages back through the expansion and the token estimate, which ties the trimmer's
// result to what a provider would be sent.
ivra_chat::ChatMessage text_message(std::string role, std::size_t bytes) { return {role, std::string(bytes, 'w'), "1"}; }

// An assistant turn with one tool call whose result is `result_bytes` long, and some reasoning.
ivra_chat::ChatMessage tool_turn(std::size_t result_bytes, std::string id = "c1") {
  ivra_chat::ChatMessage m{"assistant", "done", "1"};
  // The tool result sits at index 1, between the two assistant steps. The ladder test reads it by
  // that index with std::get, which throws if the order of the entries changes.
  m.transcript = std::vector<ivra_chat::TranscriptEntry>{
      ivra_chat::TranscriptAssistantStep{"looking", std::vector<ivra_chat::TranscriptToolCall>{{id, "read", codec::Value::object()}}, "thinking hard"},
      ivra_chat::TranscriptToolStep{id, "read", std::string(result_bytes, 'r'), false},
      ivra_chat::TranscriptAssistantStep{"done", std::nullopt, std::nullopt},
  };
  return m;
}

ivra_chat::ChatMessage plain_transcript(std::size_t bytes) {
  ivra_chat::ChatMessage m{"assistant", "short", "1"};
  m.transcript = std::vector<ivra_chat::TranscriptEntry>{ivra_chat::TranscriptAssistantStep{std::string(bytes, 'p'), std::nullopt, "why"}};
  return m;
}

TEST(HistoryTrim, AHistoryThatFitsIsKeptWhole) {
  std::vector<ivra_chat::ChatMessage> h{text_message("user", 100), tool_turn(100)};
  // A window of 0 counts as unknown: the fallback flag is set and the budget is 87654, the same as
  // history_budget gives for a window of 131072.
  auto [kept, stats] = trim_history_transcript_aware(h, "", "", 0, "openai", false);
  EXPECT_EQ(kept, h);
  EXPECT_EQ(stats, (TranscriptLadderStats{0, 0, 0, true, 87654}));
  auto [none, empty_stats] = trim_history_transcript_aware({}, "", "", 8192, "openai", false);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(empty_stats.budget_tokens, history_budget(8192, "", ""));
}

TEST(HistoryTrim, TheLadderOnALargeTranscript) {
  // Window 8000: a budget of about 1500 tokens. Three tool turns of ~8000-token results and one
  // plain transcript of ~2000 tokens.
  std::vector<ivra_chat::ChatMessage> h{{"system", "summary", "1"}, text_message("user", 400), tool_turn(32000, "a"),
                             plain_transcript(8000), text_message("user", 400), tool_turn(32000, "b"),
                             text_message("user", 400), tool_turn(32000, "c")};
  auto [kept, stats] = trim_history_transcript_aware(h, "", "", 8000, "openai", false);
  EXPECT_EQ(stats.budget_tokens, history_budget(8000, "", ""));
  EXPECT_FALSE(stats.window_fallback);
  // All three tool turns were compacted (oldest first), the plain transcript flattened, and
  // what still did not fit dropped from the front; the system message survives.
  EXPECT_EQ(stats.tool_compact, 3u);
  // Four equals the number of transcript turns in h, yet the newest turn still has its transcript
  // below. The counter therefore does not tell how many messages lost theirs.
  EXPECT_EQ(stats.flattened, 4u);
  EXPECT_EQ(kept.front().role, "system");
  EXPECT_EQ(stats.dropped, 2u);
  // The two dropped are the first user text and tool turn "a". Cut to 2000 characters, three tool
  // results alone come to about 1500 tokens, which leaves no room for the user texts.
  ASSERT_EQ(kept.size(), h.size() - 2);
  EXPECT_FALSE(kept[1].transcript);  // the flattened plain transcript is now the oldest kept
  const auto& newest = std::get<ivra_chat::TranscriptToolStep>((*kept.back().transcript)[1]);
  EXPECT_EQ(newest.content, std::string(2000, 'r') + "\n[\u2026truncated by the budget ladder]");
  EXPECT_FALSE(std::get<ivra_chat::TranscriptAssistantStep>((*kept.back().transcript)[0]).reasoning);
  std::uint64_t total = 0;
  // Starts at 1 because the system message is left out of this sum. Each message is expanded alone
  // and its serialized JSON estimated, so field names and quotes count too.
  for (std::size_t i = 1; i < kept.size(); ++i) {
    std::vector<const ivra_chat::ChatMessage*> one{&kept[i]};
    for (const auto& pm : expand_history_messages(one, "openai").first) total += estimate_tokens(pm.dump());
  }
  EXPECT_LE(total, stats.budget_tokens);
}

TEST(HistoryTrim, KeepingTranscriptsOnlyDrops) {
  std::vector<ivra_chat::ChatMessage> h{tool_turn(40000, "a"), tool_turn(4000, "b")};
  // With the last argument true the older turn, about 10000 tokens, is removed whole instead of
  // being shortened, and the newer one comes back unchanged, reasoning included.
  auto [kept, stats] = trim_history_transcript_aware(h, "", "", 12000, "deepseek", true);
  EXPECT_EQ(stats.flattened, 0u);
  EXPECT_EQ(stats.tool_compact, 0u);
  EXPECT_EQ(stats.dropped, 1u);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], h[1]);
  // The newest alone over budget: everything goes.
  std::vector<ivra_chat::ChatMessage> big{text_message("user", 10), text_message("user", 100000)};
  // The 10-byte message would fit by itself, but dropping runs from the oldest on and does not
  // stop until the rest fits, so it goes first and the large one follows.
  auto [gone, gone_stats] = trim_history_transcript_aware(big, "", "", 12000, "openai", false);
  EXPECT_TRUE(gone.empty());
  EXPECT_EQ(gone_stats.dropped, 2u);
}

TEST(HistoryTrim, ExpansionPerProvider) {
  ivra_chat::ChatMessage m = tool_turn(3, "x");
  std::vector<const ivra_chat::ChatMessage*> list{&m};
  auto [openai, n] = expand_history_messages(list, "openai");
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(openai[0], Json::parse(R"({"role":"assistant","content":"looking","reasoning_content":"thinking hard",
      "tool_calls":[{"id":"x","type":"function","function":{"name":"read","arguments":"{}"}}]})"));
  EXPECT_EQ(openai[1], Json::parse(R"({"role":"tool","tool_call_id":"x","content":"rrr"})"));
  auto [anthropic, n2] = expand_history_messages(list, "anthropic");
  EXPECT_FALSE(anthropic[0].contains("reasoning_content"));
  EXPECT_EQ(anthropic[1], Json::parse(R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"x","content":"rrr"}]})"));
  auto [mistral, n3] = expand_history_messages(list, "mistral");
  EXPECT_EQ(mistral[0]["content"][0]["type"], "thinking");
  ivra_chat::ChatMessage empty{"assistant", "x", "1"};
  // A transcript that is present but empty expands to no messages at all; the content "x" is not
  // used in its place.
  empty.transcript = std::vector<ivra_chat::TranscriptEntry>{};
  std::vector<const ivra_chat::ChatMessage*> e{&empty};
  EXPECT_TRUE(expand_history_messages(e, "openai").first.empty());

  // The last user message decides even when its content is an array: the answer is empty, not the
  // older "old". A trailing assistant message is passed over.
  EXPECT_EQ(current_user_query(Json::parse(R"([{"role":"user","content":"old"},{"role":"user","content":[{"type":"text"}]}])")), "");
  EXPECT_EQ(current_user_query(Json::parse(R"([{"role":"user","content":"q"},{"role":"assistant","content":"a"}])")), "q");
  // The limit counts characters, not bytes: "hé" is two characters in three bytes.
  EXPECT_EQ(truncate_chars("héllo", 2), "hé");
  EXPECT_EQ(truncate_chars("abc", 10), "abc");
  EXPECT_EQ(truncate_chars("abc", 0), "");
}

}  // namespace
}  // namespace quillmere::chat_engine
