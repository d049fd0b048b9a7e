/*
 * Pins how chat labels are cleaned, derived from a first text and clamped, and how member lists
 * are merged.
 */
#include "utils/session_label.h"

#include <gtest/gtest.h>

namespace quillmere::utils {
namespace {

TEST(SessionLabel, CleanDeriveAndClampFollowTheirRules) {
  // The qmfile reference disappears while the https one stays, and runs of blanks, tabs and
  // newlines shrink to one space.
  EXPECT_EQ(clean_session_label("  [doc][qmfile://a/b] notes\n\tfor  [x][https://e.org] "), "notes for [x][https://e.org]");
  EXPECT_EQ(clean_session_label(" \n "), "Untitled chat");
  struct Case {
    std::string in, out;
  };
  // Exactly 48 characters pass whole; one more is cut.
  const std::string w48(48, 'w');
  const Case derive[] = {
      {"", "Untitled chat"},
      {"  hello   world ", "hello world"},
      {w48, w48},
      {w48 + "x", w48},
      // The last space of the first 48 characters at byte 16 or later: cut there.
      {"The quick brown fox jumps over the lazy dog and keeps on running", "The quick brown fox jumps over the lazy dog and"},
      // Only spaces before byte 16: the 48 characters.
      {"short " + std::string(60, 'z'), ("short " + std::string(42, 'z'))},
  };
  for (const Case& c : derive) EXPECT_EQ(derive_session_label(c.in), c.out) << c.in;
  EXPECT_EQ(clamp_title("\"A title.\""), "A title");
  EXPECT_EQ(clamp_title("\u00ABQuoted\u00BB"), "Quoted");
  EXPECT_EQ(clamp_title("..."), std::nullopt);
  EXPECT_EQ(clamp_title("\"\""), std::nullopt);
  EXPECT_EQ(clamp_title("   "), std::nullopt);
  // The closing quote is stripped although no quote opens the title.
  EXPECT_EQ(clamp_title("Says \"hi\""), "Says \"hi");
  // Past the limit, 60 characters are kept.
  EXPECT_EQ(clamp_title(std::string(65, 'a') + "."), std::string(60, 'a'));
  // The three sources come out sorted, with the repeated "a" once.
  EXPECT_EQ(merge_session_members(std::vector<std::string>{"b", "a"}, "c", std::vector<std::string>{"a", "d"}),
            (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(merge_session_members(std::nullopt, "x", std::nullopt), (std::vector<std::string>{"x"}));
}

}  // namespace
}  // namespace quillmere::utils
