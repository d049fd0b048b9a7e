/*
 * Pins down how unified diff text becomes per-file sections of hunks and how those hunks then
 * change a text. The parser tests feed small patches to parse_unified_diff and compare paths, old
 * start numbers and the joined old and new text of each hunk. The parameterised cases go the whole
 * way: the patch is parsed, the hunks of its single section go to apply_hunks, and the resulting
 * text, the count of applied hunks and the optional error are checked together. Everything works
 * on strings in memory; a path is just text taken from a header.
 */
#include "text_edits/unified_diff.h"

#include <gtest/gtest.h>

namespace quillmere::text_edits {
namespace {

TEST(ParseUnifiedDiff, ReadsSectionsAndHunks) {
  // Context lines go into both texts, so " x", "-y", "+Y", " z" give "x\ny\nz" and "x\nY\nz",
  // without a closing line feed. The second hunk announces 5 and 7 lines but holds one of each,
  // and still comes out as written.
  auto sections = parse_unified_diff(
      "diff --git a/f b/f\nindex 1..2 100644\n--- a/f\n+++ b/f\n@@ -1,3 +1,3 @@\n x\n-y\n+Y\n z\n"
      "--- a/g\n+++ b/g\n@@ -12,5 +12,7 @@\n-old\n+new\n\\ No newline at end of file\n");
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0], (PatchFileSection{"f", {{1, "x\ny\nz", "x\nY\nz"}}}));
  EXPECT_EQ(sections[1], (PatchFileSection{"g", {{12, "old", "new"}}}));
}

TEST(ParseUnifiedDiff, OldStartOfHeaders) {
  EXPECT_EQ(hunk_old_start("@@ -12,5 +12,7 @@"), 12u);
  EXPECT_EQ(hunk_old_start("@@ -7 +7 @@"), 7u);
  // With no readable old start the result is 1, not 0; a written 0 is a real value, as the last
  // check shows.
  EXPECT_EQ(hunk_old_start("@@ -x +1 @@"), 1u);
  EXPECT_EQ(hunk_old_start("@@ +1 @@"), 1u);
  EXPECT_EQ(hunk_old_start("@@ -0,0 +1,2 @@"), 0u);
}

TEST(ParseUnifiedDiff, PathRules) {
  struct Case {
    const char* header;
    const char* path;
  } cases[] = {
      {"+++ b/src/a.rs", "src/a.rs"},
      {"+++ a/src/a.rs", "a/src/a.rs"},          // only b/ is removed
      {"+++ +++ b/x", "x"},                      // every leading repetition
      {"+++ b/x\t2024-01-01 10:00", "x\t2024-01-01 10:00"},  // the time stamp stays
      {"+++ /dev/null", "/dev/null"},
      {"+++   b/y  ", "b/y"},                    // blanks are trimmed after b/ was looked for
  };
  for (const auto& c : cases) {
    // The "---" line is the same for each case, so the expected path can only come from the "+++"
    // line.
    auto sections = parse_unified_diff(std::string("--- a/x\n") + c.header + "\n@@ -1 +1 @@\n-a\n+b\n");
    ASSERT_EQ(sections.size(), 1u) << c.header;
    EXPECT_EQ(sections[0].path, c.path) << c.header;
  }
}

TEST(ParseUnifiedDiff, NoPlusHeaderMeansNoSection) {
  EXPECT_TRUE(parse_unified_diff("--- a/f\n@@ -1 +1 @@\n-a\n+b\n").empty());
  EXPECT_TRUE(parse_unified_diff("").empty());
  EXPECT_TRUE(parse_unified_diff("just prose\n").empty());
}

TEST(ParseUnifiedDiff, CrlfPatchParsesLikeLf) {
  const std::string lf = "--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n a\n-b\n+c\n";
  std::string crlf;
  for (char ch : lf) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  // Comparing whole results means a carriage return left in the path or in a hunk's text would
  // fail the test.
  EXPECT_EQ(parse_unified_diff(crlf), parse_unified_diff(lf));
}

TEST(ParseUnifiedDiff, LastLineWithoutLineFeedCounts) {
  auto sections = parse_unified_diff("--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\n+b");
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].hunks[0].new_text, "b");
}

TEST(ParseUnifiedDiff, HunksBeforeAPathJoinTheNextSection) {
  // The first hunk arrives before a "+++" line has named a file; it is kept and placed ahead of
  // f's own hunk.
  auto sections = parse_unified_diff("@@ -3 +3 @@\n-a\n+b\n+++ b/f\n@@ -9 +9 @@\n-c\n+d\n");
  ASSERT_EQ(sections.size(), 1u);
  ASSERT_EQ(sections[0].hunks.size(), 2u);
  EXPECT_EQ(sections[0].hunks[0].old_start, 3u);
  EXPECT_EQ(sections[0].hunks[1].old_start, 9u);
}

TEST(ParseUnifiedDiff, SectionWithoutHunks) {
  auto sections = parse_unified_diff("--- a/f\n+++ b/f\n");
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_TRUE(sections[0].hunks.empty());
}

