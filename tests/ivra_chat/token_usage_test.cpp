/*
 * Checks token counts as they are read from text, written back and priced, along with the stored
 * cost and citation records. Reading goes through decode_text, whose errors end with a line and
 * column, so the tables fix the position as well as the wording. Optional counts that are absent
 * are left out when written, and pricing takes the usage and the prices as optional inputs and
 * gives no cost when something it needs is missing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ivra_chat/token_usage.h"
#include "support/record_cases.h"

namespace quillmere::ivra_chat {
namespace {

using codec::decode_text;

// The prompt and completion counts are required, the other two optional. In an array null keeps a
// place: [120,45,null,3] sets cached_tokens and leaves reasoning_tokens absent. Unknown keys such
// as total_tokens are dropped.
TEST(TokenUsage, ReadsObjectAndArrayForms) {
  struct Case {
    std::string text;
    std::string written;  // compact form after reading; empty when the read fails
    std::string error;
  };
  // Columns count from 1 and mark where reading stopped. The duplicate key is reported at column
  // 34, the closing quote of the second "prompt_tokens"; a missing field is reported at the
  // closing brace, column 21 for {"prompt_tokens":120}. A fifth array element reads as "trailing
  // characters" at that element.
  const Case cases[] = {
      {R"({"prompt_tokens":120,"completion_tokens":45})", R"({"prompt_tokens":120,"completion_tokens":45})", ""},
      {R"({"completion_tokens":45,"reasoning_tokens":null,"prompt_tokens":120,"total_tokens":165})",
       R"({"prompt_tokens":120,"completion_tokens":45})", ""},
      {R"({"prompt_tokens":1,"completion_tokens":2,"cached_tokens":3})",
       R"({"prompt_tokens":1,"completion_tokens":2,"cached_tokens":3})", ""},
      {"[120,45]", R"({"prompt_tokens":120,"completion_tokens":45})", ""},
      {"[120,45,7,3]", R"({"prompt_tokens":120,"completion_tokens":45,"reasoning_tokens":7,"cached_tokens":3})", ""},
      {"[120,45,null,3]", R"({"prompt_tokens":120,"completion_tokens":45,"cached_tokens":3})", ""},
      {"[120]", "", "invalid length 1, expected struct TokenUsage with 4 elements at line 1 column 5"},
      {"[]", "", "invalid length 0, expected struct TokenUsage with 4 elements at line 1 column 2"},
      {"[1,2,3,4,5]", "", "trailing characters at line 1 column 10"},
      {R"({"prompt_tokens":120})", "", "missing field `completion_tokens` at line 1 column 21"},
      {R"({"completion_tokens":1})", "", "missing field `prompt_tokens` at line 1 column 23"},
      {R"({"prompt_tokens":1,"prompt_tokens":1,"completion_tokens":2})", "",
       "duplicate field `prompt_tokens` at line 1 column 34"},
      {R"({"prompt_tokens":-1,"completion_tokens":2})", "", "invalid value: integer `-1`, expected u64 at line 1 column 19"},
      {R"({"prompt_tokens":1.5,"completion_tokens":2})", "",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 20"},
      {R"({"prompt_tokens":"1","completion_tokens":2})", "",
       "invalid type: string \"1\", expected u64 at line 1 column 20"},
      {R"("usage")", "", "invalid type: string \"usage\", expected struct TokenUsage at line 1 column 7"},
  };
  for (const Case& c : cases) {
    auto u = decode_text<TokenUsage>(c.text);
    // An empty error text marks a row that must read successfully.
    if (c.error.empty()) {
      ASSERT_TRUE(u.has_value()) << c.text << ": " << u.error();
      EXPECT_EQ(codec::write_compact(*u), c.written) << c.text;
    } else {
      ASSERT_FALSE(u.has_value()) << c.text;
      EXPECT_EQ(u.error(), c.error) << c.text;
    }
  }
}

// The value form sorts its keys, while the compact text keeps the declared order; both leave out
// the absent reasoning count, and decoding the value gives back an equal record.
TEST(TokenUsage, ValueFormHasTheSameKeysSorted) {
  TokenUsage u{.prompt_tokens = 5, .completion_tokens = 6, .reasoning_tokens = std::nullopt, .cached_tokens = 1};
  EXPECT_EQ(codec::write_ui_value(u), R"({"cached_tokens":1,"completion_tokens":6,"prompt_tokens":5})");
  EXPECT_EQ(codec::decode<TokenUsage>(codec::to_value(u)), u);
}

}  // namespace
}  // namespace quillmere::ivra_chat

namespace quillmere::ivra_chat {
namespace {

// Prices are per million tokens: 1,000,000 prompt tokens at 3.0 cost 3.0 and 500,000 completion
// tokens at 15.0 cost 7.5, together 10.5. The reasoning and cached counts of 9 add nothing.
TEST(EstimatedCost, PricesOnlyPromptAndCompletionAndNeedsBothPrices) {
  const TokenUsage usage{.prompt_tokens = 1'000'000, .completion_tokens = 500'000, .reasoning_tokens = 9, .cached_tokens = 9};
  const auto cost = estimate_cost(usage, TokenPrices{3.0, 15.0});
  ASSERT_TRUE(cost.has_value());
  EXPECT_EQ(codec::write_ui_value(*cost), R"({"currency":"USD","input_cost":3.0,"output_cost":7.5,"total_cost":10.5})");
  // One missing price gives no cost at all, not a partial sum.
  EXPECT_EQ(estimate_cost(usage, TokenPrices{3.0, std::nullopt}), std::nullopt);
  EXPECT_EQ(estimate_cost(usage, TokenPrices{std::nullopt, 1.0}), std::nullopt);
  EXPECT_EQ(estimate_cost(usage, std::nullopt), std::nullopt);
  EXPECT_EQ(estimate_cost(std::nullopt, TokenPrices{1.0, 1.0}), std::nullopt);
  // Zero usage is still usage: with both prices known the result is a cost of 0.0, distinct from
  // no cost.
  const auto zero = estimate_cost(TokenUsage{}, TokenPrices{2.0, 2.0});
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(codec::write_ui_value(*zero), R"({"currency":"USD","input_cost":0.0,"output_cost":0.0,"total_cost":0.0})");
}

// A stored cost reads back as it was written: its currency is the stored text, not that text
// after the record's initial "USD".
TEST(EstimatedCost, StoredCostReadsBackUnchanged) {
  const EstimatedCost cost{.input_cost = 1.5, .output_cost = 2.0, .total_cost = 3.5, .currency = "USD"};
  testing::expect_round_trips(cost);
}

// An empty title is written as "", so a reader can rely on both keys being there, unlike the
// absent token counts above.
TEST(Citation, WritesBothKeysAlwaysAnEmptyTitleIncluded) {
  const std::vector<Citation> list{{.title = "", .url = "https://e.org/a"}, {.title = "T", .url = "http://x"}};
  EXPECT_EQ(codec::write_ui_value(list), R"([{"title":"","url":"https://e.org/a"},{"title":"T","url":"http://x"}])");
}

TEST(TokenUsage, RoundTripsInEveryFormAndAnAbsentReasoningCountIsLeftOut) {
  const TokenUsage u{.prompt_tokens = 1, .completion_tokens = 2, .reasoning_tokens = std::nullopt, .cached_tokens = 3};
  EXPECT_EQ(codec::write_compact(u), R"({"prompt_tokens":1,"completion_tokens":2,"cached_tokens":3})");
  // The pretty form indents by two spaces, puts one space after each colon and ends without a
  // newline.
  EXPECT_EQ(codec::write_pretty(u), "{\n  \"prompt_tokens\": 1,\n  \"completion_tokens\": 2,\n  \"cached_tokens\": 3\n}");
  testing::expect_round_trips(u);
}

}  // namespace
}  // namespace quillmere::ivra_chat
