// Splitting model answers into a summary and a handoff, the content gate, the extractive
// fallback, the handoff document and the staleness rule.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "compaction/handoff_text.h"
#include "support/temp_dir.h"

namespace quillmere::compaction {
namespace {

using ivra_chat::ChatMessage;

ChatMessage msg(std::string role, std::string content) {
  return ChatMessage{.role = std::move(role), .content = std::move(content), .ts = "1"};
}

constexpr const char* kFullHandoff = "## State\nx\n## What shipped\n- y\n## Key facts\n- z\n## Next\n- w";

TEST(SummaryAndHandoffParse, TagsHeadingsAndEvidence) {
  struct Case {
    std::string answer;
    std::string summary;         // expected when it parses
    std::string handoff_prefix;  // expected start of the handoff
    std::string evidence;        // expected when it does not
  };
  const std::string h = kFullHandoff;
  const Case cases[] = {
      {"<summary>A</summary><handoff>\n" + h + "\n</handoff>", "A", "## State", ""},
      {"<SUMMARY>A</SUMMARY><HandOff>\n" + h + "\n</HandOff>", "A", "## State", ""},
      // The summary stops where the handoff opens when its closing tag is missing.
      {"<summary>A and more <handoff>" + h, "A and more", "## State", ""},
      {"Narrative first\n<handoff>" + h + "</handoff>", "Narrative first", "## State", ""},
      {"Summary text\n\n# Handoff\n" + h, "Summary text", "## State", ""},
      // "## Handoff" does not start with "# handoff", so the line stays in the handoff.
      {"## Handoff\n" + h, "", "## Handoff", ""},
      // A summary tag opening after the handoff's gives an empty summary (the gate sends it on).
      {"<handoff>" + h + "</handoff><summary>late</summary>", "", "## State", ""},
      {"just prose", "", "", "the model produced no <handoff> section"},
      {"<handoff>  </handoff>", "", "", "the handoff section is empty"},
      {"# handoff", "", "", "the handoff is missing its '## state' section"},
      {"<handoff>## State\nx\n## What shipped\n- y\n</handoff>", "", "",
       "the handoff is missing its '## key facts' section"},
      // Runs of spaces and line breaks inside a heading do not matter; deeper headings pass.
      {"<handoff>###   State\nx\n##  What\nshipped\n## Key facts\n## Next steps</handoff>", "", "###   State", ""},
  };
  for (const Case& c : cases) {
    auto parsed = parse_summary_and_handoff(c.answer);
    if (!c.evidence.empty()) {
      ASSERT_FALSE(parsed) << c.answer;
      EXPECT_EQ(parsed.error(), c.evidence) << c.answer;
      continue;
    }
    ASSERT_TRUE(parsed) << c.answer << ": " << parsed.error();
    EXPECT_EQ(parsed->summary, c.summary) << c.answer;
    EXPECT_TRUE(parsed->handoff.starts_with(c.handoff_prefix)) << c.answer << " -> " << parsed->handoff;
  }
}

TEST(SummaryAndHandoffParse, BareHandoffAndSalvage) {
  EXPECT_EQ(*parse_bare_handoff(std::string("# Handoff\n") + kFullHandoff), kFullHandoff);
  EXPECT_EQ(parse_bare_handoff("  \n ").error(), "the handoff is empty");
  EXPECT_EQ(parse_bare_handoff("## State only").error(), "the handoff is missing its '## what shipped' section");
  EXPECT_EQ(salvage_summary("x <summary> kept </summary> y"), "kept");
  EXPECT_EQ(salvage_summary("  whole answer  "), "whole answer");
}

TEST(ContentGate, EmptyEchoAndLazy) {
  EXPECT_EQ(degeneracy_tokens("Don't, — stop 42"), (std::vector<std::string>{"Dont", "stop", "42"}));
  EXPECT_EQ(summary_is_degenerate(" \n ", {}), "the summary is empty");
  EXPECT_EQ(summary_is_degenerate("anything", {}), std::nullopt);  // no masses: floor 0

  // A user message of 100 distinct tokens; a summary repeating 85 of them echoes it, 84 do not.
  std::string user, echo85, echo84;
  for (int i = 0; i < 100; ++i) user += "w" + std::to_string(i) + " ";
  for (int i = 0; i < 85; ++i) echo85 += "w" + std::to_string(i) + " ";
  for (int i = 0; i < 84; ++i) echo84 += "w" + std::to_string(i) + " ";
  const std::vector<ChatMessage> conversation = {msg("user", user)};
  EXPECT_EQ(summary_is_degenerate(echo85, conversation), "the summary echoes the conversation's own user message");
  EXPECT_EQ(summary_is_degenerate(echo84, conversation), std::nullopt);
  // Messages under 8 tokens and system messages are never tested for echo.
  EXPECT_EQ(summary_is_degenerate("a b c d e f g", {msg("assistant", "a b c d e f g")}), std::nullopt);
  EXPECT_EQ(summary_is_degenerate(user, {msg("system", user)}), std::nullopt);

  // Lazy: 1200 bytes of user text give the floor 200; 100 user + 50 assistant give 150.
  const std::vector<ChatMessage> long_user = {msg("user", std::string(1200, 'u'))};
  EXPECT_EQ(summary_is_degenerate(std::string(199, 's'), long_user),
            "the summary is lazy (199 chars for a 1200-char user mass, floor 200)");
  EXPECT_EQ(summary_is_degenerate(std::string(200, 's'), long_user), std::nullopt);
  const std::vector<ChatMessage> small = {msg("user", std::string(100, 'u')), msg("assistant", std::string(50, 'a'))};
  EXPECT_EQ(summary_is_degenerate(std::string(149, 's'), small),
            "the summary is lazy (149 chars for a 100-char user mass, floor 150)");
}

TEST(ExtractiveFallback, LinesInOrderAndCuts) {
  auto out = extractive_fallback({msg("user", "a"), msg("assistant", "b"), msg("user", "c")});
  EXPECT_EQ(out.summary,
            "Extractive compaction summary (the summarizer output was unusable; this is built from the transcript "
            "itself):\n- Opening request: a\n- Follow-up request 2: c\n- Last assistant reply: b\n- Pending user "
            "message: c");
  EXPECT_EQ(out.handoff, "## State\n\n" + out.summary);
  EXPECT_EQ(extractive_line("Opening request", "", 10), "- Opening request: ");
  EXPECT_EQ(extractive_line("L", std::string(120, 'x'), 120), "- L: " + std::string(120, 'x'));
  EXPECT_EQ(extractive_line("L", std::string(500, 'x'), 120), "- L: " + std::string(120, 'x') + "…");
  // Characters, not bytes, are counted, and runs of white space collapse.
  EXPECT_EQ(extractive_line("L", "é é\n\n é", 3), "- L: é é…");
}

TEST(HandoffFile, DocumentAndStaleness) {
  EXPECT_EQ(build_handoff_document("  Plan  ", "## State\n\nx\n"), "# HANDOFF — Plan\n\n## State\n\nx");
  quillmere::testing::TempDataDir dir;
  const auto session = dir.data() / "s";
  const auto path = handoff_path(session);
  EXPECT_TRUE(is_handoff_stale(path, "5"));                // missing
  EXPECT_FALSE(is_handoff_stale(path, std::nullopt));      // no stamp: never stale
  ASSERT_TRUE(write_handoff_file(session, "doc"));
  timespec times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_FALSE(is_handoff_stale(path, "1002"));
  EXPECT_TRUE(is_handoff_stale(path, " 1003 "));
  EXPECT_FALSE(is_handoff_stale(path, "abc"));
  EXPECT_FALSE(is_handoff_stale(path, std::nullopt));
}

}  // namespace
}  // namespace quillmere::compaction
