#include "text_edits/change_diff.h"

#include <gtest/gtest.h>

#include <string>

#include "text_edits/unified_diff.h"

namespace quillmere::text_edits {
namespace {

std::string numbered(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

TEST(ChangeDiff, EqualTextsGiveNothing) { EXPECT_EQ(change_diff("f", "a\n", "a\n"), ""); }

TEST(ChangeDiff, OneChangedLineWithThreeLinesOfContext) {
  std::string before = numbered(1, 10);
  std::string after = before;
  after.replace(after.find("line 5\n"), 7, "LINE FIVE\n");
  EXPECT_EQ(change_diff("src/a.txt", before, after),
            "--- a/src/a.txt\n+++ b/src/a.txt\n@@ -2,7 +2,7 @@\n line 2\n line 3\n line 4\n-line 5\n+LINE FIVE\n"
            " line 6\n line 7\n line 8\n");
}

TEST(ChangeDiff, NewFileAndMissingFinalLineFeed) {
  EXPECT_EQ(change_diff("n.txt", "", "a\nb", false),
            "--- /dev/null\n+++ b/n.txt\n@@ -0,0 +1,2 @@\n+a\n+b\n\\ No newline at end of file\n");
  // Only the final line feed goes away: the last line shows as changed.
  EXPECT_EQ(change_diff("f", "a\nb\n", "a\nb"),
            "--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n a\n-b\n+b\n\\ No newline at end of file\n");
}

TEST(ChangeDiff, DistantChangesAreSeparateHunks) {
  std::string before = numbered(1, 30);
  std::string after = before;
  after.replace(after.find("line 3\n"), 7, "three\n");
  after.replace(after.find("line 27\n"), 8, "");
  const std::string diff = change_diff("f", before, after);
  EXPECT_NE(diff.find("@@ -1,6 +1,6 @@\n"), std::string::npos) << diff;
  EXPECT_NE(diff.find("@@ -24,7 +24,6 @@\n"), std::string::npos) << diff;
}

// What the card shows is itself a patch: applied to the old text it gives the new one.
TEST(ChangeDiff, AppliesBackToTheNewText) {
  struct Case {
    std::string before, after;
  } cases[] = {
      {numbered(1, 40), numbered(1, 12) + "inserted\n" + numbered(13, 25) + numbered(27, 41)},
      {numbered(1, 5), ""},
      {"", numbered(1, 3)},
      {"only\n", "changed\nand more\n"},
      {numbered(1, 200), numbered(100, 300)},
      // Lines that read as file headers once their sign is put before them: a removed "-- x"
      // and an added "++ y" right before a hunk header, or before more added lines.
      {"-- x\n" + numbered(1, 10) + "-- z\n", "++ y\n" + numbered(1, 10) + "++ w\n"},
      {"-- x\n", "++ -- a/Z\n+++ b/a\n@@ -1 +1 @@\nkeep\n"},
  };
  for (const auto& c : cases) {
    const std::string diff = change_diff("f", c.before, c.after);
    auto sections = parse_unified_diff(diff);
    ASSERT_EQ(sections.size(), 1u) << diff;
    PatchedText out = apply_hunks(c.before, sections[0].hunks);
    ASSERT_FALSE(out.error.has_value()) << *out.error << "\n" << diff;
    // Hunk texts carry no final line feed of their own, so the file's last line feed is kept
    // or not by the applier's own rule: compare without it.
    const auto chop = [](std::string s) {
      if (s.ends_with('\n')) s.pop_back();
      return s;
    };
    EXPECT_EQ(chop(out.text), chop(c.after)) << diff;
  }
}

// Two unrelated long texts are beyond the bound of the shortest script: the diff is still
// correct, the middle shown as one removal and one addition.
TEST(ChangeDiff, UnrelatedLargeTextsStillGiveACorrectDiff) {
  std::string before, after;
  for (int i = 0; i < 3000; ++i) {
    before += "old " + std::to_string(i) + "\n";
    after += "new " + std::to_string(i) + "\n";
  }
  const std::string diff = change_diff("f", "head\n" + before + "tail\n", "head\n" + after + "tail\n");
  EXPECT_TRUE(diff.starts_with("--- a/f\n+++ b/f\n@@ -1,3002 +1,3002 @@\n head\n-old 0\n")) << diff.substr(0, 200);
  EXPECT_NE(diff.find("-old 2999\n+new 0\n"), std::string::npos);
  EXPECT_TRUE(diff.ends_with("+new 2999\n tail\n"));
}

TEST(ChangeDiff, CardDiffIsCutAtALineWithANote) {
  const std::string before = numbered(1, 2000);
  const std::string diff = change_diff_for_card("f", before, "", true, 1000);
  EXPECT_LE(diff.size(), 1100u);
  EXPECT_TRUE(diff.starts_with("--- a/f\n"));
  const std::size_t note = diff.rfind('[');
  ASSERT_NE(note, std::string::npos);
  EXPECT_EQ(diff[note - 1], '\n');
  EXPECT_NE(diff.find("more bytes of the diff not shown]\n", note), std::string::npos);
  EXPECT_EQ(change_diff_for_card("f", "a\n", "b\n"), change_diff("f", "a\n", "b\n"));
}

}  // namespace
}  // namespace quillmere::text_edits
