// The accounting of a prompt and the shared text functions.
#include <gtest/gtest.h>

#include "prompt_contributors/prompt_sections.h"

namespace quillmere::prompt_contributors {
namespace {

// Checks the text building blocks of the prompt with small inputs and exact outputs. Framing trims
// a body and drops a blank one. The accounting estimates tokens from the length of a rendering, or
// takes a given count for raw entries, and sums them by category. The remaining tests cover
// shortening a list of file names and picking headlines or a first paragraph out of Markdown. No
// state is shared, so the tests can run in any order.
TEST(SectionFrame, TrimsTheBodyAndLeavesABlankOneOut) {
  EXPECT_EQ(section("CHAT_MODE", "  hello \n"), "\n[CHAT_MODE]\nhello\n[/CHAT_MODE]\n");
  EXPECT_EQ(section("X", "a\n\nb"), "\n[X]\na\n\nb\n[/X]\n");
  EXPECT_EQ(section("X", " \n\t "), std::nullopt);
  EXPECT_EQ(section("X", ""), std::nullopt);
}

TEST(PromptAccounting, SumsRenderingsAndRawEntries) {
  PromptAccounting empty;
  EXPECT_EQ(empty.table(), "identity=0 tools=0 workspace=0 memory=0 system=0 total=0");
  EXPECT_EQ(empty.top_contributors(3), "");
  EXPECT_EQ(empty.category_map(),
            (std::map<std::string, std::uint64_t>{{"identity", 0}, {"memory", 0}, {"system", 0}, {"tools", 0}, {"workspace", 0}}));

  // The four entries add up to 669 + 8 + 5 + 0 = 682 characters and 168 + 2 + 2 + 0 = 172 tokens.
  // Empty text still makes an entry, which is why "empty=0" shows up in the longer ranking.
  PromptAccounting a;
  EXPECT_EQ(a.record("core_rules", InjectionSection::kSystem, std::string(669, 'x')), 168u);  // (669 + 3) / 4
  EXPECT_EQ(a.record("b_section", InjectionSection::kIdentity, std::string(8, 'x')), 2u);
  EXPECT_EQ(a.record("a_section", InjectionSection::kIdentity, std::string(5, 'x')), 2u);  // rounds up
  EXPECT_EQ(a.record("empty", InjectionSection::kMemory, ""), 0u);
  EXPECT_EQ(a.prompt_chars(), 682u);
  EXPECT_EQ(a.total_tokens(), 172u);
  // Equal tokens come in ascending name order; fewer entries than asked give them all.
  EXPECT_EQ(a.top_contributors(3), "core_rules=168, a_section=2, b_section=2");
  EXPECT_EQ(a.top_contributors(10), "core_rules=168, a_section=2, b_section=2, empty=0");

  // A raw entry carries tokens but no characters, so the prompt length stays at 682 while the
  // total rises to 172 + 900 = 1072.
  a.record_raw("tool_schemas", InjectionSection::kTools, 900);
  EXPECT_EQ(a.prompt_chars(), 682u);
  EXPECT_EQ(a.total_tokens(), 1072u);
  EXPECT_EQ(a.entries().back(), (SectionAccount{"tool_schemas", 0, 900, InjectionSection::kTools}));
  EXPECT_EQ(a.table(), "identity=4 tools=900 workspace=0 memory=0 system=168 total=1072");
  EXPECT_EQ(a.category_map().at("tools"), 900u);
  EXPECT_EQ(a.category_map().size(), 5u);
}

// A category without entries still shows as memory=0, and the total is 812 + 1204 + 655 + 1930 =
// 4601.
TEST(PromptAccounting, TableOfTheKnownExample) {
  PromptAccounting a;
  a.record_raw("i", InjectionSection::kIdentity, 812);
  a.record_raw("t", InjectionSection::kTools, 1204);
  a.record_raw("w", InjectionSection::kWorkspace, 655);
  a.record_raw("s", InjectionSection::kSystem, 1930);
  EXPECT_EQ(a.table(), "identity=812 tools=1204 workspace=655 memory=0 system=1930 total=4601");
}

TEST(FormatFilenames, CapsAtTenNames) {
  auto names = [](int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back("f" + std::to_string(i));
    return v;
  };
  struct Case {
    int count;
    std::string expected;
  };
  // Ten names are still shown in full; from eleven on, the rest is only counted, so 12 names give
  // "(+2 more)".
  const Case cases[] = {
      {0, ""},
      {1, "f0"},
      {10, "f0, f1, f2, f3, f4, f5, f6, f7, f8, f9"},
      {11, "f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, ... (+1 more)"},
      {12, "f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, ... (+2 more)"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_filenames(names(c.count)), c.expected) << c.count;
}

// Bullets count only from the "## Rules" heading up to the next one, so the line above the
// headings and "four" are left out. Leading dashes and the spaces around the text are stripped,
// whether there is one dash, two, or no space after it.
TEST(MarkdownHelpers, HeadlinesOfTheFirstSection) {
  const std::string text =
      "- before any heading\n# Title\n## Rules\n  - one  \n--  two\nnot a headline\n-three\n## Next\n- four\n";
  EXPECT_EQ(first_section_headlines(text, 5), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(first_section_headlines(text, 2), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(first_section_headlines("- a\n- b", 5).empty());
  EXPECT_TRUE(first_section_headlines("## only\n- x", 0).empty());
}

// Blank lines separate the blocks. The chosen paragraph loses its outer white space but keeps its
// inner line break, and a text with nothing but headings gives nullopt.
TEST(MarkdownHelpers, FirstParagraphSkipsHeadingsAndEmptyBlocks) {
  EXPECT_EQ(first_paragraph_after_headings("# Title\n\n\n\n## Sub\n\n  First para\nline two \n\nSecond"),
            "First para\nline two");
  EXPECT_EQ(first_paragraph_after_headings("# Only a heading"), std::nullopt);
  EXPECT_EQ(first_paragraph_after_headings(""), std::nullopt);
  EXPECT_EQ(first_paragraph_after_headings("plain"), "plain");
}

}  // namespace
}  // namespace quillmere::prompt_contributors