// A removed line "-- x" and an added line "++ y" look like file headers; the header's counts
// say they belong to the hunk.
TEST(ParseUnifiedDiff, HeaderLookingLinesInsideTheCounts) {
  // The old count of 2 is filled by "--- x" and " keep", the new count of 2 by " keep" and "+++
  // y". Just the first sign of each line is removed, which leaves "-- x" and "++ y".
  auto sections = parse_unified_diff("--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n--- x\n keep\n+++ y\n");
  ASSERT_EQ(sections.size(), 1u);
  ASSERT_EQ(sections[0].hunks.size(), 1u);
  EXPECT_EQ(sections[0].hunks[0].old_text, "-- x\nkeep");
  EXPECT_EQ(sections[0].hunks[0].new_text, "keep\n++ y");
  // Without a space after the dashes the line is a removed line too ("--x" as text).
  auto tight = parse_unified_diff("--- a/f\n+++ b/f\n@@ -1 +0,0 @@\n---x\n");
  ASSERT_EQ(tight.size(), 1u);
  EXPECT_EQ(tight[0].hunks[0].old_text, "--x");
}

// A header that promises more lines than the hunk has does not swallow the next file's header.
TEST(ParseUnifiedDiff, MiscountedHunkStillEndsAtTheNextHeaderPair) {
  // Nine lines are still promised when "--- a/g" comes, but unlike "--- x" in the test above it is
  // directly followed by a "+++" line.
  auto sections = parse_unified_diff("--- a/f\n+++ b/f\n@@ -1,9 +1,9 @@\n-a\n+b\n--- a/g\n+++ b/g\n@@ -1 +1 @@\n-c\n+d\n");
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].hunks[0].old_text, "a");
  EXPECT_EQ(sections[1].path, "g");
  EXPECT_EQ(sections[1].hunks[0].new_text, "d");
}

struct ApplyCase {
  const char* name;
  const char* text;
  const char* patch;
  const char* expected;
  // Counts the hunks that matched before a failure, even though the text is then given back
  // unchanged: with a failing second hunk the case expects 1.
  std::size_t applied;
  // Null means the case must succeed, and the test then requires that no error is set.
  const char* error = nullptr;
};

class ApplyCases : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyCases, ChangeTheTextOrSayWhichHunkFailed) {
  const ApplyCase& c = GetParam();
  auto sections = parse_unified_diff(c.patch);
  ASSERT_EQ(sections.size(), 1u);
  PatchedText out = apply_hunks(c.text, sections[0].hunks);
  EXPECT_EQ(out.text, c.expected);
  EXPECT_EQ(out.hunks_applied, c.applied);
  if (c.error) EXPECT_EQ(out.error.value_or("<none>"), c.error);
  else EXPECT_FALSE(out.error.has_value()) << *out.error;
}

// GoogleTest builds the test names from the name field, so names must be unique and hold only
// letters, digits and underscores. Two rules are easy to miss in the cases: a hunk without old
// lines appends, adding a missing line feed first ("a" becomes "a\nb\nc"), and the header's line
// number does not steer the search, so "@@ -2" still changes the first "k".
INSTANTIATE_TEST_SUITE_P(
    Hunks, ApplyCases,
    ::testing::Values(
        ApplyCase{"context_and_change", "x\ny\nz\n", "--- a/f\n+++ b/f\n@@ -1,3 +1,3 @@\n x\n-y\n+Y\n z\n", "x\nY\nz\n", 1},
        ApplyCase{"append_after_missing_line_feed", "a", "--- a/f\n+++ b/f\n@@ -1,0 +2,2 @@\n+b\n+c\n", "a\nb\nc", 1},
        ApplyCase{"new_file_hunk_into_empty_file", "", "--- /dev/null\n+++ b/f\n@@ -0,0 +1,2 @@\n+one\n+two\n", "one\ntwo",
                  1},
        ApplyCase{"first_occurrence_whatever_the_line", "k\nk\n", "--- a/f\n+++ b/f\n@@ -2 +2 @@\n-k\n+K\n", "K\nk\n", 1},
        ApplyCase{"second_hunk_fails_keeps_text", "a\nb\n",
                  "--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\n+A\n@@ -40 +40 @@\n-zz\n+ZZ\n", "a\nb\n", 1,
                  "Hunk 2 (line 40): old text not found in file"},
        ApplyCase{"later_hunk_sees_earlier_result", "a\n", "--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\n+b\n@@ -1 +1 @@\n-b\n+c\n",
                  "c\n", 2},
        ApplyCase{"backslash_marker_changes_nothing", "a\nb",
                  "--- a/f\n+++ b/f\n@@ -2 +2 @@\n-b\n\\ No newline at end of file\n+B\n\\ No newline at end of file\n",
                  "a\nB", 1},
        // Hunk lines are joined with line feeds, so a many-line hunk misses a CRLF file; one
        // line matches.
        ApplyCase{"crlf_file_single_line", "a\r\nb\r\n", "--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\n+A\n", "A\r\nb\r\n", 1},
        ApplyCase{"crlf_file_two_lines", "a\r\nb\r\n", "--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n-a\n-b\n+c\n", "a\r\nb\r\n", 0,
                  "Hunk 1 (line 1): old text not found in file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmere::text_edits
