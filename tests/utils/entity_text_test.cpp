/*
 * Pins the text rules for names, labels, descriptions, previews and list values, mostly as tables
 * of input and expected output run through one loop. Several cases feed multi-byte or malformed
 * UTF-8, to fix where a rule counts characters, handles only ASCII letters or leaves odd bytes
 * alone.
 */
#include "utils/entity_text.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "utils/text.h"

using namespace quillmere::utils;
using Json = nlohmann::ordered_json;

namespace {

// Accepted are 1 to 32 lowercase ASCII letters, digits and single hyphens between them; the 32 and
// 33 letter cases mark the upper edge.
TEST(AgentName, Rule) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"a", true},   {"a-1", true},  {"", false},    {std::string(32, 'a'), true}, {std::string(33, 'a'), false},
      {"Ava", false}, {"a_b", false}, {"a.b", false}, {"-a", false},   {"a-", false},  {"a--b", false},
      {"..", false}, {"a/b", false}, {"\xc3\xa9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_agentname(c.name), c.valid) << c.name;
}

// Runs of separators become one space and outer ones vanish, but an id made only of separators
// comes back unchanged. Only an ASCII first letter is raised and the rest of a word stays, so
// "mIxed" gives "MIxed".
TEST(Humanize, Ids) {
  struct Case {
    std::string_view id, expected;
  } cases[] = {
      {"", ""}, {"team_alpha-2", "Team Alpha 2"}, {"--", "--"}, {"_-_", "_-_"},
      {"\xc3\xa9lan-vital", "\xc3\xa9lan Vital"}, {"a__b", "A B"}, {"-lead-", "Lead"}, {"mIxed", "MIxed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(humanize_entity_id(c.id), c.expected) << c.id;
    EXPECT_EQ(humanize_session_id(c.id), c.expected) << c.id;
  }
}

// A blank or non-text value is passed over for the next key, and label wins over workspace_name
// whatever their order in the JSON. With no usable value the id is humanised, giving "Team Alpha".
TEST(Metadata, Label) {
  struct Case {
    const char* json;  // nullptr: no metadata
    const char* expected;
  } cases[] = {
      {R"({"label":"  ","name":" Team X "})", "Team X"},
      {R"({"title":5,"display_name":"D"})", "D"},
      {R"({"workspace_name":"W","label":"L"})", "L"},
      {R"(["label"])", "Team Alpha"},
      {R"({})", "Team Alpha"},
      {nullptr, "Team Alpha"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json ? c.json : "(none)");
    std::optional<Json> meta;
    if (c.json) meta = Json::parse(c.json);
    EXPECT_EQ(metadata_label(meta ? &*meta : nullptr, "team-alpha"), c.expected);
  }
}

// The status must match "draft" exactly, and the step is read whether or not it does. A large step
// keeps its low 32 bits: 4294967297 is 2^32 + 1 and gives 1. Negative, fractional and text steps
// give none.
TEST(Metadata, DraftMarks) {
  struct Case {
    const char* json;
    bool draft;
    std::optional<uint32_t> step;
  } cases[] = {
      {R"({"status":"draft","draft_step":3})", true, 3u},
      {R"({"status":"Draft","draft_step":4294967297})", false, 1u},
      {R"({"status":"done","draft_step":-1})", false, std::nullopt},
      {R"({"draft_step":1.5})", false, std::nullopt},
      {R"({"draft_step":"2"})", false, std::nullopt},
      {R"("draft")", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Json meta = Json::parse(c.json);
    EXPECT_EQ(metadata_is_draft(&meta), c.draft);
    EXPECT_EQ(metadata_draft_step(&meta), c.step);
  }
  EXPECT_FALSE(metadata_is_draft(nullptr));
  EXPECT_EQ(metadata_draft_step(nullptr), std::nullopt);
}

// Headings and a bare bold line are skipped, and a description label is cut off in any letter
// case. A text with nothing but a heading falls back to that heading.
TEST(Markdown, Description) {
  struct Case {
    std::string_view md, expected;
  } cases[] = {
      {"# Title\n\n**Role**\nHelps with mail.\n", "Helps with mail."},
      {"# Only a heading", "# Only a heading"},
      {"", ""},
      {"# A\n**Description:** Writes reports\nOther", "Writes reports"},
      {"## Description\nSummarises news.\r\n", "Summarises news."},
      {"## DESCRIPTION\n  description :  Plans trips  \r\n", "Plans trips"},
      {"\n\n   \n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_description_from_md(c.md), c.expected) << c.md;
}

// The limit counts characters, not bytes, and the ellipsis comes on top of it. "abcd e" cut to 5
// is "abcd ", whose trailing space goes before the ellipsis is added.
TEST(Preview, Truncation) {
  struct Case {
    std::string_view text;
    size_t max;
    std::string_view expected;
  } cases[] = {
      {"  abc  ", 3, "abc"},
      {"abcd e", 5, "abcd\u2026"},
      {"h\xc3\xa9llo", 4, "h\xc3\xa9ll\u2026"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 3, "\xc3\xa9\xc3\xa9\xc3\xa9"},
      {"abc", 0, "\u2026"},
      {"\u3000x\u00a0", 5, "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_preview_text(c.text, c.max), c.expected) << c.text;
}

// An unset variable gives no list, while an empty one gives an empty list. One byte that is not
// UTF-8 discards the whole value, including the good "a".
TEST(CsvEnv, Values) {
  using quillmere::testing::ScopedEnv;
  struct Case {
    std::optional<std::string> value;
    std::optional<std::vector<std::string>> expected;
  } cases[] = {
      {"a, b,,c ", std::vector<std::string>{"a", "b", "c"}},
      {" , ", std::vector<std::string>{}},
      {"", std::vector<std::string>{}},
      {std::nullopt, std::nullopt},
      {"a,\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv env("QM_TEST_CSV", c.value);
    EXPECT_EQ(parse_csv_env_values("QM_TEST_CSV"), c.expected) << c.value.value_or("(unset)");
  }
}

TEST(Trim, UnicodeWhitespaceAndMalformedBytes) {
  EXPECT_EQ(trim_whitespace("\u2003\t a b \u3000\n"), "a b");
  EXPECT_EQ(trim_whitespace("\xff "), "\xff");
  EXPECT_EQ(trim_whitespace(" \x80"), "\x80");
  EXPECT_EQ(trim_whitespace("   "), "");
}

}  // namespace
